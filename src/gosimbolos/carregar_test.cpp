/*
 * Tests the Go module loader against real folders written under a fresh temporary directory. The
 * checks cover how `CarregarModulo` groups files into packages and sorts each file into base,
 * in-package test or external test. They also cover which folders and files it leaves out, the
 * limit on source size, cancellation, and hostile trees. Smaller checks cover `LerModulo`,
 * `CaminhoImport` and `LerArvore`, which parses the bytes the loader kept. Each fixture test
 * writes its own tree before loading it, so no test depends on another.
 */
#include "gosimbolos/carregar.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "gosimbolos/gosimbolos.h"
#include "teste/teste.h"
#include "teste/teste_hostil.h"

namespace zelva::gosimbolos {
namespace {

namespace fs = std::filesystem;

// Fixture giving each test its own temporary folder; `raiz_` is declared after `pasta_`, so it is
// initialised from a folder that already exists.
class Carregar : public ::testing::Test {
 protected:
  // Writes `conteudo` at a path relative to the temporary folder.
  void escrever(const std::string& rel, const std::string& conteudo) { teste::Escrever(pasta_ / rel, conteudo); }
  teste::PastaTemp pasta_{"zelva-carregar"};
  fs::path raiz_ = pasta_.str();
};

// Keeps the loader's order, so comparing the result also checks how files are ordered within a
// package.
std::vector<std::string> nomes(const std::vector<ArquivoGo>& v) {
  std::vector<std::string> r;
  for (auto& a : v) r.push_back(a.rel);
  return r;
}

TEST_F(Carregar, PacotesArquivosEClassificacao) {
  // The module line is quoted and follows a comment, yet the module path is expected unquoted.
  escrever("go.mod", "// comentário\nmodule \"exemplo.com/loja\"\n\ngo 1.19\n");
  escrever("main.go", "package main\nfunc main() {}\n");
  escrever("item/b.go", "package item\n");
  escrever("item/a.go", "package item\ntype Item struct{}\n");
  escrever("item/a_test.go", "package item\n");
  escrever("item/x_test.go", "package item_test\n");
  // Unparsable file: the assertions below expect it left out of the package.
  escrever("item/quebrado.go", "package item\nfunc (\n");
  // The `_windows` name suffix keeps this file out, as the assertions below show.
  escrever("item/so_windows.go", "package item\n");
  // A `cgo` build constraint leaves this file out, while a plain `import "C"` below does not.
  escrever("item/cgo.go", "//go:build cgo\n\npackage item\n");
  escrever("item/usa_c.go", "package item\nimport \"C\"\n");
  // Names starting with an underscore, and the `testdata`, `vendor`, `.git` and `node_modules`
  // folders below, add no packages.
  escrever("item/_oculto.go", "package item\n");
  escrever("item/testdata/t.go", "package t\n");
  escrever("vendor/v/v.go", "package v\n");
  escrever(".git/g.go", "package g\n");
  escrever("node_modules/n.go", "package n\n");
  escrever("so_testes/s_test.go", "package sotestes\n");
  escrever("a-b/v2/z.go", "package z\n");

  // The same packages and files whether the trees are kept or only the bytes; a tree
  // made later from the bytes is the one the loader made.
  auto comArvores = CarregarModulo(raiz_.string());
  ASSERT_TRUE(comArvores.has_value());
  OpcoesCarga semArvores;
  semArvores.arvores = false;
  // The `true` pass must run first: it moves `comArvores` out, and only the second pass loads
  // again.
  for (bool arvores : {true, false}) {
    SCOPED_TRACE(arvores ? "trees kept" : "bytes kept");
    auto r = arvores ? std::move(comArvores) : CarregarModulo(raiz_.string(), semArvores);
    ASSERT_TRUE(r.has_value());
    const ModuloGo& m = *r;
    EXPECT_EQ(m.raiz, raiz_.string());
    EXPECT_EQ(m.modulo, "exemplo.com/loja");
    // Root `main`, `a-b/v2`, `item` and `so_testes`, in import-path order.
    ASSERT_EQ(m.pacotes.size(), 4u);
    EXPECT_EQ(m.pacotes[0].caminho, "exemplo.com/loja");
    EXPECT_EQ(m.pacotes[0].nome, "main");
    EXPECT_EQ(m.pacotes[1].caminho, "exemplo.com/loja/a-b/v2");
    const PacoteGo& item = m.pacotes[2];
    EXPECT_EQ(item.caminho, "exemplo.com/loja/item");
    EXPECT_EQ(item.nome, "item");
    EXPECT_EQ(item.dir, (raiz_ / "item").string());
    // Base files come sorted by relative path: `a.go` before `b.go` although `b.go` was written
    // first.
    EXPECT_EQ(nomes(item.base), (std::vector<std::string>{"item/a.go", "item/b.go", "item/usa_c.go"}));
    EXPECT_EQ(nomes(item.testes), (std::vector<std::string>{"item/a_test.go"}));
    EXPECT_EQ(nomes(item.externos), (std::vector<std::string>{"item/x_test.go"}));
    EXPECT_TRUE(item.testes[0].teste);
    EXPECT_EQ(m.pacotes[3].nome, "sotestes");
    EXPECT_TRUE(m.pacotes[3].base.empty());
    // Eight files in all: one each in the root and `a-b/v2`, five in `item` and one in
    // `so_testes`.
    EXPECT_EQ(m.arquivos, 8);
    if (arvores) {
      EXPECT_NE(item.base[0].ast, nullptr);
      // When trees are kept, the source bytes are not.
      EXPECT_TRUE(item.base[0].conteudo.empty());
      continue;
    }
    EXPECT_EQ(item.base[0].ast, nullptr);
    EXPECT_EQ(item.base[0].conteudo, "package item\ntype Item struct{}\n");
    // Parses the kept bytes on demand with the same options the load used.
    auto t = LerArvore(item.base[0], semArvores);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->pacote, nullptr);
    EXPECT_EQ(t->pacote->nome, "item");
    EXPECT_EQ(t->decls.size(), 1u);
    EXPECT_EQ(t->fonte, "package item\ntype Item struct{}\n");  // the loader's default keeps the bytes
    auto x = LerArvore(item.externos[0], semArvores);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->pacote->nome, "item_test");
  }
}

