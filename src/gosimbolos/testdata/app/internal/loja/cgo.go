//go:build cgo

package loja

func ComCgo() {}
