/*
 * Builds a fresh project fixture for each test. SetUp initialises and opens the database, then
 * opens the store, and Abrir can be called again later to reopen the store over the same pool with
 * another finder. Each reopening reinstalls the clock, which returns the mutable agora, and the
 * log capture, so tests move time by changing agora. The remaining helpers record a lookup or
 * query failure as a test failure and return an empty or sentinel value, so test bodies carry on.
 */
#pragma once
// Fixtures shared by the tests of this package: a scratch project folder with its own
// database, a store with a fixed clock and captured logs, and real git repositories.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/db.h"
#include "memoria/memoria.h"
#include "plataforma/processo.h"
#include "teste/teste.h"

namespace zelva::memoria::teste {

namespace fs = std::filesystem;

using zelva::teste::Commitar;
using zelva::teste::Escrever;
using zelva::teste::Git;
using zelva::teste::LerTudo;
using zelva::teste::PastaTemp;
using zelva::teste::PathTrocado;
using zelva::teste::Repositorio;

// A project folder (raiz/) with a database beside it (banco/).
class Projeto : public ::testing::Test {
 protected:
  void SetUp() override {
    raiz = tmp / "projeto";
    fs::create_directories(raiz);
    // The database lives in banco/, beside the project root rather than inside it.
    ASSERT_TRUE(db::Inicializar(tmp / "banco").has_value());
    auto p = db::Abrir(tmp / "banco");
    ASSERT_TRUE(p.has_value()) << p.error().Mensagem();
    pool = *p;
    Abrir();
    RedirecionarLogPadrao([this](std::string_view l) { logPadrao.emplace_back(l); });
  }
  void TearDown() override { RedirecionarLogPadrao({}); }

  // An empty Grep is passed straight to Pedra::Novo. Tests that need a stub finder pass one here.
  void Abrir(Grep grep = {}) {
    auto s = Pedra::Novo(pool, raiz, std::move(grep));
    ASSERT_TRUE(s.has_value()) << s.error().Mensagem();
    pedra = *s;
    pedra->UsarRelogio([this] { return Momento{agora, 0}; });
    pedra->UsarLog([this](std::string_view l) { logs.emplace_back(l); });
  }

  std::string Arq(const std::string& rel) const { return raiz + "/" + rel; }
  std::string Criar(const std::string& rel, const std::string& just = "nota",
                    const std::string& kw = "") {
    auto h = pedra->Chumbar(ctx, rel, just, kw);
    EXPECT_TRUE(h.has_value()) << h.error().Mensagem();
    return h ? *h : std::string();
  }
  // Scans the full list for the hash. A miss is reported as a failure and returns a default
  // Memoria.
  Memoria Uma(const std::string& hash) {
    auto todas = pedra->TodasMemorias(ctx);
    EXPECT_TRUE(todas.has_value());
    for (auto& m : *todas) {
      if (m.Hash == hash) return m;
    }
    ADD_FAILURE() << "memória " << hash << " não existe";
    return {};
  }
  std::vector<std::string> Eventos(const std::string& hash) {
    std::vector<std::string> r;
    auto h = pedra->Historico(ctx, hash);
    EXPECT_TRUE(h.has_value());
    // Each event is encoded as "evento:arquivo" so that whole histories compare as plain strings.
    for (auto& e : *h) r.push_back(e.Evento + ":" + e.Arquivo);
    return r;
  }
  // Takes the first column of each row, so the last row wins. The value stays -1 when no row comes
  // back.
  int64_t Contar(const std::string& sql) {
    int64_t n = -1;
    auto s = pool->Consultar(ctx, sql, {}, [&](const db::Stmt& l) { n = l.Int64(0); });
    EXPECT_TRUE(s.has_value()) << s.error().Mensagem();
    return n;
  }

  PastaTemp tmp;
  std::string raiz;
  std::shared_ptr<db::Pool> pool;
  std::shared_ptr<Pedra> pedra;
  Contexto ctx = Contexto::Fundo();
  int64_t agora = 1'700'000'000;
  std::vector<std::string> logs;
  std::vector<std::string> logPadrao;
};

}  // namespace zelva::memoria::teste
