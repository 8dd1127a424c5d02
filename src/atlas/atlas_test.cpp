/*
 * Tests the creation of the atlas and its schema. Novo must reject a relative root, keep the given
 * one, open beside a write lock held elsewhere, and create the tables, indexes and triggers once
 * without touching existing rows. The schema tests check the CHECK and NOT NULL rules and the
 * triggers that mirror atlas_notas into atlas_fts. The last tests cover the shared map cache and
 * the token estimate.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>

#include "atlas/atlas.h"
#include "atlas/interno.h"
#include "atlas/teste_atlas.h"
#include "esqueleto/esqueleto.h"
#include "memoria/memoria.h"
#include "rag/rag.h"

namespace zelva::atlas {
namespace {

using teste::Projeto;

// Both an empty root and a relative one are refused, and the message quotes the root it was given.
TEST(AtlasNovo, RecusaRaizNaoAbsoluta) {
  Projeto p;
  for (std::string raiz : {"", "src/app"}) {
    auto a = Novo(raiz, p.pool, nullptr, nullptr, nullptr);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().Mensagem(), "atlas: raiz \"" + raiz + "\" deve ser absoluta");
  }
}

// Opening every store of an existing database while another process holds its write
// lock (a build committing) takes no lock of its own: no wait, no failure. The wait is
// read from the sleeps SQLite asks for on a pool opened for this (a lock wait would be
// the whole busy time-out), not from the clock, which a loaded machine stretches.
TEST(AtlasNovo, LojasAbremSemEsperarATravaDeEscrita) {
  Projeto p;
  zelva::teste::SonoSqlite sono;
  auto pool = db::Pool::Novo(p.pool->Caminho());
  ASSERT_TRUE(pool) << pool.error().Mensagem();
  sqlite3* outro = nullptr;
  ASSERT_EQ(sqlite3_open(p.pool->Caminho().c_str(), &outro), SQLITE_OK);
  // BEGIN IMMEDIATE takes the database's write lock from a second connection and keeps it, while
  // the DELETE matches no rows and changes nothing.
  ASSERT_EQ(sqlite3_exec(outro, "BEGIN IMMEDIATE; DELETE FROM atlas_meta WHERE 0;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  auto [esq, st] = esqueleto::Store::Novo(p.raiz, *pool);
  EXPECT_TRUE(st) << st.error().Mensagem();
  auto l = rag::Novo(p.raiz, *pool, esq);
  EXPECT_TRUE(l) << l.error().Mensagem();
  auto pd = memoria::Pedra::Novo(*pool, p.raiz);
  EXPECT_TRUE(pd) << pd.error().Mensagem();
  auto a = Novo(p.raiz, *pool, l ? *l : nullptr, pd ? *pd : nullptr, esq);
  EXPECT_TRUE(a) << a.error().Mensagem();
  if (a) {
    auto e = (*a)->Estado(p.ctx);
    EXPECT_TRUE(e);
  }
  // The total covers the sleeps SQLite asked for. Anything near the busy time-out would mean some
  // opening waited on the lock.
  EXPECT_LT(sono.Total(), std::chrono::milliseconds(2000));
  sqlite3_exec(outro, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(outro);
}

// A trailing slash is kept, and DB() returns the very pool that was passed in.
TEST(AtlasNovo, RaizComBarraFinalFicaComoDada) {
  Projeto p;
  auto a = Novo("/x/y/", p.pool, nullptr, nullptr, nullptr);
  ASSERT_TRUE(a) << a.error().Mensagem();
  EXPECT_EQ((*a)->Raiz(), "/x/y/");
  EXPECT_EQ(&(*a)->DB(), p.pool.get());
}

// A row already in each table must survive two more migrations. The count of six tables leaves out
// the shadow tables FTS5 creates under the atlas_fts_ prefix.
TEST(AtlasNovo, CriaOsObjetosDoEsquemaUmaVezEMantemLinhas) {
  Projeto p;
  p.Exec("INSERT INTO atlas_meta (chave, valor) VALUES ('versao', 'v')");
  p.Exec("INSERT INTO atlas_arestas VALUES ('a', 'b', 'chama', 'exata', 'x.go', 1)");
  p.Exec("INSERT INTO atlas_areas VALUES ('ar-00000000', 't', 1, 0)");
  p.Exec("INSERT INTO atlas_membros VALUES ('ar-00000000', 'x.go', 0)");
  p.Exec("INSERT INTO atlas_notas VALUES ('index', 'indice', 'T', 'corpo zebra', 'v', 1)");
  // A second and a third store on the same database.
  ASSERT_NE(p.NovoAtlas(), nullptr);
  ASSERT_NE(p.NovoAtlas(), nullptr);
  EXPECT_EQ(p.N("SELECT count(*) FROM sqlite_master WHERE name LIKE 'atlas%' AND type = 'table' "
                "AND name NOT LIKE 'atlas_fts_%'"),
            6);
  EXPECT_EQ(p.N("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'atlas_arestas_%'"), 2);
  EXPECT_EQ(p.N("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'atlas_notas_%'"), 3);
  for (auto t : {"atlas_meta", "atlas_arestas", "atlas_areas", "atlas_membros", "atlas_notas"})
    EXPECT_EQ(p.N(std::string("SELECT count(*) FROM ") + t), 1) << t;
  EXPECT_EQ(p.T("SELECT id FROM atlas_fts WHERE atlas_fts MATCH 'zebra'"), "index");
}

// Invalid tipo, certeza or note tipo values and a NULL arquivo are refused. Inserting, updating
// and deleting notes keeps atlas_fts in step, and accents are ignored when matching.
TEST(AtlasEsquema, RestricoesEEspelhoDeBusca) {
  Projeto p;
  auto falha = [&](const std::string& sql) { return !p.pool->Exec(p.ctx, sql).has_value(); };
  EXPECT_TRUE(falha("INSERT INTO atlas_arestas VALUES ('a', 'b', 'outro', 'exata', 'x', 1)"));
  EXPECT_TRUE(falha("INSERT INTO atlas_arestas VALUES ('a', 'b', 'chama', 'talvez', 'x', 1)"));
  EXPECT_TRUE(falha("INSERT INTO atlas_arestas VALUES ('a', 'b', 'chama', 'exata', NULL, 1)"));
  EXPECT_TRUE(falha("INSERT INTO atlas_notas VALUES ('n', 'outro', 't', 'c', 'v', 1)"));
  p.Exec("INSERT INTO atlas_notas VALUES ('n', 'area', 'Título', 'maçã verde', 'v', 1)");
  // remove_diacritics: "maca" finds "maçã".
  EXPECT_EQ(p.T("SELECT id FROM atlas_fts WHERE atlas_fts MATCH 'maca'"), "n");
  p.Exec("UPDATE atlas_notas SET corpo = 'laranja' WHERE id = 'n'");
  EXPECT_EQ(p.N("SELECT count(*) FROM atlas_fts WHERE atlas_fts MATCH 'maca'"), 0);
  EXPECT_EQ(p.T("SELECT id FROM atlas_fts WHERE atlas_fts MATCH 'laranja'"), "n");
  p.Exec("DELETE FROM atlas_notas");
  EXPECT_EQ(p.N("SELECT count(*) FROM atlas_fts"), 0);
}

// The cache starts empty, gives back the same object it stored, and null clears it.
TEST(AtlasCache, GuardaELimpa) {
  Projeto p;
  EXPECT_EQ(p.atlas->lerCacheGrafo(), nullptr);
  auto d = std::make_shared<DadosGrafoAtlas>();
  d->Versao = "v";
  p.atlas->guardarCacheGrafo(d);
  EXPECT_EQ(p.atlas->lerCacheGrafo().get(), d.get());
  p.atlas->guardarCacheGrafo(nullptr);
  EXPECT_EQ(p.atlas->lerCacheGrafo(), nullptr);
}

// Bytes are counted, not characters, so "ção" (5 bytes in UTF-8) counts as 2.
TEST(AtlasTokens, BytesPorQuatroArredondadoParaCima) {
  EXPECT_EQ(contarTokens(""), 0);
  EXPECT_EQ(contarTokens("a"), 1);
  EXPECT_EQ(contarTokens("abcd"), 1);
  EXPECT_EQ(contarTokens("abcde"), 2);
  EXPECT_EQ(contarTokens("ção"), 2);  // 5 bytes
}

}  // namespace
}  // namespace zelva::atlas
