/*
 * Tests extrairGo by flattening each returned outline into one string, one "kind name line-end"
 * line per symbol with children indented two spaces, so a table case can state the whole expected
 * outline. Contornos checks order and nesting: methods go under their type, and methods of types
 * not declared in the file come last. AssinaturasEDocs checks signatures and doc comments.
 * CortesDeTamanho checks how long signatures and docs are cut. The last test checks that a syntax
 * error fails the whole file, with a message that starts with a line prefix.
 */
#include "esqueleto/golang.h"

#include <gtest/gtest.h>

namespace zelva::esqueleto {
namespace {

// "kind name line-end" of every symbol, children indented, so a case states the whole
// outline in one string.
void achatar(const std::vector<Simbolo>& ss, const std::string& recuo, std::string& out) {
  for (const auto& s : ss) {
    out += recuo + s.Tipo + " " + s.Nome + " " + std::to_string(s.Linha) + "-" + std::to_string(s.Fim) + "\n";
    achatar(s.Filhos, recuo + "  ", out);
  }
}

std::string contorno(std::string_view fonte) {
  auto r = extrairGo(fonte);
  // A failure becomes "ERRO " plus the parser's message. A case that expected an outline then
  // shows the error text in the mismatch instead of an empty string.
  if (!r) return "ERRO " + r.error().Mensagem();
  std::string out;
  achatar(*r, "", out);
  return out;
}

struct Caso {
  const char* nome;
  const char* fonte;
  const char* esperado;
};

TEST(ExtrairGo, Contornos) {
  const Caso casos[] = {
      {"so pacote", "package p\n", ""},
      {"metodos aninhados em ordem; metodo de outro arquivo no fim",
       "package p\n"
       "func (t *T) A() {}\n"
       "type T struct{}\n"
       "func (t T) B() {}\n"
       "func (o Outro) C() {}\n"
       "func F() {}\n",
       "classe T 3-3\n  metodo A 2-2\n  metodo B 4-4\nfuncao F 6-6\nmetodo C 5-5\n"},
      {"receptor generico", "package p\ntype L[T any] struct{}\nfunc (l *L[T]) M() {}\nfunc (l L[K, V]) N() {}\n",
       "classe L 2-2\n  metodo M 3-3\n  metodo N 4-4\n"},
      {"receptor entre parenteses fica solto", "package p\ntype T int\nfunc (t (T)) M() {}\n",
       "tipo T 2-2\nmetodo M 3-3\n"},
      {"const var import nao aparecem; varios init",
       "package p\nimport \"fmt\"\nconst C = 1\nvar V = fmt.Sprint()\nfunc init() {}\nfunc init() {}\n",
       "funcao init 5-5\nfuncao init 6-6\n"},
      {"assinatura em varias linhas",
       "package p\n\nfunc F(\n\ta int,\n\tb string,\n) (int, error) {\n\treturn 0, nil\n}\n", "funcao F 3-8\n"},
      {"interface e fim do tipo", "package p\ntype I interface {\n\tM()\n}\n", "interface I 2-4\n"},
  };
  // The case name goes into the failure message, since otherwise the loop would not say which case
  // failed.
  for (const auto& c : casos) EXPECT_EQ(contorno(c.fonte), c.esperado) << c.nome;
}

TEST(ExtrairGo, AssinaturasEDocs) {
  auto r = extrairGo(
      "package p\n"
      "\n"
      "// Docs do grupo.\n"
      "// Segunda linha.\n"
      "type (\n"
      "\tA struct{ x int }\n"
      "\t// B tem o seu.\n"
      "\tB[K comparable, V any] map[K]V\n"
      "\tG[T any] struct{}\n"
      "\tAl = B[string, int]\n"
      ")\n"
      "\n"
      "//go:noinline\n"
      "// F faz  coisas.\n"
      "func F(a, b int,\n"
      "\tc /* sem isto */ string) (r int) { return }\n"
      "\n"
      "// solto, com linha em branco abaixo\n"
      "\n"
      "func (t *A) M() error\n");
  ASSERT_TRUE(r.has_value()) << r.error().Mensagem();
  const auto& s = *r;
  // Five top-level symbols are expected: A, B, G and Al from the grouped type block, then F. M is
  // attached to A as a child, not placed at top level.
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[0].Assinatura, "type A struct");
  EXPECT_EQ(s[0].Doc, "Docs do grupo.");
  EXPECT_EQ(s[1].Assinatura, "type B[K comparable, V any] map[K]V");
  EXPECT_EQ(s[1].Doc, "B tem o seu.");
  EXPECT_EQ(s[2].Assinatura, "type G struct");
  EXPECT_EQ(s[3].Assinatura, "type Al = B[string, int]");
  EXPECT_EQ(s[3].Tipo, "tipo");
  EXPECT_EQ(s[4].Nome, "F");
  EXPECT_EQ(s[4].Assinatura, "func F(a, b int, c string) (r int)");
  EXPECT_EQ(s[4].Doc, "F faz coisas.");
  ASSERT_EQ(s[0].Filhos.size(), 1u);
  EXPECT_EQ(s[0].Filhos[0].Assinatura, "func (t *A) M() error");
  // A blank line separates M from the comment above it, so M gets no doc.
  EXPECT_EQ(s[0].Filhos[0].Doc, "");
  EXPECT_EQ(s[0].Filhos[0].Fim, 20);
}

TEST(ExtrairGo, CortesDeTamanho) {
  std::string params;
  // Forty parameters make the signature far longer than its cut, and the 300-character doc is far
  // longer than its cut.
  for (int i = 0; i < 40; i++) params += "parametro" + std::to_string(i) + " int, ";
  std::string doc(300, 'd');
  auto r = extrairGo("package p\n// " + doc + "\nfunc F(" + params + ") {}\n");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)[0].Assinatura.size(), 199u + 3u);  // 199 ASCII characters and "…"
  EXPECT_TRUE((*r)[0].Assinatura.ends_with("…"));
  // A doc is cut to 119 characters followed by "…". A signature is cut to 199.
  EXPECT_EQ((*r)[0].Doc, std::string(119, 'd') + "…");
}

TEST(ExtrairGo, ErroDeSintaxeFalhaOArquivoTodo) {
  const char* ruins[] = {
      "func F() {}\n",                                    // no package clause
      "package p\nfunc A() {}\nfunc B() {\n\tx := f(1,\n\t2\n\t)\n}\n",  // comma missing before newline
      "package p\nfunc A() {}\nfunc B( {\n",
      "package p\nvar s = \"\\q\"\n",
      "package p\nx := 1\n",
  };
  // Each source must fail as a whole, even when other declarations in it parse.
  for (const char* f : ruins) {
    auto r = extrairGo(f);
    EXPECT_FALSE(r.has_value()) << f;
  }
  auto r = extrairGo("package p\nfunc A() {}\nfunc B( {\n");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Mensagem().starts_with("3:")) << r.error().Mensagem();
}

}  // namespace
}  // namespace zelva::esqueleto
