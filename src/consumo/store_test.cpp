/*
 * Exercises the usage store against a test database from teste::Banco. Banco's fixed clock
 * (b.agora, b.fuso) drives Store::Agora, and its helpers read back one integer (Um) or rows joined
 * with | and columns with commas (Texto). The tests cover validation, the growth and total logging
 * rules of Gravar, and agent labels and activity rows. They also cover moving subagent usage, the
 * measurement start, migration of a table without cli, concurrent opening, midnight in both zones,
 * and the JSON of a hook request.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "consumo/teste_consumo.h"

namespace zelva::consumo {
namespace {

using teste::Banco;
using teste::kAgora;
using teste::kMeiaNoiteBR;
using teste::kMeiaNoiteUTC;

// Builds a record with a fixed model; the empty default CLI makes Gravar treat it as claude.
Registro Msg(std::string id, int64_t e, int64_t s, int64_t r = 0, int64_t w = 0, int64_t ts = kAgora,
             std::string cli = "") {
  Registro x;
  x.CLI = std::move(cli);
  x.MsgID = std::move(id);
  x.Modelo = "claude-opus-4";
  x.Entrada = e;
  x.Saida = s;
  x.CacheLeitura = r;
  x.CacheEscrita = w;
  x.TS = ts;
  return x;
}

const Contexto ctx = Contexto::Fundo();

TEST(Store, FormatoDoRegistroInvalido) {
  Registro r;
  r.MsgID = "m";
  r.Modelo = "x";
  r.Entrada = 1;
  r.Saida = -2;
  EXPECT_EQ(Formatar(r),
            "{CLI: MsgID:m Modelo:x Entrada:1 Saida:-2 CacheLeitura:0 CacheEscrita:0 TS:0 PrimeiroTS:0 "
            "AgenteID: Origem:}");
}

TEST(Store, GravarRecusa) {
  Banco b;
  // The session check comes before any record check.
  auto r = b.st->Gravar(ctx, "", "", "", {Msg("a", 1, 1)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Mensagem(), "sessão vazia");

  struct Caso {
    const char* nome;
    Registro ruim;
  };
  Registro semID = Msg("", 1, 1);
  const Caso casos[] = {
      {"msg_id vazio", semID},
      {"entrada negativa", Msg("c", -1, 0)},
      {"saida negativa", Msg("c", 0, -1)},
      {"cache lido negativo", Msg("c", 0, 0, -1)},
      {"cache escrito negativo", Msg("c", 0, 0, 0, -1)},
  };
  // Each bad record follows two good ones, showing the whole batch is refused and nothing is
  // written.
  for (const auto& c : casos) {
    auto g = b.st->Gravar(ctx, "s", "", "", {Msg("a", 1, 1), Msg("b", 2, 2), c.ruim});
    ASSERT_FALSE(g) << c.nome;
    EXPECT_EQ(g.error().Mensagem(), "registro inválido: " + Formatar(c.ruim)) << c.nome;
  }
  EXPECT_EQ(b.Um("SELECT COUNT(*) FROM consumo"), 0);
  EXPECT_EQ(b.Um("SELECT COUNT(*) FROM consumo_delta"), 0);
}

TEST(Store, MensagemCresceAnexaOCrescimento) {
  Banco b;
  ASSERT_TRUE(b.st->Gravar(ctx, "s", "", "", {Msg("m1", 10, 100, 0, 0, kAgora - 50)}));
  auto g = b.st->Gravar(ctx, "s", "", "", {Msg("m1", 10, 150, 0, 0, kAgora)});
  ASSERT_TRUE(g);
  EXPECT_EQ(*g, 1);
  // saida grows to 150, but ts keeps the first sighting's time.
  EXPECT_EQ(b.Texto("SELECT saida, ts FROM consumo"), "150," + std::to_string(kAgora - 50));
  // First sight dated at the message; the growth counter by counter, never a drop.
  EXPECT_EQ(b.Texto("SELECT entrada, saida, ts_coleta, origem FROM consumo_delta ORDER BY rowid"),
            "10,100," + std::to_string(kAgora - 50) + ",resposta|0,50," + std::to_string(kAgora) + ",resposta");
  // A lower entrada (5 against 10) yields no growth, so there is no third log row and the stored
  // value stays 10.
  ASSERT_TRUE(b.st->Gravar(ctx, "s", "", "", {Msg("m1", 5, 150)}));
  EXPECT_EQ(b.Um("SELECT COUNT(*) FROM consumo_delta"), 2);
  EXPECT_EQ(b.Um("SELECT entrada FROM consumo"), 10);
}

// A record whose counters are all zero still gets its consumo row, since the log only takes
// positive growth.
TEST(Store, ContadoresZeroCriamLinhaSemDelta) {
  Banco b;
  ASSERT_TRUE(b.st->Gravar(ctx, "s", "", "", {Msg("z", 0, 0)}));
  EXPECT_EQ(b.Um("SELECT COUNT(*) FROM consumo"), 1);
  EXPECT_EQ(b.Um("SELECT COUNT(*) FROM consumo_delta"), 0);
}

TEST(Store, SessaoBifurcadaNaoContaDuasVezes) {
  Banco b;
  // --fork-session copies the earlier lines with their message ids into a new session.
  ASSERT_TRUE(b.st->Gravar(ctx, "original", "", "", {Msg("m1", 10, 100), Msg("m2", 1, 1)}));
  ASSERT_TRUE(b.st->Gravar(ctx, "garfo", "", "", {Msg("m1", 10, 120), Msg("m3", 5, 5)}));
  EXPECT_EQ(b.Um("SELECT COUNT(*) FROM consumo"), 4);
  // m1 in the fork is compared with the 10,100 stored for the original, so only its saida growth
  // of 20 is logged: 110 + 2 + 20 + 10 = 142.
  EXPECT_EQ(b.Um("SELECT SUM(entrada + saida) FROM consumo_delta"), 10 + 120 + 2 + 10);
  // Codex message ids only count within their session.
  ASSERT_TRUE(b.st->Gravar(ctx, "c1", "", "", {Msg("tc-5-0", 5, 0, 0, 0, kAgora, "codex")}));
  ASSERT_TRUE(b.st->Gravar(ctx, "c2", "", "", {Msg("tc-5-0", 5, 0, 0, 0, kAgora, "codex")}));
  // Each codex session logs its own 5, giving 10.
  EXPECT_EQ(b.Um("SELECT SUM(entrada) FROM consumo_delta WHERE cli = 'codex'"), 10);
}

TEST(Store, UpsertSemMudancaNaoEscreve) {
  Banco b;
  // The trigger counts real updates of consumo, so an upsert whose WHERE clause skips the row adds
  // nothing.
  ASSERT_TRUE(b.pool->Script(ctx,
                             "CREATE TABLE escritas (n INTEGER); CREATE TRIGGER conta AFTER UPDATE ON consumo "
                             "BEGIN INSERT INTO escritas VALUES (1); END;"));
  Registro h = Msg("gpt-x", 10, 1, 0, 0, kAgora, "hermes");
  ASSERT_TRUE(b.st->Gravar(ctx, "s", "", "", {Msg("m1", 10, 100), h}));
  // The same values, a lower entrada and the same hermes totals all leave the rows untouched.
  ASSERT_TRUE(b.st->Gravar(ctx, "s", "", "", {Msg("m1", 10, 100), Msg("m1", 9, 100), h}));
  EXPECT_EQ(b.Um("SELECT COUNT(*) FROM escritas"), 0);
  ASSERT_TRUE(b.st->Gravar(ctx, "s", "", "", {Msg("m1", 10, 101)}));
  EXPECT_EQ(b.Um("SELECT COUNT(*) FROM escritas"), 1);
}

TEST(Store, TotaisHermes) {
  Banco b;
  ASSERT_TRUE(b.st->DefinirInicioMedicao(ctx, kAgora - 7200));
  auto h = [](int64_t e, int64_t s, int64_t primeiro = 0) {
    Registro r = Msg("gpt-x", e, s, 0, 0, kAgora - 60, "hermes");
    r.Modelo = "gpt-x";
    r.PrimeiroTS = primeiro;
    return r;
  };
  // The measurement start is two hours back and each total is dated a minute ago, so these h1 rows
  // are coleta, dated at kAgora.
  ASSERT_TRUE(b.st->Gravar(ctx, "h1", "", "", {h(1000, 0)}));
  ASSERT_TRUE(b.st->Gravar(ctx, "h1", "", "", {h(1500, 0)}));
  // Unchanged totals give a zero difference and no log row.
  ASSERT_TRUE(b.st->Gravar(ctx, "h1", "", "", {h(1500, 0)}));
  // The drop in entrada and the rise in saida sum to 200, so −100,300 is logged as it is.
  ASSERT_TRUE(b.st->Gravar(ctx, "h1", "", "", {h(1400, 300)}));
  ASSERT_TRUE(b.st->Gravar(ctx, "h1", "", "", {h(1400, 200)}));  // sum below 0: nothing
  const std::string agora = std::to_string(kAgora);
  EXPECT_EQ(b.Texto("SELECT entrada, saida, ts_coleta, origem FROM consumo_delta ORDER BY rowid"),
            "1000,0," + agora + ",coleta|500,0," + agora + ",coleta|-100,300," + agora + ",coleta");
  EXPECT_EQ(b.Texto("SELECT entrada, saida FROM consumo WHERE sessao = 'h1'"), "1400,200");
  // Totals whose first use lies before the measurement start are logged whole as such.
  ASSERT_TRUE(b.st->Gravar(ctx, "h2", "", "", {h(700, 0, kAgora - 9000)}));
  EXPECT_EQ(b.Texto("SELECT entrada, origem FROM consumo_delta WHERE sessao = 'h2'"), "700,antes_da_medicao");
  // Not of today.
  Registro velho = h(50, 0);
  // One second before Brazilian midnight, so t falls before today.
  velho.TS = kMeiaNoiteBR - 1;
  ASSERT_TRUE(b.st->Gravar(ctx, "h3", "", "", {velho}));
  EXPECT_EQ(b.Texto("SELECT origem FROM consumo_delta WHERE sessao = 'h3'"), "antes_da_medicao");
}

TEST(Store, AtribuicaoDeSubagente) {
  Banco b;
  ASSERT_TRUE(b.st->Inicio(ctx, "pai", "ag1", "zelva-leitor"));
  Registro com = Msg("m1", 1, 1);
  com.AgenteID = "ag1";
  Registro desconhecido = Msg("m2", 1, 1);
  desconhecido.AgenteID = "ag9";
  // m1's label comes from the tipo recorded by Inicio; ag9 has no atividade row, so m2 gets none.
  ASSERT_TRUE(b.st->Gravar(ctx, "pai", "", "", {com, desconhecido}));
  EXPECT_EQ(b.Texto("SELECT msg_id, agente_id, subagente FROM consumo ORDER BY msg_id"), "m1,ag1,zelva-leitor|m2,ag9,");
  // The call's agent ag2 and its label override the record's ag1 on m1, and m3 takes them too; m2
  // is untouched.
  ASSERT_TRUE(b.st->Gravar(ctx, "pai", "Explore · x", "ag2", {Msg("m3", 1, 1), com}));
  EXPECT_EQ(b.Texto("SELECT msg_id, agente_id, subagente FROM consumo ORDER BY msg_id"),
            "m1,ag2,Explore · x|m2,ag9,|m3,ag2,Explore · x");
}

TEST(Store, Atividade) {
  Banco b;
  EXPECT_EQ(b.st->Inicio(ctx, "s", "", "t").error().Mensagem(), "agente_id e agente_tipo obrigatórios");
  EXPECT_EQ(b.st->Fim(ctx, "s", "a", "").error().Mensagem(), "agente_id e agente_tipo obrigatórios");
  // Fim on an unknown agent creates its row with start and end both at kAgora.
  ASSERT_TRUE(b.st->Fim(ctx, "s", "a", "tipo"));
  const std::string agora = std::to_string(kAgora);
  EXPECT_EQ(b.Texto("SELECT inicio, fim FROM atividade"), agora + "," + agora);
  b.agora += 100;
  // 100 s later, a second Fim finds no open row and Inicio with another tipo is ignored, so the
  // row keeps its first values.
  ASSERT_TRUE(b.st->Fim(ctx, "s", "a", "tipo"));
  ASSERT_TRUE(b.st->Inicio(ctx, "s", "a", "outro"));
  EXPECT_EQ(b.Texto("SELECT tipo, inicio, fim FROM atividade"), "tipo," + agora + "," + agora);
}

TEST(Store, MoverUsoDoSubagente) {
  Banco b;
  ASSERT_TRUE(b.st->Gravar(ctx, "agent-x", "", "", {Msg("m1", 1, 1), Msg("m2", 2, 2)}));
  ASSERT_TRUE(b.st->Gravar(ctx, "pai", "", "", {Msg("m2", 2, 2)}));
  // m2 exists under both sessions, so the parent's row (no agent, no label) wins and the moved
  // copy is deleted. m1 moves and takes agent x and label Explore.
  ASSERT_TRUE(b.st->AtribuirSubagente(ctx, "agent-x", "pai", "x", "Explore"));
  EXPECT_EQ(b.Texto("SELECT sessao, msg_id, agente_id, subagente FROM consumo ORDER BY msg_id"),
            "pai,m1,x,Explore|pai,m2,,");
  EXPECT_EQ(b.Um("SELECT COUNT(*) FROM consumo_delta WHERE sessao = 'agent-x'"), 0);
  // A session with no stored usage returns success without opening a write transaction.
  ASSERT_TRUE(b.st->AtribuirSubagente(ctx, "agent-nada", "pai", "y", "Explore"));
}

TEST(Store, PromptsEMedicao) {
  Banco b;
  // The empty session is accepted and ignored.
  ASSERT_TRUE(b.st->RegistrarPrompt(ctx, ""));
  ASSERT_TRUE(b.st->RegistrarPrompt(ctx, "s"));
  ASSERT_TRUE(b.st->RegistrarPrompt(ctx, "s"));
  EXPECT_EQ(b.Um("SELECT n FROM prompts_sessao WHERE sessao = 's'"), 2);
  // Written by the first opening, with the clock it had then; reopening never moves it.
  const int64_t inicio = b.st->InicioMedicao(ctx);
  EXPECT_GT(inicio, 1700000000);
  b.Abrir();
  EXPECT_EQ(b.st->InicioMedicao(ctx), inicio);
  ASSERT_TRUE(b.st->DefinirInicioMedicao(ctx, 42));
  EXPECT_EQ(b.st->InicioMedicao(ctx), 42);
  // A stored value that is not a number reads as 0.
  ASSERT_TRUE(b.pool->Exec(ctx, "UPDATE consumo_meta SET valor = 'x1'"));
  EXPECT_EQ(b.st->InicioMedicao(ctx), 0);
}

TEST(Store, MigraTabelaSemCLI) {
  Banco b;
  ASSERT_TRUE(b.pool->Script(ctx,
                             "DROP TABLE consumo; CREATE TABLE consumo (sessao TEXT NOT NULL, msg_id TEXT NOT NULL, "
                             "modelo TEXT NOT NULL, subagente TEXT NOT NULL DEFAULT '', agente_id TEXT NOT NULL "
                             "DEFAULT '', entrada INTEGER NOT NULL, saida INTEGER NOT NULL, cache_leitura INTEGER "
                             "NOT NULL, cache_escrita INTEGER NOT NULL, ts INTEGER NOT NULL, PRIMARY KEY (sessao, "
                             "msg_id)); INSERT INTO consumo VALUES ('s','m','x','','',1,2,3,4,5),"
                             "('s','n','x','sub','a',6,7,8,9,10);"));
  // Reopening runs Migrar: both old rows come back with cli claude, and the three indexes exist.
  b.Abrir();
  EXPECT_EQ(b.Texto("SELECT cli, sessao, msg_id, subagente, entrada, cache_escrita, ts FROM consumo ORDER BY msg_id"),
            "claude,s,m,,1,4,5|claude,s,n,sub,6,9,10");
  EXPECT_EQ(b.Um("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN ('consumo_ts', "
                 "'consumo_agente', 'consumo_msg')"),
            3);
}

TEST(Store, ServicoEComandoAbremJuntos) {
  // The service and `coletar` open the store on one old database at the same moment:
  // one migrates, the others find it done; the measurement start is written once.
  Banco b;
  ASSERT_TRUE(b.pool->Script(ctx,
                             "DROP TABLE consumo; DELETE FROM consumo_meta; CREATE TABLE consumo (sessao TEXT NOT NULL, "
                             "msg_id TEXT NOT NULL, modelo TEXT NOT NULL, subagente TEXT NOT NULL DEFAULT '', agente_id "
                             "TEXT NOT NULL DEFAULT '', entrada INTEGER NOT NULL, saida INTEGER NOT NULL, cache_leitura "
                             "INTEGER NOT NULL, cache_escrita INTEGER NOT NULL, ts INTEGER NOT NULL, PRIMARY KEY "
                             "(sessao, msg_id)); INSERT INTO consumo VALUES ('s','m','x','','',1,2,3,4,5);"));
  std::vector<std::thread> fios;
  std::atomic<int> ok{0};
  // Every thread opens its own pool on the same folder, so the migration races across connections
  // rather than within one.
  for (int i = 0; i < 4; ++i)
    fios.emplace_back([&] {
      auto p = db::Abrir(b.pasta.str());
      if (!p) return;
      auto s = Store::Novo(ctx, *p);
      if (s) ++ok;
    });
  for (auto& f : fios) f.join();
  EXPECT_EQ(ok, 4);
  EXPECT_EQ(b.Texto("SELECT cli, sessao, msg_id, entrada FROM consumo"), "claude,s,m,1");
  EXPECT_EQ(b.Um("SELECT COUNT(*) FROM consumo_meta"), 1);
}

TEST(Store, MeiaNoiteNasDuasZonas) {
  struct Caso {
    bool utc;
    int64_t agora, meia;
  };
  const Caso casos[] = {
      {false, kAgora, kMeiaNoiteBR},
      {false, kMeiaNoiteBR, kMeiaNoiteBR},
      {false, kMeiaNoiteBR - 1, kMeiaNoiteBR - 86400},
      {true, kAgora, kMeiaNoiteUTC},
      {true, kMeiaNoiteUTC - 1, kMeiaNoiteUTC - 86400},
      // 01:00 UTC: already the 7th in UTC, still the 6th in Brazil.
      {false, kMeiaNoiteUTC + 3600, kMeiaNoiteBR - 86400},
      {true, kMeiaNoiteUTC + 3600, kMeiaNoiteUTC},
  };
  Banco b;
  // Exactly midnight counts as the day it starts, and one second before belongs to the previous
  // day.
  for (const auto& c : casos) {
    // Switches the test clock's zone and time for each case.
    b.fuso = c.utc ? &tempo::FusoUTC() : &b.fusoFixo;
    b.agora = c.agora;
    EXPECT_EQ(b.st->meiaNoite(), c.meia) << c.utc << " " << c.agora;
  }
  // A clock without a zone counts in UTC.
  b.st->UsarRelogio([] { return Momento{kAgora, nullptr}; });
  EXPECT_EQ(b.st->meiaNoite(), kMeiaNoiteUTC);
}

TEST(Store, JsonDoPedido) {
  auto j = jsongo::Analisar(
      R"({"sessao":"s1","uso":[{"msg_id":"m","modelo":"x","entrada":3,"saida":4,"ts":9,"primeiro_ts":2,"origem":"o"}]})");
  ASSERT_TRUE(j);
  auto p = PedidoHookDeJson(*j);
  ASSERT_TRUE(p) << p.error().Mensagem();
  ASSERT_EQ(p->Uso.size(), 1u);
  EXPECT_EQ(p->Uso[0].PrimeiroTS, 2);
  // Re-encoding drops the empty cli and agente_id but keeps the zero cache counters.
  EXPECT_EQ(*jsongo::Codificar(ParaJson(*p)),
            R"({"sessao":"s1","uso":[{"msg_id":"m","modelo":"x","entrada":3,"saida":4,"cache_leitura":0,)"
            R"("cache_escrita":0,"ts":9,"primeiro_ts":2,"origem":"o"}]})");
  // A string where entrada expects an integer fails the whole request.
  auto ruim = jsongo::Analisar(R"({"sessao":"s1","uso":[{"msg_id":"m","entrada":"3"}]})");
  EXPECT_FALSE(PedidoHookDeJson(*ruim));
}

}  // namespace
}  // namespace zelva::consumo
