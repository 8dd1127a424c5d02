#include "db/db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <thread>

#include "teste/teste.h"

namespace zelva::db {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using Temp = teste::PastaTemp;

mode_t Modo(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

int64_t Int(Pool& p, std::string_view sql) {
  int64_t v = -1;
  auto s = p.Consultar(Contexto::Fundo(), sql, {}, [&](const Stmt& l) { v = l.Int64(0); });
  EXPECT_TRUE(s) << s.error().Mensagem();
  return v;
}

std::string Txt(Executor& e, std::string_view sql) {
  std::string v;
  auto s = e.Consultar(Contexto::Fundo(), sql, {}, [&](const Stmt& l) { v = l.Texto(0); });
  EXPECT_TRUE(s) << s.error().Mensagem();
  return v;
}

// The journal mode written in the file header: bytes 18 and 19 are 2 in WAL mode.
bool CabecalhoWAL(const std::string& arquivo) {
  std::ifstream f(arquivo, std::ios::binary);
  char h[20] = {};
  f.read(h, sizeof h);
  return f && h[18] == 2 && h[19] == 2;
}

// Another process that opens a brand-new file and takes its write lock at the moment the
// file is switched to WAL (a second command, the service, a probe) makes SQLite refuse
// the switch at once, without its busy handler: the set-up waits and tries again
// instead of failing the command.
TEST(Inicializar, EsperaQuemTravaOArquivoNovo) {
  Temp tmp("zelva-db-ini");
  std::atomic<bool> parar{false};
  std::atomic<int> travas{0};
  std::atomic<int> rodada{0};
  std::thread intruso([&] {
    while (!parar) {
      const std::string arquivo = tmp / (std::to_string(rodada.load()) + "/zelva.db");
      sqlite3* h = nullptr;
      if (sqlite3_open_v2(arquivo.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
          sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
        travas++;
        std::this_thread::sleep_for(200us);
        sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr);
      }
      sqlite3_close(h);
      std::this_thread::sleep_for(300us);
    }
  });
  int falhas = 0;
  std::string erro;
  for (int i = 0; i < 150; i++) {
    rodada = i;
    const std::string pasta = tmp / std::to_string(i);
    auto s = Inicializar(pasta);
    if (!s) {
      falhas++;
      erro = s.error().Mensagem();
      continue;
    }
    auto p = Abrir(pasta);
    if (!p) {
      falhas++;
      erro = p.error().Mensagem();
      continue;
    }
    EXPECT_TRUE(CabecalhoWAL(pasta + "/zelva.db"));
  }
  parar = true;
  intruso.join();
  EXPECT_EQ(falhas, 0) << erro;
  EXPECT_GT(travas.load(), 0);  // the intruder did take the lock during the run
}

TEST(Inicializar, CriaArquivoPrivadoEmWAL) {
  Temp t;
  std::string pasta = t / "a/b/data";
  ASSERT_TRUE(Inicializar(pasta));
  EXPECT_EQ(Modo(pasta), 0700u);
  EXPECT_EQ(Modo(t / "a"), 0700u);
  std::string arq = pasta + "/zelva.db";
  EXPECT_EQ(Modo(arq), 0600u);
  EXPECT_TRUE(CabecalhoWAL(arq));
  auto p = Abrir(pasta);
  ASSERT_TRUE(p) << p.error().Mensagem();
  EXPECT_EQ(Int(**p, "PRAGMA user_version"), 1);
}

TEST(Inicializar, SegundaVezNaoMudaNada) {
  Temp t;
  ASSERT_TRUE(Inicializar(t.str()));
  std::string arq = t / "zelva.db";
  ::chmod(arq.c_str(), 0640);
  auto antes = fs::last_write_time(arq);
  ASSERT_TRUE(Inicializar(t.str()));
  EXPECT_EQ(Modo(arq), 0640u);
  EXPECT_EQ(fs::last_write_time(arq), antes);
}

TEST(Inicializar, ArquivoExistenteFicaComoEsta) {
  Temp t;
  std::string arq = t / "zelva.db";
  // A database made elsewhere: rollback journal, user_version 7, mode 0644.
  ASSERT_EQ(std::system(("sqlite3 '" + arq + "' 'PRAGMA user_version=7; CREATE TABLE x(a);'").c_str()), 0);
  ::chmod(arq.c_str(), 0644);
  ASSERT_TRUE(Inicializar(t.str()));
  EXPECT_EQ(Modo(arq), 0644u);
  EXPECT_FALSE(CabecalhoWAL(arq));
  ::chmod(t.str().c_str(), 0755);
  ASSERT_TRUE(Inicializar(t.str()));
  EXPECT_EQ(Modo(t.str()), 0755u) << "an existing folder keeps its mode";
}

TEST(Inicializar, PastaQueNaoPodeSerCriada) {
  Temp t;
  std::ofstream(t / "arquivo") << "x";
  auto s = Inicializar(t / "arquivo/data");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Mensagem().rfind("mkdir ", 0), 0u) << s.error().Mensagem();
  EXPECT_FALSE(fs::exists(t / "arquivo/data/zelva.db"));
}

TEST(Abrir, PastaInexistenteFalhaComPing) {
  Temp t;
  auto p = Abrir(t / "nao/existe");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Mensagem().rfind("ping db: ", 0), 0u) << p.error().Mensagem();
  ASSERT_NE(p.error().Causa(), nullptr);
  EXPECT_FALSE(fs::exists(t / "nao"));
}

