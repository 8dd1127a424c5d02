package util

import "C"

type Contador struct{ N int }

func (c *Contador) Mais() { c.N++ }

func Cgo() { _ = C.int(1) }

type Stringer interface{ String() string }

type Num int

func (n Num) String() string { return "" }

var _ Stringer = Num(0)

var Global = func() int { return Num(1).Int() }()

func (n Num) Int() int { return int(n) }
