package loja

func Quebrado( {