TEST(Abrir, ArquivoQueNaoEhBanco) {
  Temp t;
  std::ofstream(t / "zelva.db") << std::string(4096, 'x');
  auto p = Abrir(t.str());
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Mensagem(), "ping db: file is not a database");
}

TEST(Abrir, PastaSemBancoCriaArquivoPrivado) {
  Temp t;
  auto p = Abrir(t.str());
  ASSERT_TRUE(p) << p.error().Mensagem();
  EXPECT_EQ(Modo(t / "zelva.db"), 0600u);
  EXPECT_EQ(Int(**p, "PRAGMA user_version"), 0);
  ASSERT_TRUE((*p)->Exec(Contexto::Fundo(), "CREATE TABLE x(a)"));
  EXPECT_TRUE(CabecalhoWAL(t / "zelva.db"));
  EXPECT_EQ(Modo(t / "zelva.db-wal"), 0600u);
}

TEST(Abrir, TodaConexaoTemAsTresConfiguracoes) {
  Temp t;
  ASSERT_TRUE(Inicializar(t.str()));
  auto p = Abrir(t.str());
  ASSERT_TRUE(p);
  VariasConexoesPermitidas todas(**p);  // every connection at once, to look at each
  std::vector<Conexao> cs;
  for (int i = 0; i < kMaxConexoes; ++i) {
    auto c = (*p)->Obter(Contexto::Fundo());
    ASSERT_TRUE(c);
    cs.push_back(std::move(*c));
  }
  EXPECT_EQ((*p)->Abertas(), 5);
  for (auto& c : cs) {
    EXPECT_EQ(Txt(c, "PRAGMA foreign_keys"), "1");
    EXPECT_EQ(Txt(c, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(Txt(c, "PRAGMA busy_timeout"), "5000");
  }
}

TEST(Pool, SextoEsperaAteUmaConexaoVoltar) {
  Temp t;
  ASSERT_TRUE(Inicializar(t.str()));
  auto p = Abrir(t.str());
  ASSERT_TRUE(p);
  auto pool = *p;
  ASSERT_TRUE(pool->Exec(Contexto::Fundo(), "CREATE TABLE n(v)"));
  VariasConexoesPermitidas cheio(*pool);  // this thread fills the pool on purpose
  std::vector<Conexao> cs;
  for (int i = 0; i < 5; ++i) cs.push_back(std::move(*pool->Obter(Contexto::Fundo())));

  // The sixth statement must wait: one that may wait only a little ends by its deadline
  // without running and without a sixth connection (the deadline's end is the event, so
  // a slow machine changes nothing).
  {
    auto [curto, cancelar] = Contexto::Fundo().ComTempo(100ms);
    auto r = pool->Exec(curto, "INSERT INTO n VALUES (?)", {6});
    ASSERT_FALSE(r) << "the sixth statement must wait";
    EXPECT_TRUE(r.error().EhPrazo());
    EXPECT_EQ(pool->Abertas(), 5);
  }
  // One that may wait runs once a connection comes back.
  auto sexto = std::async(std::launch::async, [&] {
    return pool->Exec(Contexto::Fundo(), "INSERT INTO n VALUES (?)", {6}).has_value();
  });
  cs.pop_back();
  EXPECT_TRUE(sexto.get());
  EXPECT_EQ(pool->Abertas(), 5);
  EXPECT_EQ(Int(*pool, "SELECT count(*) FROM n"), 1) << "the one that gave up did not run";
}

TEST(Pool, EsperaRespeitaOPrazo) {
  Temp t;
  auto pool = *Abrir(t.str());
  VariasConexoesPermitidas cheio(*pool);
  std::vector<Conexao> cs;
  for (int i = 0; i < 5; ++i) cs.push_back(std::move(*pool->Obter(Contexto::Fundo())));
  auto [ctx, cancelar] = Contexto::Fundo().ComTempo(60ms);
  auto c = pool->Obter(ctx);
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().EhPrazo());
}

TEST(Pool, MuitasThreads) {
  Temp t;
  auto pool = *Abrir(t.str());
  ASSERT_TRUE(pool->Exec(Contexto::Fundo(), "CREATE TABLE n(v)"));
  std::vector<std::thread> ts;
  std::atomic<int> falhas{0};
  for (int i = 0; i < 12; ++i) {
    ts.emplace_back([&, i] {
      for (int j = 0; j < 20; ++j) {
        auto tx = pool->Escrever(Contexto::Fundo());
        if (!tx || !tx->Exec(Contexto::Fundo(), "INSERT INTO n VALUES (?)", {i * 100 + j}) || !tx->Confirmar())
          ++falhas;
        if (pool->Abertas() > 5) ++falhas;
      }
    });
  }
  for (auto& th : ts) th.join();
  EXPECT_EQ(falhas.load(), 0);
  EXPECT_EQ(Int(*pool, "SELECT count(*) FROM n"), 240);
}

TEST(Stmt, LigaOsTiposPorPosicao) {
  Temp t;
  auto pool = *Abrir(t.str());
  auto ctx = Contexto::Fundo();
  ASSERT_TRUE(pool->Script(ctx, "CREATE TABLE v(i INTEGER, d REAL, s TEXT, b BLOB, n TEXT);"));
  std::string comNulo("a\0b", 3);
  std::string bytes("\x00\xff\x01", 3);
  std::optional<std::string> vazio;
  auto ef = pool->Exec(ctx, "INSERT INTO v VALUES (?, ?, ?, ?, ?)",
                       {std::numeric_limits<int64_t>::min(), 0.1, comNulo, Blob{bytes}, vazio});
  ASSERT_TRUE(ef) << ef.error().Mensagem();
  EXPECT_EQ(ef->linhas, 1);
  EXPECT_EQ(ef->ultimoID, 1);
  int linhas = 0;
  auto s = pool->Consultar(ctx, "SELECT i, d, s, b, n, typeof(b) FROM v", {}, [&](const Stmt& l) {
    ++linhas;
    EXPECT_EQ(l.Int64(0), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(l.Double(1), 0.1);
    EXPECT_EQ(l.Texto(2), comNulo);
    EXPECT_EQ(l.Blob(3), bytes);
    EXPECT_TRUE(l.Nulo(4));
    EXPECT_EQ(l.TextoOuNulo(4), std::nullopt);
    EXPECT_EQ(l.Texto(4), "");
    EXPECT_EQ(l.Texto(5), "blob");
    EXPECT_EQ(l.NomeColuna(0), "i");
  });
  ASSERT_TRUE(s);
  EXPECT_EQ(linhas, 1);
}

TEST(Stmt, ValorDeForaNuncaViraSQL) {
  Temp t;
  auto pool = *Abrir(t.str());
  auto ctx = Contexto::Fundo();
  ASSERT_TRUE(pool->Exec(ctx, "CREATE TABLE p(nome TEXT)"));
  std::string mau = "x'); DROP TABLE p; --";
  ASSERT_TRUE(pool->Exec(ctx, "INSERT INTO p VALUES (?)", {mau}));
  EXPECT_EQ(Int(*pool, "SELECT count(*) FROM p WHERE nome = 'x'') ; DROP TABLE p; --'"), 0);
  auto c = *pool->Obter(ctx);
  EXPECT_EQ(Txt(c, "SELECT nome FROM p"), mau);
}

TEST(Stmt, PreparadoReusadoEmTransacao) {
  Temp t;
  auto pool = *Abrir(t.str());
  auto ctx = Contexto::Fundo();
  ASSERT_TRUE(pool->Exec(ctx, "CREATE TABLE p(k INTEGER PRIMARY KEY, nome TEXT UNIQUE)"));
  {
    auto tx = pool->Escrever(ctx);
    ASSERT_TRUE(tx);
    auto st = tx->Preparar(ctx, "INSERT INTO p (nome) VALUES (?)");
    ASSERT_TRUE(st);
    for (std::string n : {"a", "b", "c"}) {
      st->Reiniciar();
      ASSERT_TRUE(st->Ligar(1, n));
      auto r = st->Executar();
      ASSERT_TRUE(r);
      EXPECT_EQ(r->ultimoID, tx->UltimoID());
    }
    st->Reiniciar();
    ASSERT_TRUE(st->Ligar(1, "a"));
    auto dup = st->Executar();
    ASSERT_FALSE(dup);
    EXPECT_TRUE(dup.error().EhRestricao()) << dup.error().Mensagem();
    EXPECT_EQ(dup.error().Mensagem(), "UNIQUE constraint failed: p.nome");
    ASSERT_TRUE(tx->Confirmar());
  }
  EXPECT_EQ(Int(*pool, "SELECT count(*) FROM p"), 3);
  auto q = pool->Abrir(ctx, "SELECT nome FROM p WHERE k >= ? ORDER BY k", {2});
  ASSERT_TRUE(q);
  std::vector<std::string> nomes;
  while (*q->Proxima()) nomes.push_back(q->Linha().Texto(0));
  EXPECT_EQ(nomes, (std::vector<std::string>{"b", "c"}));
}

TEST(Tx, DesfeitaSemConfirmar) {
  Temp t;
  auto pool = *Abrir(t.str());
  auto ctx = Contexto::Fundo();
  ASSERT_TRUE(pool->Exec(ctx, "CREATE TABLE n(v)"));
  {
    auto tx = pool->Escrever(ctx);
    ASSERT_TRUE(tx);
    EXPECT_EQ(sqlite3_txn_state(tx->Bruto(), "main"), SQLITE_TXN_WRITE) << "BEGIN IMMEDIATE takes the write lock";
    ASSERT_TRUE(tx->Exec(ctx, "INSERT INTO n VALUES (1)"));
  }
  EXPECT_EQ(Int(*pool, "SELECT count(*) FROM n"), 0);
  {
    auto tx = pool->Ler(ctx);
    ASSERT_TRUE(tx);
    EXPECT_EQ(sqlite3_txn_state(tx->Bruto(), "main"), SQLITE_TXN_NONE) << "a read transaction is deferred";
    EXPECT_FALSE(sqlite3_get_autocommit(tx->Bruto()));
  }
  // A connection handed back mid-transaction is rolled back before reuse.
  {
    auto c = *pool->Obter(ctx);
    ASSERT_TRUE(c.Exec(ctx, "BEGIN"));
    ASSERT_TRUE(c.Exec(ctx, "INSERT INTO n VALUES (2)"));
  }
  EXPECT_EQ(Int(*pool, "SELECT count(*) FROM n"), 0);
}

TEST(Tx, ConfirmarDuasVezesFalha) {
  Temp t;
  auto pool = *Abrir(t.str());
  auto tx = pool->Escrever(Contexto::Fundo());
  ASSERT_TRUE(tx);
  ASSERT_TRUE(tx->Confirmar());
  EXPECT_FALSE(tx->Confirmar());
}

TEST(Contexto, CanceladoInterrompeAConsulta) {
  Temp t;
  auto pool = *Abrir(t.str());
  const char* lenta = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT max(x) FROM c";
  {
    // The query never ends on its own: its return is the interruption.
    auto [ctx, cancelar] = Contexto::Fundo().ComTempo(80ms);
    auto s = pool->Consultar(ctx, lenta, {}, [](const Stmt&) {});
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().EhPrazo());
    EXPECT_EQ(s.error().Mensagem(), "consulta interrompida: context deadline exceeded");
  }
  {
    // Cancelled from another thread while the query runs: an endless stream of rows,
    // and the thread cancels once the first rows have come (no sleep to guess when).
    const char* linhas = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c";
    auto [ctx, cancelar] = Contexto::Fundo().ComCancelamento();
    std::promise<void> emCurso;
    std::thread th([c = cancelar, f = emCurso.get_future()]() mutable {
      f.wait();
      c();
    });
    int64_t n = 0;
    auto s = pool->Consultar(ctx, linhas, {}, [&](const Stmt&) {
      if (++n == 10) emCurso.set_value();
    });
    th.join();
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().EhCancelado());
    EXPECT_GE(n, 10);
  }
  {
    auto [ctx, cancelar] = Contexto::Fundo().ComCancelamento();
    auto c = *pool->Obter(Contexto::Fundo());
    cancelar();
    auto r = c.Exec(ctx, "SELECT 1");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().EhCancelado());
    // The connection stays usable with another context.
    EXPECT_EQ(Txt(c, "SELECT 42"), "42");
  }
}

