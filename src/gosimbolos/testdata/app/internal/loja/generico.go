package loja

type Numero interface {
	~int | ~float64
}

type Lista[T any] struct {
	itens []T
	prox  *Lista[T]
}

func (l *Lista[T]) Push(v T) { l.itens = append(l.itens, v) }

func (l *Lista[E]) Primeiro() E { return l.itens[0] }

func (l *Lista[T]) Len() int { return len(l.itens) }

type Par[K comparable, V any] struct {
	Chave K
	Valor V
}

func Mapear[T, U any](xs []T, f func(T) U) []U {
	r := make([]U, 0, len(xs))
	for _, x := range xs {
		r = append(r, f(x))
	}
	return r
}

func SomaN[N Numero](xs ...N) N {
	var s N
	for _, x := range xs {
		s += x
	}
	return s
}

type Nomeado interface{ NomeDe() string }

func Nomes[T Nomeado](xs []T) []string {
	var r []string
	for _, x := range xs {
		r = append(r, x.NomeDe())
	}
	return r
}

func (q Quadrado) NomeDe() string { return "q" }

func UsaGen() {
	l := &Lista[int]{}
	l.Push(1)
	_ = l.Primeiro() + l.Len()
	_ = l.prox
	var p Par[string, int]
	p.Chave = "a"
	_ = p.Valor
	ss := Mapear([]int{1, 2}, func(i int) Quadrado { return Quadrado{Lado: float64(i)} })
	_ = ss[0].Lado
	_ = Mapear[int, string]
	_ = SomaN(1, 2, 3)
	_ = Nomes([]Quadrado{{Lado: 1}})
	q := Primeiro2(ss)
	_ = q.Lado
	lq := Lista[Quadrado]{}
	_ = lq.Primeiro().Area()
	_ = Mapear[int, string]([]int{1}, func(i int) string { return "" })
	_ = Primeiro2[Quadrado](ss).Lado
	var ns []Numero2
	_ = ns
}

type Numero2 = int

func Primeiro2[T any](xs []T) T { return xs[0] }
