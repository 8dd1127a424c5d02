package loja_test

import (
	"testing"

	"exemplo.com/app/internal/loja"
)

func TestExterno(t *testing.T) {
	it := loja.Novo("x", 2)
	_ = it.Nome
	_ = loja.Limite
	var s loja.Salvador = it
	_ = s.Salvar()
	_ = loja.Item{Nome: "b", Preco: 3}
}