TEST(Executor, ScriptErrosEFuncaoQueFalha) {
  Temp t;
  auto pool = *Abrir(t.str());
  auto ctx = Contexto::Fundo();
  ASSERT_TRUE(pool->Script(ctx,
                           "-- schema\nCREATE TABLE a(x); CREATE INDEX ia ON a(x);\n"
                           "INSERT INTO a VALUES (1); INSERT INTO a VALUES (2);  "));
  EXPECT_EQ(Int(*pool, "SELECT sum(x) FROM a"), 3);
  auto s = pool->Script(ctx, "INSERT INTO a VALUES (3); SELEC x;");
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().EhSqlite());
  EXPECT_EQ(Int(*pool, "SELECT count(*) FROM a"), 3) << "statements before the error ran";
  int vistas = 0;
  auto r = pool->Consultar(ctx, "SELECT x FROM a ORDER BY x", {}, [&](const Stmt&) -> Status {
    if (++vistas == 2) return Falha("parar");
    return {};
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Mensagem(), "parar");
  EXPECT_EQ(vistas, 2);
}

TEST(Pool, FecharRecusaNovosEFechaOsDevolvidos) {
  Temp t;
  auto pool = *Abrir(t.str());
  VariasConexoesPermitidas duas(*pool);  // the refusal is asked while one is still out
  {
    auto c = pool->Obter(Contexto::Fundo());
    ASSERT_TRUE(c);
    pool->Fechar();
    EXPECT_EQ(pool->Abertas(), 1);
    EXPECT_FALSE(pool->Obter(Contexto::Fundo()));
  }
  EXPECT_EQ(pool->Abertas(), 0);
}

