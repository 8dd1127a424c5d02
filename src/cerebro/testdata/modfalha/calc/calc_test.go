package calc

import "testing"

func TestDobro(t *testing.T) {
	if Dobro(3) != 6 {
		t.Fatal("Dobro(3) != 6")
	}
}

func TestSoma(t *testing.T) {
	if got := Soma(2, 2); got != 4 {
		t.Errorf("Soma(2, 2) = %d, quero 4", got)
	}
}
