package loja

import "testing"

func TestSalvar(t *testing.T) {
	i := Novo("a", 1)
	if err := i.Salvar(); err != nil {
		t.Fatal(err)
	}
	t.Run("sub", func(t *testing.T) { _ = Todos(i) })
}

func testdataPath() string { return "" }

type TestAlgo struct{ campo int }

func (TestAlgo) TestMetodo() {}

func BenchmarkX(b *testing.B) { _ = Soma() }
