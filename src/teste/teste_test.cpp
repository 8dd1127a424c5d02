#include "teste/teste.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <thread>

namespace zelva::teste {
namespace {

using namespace std::chrono_literals;

TEST(EsperarAte, VerdadeQuandoACondicaoChegaFalsoNoPrazo) {
  std::atomic<bool> pronto{false};
  std::thread t([&] { pronto = true; });
  EXPECT_TRUE(EsperarAte([&] { return pronto.load(); }));
  t.join();
  EXPECT_FALSE(EsperarAte([] { return false; }, 20ms));
}

// A connection that waits for another's write lock: the wait its busy time-out allows
// is seen whole; a connection with nothing to wait for sleeps nothing.
TEST(SonoSqlite, VeAEsperaPelaTrava) {
  PastaTemp tmp;
  const std::string arquivo = tmp / "x.db";
  SonoSqlite sono;
  sqlite3* dono = nullptr;
  sqlite3* outro = nullptr;
  ASSERT_EQ(sqlite3_open(arquivo.c_str(), &dono), SQLITE_OK);
  ASSERT_EQ(sqlite3_open(arquivo.c_str(), &outro), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(dono, "CREATE TABLE t (x); BEGIN IMMEDIATE; INSERT INTO t VALUES (1);", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(outro, "SELECT count(*) FROM t", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(sono.Total(), 0us);
  sqlite3_busy_timeout(outro, 120);
  EXPECT_EQ(sqlite3_exec(outro, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_BUSY);
  EXPECT_EQ(sono.Total(), 120ms);
  sono.Zerar();
  EXPECT_EQ(sono.Total(), 0us);
  sqlite3_exec(dono, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(outro);
  sqlite3_close(dono);
}

}  // namespace
}  // namespace zelva::teste
