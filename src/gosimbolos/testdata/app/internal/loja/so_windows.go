package loja

func SoWindows() {}
