//go:build nada

package loja

func Nada() {}
