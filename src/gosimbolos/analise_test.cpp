/*
 * Tests for the Go symbol analysis. Most cases run Analisar over the testdata/app module or a
 * temporary tree, then look definitions up by qualified name. They check kinds, signatures, keys,
 * uses, calls, enclosing functions and interface uses. The last case fills an Analise by hand
 * through its adders, to pin the rules for duplicate keys, orphan uses and merging uses through an
 * implementation link.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "gosimbolos/gosimbolos.h"
#include "gosimbolos/teste_gosimbolos.h"

namespace zelva::gosimbolos {
namespace {

// When Analisar gives no value, the test is marked failed, but an empty Analise is still returned,
// so the checks that follow read zeros instead of dereferencing nothing.
std::shared_ptr<Analise> Analisa(const std::string& raiz) {
  auto a = Analisar(raiz);
  EXPECT_TRUE(a.has_value());
  return a.has_value() ? *a : std::make_shared<Analise>();
}

// A linear scan returning the first Def whose qualified name matches, or nullptr; several tests
// assert absence by comparing with nullptr.
const Def* Acha(const Analise& a, const std::string& qualificado) {
  for (auto& d : a.Defs)
    if (d->Qualificado() == qualificado) return d.get();
  return nullptr;
}

std::string App() { return std::string(ZELVA_FONTE) + "/src/gosimbolos/testdata/app"; }

// A root that does not exist still yields a value (Analisa expects one), with no packages or
// definitions and the given root kept as is.
TEST(Analise, RaizInexistenteDaAnaliseVazia) {
  auto a = Analisa("/tmp/zelva-nao-existe-xyz");
  EXPECT_EQ(a->Pacotes, 0);
  EXPECT_TRUE(a->Defs.empty());
  EXPECT_EQ(a->Raiz, "/tmp/zelva-nao-existe-xyz");
}

TEST(Analise, ModuloPacotesEArquivos) {
  auto a = Analisa(App());
  EXPECT_EQ(a->Modulo, "exemplo.com/app");
  EXPECT_EQ(a->Pacotes, 5);
  // so_windows.go, cgo.go (cgo), nada.go (tag) and quebrado.go (syntax) are left out.
  EXPECT_EQ(a->Arquivos, 10);
  EXPECT_EQ(Acha(*a, "loja.SoWindows"), nullptr);
  EXPECT_EQ(Acha(*a, "loja.ComCgo"), nullptr);
  EXPECT_EQ(Acha(*a, "loja.Quebrado"), nullptr);
  EXPECT_NE(Acha(*a, "loja.SoLinux"), nullptr);
  EXPECT_NE(Acha(*a, "util.Cgo"), nullptr);  // imports "C" without a constraint
}

TEST(Analise, TiposDeDefinicaoEAssinaturas) {
  auto a = Analisa(App());
  struct Caso {
    const char* q;
    const char* tipo;
    const char* assinatura;
  } casos[] = {
      {"loja.Item", "tipo", nullptr},
      {"loja.Limite", "const", "const loja.Limite untyped int"},
      {"loja.Padrao", "var", "var loja.Padrao []string"},
      {"loja.Item.Preco", "campo", "campo Preco int"},
      {"loja.Item.Salvar", "metodo", ""},
      {"loja.Novo", "func", ""},
      {"loja.Salvador.Salvar", "metodo", ""},
      {"loja.Lista.Push", "metodo", ""},
      {"loja.Base", "tipo", "type loja.Base struct{ID int; nota string}"},
      {"loja.tabela", "var", "var loja.tabela [20]int"},
      {"loja.ErrFalta", "var", "var loja.ErrFalta invalid type"},
  };
  // Every case must be found; the signature is compared only when the case gives one, and an empty
  // string demands an empty signature.
  for (auto& c : casos) {
    const Def* d = Acha(*a, c.q);
    ASSERT_NE(d, nullptr) << c.q;
    EXPECT_EQ(d->Tipo, c.tipo) << c.q;
    if (c.assinatura) EXPECT_EQ(d->Assinatura, c.assinatura) << c.q;
  }
  // A local struct's fields are fields without a receiver; locals are no definitions.
  auto campoA = std::count_if(a->Defs.begin(), a->Defs.end(), [](auto& d) {
    return d->Tipo == "campo" && d->Nome == "a" && d->Receptor.empty();
  });
  // Exactly one receiverless field named a; a second one would mean locals or duplicates were
  // being recorded.
  EXPECT_EQ(campoA, 1);
  EXPECT_EQ(Acha(*a, "loja.par"), nullptr);
  // A method of an interface written in place is a func without receiver.
  EXPECT_NE(Acha(*a, "loja.M"), nullptr);
  // External test definitions count as the package under test.
  const Def* ext = Acha(*a, "loja.TestExterno");
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(ext->Pacote, "exemplo.com/app/internal/loja");
  EXPECT_TRUE(ext->Teste);
}

TEST(Analise, UsosChamadasEFuncaoQueContem) {
  auto a = Analisa(App());
  const Def* todos = Acha(*a, "loja.Todos");
  ASSERT_NE(todos, nullptr);
  auto us = a->usosDe(*todos);
  // (Todos)(s), defer Todos(g), go Todos(g), t.Run(... Todos(i) ...)
  int chamadas = 0;
  // Chamada is a flag added as 0 or 1, so this counts the uses that are calls, four in the
  // fixture.
  for (auto& u : us) chamadas += u.Chamada;
  EXPECT_EQ(chamadas, 4);
  for (auto& u : us) EXPECT_FALSE(u.Quem.empty());
  // A use inside a package-level initialiser has no enclosing function.
  const Def* num = Acha(*a, "util.Num");
  ASSERT_NE(num, nullptr);
  bool semQuem = false;
  // At least one use of util.Num must have an empty Quem.
  for (auto& u : a->usosDe(*num)) semQuem |= u.Quem.empty();
  EXPECT_TRUE(semQuem);
  // Passing a function as a value is a use that is no call.
  const Def* novo = Acha(*a, "loja.Novo");
  bool valor = false;
  for (auto& u : a->usosDe(*novo)) valor |= !u.Chamada;
  EXPECT_TRUE(valor);
}

TEST(Analise, UsosViaInterface) {
  auto a = Analisa(App());
  const Def* salvar = Acha(*a, "loja.Item.Salvar");
  ASSERT_NE(salvar, nullptr);
  auto us = a->usosDe(*salvar);
  bool via = false;
  for (auto& u : us) via |= u.ViaInterface == "loja.Salvador.Salvar";
  EXPECT_TRUE(via);
  // Sorted by file, then line.
  EXPECT_TRUE(std::is_sorted(us.begin(), us.end(), [](const Uso& x, const Uso& y) {
    return x.Pos.Arquivo != y.Pos.Arquivo ? x.Pos.Arquivo < y.Pos.Arquivo : x.Pos.Linha < y.Pos.Linha;
  }));
  // The stored list is untouched.
  for (auto& u : a->usos.at(salvar->Chave)) EXPECT_TRUE(u.ViaInterface.empty());
  // A pointer-receiver method implements for *T; the value method Area of Quadrado too.
  const Def* area = Acha(*a, "loja.Circulo.Area");
  ASSERT_NE(area, nullptr);
  // Only the presence of an implementation entry for Area's key is checked, not what it points to.
  ASSERT_TRUE(a->implementa.count(area->Chave));
}

TEST(Analise, SemGoModEPastasIgnoradas) {
  // Seven files, but only raiz.go and a/b/b.go are read: the folders .git, vendor, testdata,
  // node_modules and _obj are skipped below the root, giving 2 packages.
  ModuloTeste m({
      {"raiz.go", "package raiz\n\nfunc R() {}\n"},
      {"a/b/b.go", "package b\n\nfunc B() {}\n"},
      {".git/x.go", "package x\n\nfunc X() {}\n"},
      {"vendor/v/v.go", "package v\n\nfunc V() {}\n"},
      {"testdata/t.go", "package t\n\nfunc T() {}\n"},
      {"node_modules/n.go", "package n\n\nfunc N() {}\n"},
      {"_obj/o.go", "package o\n\nfunc O() {}\n"},
  });
  auto a = Analisa(m.Raiz());
  // With no go.mod the module path is empty, so an import path is just the relative folder: a/b,
  // and "" for the root.
  EXPECT_EQ(a->Modulo, "");
  EXPECT_EQ(a->Pacotes, 2);
  ASSERT_NE(Acha(*a, "b.B"), nullptr);
  EXPECT_EQ(Acha(*a, "b.B")->Pacote, "a/b");
  EXPECT_EQ(Acha(*a, "raiz.R")->Pacote, "");
  // A root named vendor is read.
  auto v = Analisa(m.Raiz() + "/vendor");
  EXPECT_EQ(v->Pacotes, 1);
}

TEST(Analise, ChaveDaDefinicao) {
  auto a = Analisa(App());
  const Def* novo = Acha(*a, "loja.Novo");
  ASSERT_NE(novo, nullptr);
  // A key is file, line, column and name joined by colons; Pos.String keeps only file and line.
  EXPECT_EQ(novo->Chave, "internal/loja/item.go:72:6:Novo");
  EXPECT_EQ(novo->Pos.String(), "internal/loja/item.go:72");
  EXPECT_EQ(a->PorChave(novo->Chave), novo);
}

TEST(Analise, Adicoes) {
  Analise a;
  Def d;
  d.Chave = "x.go:1:6:F";
  d.Nome = "F";
  // A second Adicionar with the same Chave is ignored, so the first definition, named F, stays.
  a.Adicionar(d);
  Def outro = d;
  outro.Nome = "G";
  a.Adicionar(outro);
  ASSERT_EQ(a.Defs.size(), 1u);
  EXPECT_EQ(a.Defs[0]->Nome, "F");
  Uso u;
  u.Pos = {"y.go", 3, 1};
  u.Importa = true;
  u.Aprox = true;
  // Uses may be stored under a key that has no definition.
  a.AdicionarUso("sem-def", u);
  EXPECT_EQ(a.usos["sem-def"].size(), 1u);
  a.AdicionarUso(d.Chave, u);
  Uso v;
  v.Pos = {"a.go", 9, 1};
  a.AdicionarUso("ifc:1:1:M", v);
  Def m;
  m.Chave = "ifc:1:1:M";
  m.Nome = "M";
  m.PacoteCur = "p";
  m.Receptor = "I";
  a.Adicionar(m);
  // Linking d to m makes UsosDe(d) also return m's use, tagged with m's qualified name p.I.M.
  // Sorting by file puts a.go before y.go.
  a.AdicionarImplementa(d.Chave, m.Chave);
  auto us = a.UsosDe(*a.Defs[0]);
  ASSERT_EQ(us.size(), 2u);
  EXPECT_EQ(us[0].Pos.Arquivo, "a.go");
  EXPECT_EQ(us[0].ViaInterface, "p.I.M");
  EXPECT_TRUE(us[1].Importa && us[1].Aprox);
  a.UsarAviso("nota");
  // Totais sets files first, then packages: 3 and 2.
  a.Totais(3, 2);
  EXPECT_EQ(a.Aviso, "nota");
  EXPECT_EQ(a.Arquivos, 3);
  EXPECT_EQ(a.Pacotes, 2);
}

}  // namespace
}  // namespace zelva::gosimbolos
