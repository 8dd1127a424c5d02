#pragma once
// Fixtures of this folder's tests: a scratch folder with its own database and a store
// whose clock is pinned.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "consumo/consumo.h"
#include "db/db.h"
#include "teste/teste.h"

namespace zelva::consumo::teste {

namespace fs = std::filesystem;

using zelva::teste::Escrever;
using zelva::teste::PastaTemp;

// 2026-03-07 14:05:00 UTC = 11:05 in Brazil; Brazil's midnight that day is 03:00 UTC.
inline constexpr int64_t kAgora = 1772892300;
inline constexpr int64_t kMeiaNoiteBR = 1772852400;
inline constexpr int64_t kMeiaNoiteUTC = 1772841600;

struct Banco {
  PastaTemp pasta;
  std::shared_ptr<db::Pool> pool;
  std::unique_ptr<Store> st;
  int64_t agora = kAgora;
  const tempo::Fuso* fuso = nullptr;

  explicit Banco(bool utc = false) {
    EXPECT_TRUE(db::Inicializar(pasta.str()));
    auto p = db::Abrir(pasta.str());
    EXPECT_TRUE(p) << p.error().Mensagem();
    pool = *p;
    Abrir(utc);
  }
  void Abrir(bool utc = false) {
    fusoFixo = tempo::Fuso::Fixo();
    fuso = utc ? &tempo::FusoUTC() : &fusoFixo;
    st.reset();
    auto s = Store::Novo(Contexto::Fundo(), pool);
    EXPECT_TRUE(s) << s.error().Mensagem();
    st = std::move(*s);
    st->UsarRelogio([this] { return Momento{agora, fuso}; });
  }
  int64_t Um(const std::string& sql) {
    int64_t v = -1;
    auto s = pool->Consultar(Contexto::Fundo(), sql, {}, [&](const db::Stmt& l) { v = l.Int64(0); });
    EXPECT_TRUE(s) << sql << ": " << s.error().Mensagem();
    return v;
  }
  std::string Texto(const std::string& sql) {
    std::string v;
    auto s = pool->Consultar(Contexto::Fundo(), sql, {}, [&](const db::Stmt& l) {
      if (!v.empty()) v += "|";
      for (int i = 0; i < l.Colunas(); ++i) v += (i ? "," : "") + l.Texto(i);
    });
    EXPECT_TRUE(s) << sql << ": " << s.error().Mensagem();
    return v;
  }
  tempo::Fuso fusoFixo = tempo::Fuso::Fixo();
};

// A Hermes database written the way the agent writes it (through the sqlite3 engine).
inline void CriarHermes(const std::string& caminho, const std::string& sql) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(caminho.c_str(), &h), SQLITE_OK);
  // Like any writer, it waits for a collector's read in progress to end instead of
  // failing on the lock (which a loaded machine made happen now and then).
  sqlite3_busy_timeout(h, 10000);
  char* erro = nullptr;
  EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &erro), SQLITE_OK) << (erro ? erro : "");
  sqlite3_free(erro);
  sqlite3_close(h);
}

inline constexpr const char* kEsquemaHermes =
    "CREATE TABLE messages (id INTEGER PRIMARY KEY, session_id TEXT, role TEXT, content TEXT);"
    "CREATE TABLE session_model_usage (session_id TEXT, model TEXT, api_call_count INTEGER, input_tokens INTEGER,"
    " output_tokens INTEGER, cache_read_tokens INTEGER, cache_write_tokens INTEGER, reasoning_tokens INTEGER,"
    " first_seen REAL, last_seen REAL);";

}  // namespace zelva::consumo::teste
