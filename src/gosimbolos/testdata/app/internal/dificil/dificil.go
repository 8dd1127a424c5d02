// Package dificil holds the cases where a guess would be wrong.
package dificil

import (
	. "exemplo.com/app/internal/util"
	"exemplo.com/app/internal/loja"
	"strings"
)

type A struct{ X, Y int }
type B struct{ X int }

// Two fields X at the same depth: c.X is ambiguous, c.Y is not.
type C struct {
	A
	B
}

type P struct{ n int }

func (p *P) Inc()     { p.n++ }
func (p P) Valor() int { return p.n }

const (
	K0 = iota * 10
	K1
	K2 = 1 << iota
	K3
)

var arr [K3]P

func Casos() int {
	var c C
	_ = c.Y
	_ = c.X
	m := map[string]P{"a": {n: 1}}
	_ = m["a"].Valor()
	m["a"].Inc()
	P{}.Inc()
	(&P{}).Inc()
	s := []P{{}}
	s[0].Inc()
	arr[0].Inc()
	f := (*P).Inc
	g := P.Valor
	f(&s[0])
	_ = g(s[0])
	var cont Contador
	cont.Mais()
	_ = Global
	strings := "sombra"
	_ = strings
	it := loja.Item{Nome: "x"}
	_ = it.Base.ID
	_ = loja.Item{tags: nil}
	var i interface{} = c
	if v, ok := i.(C); ok {
		_ = v.A.X
	}
	switch x := i.(type) {
	case fmtStringer:
		return len(x.String())
	}
	func() {
		goto fim
	fim:
	}()
	return K0 + K1 + K2 + K3
}

type fmtStringer interface{ String() string }
