module gotypesref

go 1.19
