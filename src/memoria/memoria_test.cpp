/*
 * Tests the memory store's schema creation, migration and failure paths against a scratch
 * database, along with the helpers the store relies on: path normalisation, full-text query
 * sanitising, hash generation and JSON encoding. Tests on the Esquema fixture start with a Pedra
 * already opened over a fresh pool, so every table, index and trigger exists when the body runs.
 * Migration and failure tests instead prepare a separate folder by hand and then call Pedra::Novo
 * themselves. Results are read back through SQL counts on sqlite_master and the FTS tables, and in
 * one test through the sqlite3 command-line tool.
 */
#include "memoria/memoria.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>

#include "memoria/interno.h"
#include "memoria/teste_memoria.h"

namespace zelva::memoria {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using teste::Projeto;

std::vector<std::string> Colunas(db::Pool& pool) {
  std::vector<std::string> r;
  auto s = pool.Consultar(Contexto::Fundo(), "SELECT name FROM pragma_table_info('memories')", {},
                          [&](const db::Stmt& l) { r.push_back(l.Texto(0)); });
  EXPECT_TRUE(s.has_value());
  return r;
}

class Esquema : public Projeto {};

// Later columns sit at the end of the list. The name list mixes tables, FTS tables, indexes and
// triggers, because sqlite_master holds all of them.
TEST_F(Esquema, NovaCriaTudoEAsColunasNaOrdem) {
  EXPECT_THAT(Colunas(*pool),
              ElementsAre("hash", "file_path", "justificativa", "keywords", "status", "created_at",
                          "orphaned_at", "abordagem", "padroes", "descartadas", "passo_id", "origem",
                          "reconfirmacoes", "ultima_validacao"));
  for (std::string nome : {"memories", "memories_fts", "pedra_meta", "memories_historia", "licoes",
                           "licoes_fts", "memories_revisar", "memories_ai", "memories_ad", "memories_au",
                           "licoes_ai", "licoes_ad", "memories_passo", "memories_historia_hash"}) {
    // Each object must exist exactly once, and its name is streamed into the failure so a missing
    // one is identified.
    EXPECT_EQ(Contar("SELECT count(*) FROM sqlite_master WHERE name = '" + nome + "'"), 1) << nome;
  }
  // A new store seeds the ultimo_purge key with an empty value.
  EXPECT_EQ(Contar("SELECT count(*) FROM pedra_meta WHERE chave = 'ultimo_purge' AND valor = ''"), 1);
  EXPECT_EQ(pedra->Raiz(), raiz);
}

TEST_F(Esquema, LegivelPeloSqlite3) {
  // The file must be an ordinary SQLite database that the sqlite3 tool reads.
  Criar("a.go", "justificativa com acentuação", "chave");
  // The whole output of the sqlite3 tool is compared byte for byte, including the stored CREATE
  // text of the FTS table and of the partial index.
  Comando c{.programa = "sqlite3",
            .args = {tmp / "banco/zelva.db",
                     "SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_table_info('memories'));"
                     "SELECT sql FROM sqlite_master WHERE name = 'memories_fts';"
                     "SELECT sql FROM sqlite_master WHERE name = 'memories_passo';"
                     "SELECT status || '|' || origem || '|' || descartadas FROM memories;"
                     "SELECT count(*) FROM memories_fts WHERE memories_fts MATCH '\"acentuacao\"';"}};
  auto r = Rodar(Contexto::Fundo(), c);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->status, 0) << r->erro;
  // The MATCH on the unaccented word finds the accented justificativa only because the tokenizer
  // removes diacritics. The row written through Criar reads back as active, cli and an empty JSON
  // array.
  EXPECT_EQ(r->saida,
            "hash,file_path,justificativa,keywords,status,created_at,orphaned_at,abordagem,padroes,"
            "descartadas,passo_id,origem,reconfirmacoes,ultima_validacao\n"
            "CREATE VIRTUAL TABLE memories_fts USING fts5(\n  hash UNINDEXED, justificativa, keywords,\n"
            "  tokenize = 'unicode61 remove_diacritics 2'\n)\n"
            "CREATE INDEX memories_passo ON memories (passo_id) WHERE passo_id IS NOT NULL\n"
            "active|cli|[]\n"
            "1\n");
}

TEST_F(Esquema, NovaDuasVezesMantemUltimoPurge) {
  // After the stored value is changed, two reopenings keep both the single row and that value, so
  // Novo never reseeds an existing key.
  ASSERT_TRUE(pool->Exec(ctx, "UPDATE pedra_meta SET valor = '2024-01-02'").has_value());
  Abrir();
  Abrir();
  EXPECT_EQ(Contar("SELECT count(*) FROM pedra_meta"), 1);
  EXPECT_EQ(Contar("SELECT count(*) FROM pedra_meta WHERE valor = '2024-01-02'"), 1);
}

