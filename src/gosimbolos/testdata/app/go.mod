module exemplo.com/app

go 1.19