// A thread that holds a connection and asks the same pool for another (whatever the
// call: a connection, a transaction, a one-call helper, an open query) is the start of a
// deadlock under load: the test build stops there and names the pool and the thread.
TEST(PoolDeathTest, SegundaConexaoNaMesmaThreadAborta) {
  Temp t;
  auto pool = *Abrir(t.str());
  ASSERT_TRUE(pool->Exec(Contexto::Fundo(), "CREATE TABLE n(v)"));
  const std::string msg = "already holds a connection of the pool " + pool->Caminho() + " and asks it for another";
  const std::function<void(Pool&)> segundas[] = {
      [](Pool& p) { (void)p.Obter(Contexto::Fundo()); },
      [](Pool& p) { (void)p.Escrever(Contexto::Fundo()); },
      [](Pool& p) { (void)p.Ler(Contexto::Fundo()); },
      [](Pool& p) { (void)p.Exec(Contexto::Fundo(), "INSERT INTO n VALUES (1)"); },
      [](Pool& p) { (void)p.Consultar(Contexto::Fundo(), "SELECT v FROM n", {}, [](const Stmt&) {}); },
      [](Pool& p) { (void)p.Abrir(Contexto::Fundo(), "SELECT v FROM n"); },
  };
  for (size_t i = 0; i < std::size(segundas); ++i) {
    SCOPED_TRACE(i);
    EXPECT_DEATH(
        {
          auto tx = pool->Ler(Contexto::Fundo());
          segundas[i](*pool);
        },
        msg);
  }
  // Held inside a row callback: the same fault.
  EXPECT_DEATH((void)pool->Consultar(Contexto::Fundo(), "SELECT 1", {},
                                     [&](const Stmt&) { (void)pool->Exec(Contexto::Fundo(), "SELECT 1"); }),
               "thread [0-9]+ \\(.*\\) already holds");
}