// Opening an existing store beside another process's write transaction (a build in
// progress) neither waits for its lock nor fails. The wait is read from the sleeps SQLite
// asks for on a pool opened for this (a lock wait would be the whole 5-second busy
// time-out), not from the clock, which a loaded machine stretches.
TEST_F(Esquema, NovaSemEscreverNaoEsperaATrava) {
  zelva::teste::SonoSqlite sono;
  auto novo = db::Pool::Novo(pool->Caminho());
  ASSERT_TRUE(novo.has_value()) << novo.error().Mensagem();
  sqlite3* outro = nullptr;
  ASSERT_EQ(sqlite3_open(pool->Caminho().c_str(), &outro), SQLITE_OK);
  // BEGIN IMMEDIATE on a second raw connection holds the write lock until the ROLLBACK below, for
  // the whole time Pedra::Novo runs.
  ASSERT_EQ(sqlite3_exec(outro, "BEGIN IMMEDIATE; UPDATE pedra_meta SET valor = valor;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  auto s = Pedra::Novo(*novo, raiz);
  EXPECT_TRUE(s.has_value()) << s.error().Mensagem();
  // 2000 ms lies between no wait at all and one full busy time-out, so even a single lock wait
  // fails the check.
  EXPECT_LT(sono.Total(), std::chrono::milliseconds(2000));
  sqlite3_exec(outro, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(outro);
}

TEST_F(Esquema, MigracaoAcrescentaSoOQueFalta) {
  teste::PastaTemp outro;
  // The folder is initialised and opened without a Pedra, so the hand-made table below is what
  // Novo finds.
  ASSERT_TRUE(db::Inicializar(outro.str()).has_value());
  auto p = db::Abrir(outro.str());
  ASSERT_TRUE(p.has_value());
  // A table from before the last column existed, with one row.
  ASSERT_TRUE((*p)->Script(ctx, R"(
    CREATE TABLE memories (hash TEXT PRIMARY KEY CHECK (length(hash) = 8), file_path TEXT NOT NULL,
      justificativa TEXT NOT NULL, keywords TEXT NOT NULL DEFAULT '',
      status TEXT NOT NULL DEFAULT 'active' CHECK (status IN ('active', 'orphaned')),
      created_at INTEGER NOT NULL, orphaned_at INTEGER,
      abordagem TEXT NOT NULL DEFAULT '', padroes TEXT NOT NULL DEFAULT '',
      descartadas TEXT NOT NULL DEFAULT '[]', passo_id INTEGER,
      origem TEXT NOT NULL DEFAULT 'cli', reconfirmacoes INTEGER NOT NULL DEFAULT 0);
    INSERT INTO memories (hash, file_path, justificativa, created_at, origem)
      VALUES ('0000beef', 'a.go', 'antiga', 5, 'mcp');)").has_value());
  // Novo must add only ultima_validacao and must leave the existing row and its origem untouched.
  auto s = Pedra::Novo(*p, raiz);
  ASSERT_TRUE(s.has_value()) << s.error().Mensagem();
  auto cols = Colunas(**p);
  ASSERT_EQ(cols.size(), 14u);
  EXPECT_EQ(cols.back(), "ultima_validacao");
  auto todas = (*s)->TodasMemorias(ctx);
  ASSERT_TRUE(todas.has_value());
  ASSERT_EQ(todas->size(), 1u);
  EXPECT_EQ((*todas)[0].Origem, "mcp");
  // The added column holds NULL for the old row, which reads back as an empty optional.
  EXPECT_FALSE((*todas)[0].UltimaValidacao.has_value());
  // The old row was never indexed, but the index tables exist and new rows go in.
  EXPECT_TRUE((*s)->Chumbar(ctx, "b.go", "nova", "").has_value());
}

// Each case plants one object that clashes with what Novo creates, and the message prefix
// identifies the stage that failed.
TEST_F(Esquema, FalhasDeCriacaoFalhamALoja) {
  struct Caso {
    std::string preparo;
    std::string prefixo;
  } casos[] = {
      // A column named in other case: the add collides and the store is refused.
      {"CREATE TABLE memories (hash TEXT PRIMARY KEY, file_path TEXT NOT NULL, justificativa TEXT NOT NULL,"
       " keywords TEXT NOT NULL DEFAULT '', status TEXT NOT NULL DEFAULT 'active', created_at INTEGER NOT NULL,"
       " orphaned_at INTEGER, ABORDAGEM TEXT);",
       "migração 6a da Pedra: "},
      {"CREATE TABLE memories_passo (x);", "migração 6a da Pedra: "},
      {"CREATE TABLE memories_historia_hash (x);", "esquema da Pedra: "},
      {"CREATE TABLE t (x); CREATE INDEX memories_revisar ON t (x);", "memórias a revisar: "},
  };
  for (const auto& c : casos) {
    // A fresh folder per case keeps one case's planted object out of the next.
    teste::PastaTemp outro;
    ASSERT_TRUE(db::Inicializar(outro.str()).has_value());
    auto p = db::Abrir(outro.str());
    ASSERT_TRUE(p.has_value());
    ASSERT_TRUE((*p)->Script(ctx, c.preparo).has_value());
    auto s = Pedra::Novo(*p, raiz);
    ASSERT_FALSE(s.has_value()) << c.preparo;
    EXPECT_THAT(s.error().Mensagem(), ::testing::StartsWith(c.prefixo)) << s.error().Mensagem();
  }
}

// All three inserts must be refused by the table checks: a seven-character hash, a status outside
// the allowed set, and an unknown history event.
TEST_F(Esquema, ChecagensDaTabela) {
  EXPECT_FALSE(pool->Exec(ctx, "INSERT INTO memories (hash, file_path, justificativa, created_at) "
                               "VALUES ('abcdef1', 'a', 'j', 1)").has_value());
  EXPECT_FALSE(pool->Exec(ctx, "INSERT INTO memories (hash, file_path, justificativa, status, created_at) "
                               "VALUES ('abcdef12', 'a', 'j', 'a_revisar', 1)").has_value());
  EXPECT_FALSE(pool->Exec(ctx, "INSERT INTO memories_historia (hash, evento, arquivo, ts) "
                               "VALUES ('abcdef12', 'outro', 'a', 1)").has_value());
}

// The triggers keep the FTS row in step. A change of file_path or status leaves the indexed text
// alone, a new justificativa replaces it, and a delete removes it.
TEST_F(Esquema, GatilhosDoTextoCompleto) {
  auto h = Criar("a.go", "cadeado distribuido", "lock");
  EXPECT_EQ(Contar("SELECT count(*) FROM memories_fts WHERE memories_fts MATCH '\"cadeado\"'"), 1);
  ASSERT_TRUE(pool->Exec(ctx, "UPDATE memories SET file_path = 'b.go', status = 'orphaned' WHERE hash = ?", {h})
                  .has_value());
  EXPECT_EQ(Contar("SELECT count(*) FROM memories_fts WHERE memories_fts MATCH '\"cadeado\"'"), 1);
  ASSERT_TRUE(pool->Exec(ctx, "UPDATE memories SET justificativa = 'semaforo' WHERE hash = ?", {h}).has_value());
  EXPECT_EQ(Contar("SELECT count(*) FROM memories_fts WHERE memories_fts MATCH '\"cadeado\"'"), 0);
  EXPECT_EQ(Contar("SELECT count(*) FROM memories_fts WHERE memories_fts MATCH '\"semaforo\"'"), 1);
  ASSERT_TRUE(pool->Exec(ctx, "DELETE FROM memories WHERE hash = ?", {h}).has_value());
  EXPECT_EQ(Contar("SELECT count(*) FROM memories_fts"), 0);
}

TEST(CaminhoRelativo, Casos) {
  struct Caso {
    std::string entrada;
    std::string saida;  // "" = refused
  } casos[] = {
      {"  internal/x.go \t", "internal/x.go"},
      {"a/b/../c.go", "a/c.go"},
      {"./a//b.go", "a/b.go"},
      {"", ""},
      {".", ""},
      {"   ", ""},
      {"/etc/passwd", ""},
      {"..", ""},
      {"../fora.go", ""},
      {"a/../../b", ""},
  };
  for (const auto& c : casos) {
    auto r = caminhoRelativo(c.entrada);
    // Every refused input gets the same message, with the raw input quoted, including any
    // surrounding blanks.
    if (c.saida.empty()) {
      ASSERT_FALSE(r.has_value()) << c.entrada;
      EXPECT_EQ(r.error().Mensagem(),
                "file_path deve ser relativo à raiz do projeto e sem '..': \"" + c.entrada.substr(0) + "\"")
          << c.entrada;
    } else {
      ASSERT_TRUE(r.has_value()) << c.entrada;
      EXPECT_EQ(*r, c.saida);
    }
  }
  // The quoting escapes the tab, so the message shows it as a visible \t.
  EXPECT_EQ(caminhoRelativo("\t../x").error().Mensagem(),
            "file_path deve ser relativo à raiz do projeto e sem '..': \"\\t../x\"");
}

// Free text becomes an OR of quoted tokens. Punctuation, underscores and hyphens split words, and
// FTS operators such as NOT, OR, NEAR and * lose their meaning, so "NOT x OR y*" yields four
// literal terms. Invalid bytes also act as separators.
TEST(SanitizarFTS, Casos) {
  struct Caso {
    std::string entrada, saida;
  } casos[] = {
      {"", ""},
      {"!!! --- ... \"\" ()", ""},
      {"cadeado", "\"cadeado\""},
      {"foo_bar-baz", "\"foo\" OR \"bar\" OR \"baz\""},
      {"NOT x OR y*", "\"NOT\" OR \"x\" OR \"OR\" OR \"y\""},
      {"hash:abc \"frase\" NEAR(a b)", "\"hash\" OR \"abc\" OR \"frase\" OR \"NEAR\" OR \"a\" OR \"b\""},
      {"ação über 42", "\"ação\" OR \"über\" OR \"42\""},
      {"a\xff" "b", "\"a\" OR \"b\""},
  };
  for (const auto& c : casos) EXPECT_EQ(SanitizarFTS(c.entrada), c.saida) << c.entrada;
  std::string muitas;
  // Forty words w0 to w39. Only the first 32 are kept, so w31 is present and w32 is not.
  for (int i = 0; i < 40; ++i) muitas += "w" + std::to_string(i) + " ";
  auto q = SanitizarFTS(muitas);
  EXPECT_THAT(q, HasSubstr("\"w31\""));
  EXPECT_THAT(q, ::testing::Not(HasSubstr("\"w32\"")));
}

TEST(NovoHash, OitoHexMinusculos) {
  for (int i = 0; i < 20; ++i) {
    auto h = novoHash();
    ASSERT_TRUE(h.has_value());
    // Twenty draws must each be eight lowercase hex digits.
    EXPECT_TRUE(RE2::FullMatch(*h, PadraoHash())) << *h;
  }
  EXPECT_EQ(Tag("0123abcd"), "[zelva-ref: 0123abcd]");
}

TEST(Json, Memoria) {
  Memoria m;
  m.Hash = "0123abcd";
  m.FilePath = "a<b>.go";
  m.Status = "active";
  m.CreatedAt = 10;
  m.Origem = "cli";
  // This sets the Origem inherited from Decisao. Only Memoria's own Origem ("cli") may reach the
  // JSON.
  m.Decisao::Origem = "ignorada";
  auto j = jsongo::Codificar(ParaJson(m));
  ASSERT_TRUE(j.has_value());
  EXPECT_EQ(*j,
            "{\"hash\":\"0123abcd\",\"file_path\":\"a\\u003cb\\u003e.go\",\"justificativa\":\"\","
            "\"keywords\":\"\",\"status\":\"active\",\"created_at\":10,\"origem\":\"cli\",\"reconfirmacoes\":0}");
  m.OrphanedAt = 20;
  m.UltimaValidacao = 30;
  m.Abordagem = "ab";
  m.Descartadas = {{"x", "y"}};
  m.PassoID = 2;
  // Once set, the optional fields appear in this fixed order, and descartadas is encoded as
  // objects with alternativa and motivo.
  EXPECT_EQ(*jsongo::Codificar(ParaJson(m)),
            "{\"hash\":\"0123abcd\",\"file_path\":\"a\\u003cb\\u003e.go\",\"justificativa\":\"\","
            "\"keywords\":\"\",\"status\":\"active\",\"created_at\":10,\"orphaned_at\":20,\"origem\":\"cli\","
            "\"reconfirmacoes\":0,\"ultima_validacao\":30,\"abordagem\":\"ab\","
            "\"descartadas\":[{\"alternativa\":\"x\",\"motivo\":\"y\"}],\"passo_id\":2}");
}

// One row with unparseable descartadas fails the whole read, and the message prefix names that
// row's hash.
TEST_F(Esquema, DescartadasCorrompidasFalhamALeitura) {
  ASSERT_TRUE(pool->Exec(ctx, "INSERT INTO memories (hash, file_path, justificativa, created_at, descartadas) "
                              "VALUES ('0000aaaa', 'a.go', 'j', 1, '{quebrado')").has_value());
  auto r = pedra->TodasMemorias(ctx);
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().Mensagem(), ::testing::StartsWith("descartadas de 0000aaaa: "));
  // The free functions given a null store return an empty list rather than an error.
  EXPECT_TRUE(MemoriasAtivas(nullptr, ctx)->empty());
  EXPECT_TRUE(TodasMemorias(nullptr, ctx)->empty());
}

TEST_F(Esquema, UsarTTLIgnoraNaoPositivo) {
  // Seen through the purge's log line, which prints the TTL in days.
  pedra->UsarTTL(std::chrono::seconds(0));
  pedra->UsarTTL(std::chrono::seconds(-5));
  // Because ultimo_purge was seeded empty, the first purge runs and writes exactly one log line.
  ASSERT_TRUE(pedra->PurgarSeNovoDia(ctx).has_value());
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_THAT(logs[0], HasSubstr("há mais de 30 dia(s)"));
}

}  // namespace
}  // namespace zelva::memoria
