package loja

import "exemplo.com/app/internal/util"

type Forma interface {
	Area() float64
}

type Quadrado struct{ Lado float64 }

func (q Quadrado) Area() float64 { return q.Lado * q.Lado }

type Circulo struct{ R float64 }

func (c *Circulo) Area() float64 { return 3 * c.R * c.R }

func Soma(fs ...Forma) float64 {
	total := 0.0
	for _, f := range fs {
		total += f.Area()
	}
	return total
}

func Sombra(x int) int {
	y := x
	{
		x := "texto"
		_ = x
		y := len(x)
		_ = y
	}
	if x := y * 2; x > 3 {
		return x
	}
	x, z := y+1, 2
	_ = z
	return x
}

func Rotulos(n int) int {
	total := 0
Fora:
	for i := 0; i < n; i++ {
		for j := 0; j < n; j++ {
			if j > i {
				continue Fora
			}
			if total > 100 {
				break Fora
			}
			total += j
		}
	}
	if total == 0 {
		goto Fim
	}
	total++
Fim:
	return total
}

func Tipos(v interface{}) string {
	switch t := v.(type) {
	case Quadrado:
		return fmtF(t.Lado)
	case *Circulo:
		return fmtF(t.R)
	case int, string:
		_ = t
		return "basico"
	case nil:
		return "nil"
	default:
		_ = t
	}
	return ""
}

func fmtF(f float64) string { _ = f; return "" }

func Fechos() func() int {
	c := util.Contador{}
	n := 0
	inc := func() int {
		n++
		c.Mais()
		return n + c.N
	}
	return inc
}

func Local() int {
	type par struct {
		a, b int
	}
	const k = 3
	var p = par{a: 1, b: k}
	q := []par{{a: 2}, {b: 3}}
	m := map[string]*par{"x": {a: 4}}
	return p.a + q[0].b + m["x"].a
}
