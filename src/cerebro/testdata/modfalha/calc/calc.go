package calc

// Soma has a planted mistake that its test catches.
func Soma(a, b int) int { return a + b + 1 }

func Dobro(a int) int { return 2 * a }
