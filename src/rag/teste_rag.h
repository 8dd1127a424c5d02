#pragma once
// A small project on disk with its page store, shared by the query tests.
#include <gtest/gtest.h>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/db.h"
#include "esqueleto/esqueleto.h"
#include "rag/rag.h"
#include "teste/teste.h"

namespace zelva::rag::teste {

namespace fs = std::filesystem;

inline void escrever(const std::string& raiz, const std::string& rel, const std::string& conteudo) {
  zelva::teste::Escrever(raiz + "/" + rel, conteudo);
}

// go.mod, a package with a type, two methods and two functions writing SQL, a main
// package that calls them, a Markdown guide and a schema file.
inline void projetoPequeno(const std::string& raiz) {
  escrever(raiz, "go.mod", "module exemplo.com/app\n\ngo 1.19\n");
  escrever(raiz, "loja/item.go",
           "package loja\n"
           "\n"
           "import \"database/sql\"\n"
           "\n"
           "// Item é um produto à venda.\n"
           "type Item struct {\n"
           "\tNome  string\n"
           "\tPreco int\n"
           "}\n"
           "\n"
           "// Salvar grava o item.\n"
           "func (i *Item) Salvar(db *sql.DB) error {\n"
           "\t_, err := db.Exec(\"INSERT INTO itens (nome, preco) VALUES (?, ?)\", i.Nome, i.Preco)\n"
           "\treturn err\n"
           "}\n"
           "\n"
           "// Criar cria a tabela de itens.\n"
           "func Criar(db *sql.DB) error {\n"
           "\t_, err := db.Exec(\"CREATE TABLE IF NOT EXISTS itens (nome TEXT, preco INTEGER)\")\n"
           "\treturn err\n"
           "}\n");
  escrever(raiz, "app/main.go",
           "package main\n"
           "\n"
           "import \"exemplo.com/app/loja\"\n"
           "\n"
           "func main() {\n"
           "\tvar i loja.Item\n"
           "\t_ = loja.Criar(nil)\n"
           "\t_ = i.Salvar(nil)\n"
           "\tajudar()\n"
           "}\n"
           "\n"
           "func ajudar() {}\n");
  escrever(raiz, "docs/guia.md",
           "Guia do projeto.\n"
           "\n"
           "# Instalação\n"
           "Rode o instalador.\n"
           "## Banco\n"
           "A tabela itens guarda os produtos.\n");
  escrever(raiz, "schema.sql", "CREATE TABLE pedidos (id INTEGER);\nSELECT * FROM itens;\n");
}

class ProjetoTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db::Inicializar(dados_));
    auto p = db::Abrir(dados_);
    ASSERT_TRUE(p) << p.error().Mensagem();
    pool_ = *p;
    auto [esq, st] = esqueleto::Store::Novo(raiz_, pool_);
    ASSERT_TRUE(st);
    auto l = Novo(raiz_, pool_, esq);
    ASSERT_TRUE(l) << l.error().Mensagem();
    livro_ = *l;
  }
  void TearDown() override {
    livro_.reset();
    pool_.reset();
  }

  void sync() {
    auto s = livro_->Sincronizar(ctx_);
    ASSERT_TRUE(s) << s.error().Mensagem();
  }
  // The id of the active page of that path and name (after a synchronisation).
  std::string id(const std::string& caminho, const std::string& nome) {
    sync();
    std::string v;
    auto s = pool_->Consultar(ctx_, "SELECT id FROM livro_paginas WHERE ativa = 1 AND caminho = ? AND nome = ?",
                              {caminho, nome}, [&](const db::Stmt& l) { v = l.Texto(0); });
    EXPECT_TRUE(s);
    EXPECT_FALSE(v.empty()) << caminho << " " << nome;
    return v;
  }

  Contexto ctx_ = Contexto::Fundo();
  // The folders go after the pool and the book that use them.
  zelva::teste::PastaTemp pastaRaiz_{"rag2"}, pastaDados_{"rag2db"};
  std::string raiz_ = pastaRaiz_.str(), dados_ = pastaDados_.str();
  std::shared_ptr<db::Pool> pool_;
  std::shared_ptr<Livro> livro_;
};

}  // namespace zelva::rag::teste
