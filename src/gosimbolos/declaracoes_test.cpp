/*
 * Tests `Declaracoes` on one source that holds a struct, an interface, a generic type, a function
 * and methods with plain, pointer, generic and parenthesised receivers. It checks each entry's
 * kind, lines, doc and receivers, and that turning off comments and signatures leaves both texts
 * empty. It also checks the first syntax error's message, and that copies of `TextoCompartilhado`
 * share their bytes.
 */
#include <gtest/gtest.h>

#include "gosimbolos/gosimbolos.h"

namespace zelva::gosimbolos {
namespace {

using G = DeclaracaoGo::GeneroDecl;

TEST(Declaracoes, GenerosLinhasDocEReceptores) {
  const char* fonte =
      "package loja\n"                              // 1
      "\n"                                          // 2
      "// Item é vendido.\n"                        // 3
      "type Item struct{ n int }\n"                 // 4
      "\n"                                          // 5
      "type (\n"                                    // 6
      "\t// Leitor lê.\n"                           // 7
      "\tLeitor interface{ Ler() }\n"               // 8
      "\tPar[K comparable] map[K]int\n"             // 9
      ")\n"                                         // 10
      "\n"                                          // 11
      "// Soma junta.\n"                            // 12
      "func Soma(a, b int) (int, error) {\n"        // 13
      "\treturn a + b, nil\n"                       // 14
      "}\n"                                         // 15
      "func (i Item) Valor() int { return i.n }\n"  // 16
      "func (i *Item) Zerar() { i.n = 0 }\n"        // 17
      "func (p Par[K]) Len() int { return 0 }\n"    // 18
      "func (p *Par[K]) Limpar() {}\n"              // 19
      "func (x (Item)) Entre() {}\n";               // 20
  auto r = Declaracoes(fonte);
  ASSERT_TRUE(r.has_value()) << r.error().Mensagem();
  EXPECT_EQ(r->Pacote, "loja");
  // One row per expected declaration, in the same field order as the checks below.
  struct Caso {
    G genero;
    const char* nome;
    const char* assinatura;
    const char* doc;
    int linha, fim, linhaDecl, fimDecl;
    const char* receptor;
    const char* escrito;
  };
  // Rows follow source order, so the three types come before the functions.
  const Caso casos[] = {
      {G::Struct, "Item", "", "Item é vendido.\n", 4, 4, 4, 4, "", ""},
      {G::Interface, "Leitor", "", "Leitor lê.\n", 8, 8, 6, 10, "", ""},
      {G::Tipo, "Par", "type Par[K comparable] map[K]int", "", 9, 9, 6, 10, "", ""},
      {G::Funcao, "Soma", "func Soma(a, b int) (int, error)", "Soma junta.\n", 13, 15, 13, 15, "", ""},
      {G::Metodo, "Valor", "func (i Item) Valor() int", "", 16, 16, 16, 16, "Item", "Item"},
      {G::Metodo, "Zerar", "func (i *Item) Zerar()", "", 17, 17, 17, 17, "Item", "*Item"},
      {G::Metodo, "Len", "func (p Par[K]) Len() int", "", 18, 18, 18, 18, "Par", ""},
      {G::Metodo, "Limpar", "func (p *Par[K]) Limpar()", "", 19, 19, 19, 19, "Par", ""},
      {G::Metodo, "Entre", "func (x (Item)) Entre()", "", 20, 20, 20, 20, "", ""},
  };
  ASSERT_EQ(r->Decls.size(), std::size(casos));
  for (size_t i = 0; i < std::size(casos); ++i) {
    const auto& d = r->Decls[i];
    const auto& c = casos[i];
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(d.Genero, c.genero);
    EXPECT_EQ(d.Nome, c.nome);
    EXPECT_EQ(d.Assinatura, c.assinatura);
    EXPECT_EQ(d.Doc, c.doc);
    EXPECT_EQ(d.Linha, c.linha);
    EXPECT_EQ(d.Fim, c.fim);
    EXPECT_EQ(d.LinhaDecl, c.linhaDecl);
    EXPECT_EQ(d.FimDecl, c.fimDecl);
    EXPECT_EQ(d.Receptor, c.receptor);
    EXPECT_EQ(d.ReceptorEscrito, c.escrito);
  }

  // Without comments and signatures: the same declarations, neither text filled in.
  auto sem = Declaracoes(fonte, {.comentarios = false, .assinaturas = false});
  ASSERT_TRUE(sem.has_value());
  ASSERT_EQ(sem->Decls.size(), std::size(casos));
  for (const auto& d : sem->Decls) {
    EXPECT_TRUE(d.Doc.empty()) << d.Nome;
    EXPECT_TRUE(d.Assinatura.empty()) << d.Nome;
  }
}

TEST(Declaracoes, ErroDeSintaxeComOPrimeiroErro) {
  // The message starts with `line:column` of the first error.
  auto r = Declaracoes("package p\n\nfunc F( {\n");
  ASSERT_FALSE(r.has_value());
  // As gofmt -e reports it, without a file name.
  EXPECT_EQ(r.error().Mensagem().rfind("3:9: expected ')', found '{'", 0), 0u) << r.error().Mensagem();
}

// Copies share one buffer. The text compares with C strings, `std::string` and other instances,
// joins with `+` on either side, binds to `const std::string&`, and is empty by default.
TEST(TextoCompartilhado, LeComoTextoECopiaSemCopiarOsBytes) {
  TextoCompartilhado a = std::string("pasta/a.go");
  TextoCompartilhado b = a;
  // Equal `c_str()` pointers show that the copy reuses the same bytes.
  EXPECT_EQ(a.c_str(), b.c_str());  // one copy of the bytes
  EXPECT_EQ(b, "pasta/a.go");
  EXPECT_EQ(b, std::string("pasta/a.go"));
  EXPECT_EQ(b, TextoCompartilhado("pasta/a.go"));
  EXPECT_LT(TextoCompartilhado("a.go"), TextoCompartilhado("b.go"));
  EXPECT_EQ(a + ":3", "pasta/a.go:3");
  EXPECT_EQ("ver " + a, "ver pasta/a.go");
  const std::string& s = a;
  EXPECT_EQ(s, "pasta/a.go");
  TextoCompartilhado vazio;
  EXPECT_TRUE(vazio.empty());
  EXPECT_EQ(vazio, "");
  EXPECT_EQ(vazio.str(), std::string());
}

}  // namespace
}  // namespace zelva::gosimbolos
