//go:build linux && !nada
// +build linux,!nada

package loja

func SoLinux() int { return Limite }
