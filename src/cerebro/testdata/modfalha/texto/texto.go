package texto

func Eco(s string) string { return s }
