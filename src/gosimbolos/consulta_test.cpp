/*
 * Tests symbol resolution and the four printed queries (`Onde`, `Usos`, `QuemChama`, `Impacto`)
 * against the analysed `testdata/app` module. The expected texts pin exact labels, lines and
 * notes. One extra module, built in place, drives the five-match cap, the ordering of tests last
 * and the 140-code-point cut.
 */
#include <gtest/gtest.h>

#include "gosimbolos/gosimbolos.h"
#include "gosimbolos/teste_gosimbolos.h"

namespace zelva::gosimbolos {
namespace {

// The function-local static analyses `testdata/app` only once, and every test shares that result.
std::shared_ptr<Analise> App() {
  static auto a = *Analisar(std::string(ZELVA_FONTE) + "/src/gosimbolos/testdata/app");
  return a;
}

TEST(Consulta, ResolverFormasDoSimbolo) {
  auto a = App();
  // Every spelling must reduce to `Salvar` or `Item.Salvar`; without `Item`, the interface method
  // matches as well.
  const char* iguais[] = {"Salvar",        " `Salvar` ",    "'Salvar'",   "\"Salvar()\"",  "Item.Salvar",
                          "(*Item).Salvar", "Item::Salvar", "Item->Salvar", "Item#Salvar", "loja.Item.Salvar",
                          "internal.loja.Item.Salvar", "exemplo.com.app.internal.loja.Item.Salvar"};
  for (const char* s : iguais) {
    auto r = a->Resolver(s);
    ASSERT_FALSE(r.empty()) << s;
    bool achou = false;
    for (auto& d : r) achou |= d->Qualificado() == "loja.Item.Salvar";
    EXPECT_TRUE(achou) << s;
    // Unqualified, the interface method (lower key) comes first.
    EXPECT_EQ(r.size(), std::string(s).find("Item") == std::string::npos ? 2u : 1u) << s;
  }
  // The slash form is not converted to dots, so it matches nothing.
  EXPECT_TRUE(a->Resolver("internal/loja.Item").empty());
  EXPECT_TRUE(a->Resolver("").empty());
  EXPECT_TRUE(a->Resolver("(*)").empty());
  // Non-test definitions first: the interface method and the concrete one.
  auto r = a->Resolver("Salvar");
  ASSERT_EQ(r.size(), 2u);
  // Both matches are non-test; the second is still not a test definition.
  EXPECT_FALSE(r[1]->Teste);
}

TEST(Consulta, CasaPrefixo) {
  Def d;
  d.Pacote = "exemplo.com/app/internal/loja";
  d.PacoteCur = "loja";
  d.Receptor = "Item";
  EXPECT_TRUE(casaPrefixo(d, "Item"));
  EXPECT_TRUE(casaPrefixo(d, "loja.Item"));
  EXPECT_TRUE(casaPrefixo(d, "internal.loja.Item"));
  // Slashes never match the dotted path.
  EXPECT_FALSE(casaPrefixo(d, "internal/loja.Item"));
  EXPECT_FALSE(casaPrefixo(d, "tem"));
  d.Receptor.clear();
  EXPECT_TRUE(casaPrefixo(d, "loja"));
  EXPECT_TRUE(casaPrefixo(d, "app.internal.loja"));
  // `oja` is a suffix, but not one that starts after a dot.
  EXPECT_FALSE(casaPrefixo(d, "oja"));
}

TEST(Consulta, NaoAchou) {
  auto a = App();
  // The embedded quote comes back escaped by `Quote`.
  std::string t = "símbolo \"Nada\\\"X\" não encontrado na análise do projeto (use Nome, Tipo.Metodo ou pacote.Nome).";
  EXPECT_EQ(a->Onde("Nada\"X"), t);
  EXPECT_EQ(a->Usos("Nada\"X"), t);
  EXPECT_EQ(a->QuemChama("Nada\"X"), t);
  EXPECT_EQ(a->Impacto("Nada\"X"), t);
}

TEST(Consulta, Onde) {
  auto a = App();
  EXPECT_EQ(a->Onde("loja.Limite"),
            "const loja.Limite\n  definido em internal/loja/item.go:11 — «const Limite = 10»\n"
            "  const loja.Limite untyped int\n");
  EXPECT_EQ(a->Onde("TestSalvar"),
            "func de teste loja.TestSalvar\n  definido em internal/loja/item_test.go:5 — "
            "«func TestSalvar(t *testing.T) {»\n");
}

TEST(Consulta, QuemChamaEUsos) {
  auto a = App();
  // A type gets the note that points to `usos` instead of a caller list.
  EXPECT_EQ(a->QuemChama("Item"),
            "tipo loja.Item (definido em internal/loja/item.go:38) não é função: não é chamado. Veja usos(\"Item\").\n");
  std::string q = a->QuemChama("loja.Novo");
  EXPECT_NE(q.find("func loja.Novo (definido em internal/loja/item.go:72) — 4 chamada(s)\n"), std::string::npos) << q;
  EXPECT_NE(q.find("  usada como valor (sem chamar) em 1 lugar(es), por exemplo internal/loja/item.go:"),
            std::string::npos)
      << q;
  std::string u = a->Usos("Item.Salvar");
  EXPECT_NE(u.find(" · em loja.Todos · chamada via interface loja.Salvador.Salvar\n"), std::string::npos) << u;
  std::string qi = a->QuemChama("Item.Salvar");
  EXPECT_NE(qi.find(" · de loja.Todos (via interface loja.Salvador.Salvar)\n"), std::string::npos) << qi;
}

TEST(Consulta, ImpactoEAviso) {
  auto a = App();
  std::string i = a->Impacto("loja.Todos");
  EXPECT_NE(i.find("func loja.Todos (definido em internal/loja/item.go:82)\n"), std::string::npos) << i;
  EXPECT_NE(i.find("  nível 1 (usam direto):\n"), std::string::npos) << i;
  EXPECT_NE(i.find("  testes alcançados (1): loja.TestSalvar (internal/loja/item_test.go:5)\n"), std::string::npos) << i;
  std::string n = a->Impacto("loja.SoLinux");
  EXPECT_NE(n.find("  0 uso(s) direto(s):\n  ninguém usa: mudar não afeta nada dentro do módulo (pode haver uso externo se for exportado).\n"),
            std::string::npos)
      << n;
}

// Seven definitions named N. Functions in a, b and e come first, then var c and const f, then
// field d, then the test one in g. So the five shown are a, b, e, c and f.
TEST(Consulta, CabecalhoDeMuitosECorteDeLinha) {
  std::string longa(141, 'x');
  std::string exata(140, 'y');
  ModuloTeste m({{"go.mod", "module m\n"},
                 {"a/a.go", "package a\n\nfunc N() {} // " + longa + "\n"},
                 {"b/b.go", "package b\n\nfunc N() {}\n"},
                 {"c/c.go", "package c\n\nvar N = 1\n"},
                 {"d/d.go", "package d\n\ntype T struct{ N int }\n"},
                 {"e/e.go", "package e\n\nfunc N() {}\n"},
                 {"f/f.go", "package f\n\nconst N = 2\n"},
                 {"g/g_test.go", "package g\n\nfunc N() {}\n"},
                 {"h/h.go", "package h\n\nfunc L() {}\n\n//" + exata.substr(2) + "\n"}});
  auto a = *Analisar(m.Raiz());
  // Sets the note that only `Usos`, `QuemChama` and `Impacto` append.
  a->UsarAviso("(aviso)");
  std::string o = a->Onde("N");
  EXPECT_EQ(o.rfind("(7 símbolos com esse nome; mostrando os 5 primeiros — qualifique: pacote.Nome ou Tipo.Nome)\n", 0), 0u) << o;
  EXPECT_NE(o.find("func a.N\n"), std::string::npos);
  EXPECT_EQ(o.find("g.N"), std::string::npos);   // the test one is the last
  EXPECT_EQ(o.find("(aviso)"), std::string::npos);  // Onde never adds the note
  // The source line is 15 characters plus 141 x's, 156 code points in all, so it must be cut.
  std::string corte = "func N() {} // " + longa;
  std::string cortada;
  {
    // 139 code points and the ellipsis.
    cortada = corte.substr(0, 139) + "…";
  }
  EXPECT_NE(o.find("«" + cortada + "»"), std::string::npos) << o;
  EXPECT_NE(a->Usos("N").find("(aviso)\n"), std::string::npos);
}

}  // namespace
}  // namespace zelva::gosimbolos
