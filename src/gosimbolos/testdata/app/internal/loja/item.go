// Package loja keeps items.
package loja

import (
	"errors"
	"fmt"

	"exemplo.com/app/internal/util"
)

const Limite = 10

const (
	A Nivel = iota
	B
	C
)

const Nome, Outro = "x", 2.5

type Nivel int

var Padrao = []string{"a", "b"}

var ErrFalta = errors.New("falta")

var tabela [Limite * 2]int

type Base struct {
	ID   int
	nota string
}

func (b *Base) Ident() int { return b.ID }

func (b Base) Nota() string { return b.nota }

type Item struct {
	Base
	Nome  string `json:"nome"`
	Preco int
	tags  map[string][]int
	*util.Contador
}

type Salvador interface {
	Salvar() error
}

type Leitor interface {
	Ler(p []byte) (n int, err error)
}

type LeitorSalvador interface {
	Leitor
	Salvador
}

func (i *Item) Salvar() error {
	if i.Preco > Limite {
		return ErrFalta
	}
	i.Base.ID++
	i.ID += i.Ident()
	_ = i.Nota()
	fmt.Println(i.Nome)
	return nil
}

func (i Item) Ler(p []byte) (int, error) { return len(p), nil }

func Novo(nome string, preco int) *Item {
	it := &Item{Nome: nome, Preco: preco, Base: Base{ID: 1}}
	it.tags = map[string][]int{"x": {1, 2}}
	for k, v := range it.tags {
		_ = k
		it.Preco += len(v) + v[0]
	}
	return it
}

func Todos(s Salvador) error {
	return s.Salvar()
}

func usa() {
	var s Salvador = Novo("a", 1)
	_ = s.Salvar()
	(Todos)(s)
	f := Novo
	g := f("b", 2)
	g.Salvar()
	defer Todos(g)
	go Todos(g)
	var x interface{ M() }
	_ = x
	_ = tabela[0]
	_ = A + B + C
	_ = Nome
	_ = Outro
}