// A root that is itself named like a skipped folder is still loaded. The trailing `/./` is
// normalised away, and without `go.mod` the module is empty, so the import paths are the relative
// folders.
TEST_F(Carregar, SemGoModERaizComNomeDePastaPulada) {
  fs::path vend = raiz_ / "vendor";
  escrever("vendor/r.go", "package r\n");
  escrever("vendor/a/b/c.go", "package c\n");
  auto r = CarregarModulo(vend.string() + "/./");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->raiz, vend.string());
  EXPECT_EQ(r->modulo, "");
  ASSERT_EQ(r->pacotes.size(), 2u);
  EXPECT_EQ(r->pacotes[0].caminho, "");
  EXPECT_EQ(r->pacotes[1].caminho, "a/b");
}

// A missing root is not an error: it loads as empty.
TEST_F(Carregar, RaizInexistente) {
  auto r = CarregarModulo((raiz_ / "nada").string());
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->pacotes.empty());
  EXPECT_EQ(r->arquivos, 0);
}

// `CaminhoImport` joins with `/` and drops empty parts; an unreadable `go.mod` yields an empty
// module.
TEST(CarregarFuncoes, LerModuloECaminhos) {
  EXPECT_EQ(CaminhoImport("m", ""), "m");
  EXPECT_EQ(CaminhoImport("m", "a/b"), "m/a/b");
  EXPECT_EQ(CaminhoImport("", "a/b"), "a/b");
  EXPECT_EQ(CaminhoImport("", ""), "");
  EXPECT_EQ(LerModulo("/caminho/que/nao/existe"), "");
}

// Every hostile entry (as go.mod, as *.go files, as a linked root): the loader never
// blocks or reads without end, and loads exactly the two sound packages.
TEST(Hostil, CarregadorNaoTravaNemLeAlemDoLimite) {
  // Each case runs under a 30-second guard, so a loader that blocks fails instead of hanging the
  // suite.
  for (const auto& caso : teste::CasosHostis()) {
    teste::ArvoreHostil arv(caso.tipo);
    teste::SemTravar(caso.nome, std::chrono::seconds(30), [&] {
      auto m = CarregarModulo(arv.raiz());
      ASSERT_TRUE(m) << caso.nome;
      std::vector<std::string> rels;
      for (auto& p : m->pacotes)
        for (auto& a : p.base) rels.push_back(a.rel);
      // A root that is a link loads nothing; loading the link's target directly gives the module
      // with its two files.
      if (caso.tipo == teste::Hostil::RaizLink) {
        EXPECT_TRUE(rels.empty()) << caso.nome;  // callers resolve roots first
        auto real = CarregarModulo(arv.real());
        ASSERT_TRUE(real);
        EXPECT_EQ(real->modulo, "exemplo.com/hostil");
        EXPECT_EQ(real->arquivos, 2);
      } else if (caso.tipo != teste::Hostil::Ilegivel) {
        EXPECT_EQ(rels, (std::vector<std::string>{"a.go", "pkg/b.go"})) << caso.nome;
        EXPECT_EQ(m->modulo, "") << caso.nome;
      }
      auto a = Analisar(arv.raiz());
      ASSERT_TRUE(a) << caso.nome;
      // The cached analysis signs the same files.
      Indice ind(arv.raiz());
      // No path containing `/fora/` may reach the index signature.
      EXPECT_EQ(ind.assinatura().find("/fora/"), std::string::npos);
    });
  }
}

TEST_F(Carregar, ArquivoAcimaDoLimiteFicaDeFora) {
  escrever("go.mod", "module m\n");
  escrever("a.go", "package m\nfunc A() {}\n");
  // Twenty bytes of header plus `kMaxBytesFonte` slashes, so this file is twenty bytes over the
  // limit.
  std::string grande = "package m\nvar X = 1\n" + std::string(kMaxBytesFonte, '/');
  escrever("grande.go", grande);
  // The header is exactly 20 bytes, so this file is exactly `kMaxBytesFonte` bytes; the limit is
  // inclusive and the file is kept.
  escrever("exato.go", "package m\nvar Y = 1\n" + std::string(kMaxBytesFonte - 20, '/'));
  ASSERT_EQ(fs::file_size(raiz_ / "exato.go"), static_cast<uintmax_t>(kMaxBytesFonte));
  auto m = CarregarModulo(raiz_.string());
  ASSERT_TRUE(m);
  ASSERT_EQ(m->pacotes.size(), 1u);
  EXPECT_EQ(nomes(m->pacotes[0].base), (std::vector<std::string>{"a.go", "exato.go"}));
}

// A context cancelled before loading makes both `CarregarModulo` and `Analisar` fail, with a
// cancellation error.
TEST_F(Carregar, ContextoEncerradoParaACarga) {
  escrever("go.mod", "module m\n");
  escrever("a.go", "package m\n");
  auto [ctx, cancelar] = Contexto::Fundo().ComCancelamento();
  cancelar();
  auto m = CarregarModulo(raiz_.string(), {}, ctx);
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().EhCancelado()) << m.error().Mensagem();
  auto a = Analisar(raiz_.string(), ctx);
  ASSERT_FALSE(a);
}

}  // namespace
}  // namespace zelva::gosimbolos