// Whoever gives a connection back, its borrower holds it no longer: a connection borrowed
// here and given back on another thread lets this thread borrow again.
TEST(Pool, DevolvidaEmOutraThreadLibertaQuemAPegou) {
  Temp t;
  auto pool = *Abrir(t.str());
  auto c = pool->Obter(Contexto::Fundo());
  ASSERT_TRUE(c);
  std::thread([c = std::move(*c)]() mutable { Conexao fim = std::move(c); }).join();
  EXPECT_EQ(pool->EmUso(), 0);
  EXPECT_EQ(Int(*pool, "SELECT 7"), 7);
  // And the other thread, which gave it back, never held it as its own: it borrows freely
  // while this thread holds one.
  auto minha = pool->Obter(Contexto::Fundo());
  ASSERT_TRUE(minha);
  EXPECT_TRUE(std::async(std::launch::async, [&] { return Int(*pool, "SELECT 8") == 8; }).get());
}

// Tests of the pool itself may fill it from one thread, on that pool only.
TEST(PoolDeathTest, PermissaoValeSoParaSeuPool) {
  Temp t1, t2;
  auto p1 = *Abrir(t1.str());
  auto p2 = *Abrir(t2.str());
  {
    VariasConexoesPermitidas varias(*p1);
    auto a = p1->Obter(Contexto::Fundo());
    auto b = p1->Obter(Contexto::Fundo());
    EXPECT_TRUE(a && b);
    EXPECT_EQ(p1->EmUso(), 2);
    EXPECT_DEATH(
        {
          auto x = p2->Obter(Contexto::Fundo());
          auto y = p2->Obter(Contexto::Fundo());
        },
        "the pool " + p2->Caminho());
  }
  EXPECT_DEATH(
      {
        auto a = p1->Obter(Contexto::Fundo());
        auto b = p1->Obter(Contexto::Fundo());
      },
      "the pool " + p1->Caminho());
}

}  // namespace
}  // namespace zelva::db
