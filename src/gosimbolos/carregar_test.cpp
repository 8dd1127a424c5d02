#include "gosimbolos/carregar.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zelva::gosimbolos {
namespace {

namespace fs = std::filesystem;

class Carregar : public ::testing::Test {
 protected:
  void SetUp() override {
    raiz_ = fs::temp_directory_path() / ("zelva-carregar-" + std::to_string(::getpid()));
    fs::remove_all(raiz_);
    fs::create_directories(raiz_);
  }
  void TearDown() override { fs::remove_all(raiz_); }
  void escrever(const std::string& rel, const std::string& conteudo) {
    fs::path p = raiz_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << conteudo;
  }
  fs::path raiz_;
};

std::vector<std::string> nomes(const std::vector<ArquivoGo>& v) {
  std::vector<std::string> r;
  for (auto& a : v) r.push_back(a.rel);
  return r;
}

TEST_F(Carregar, PacotesArquivosEClassificacao) {
  escrever("go.mod", "// comentário\nmodule \"exemplo.com/loja\"\n\ngo 1.19\n");
  escrever("main.go", "package main\nfunc main() {}\n");
  escrever("item/b.go", "package item\n");
  escrever("item/a.go", "package item\ntype Item struct{}\n");
  escrever("item/a_test.go", "package item\n");
  escrever("item/x_test.go", "package item_test\n");
  escrever("item/quebrado.go", "package item\nfunc (\n");
  escrever("item/so_windows.go", "package item\n");
  escrever("item/cgo.go", "//go:build cgo\n\npackage item\n");
  escrever("item/usa_c.go", "package item\nimport \"C\"\n");
  escrever("item/_oculto.go", "package item\n");
  escrever("item/testdata/t.go", "package t\n");
  escrever("vendor/v/v.go", "package v\n");
  escrever(".git/g.go", "package g\n");
  escrever("node_modules/n.go", "package n\n");
  escrever("so_testes/s_test.go", "package sotestes\n");
  escrever("a-b/v2/z.go", "package z\n");

  auto r = CarregarModulo(raiz_.string());
  ASSERT_TRUE(r.has_value());
  const ModuloGo& m = *r;
  EXPECT_EQ(m.raiz, raiz_.string());
  EXPECT_EQ(m.modulo, "exemplo.com/loja");
  ASSERT_EQ(m.pacotes.size(), 4u);
  EXPECT_EQ(m.pacotes[0].caminho, "exemplo.com/loja");
  EXPECT_EQ(m.pacotes[0].nome, "main");
  EXPECT_EQ(m.pacotes[1].caminho, "exemplo.com/loja/a-b/v2");
  const PacoteGo& item = m.pacotes[2];
  EXPECT_EQ(item.caminho, "exemplo.com/loja/item");
  EXPECT_EQ(item.nome, "item");
  EXPECT_EQ(item.dir, (raiz_ / "item").string());
  EXPECT_EQ(nomes(item.base), (std::vector<std::string>{"item/a.go", "item/b.go", "item/usa_c.go"}));
  EXPECT_EQ(nomes(item.testes), (std::vector<std::string>{"item/a_test.go"}));
  EXPECT_EQ(nomes(item.externos), (std::vector<std::string>{"item/x_test.go"}));
  EXPECT_TRUE(item.testes[0].teste);
  EXPECT_EQ(m.pacotes[3].nome, "sotestes");
  EXPECT_TRUE(m.pacotes[3].base.empty());
  EXPECT_EQ(m.arquivos, 8);
}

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

TEST_F(Carregar, RaizInexistente) {
  auto r = CarregarModulo((raiz_ / "nada").string());
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->pacotes.empty());
  EXPECT_EQ(r->arquivos, 0);
}

TEST(CarregarFuncoes, LerModuloECaminhos) {
  EXPECT_EQ(CaminhoImport("m", ""), "m");
  EXPECT_EQ(CaminhoImport("m", "a/b"), "m/a/b");
  EXPECT_EQ(CaminhoImport("", "a/b"), "a/b");
  EXPECT_EQ(CaminhoImport("", ""), "");
  EXPECT_EQ(LerModulo("/caminho/que/nao/existe"), "");
}

}  // namespace
}  // namespace zelva::gosimbolos
