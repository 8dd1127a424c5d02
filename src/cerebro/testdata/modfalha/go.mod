module exemplo

go 1.19
