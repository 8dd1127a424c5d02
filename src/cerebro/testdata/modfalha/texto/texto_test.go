package texto

import "testing"

func TestEco(t *testing.T) {
	if Eco("a") != "a" {
		t.Fatal("eco")
	}
}
