#pragma once
// Test fixtures of the atlas package: a scratch project folder with its own database,
// page store, memory store and atlas; helpers to write files, insert page-store rows
// by hand and memories with fixed hashes, and to read counts back.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "atlas/atlas.h"
#include "db/db.h"
#include "esqueleto/esqueleto.h"
#include "memoria/memoria.h"
#include "rag/rag.h"
#include "teste/teste.h"

namespace zelva::atlas::teste {

namespace fs = std::filesystem;

// The shared scratch folder (removed with its contents when it goes).
using zelva::teste::PastaTemp;

inline std::string LerTudo(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

struct Opcoes {
  bool livro = true;
  bool pedra = true;
};

class Projeto {
 public:
  explicit Projeto(Opcoes o = {}) : raiz(pastaRaiz_.str()), dados(pastaDados_.str()) {
    OpcoesLojas op;
    op.raiz = raiz;
    op.pastaBanco = dados;
    auto l = Lojas::Novo(op);
    EXPECT_TRUE(l) << l.error().Mensagem();
    if (!l) return;
    lojas = *l;
    raiz = lojas.raiz;
    pool = lojas.db;
    esq = lojas.esq;
    // The page tables always exist (the atlas reads them with SQL); the store itself
    // is handed to the atlas only when asked for.
    if (o.livro) livro = lojas.livro;
    if (o.pedra) pedra = lojas.pedra;
    lojas.livro.reset();
    lojas.pedra.reset();
    lojas.atlas.reset();
    atlas = NovoAtlas();
  }
  ~Projeto() {
    atlas.reset();
    livro.reset();
    pedra.reset();
    esq.reset();
    pool.reset();
    lojas.Fechar();
  }

  std::shared_ptr<Atlas> NovoAtlas() {
    auto a = Novo(raiz, pool, livro, pedra, esq);
    EXPECT_TRUE(a) << a.error().Mensagem();
    return a ? *a : nullptr;
  }

  void Escrever(const std::string& rel, const std::string& conteudo) const {
    fs::path p = fs::path(raiz) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << conteudo;
  }
  void Remover(const std::string& rel) const { fs::remove(fs::path(raiz) / rel); }

  void Exec(const std::string& sql, const std::vector<db::Arg>& args = {}) const {
    auto r = pool->Exec(ctx, sql, args);
    ASSERT_TRUE(r) << sql << ": " << r.error().Mensagem();
  }
  int64_t N(const std::string& sql, const std::vector<db::Arg>& args = {}) const {
    int64_t v = -1;
    auto s = pool->Consultar(ctx, sql, args, [&](const db::Stmt& l) { v = l.Int64(0); });
    EXPECT_TRUE(s) << sql << ": " << s.error().Mensagem();
    return v;
  }
  std::string T(const std::string& sql, const std::vector<db::Arg>& args = {}) const {
    std::string v;
    auto s = pool->Consultar(ctx, sql, args, [&](const db::Stmt& l) { v = l.Texto(0); });
    EXPECT_TRUE(s) << sql << ": " << s.error().Mensagem();
    return v;
  }
  // Every row of a query, columns joined by "|", rows by "\n".
  std::string Linhas(const std::string& sql) const {
    std::string out;
    auto s = pool->Consultar(ctx, sql, {}, [&](const db::Stmt& l) {
      for (int i = 0; i < l.Colunas(); ++i) {
        if (i) out += "|";
        out += l.Texto(i);
      }
      out += "\n";
    });
    EXPECT_TRUE(s) << sql << ": " << s.error().Mensagem();
    return out;
  }

  // Page-store rows by hand (for edge and graph tests that need exact control).
  void Pagina(const std::string& id, const std::string& caminho, const std::string& nome,
              int64_t linha, int64_t fim, int ativa = 1) const {
    Exec("INSERT INTO livro_paginas (id, caminho, pasta, tipo, pai, nome, titulo, linha, fim, hash, ativa) "
         "VALUES (?, ?, '', 'func', '', ?, ?, ?, ?, '', ?)",
         {id, caminho, nome, nome, linha, fim, ativa});
  }
  void Ref(const std::string& pagina, const std::string& tipo, const std::string& valor) const {
    Exec("INSERT INTO livro_refs (pagina, tipo, valor) VALUES (?, ?, ?)", {pagina, tipo, valor});
  }
  void Import(const std::string& caminho, const std::string& destino) const {
    Exec("INSERT INTO livro_imports (caminho, destino) VALUES (?, ?)", {caminho, destino});
  }
  void ArquivoLivro(const std::string& caminho, const std::string& sha = "x") const {
    Exec("INSERT INTO livro_arquivos (caminho, sha) VALUES (?, ?)", {caminho, sha});
  }
  // A memory with a fixed hash and no history (deterministic notes).
  void Memoria(const std::string& hash, const std::string& arquivo,
               const std::string& status = "active") const {
    Exec("INSERT INTO memories (hash, file_path, justificativa, keywords, status, created_at, "
         "abordagem, padroes, descartadas, origem, reconfirmacoes) "
         "VALUES (?, ?, 'porque sim', 'chave', ?, 1700000000, '', '', '[]', 'cli', 0)",
         {hash, arquivo, status});
  }

  Contexto ctx = Contexto::Fundo();

 private:
  // First: made before raiz and dados are read from them, removed after everything
  // below has let go of the database.
  PastaTemp pastaRaiz_{"atlas-proj"};
  PastaTemp pastaDados_{"atlas-db"};

 public:
  std::string raiz;
  std::string dados;
  std::shared_ptr<db::Pool> pool;
  std::shared_ptr<esqueleto::Store> esq;
  std::shared_ptr<rag::Livro> livro;
  std::shared_ptr<memoria::Pedra> pedra;
  std::shared_ptr<Atlas> atlas;

 private:
  Lojas lojas;  // owns the database
};

}  // namespace zelva::atlas::teste
