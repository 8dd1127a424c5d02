/*
 * Tests TestesAfetadosEm and TestesAfetados on a small analysed module. p.go holds the call chain
 * c0 to c8, an interface with an implementing method, a struct with a field, and two globals on
 * one line. p_test.go holds tests that reach them, and q.go has a Test-named function outside any
 * test file. Each case gives changed line ranges and checks the tests found and the files with
 * nothing touched.
 */
#include <gtest/gtest.h>

#include "gosimbolos/gosimbolos.h"
#include "gosimbolos/teste_gosimbolos.h"

namespace zelva::gosimbolos {
namespace {

// Line numbers matter below: p.go's definitions start at line 5.
const char* kP =
    "package p\n"                          // 1
    "\n"                                   // 2
    "import \"fmt\"\n"                     // 3
    "\n"                                   // 4
    "var a, b = 1, 2\n"                    // 5
    "\n"                                   // 6
    "type S struct {\n"                    // 7
    "\tX int\n"                            // 8
    "}\n"                                  // 9
    "\n"                                   // 10
    "func c0() int { fmt.Println(); return a }\n"  // 11
    "func c1() int { return c0() }\n"      // 12
    "func c2() int { return c1() }\n"      // 13
    "func c3() int { return c2() }\n"      // 14
    "func c4() int { return c3() }\n"      // 15
    "func c5() int { return c4() }\n"      // 16
    "func c6() int { return c5() }\n"      // 17
    "func c7() int { return c6() }\n"      // 18
    "func c8() int { return c7() }\n"      // 19
    "\n"                                   // 20
    "type I interface{ M() }\n"            // 21
    "type T struct{}\n"                    // 22
    "\n"                                   // 23
    "func (*T) M() {}\n"                   // 24
    "\n"                                   // 25
    "var global S\n"                       // 26
    "\n"                                   // 27
    "func LeX() int { return global.X }\n" // 28
    "func usaB() int { return b }\n";      // 29

// Changing c0 reaches c7 at depth 7 and TestOito at 8; TestNove, at 9, is missed. TestSub is
// reached because its closure's use of c1 lies inside TestSub's declaration, and BenchmarkX has no
// accepted prefix.
const char* kPTeste =
    "package p\n"
    "\n"
    "import \"testing\"\n"
    "\n"
    "func TestOito(t *testing.T) { c7() }\n"
    "func TestNove(t *testing.T) { c8() }\n"
    "func testdataPath() string { c0(); return \"\" }\n"
    "func BenchmarkX(b *testing.B) { c0() }\n"
    "type Suite struct{}\n"
    "func (Suite) TestAlgo() { c0() }\n"
    "func TestSub(t *testing.T) { t.Run(\"x\", func(t *testing.T) { c1() }) }\n"
    "func TestIfc(t *testing.T) { var i I = &T{}; i.M() }\n"
    "func TestLeX(t *testing.T) { LeX() }\n"
    "func TestB(t *testing.T) { usaB() }\n";

// Named like a test but not in a test file, so it is never reported, though it calls c0.
const char* kQ = "package p\n\nfunc TestNaoEhTeste() { c0() }\n";

// Names in result order: by file, then by name in byte order.
std::vector<std::string> Nomes(const Afetados& r) {
  std::vector<std::string> v;
  for (auto& t : r.Testes) v.push_back(t.Nome);
  return v;
}

class AfetadosTeste : public ::testing::Test {
 protected:
  ModuloTeste m{{{"go.mod", "module m\n"}, {"p/p.go", kP}, {"p/p_test.go", kPTeste}, {"p/q.go", kQ}}};
  std::shared_ptr<Analise> a = *Analisar(m.Raiz());
};

TEST_F(AfetadosTeste, Casos) {
  using V = std::vector<std::string>;
  struct Caso {
    const char* nome;
    Mudancas mud;
    V testes;
    V sem;
  } casos[] = {
      {"imports only", {{"p/p.go", {{1, 4}}}}, {}, {"p/p.go"}},
      {"chain of 8 found, 9 not; prefixes",
       {{"p/p.go", {{11, 11}}}},
       {"TestAlgo", "TestOito", "TestSub", "testdataPath"},
       {}},
      {"same line: only the one that sorts last", {{"p/p.go", {{5, 5}}}}, {"TestB"}, {}},
      {"via interface", {{"p/p.go", {{24, 24}}}}, {"TestIfc"}, {}},
      {"inside a struct: not through its fields", {{"p/p.go", {{8, 8}}}}, {}, {}},
      {"range far past the end touches the last", {{"p/p.go", {{5000, 6000}}}}, {"TestB"}, {}},
      {"unknown file", {{"x/nada.go", {}}}, {}, {"x/nada.go"}},
  };
  for (auto& c : casos) {
    Afetados r = a->TestesAfetadosEm(c.mud);
    EXPECT_EQ(Nomes(r), c.testes) << c.nome;
    EXPECT_EQ(r.Sem, c.sem) << c.nome;
  }
}

// Whole files start every definition at depth 0, so all eight tests are found, each once, though
// reached from both files; byte order puts testdataPath last.
TEST_F(AfetadosTeste, ArquivoInteiroETestesUmaVez) {
  Afetados r = a->TestesAfetados({"p/p_test.go", "p/p.go"});
  // A changed test file reaches its own tests; each is listed once.
  std::vector<std::string> esperado = {"TestAlgo", "TestB", "TestIfc", "TestLeX", "TestNove", "TestOito",
                                       "TestSub", "testdataPath"};
  EXPECT_EQ(Nomes(r), esperado);
  EXPECT_TRUE(r.Sem.empty());
  for (auto& t : r.Testes) EXPECT_EQ(t.Arquivo, "p/p_test.go");
  EXPECT_EQ(r.Arquivos(), std::vector<std::string>{"p/p_test.go"});
}

// An empty analysis touches nothing; the map's byte order turns b.go, a.go into a.go, b.go.
TEST(Afetados, AnaliseVazia) {
  Analise a;
  Afetados r = a.TestesAfetados({"b.go", "a.go"});
  EXPECT_TRUE(r.Testes.empty());
  EXPECT_EQ(r.Sem, (std::vector<std::string>{"a.go", "b.go"}));
}

}  // namespace
}  // namespace zelva::gosimbolos
