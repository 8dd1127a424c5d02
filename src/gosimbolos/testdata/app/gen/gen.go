package gen

import "exemplo.com/app/internal/loja"

type Pilha[T any] struct{ loja.Lista[T] }

func Uso() int {
	var p Pilha[int]
	p.Push(1)
	return p.Len()
}

type Rec struct {
	filhos []*Rec
	pai    *Rec
}

func (r *Rec) Raiz() *Rec {
	for r.pai != nil {
		r = r.pai
	}
	return r.filhos[0].pai
}
