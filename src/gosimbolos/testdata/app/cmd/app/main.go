package main

import (
	"fmt"
	"os"

	lj "exemplo.com/app/internal/loja"
	"exemplo.com/app/internal/util"
)

func main() {
	it := lj.Novo("a", 1)
	if err := it.Salvar(); err != nil {
		fmt.Fprintln(os.Stderr, err)
	}
	it.Mais()
	_ = it.Contador.N
	_ = it.N
	_ = it.ID
	_ = lj.Soma(lj.Quadrado{Lado: 2}, &lj.Circulo{R: 1})
	var c util.Contador
	c.Mais()
	_ = util.Global
	_ = fmt.Sprint(it.Nota())
}
