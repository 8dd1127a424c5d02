/*
 * Tests for the usage figures the store reads back from a test database: model weights, today's
 * totals with their exclusions and hour windows, the usual hourly rate, per-model and per-session
 * lists, subagent activity, the no-tool counter and the JSON form of the totals. Each test builds
 * a fresh teste::Banco, seeds rows through Delta or the store's own writers, then checks the
 * store's answers. Setting b.agora moves the time the store treats as now. All timestamps are
 * offsets from kAgora or kMeiaNoiteBR, so the expected hour buckets follow from distances to
 * Brazilian midnight.
 */
#include <gtest/gtest.h>

#include "consumo/teste_consumo.h"

namespace zelva::consumo {
namespace {

using teste::Banco;
using teste::kAgora;
using teste::kMeiaNoiteBR;

// A single context is passed to every store call in these tests.
const Contexto ctx = Contexto::Fundo();

// A session with usage today (its `consumo` row) and one delta row.
void Delta(Banco& b, const std::string& cli, const std::string& sessao, const std::string& modelo, int64_t ts,
           int64_t e, int64_t s, int64_t r = 0, int64_t w = 0, const std::string& origem = "resposta",
           int64_t tsConsumo = kAgora) {
  // The `consumo` row carries zero tokens, so only the delta row adds usage. Its ts (tsConsumo)
  // dates the session: ExclusoesEJanelas uses a pre-midnight value to build a session from
  // yesterday. OR IGNORE lets repeated calls for one session go through without failing.
  ASSERT_TRUE(b.pool->Exec(ctx,
                           "INSERT OR IGNORE INTO consumo (cli, sessao, msg_id, modelo, entrada, saida, cache_leitura, "
                           "cache_escrita, ts) VALUES (?, ?, 'x', ?, 0, 0, 0, 0, ?)",
                           {cli, sessao, modelo, tsConsumo}));
  ASSERT_TRUE(b.pool->Exec(ctx,
                           "INSERT INTO consumo_delta (cli, sessao, modelo, ts_coleta, entrada, saida, cache_leitura, "
                           "cache_escrita, origem) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                           {cli, sessao, modelo, ts, e, s, r, w, origem}));
}

// Matching ignores case ("Claude-Haiku-4" is light). Light models weigh 0.2 and others 1.0. Names
// outside both families, including the empty one, get an empty family and full weight.
TEST(Figuras, PesoDosModelos) {
  struct Caso {
    const char* modelo;
    bool leve;
    const char* familia;
    double peso;
  };
  const Caso casos[] = {
      {"claude-opus-4", false, "anthropic", 1.0},
      {"Claude-Haiku-4", true, "anthropic", 0.2},
      {"gpt-5-mini", true, "openai", 0.2},
      {"gpt-5", false, "openai", 1.0},
      {"codex", false, "openai", 1.0},
      {"o3-nano", true, "openai", 0.2},
      {"mistral-large", false, "", 1.0},
      {"", false, "", 1.0},
  };
  for (const auto& c : casos) {
    Peso p = PesoModelo(c.modelo);
    EXPECT_EQ(p.Leve, c.leve) << c.modelo;
    EXPECT_EQ(p.Familia, c.familia) << c.modelo;
    EXPECT_EQ(p.Valor, c.peso) << c.modelo;
  }
}

// One delta of 1000 in, 200 out, 5000 cache read and 300 cache write. Total is 6500, all four
// summed. Real spend is 1500, because cache reads are left out. Entrada is 1000 + 300. For haiku,
// the weighted spend is 1500 × 0.2 = 300, and the saving is (1500 − 300) / 1500 = 80%.
TEST(Figuras, TotaisDeHoje) {
  struct Caso {
    const char* modelo;
    int64_t peso, leve;
    double economia;
  };
  const Caso casos[] = {{"claude-opus-4", 1500, 0, 0}, {"claude-haiku-4", 300, 1500, 80}};
  for (const auto& c : casos) {
    Banco b;
    Delta(b, "claude", "s", c.modelo, kAgora - 60, 1000, 200, 5000, 300);
    auto t = b.st->TotaisHoje(ctx);
    ASSERT_TRUE(t) << t.error().Mensagem();
    EXPECT_EQ(t->Total, 6500);
    EXPECT_EQ(t->GastoReal, 1500);
    EXPECT_EQ(t->Entrada, 1300);
    EXPECT_EQ(t->Saida, 200);
    EXPECT_EQ(t->CacheLido, 5000);
    EXPECT_EQ(t->CacheEscrito, 300);
    EXPECT_EQ(t->PesoReal, c.peso);
    EXPECT_EQ(t->GastoLeve, c.leve);
    EXPECT_NEAR(t->EconomiaPct, c.economia, 1e-9);
    EXPECT_EQ(t->PorCLI.at("claude"), 6500);
    EXPECT_EQ(t->PorModeloReal.at(c.modelo), 1500);
  }
}

// Today's total is 18. It leaves out the hermes row, the "Gemini" model (matched regardless of
// case), yesterday's 500, and the 77 of session "velha", whose `consumo` row is from before
// midnight. The tag "antes_da_medicao" still counts in the day's total.
TEST(Figuras, ExclusoesEJanelas) {
  Banco b;
  Delta(b, "claude", "s", "claude-opus-4", kAgora - 60, 10, 1);
  Delta(b, "hermes", "h", "gpt-x", kAgora - 60, -100, 300);           // Hermes: left out
  Delta(b, "codex", "g", "Gemini-2.5-pro", kAgora - 60, 1000, 1000);  // gemini: left out
  Delta(b, "claude", "velha", "claude-opus-4", kAgora - 60, 77, 0, 0, 0, "resposta", kMeiaNoiteBR - 10);
  Delta(b, "claude", "s", "claude-opus-4", kMeiaNoiteBR - 1, 500, 0);  // yesterday
  Delta(b, "claude", "s", "claude-opus-4", kMeiaNoiteBR + 9 * 3600, 4, 0, 0, 0, "antes_da_medicao");
  Delta(b, "claude", "s", "claude-opus-4", kMeiaNoiteBR + 9 * 3600 + 3599, 2, 0);
  Delta(b, "claude", "s", "claude-opus-4", kMeiaNoiteBR + 10 * 3600, 1, 0);
  auto t = b.st->TotaisHoje(ctx);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Total, 10 + 1 + 4 + 2 + 1);
  EXPECT_EQ(t->PorCLI.size(), 1u);
  // An hour of 24 or −1 means the whole day.
  for (int h : {24, -1}) EXPECT_EQ(b.st->TotaisHora(ctx, h)->Total, t->Total) << h;
  // Only the 2 counts in hour 9: the 4 at exactly 09:00:00 is tagged as before the measurement.
  EXPECT_EQ(b.st->TotaisHora(ctx, 9)->Total, 2);  // 09:00:00 to 09:59:59, measured only
  EXPECT_EQ(b.st->TotaisHora(ctx, 3)->Total, 0);
  EXPECT_TRUE(b.st->TotaisHora(ctx, 3)->PorModelo.empty());
  EXPECT_EQ(b.st->JanelaHora(9), (std::pair<int64_t, int64_t>{kMeiaNoiteBR + 9 * 3600, kMeiaNoiteBR + 10 * 3600}));
  // Every hour of today but the one tagged as before the measurement.
  auto h = b.st->Horas(ctx);
  ASSERT_TRUE(h);
  ASSERT_EQ(h->size(), 24u);
  EXPECT_EQ((*h)[9], 2);
  EXPECT_EQ((*h)[10], 1);
  // The hourly series does count velha's 77, unlike TotaisHoje.
  EXPECT_EQ((*h)[11], 11 + 77);  // 11:04 in Brazil
  EXPECT_EQ(*b.st->UltimaHora(ctx), 11 + 77);
  // SomarTudo lifts the hermes and gemini exclusions. Hermes adds −100 + 300 = 200 and gemini adds
  // 2000, while yesterday's row and velha's stay out.
  b.st->SomarTudo();
  EXPECT_EQ(b.st->TotaisHoje(ctx)->Total, 10 + 1 + 4 + 2 + 1 + 200 + 2000);
}

// Buckets are half-open: midnight + 3599 falls in hour 0, and midnight + 3600 opens hour 1.
TEST(Figuras, HorasNasBordas) {
  Banco b;
  Delta(b, "claude", "s", "m", kMeiaNoiteBR + 3599, 1, 0);
  Delta(b, "claude", "s", "m", kMeiaNoiteBR + 3600, 0, 2);
  auto h = b.st->Horas(ctx);
  EXPECT_EQ((*h)[0], 1);
  EXPECT_EQ((*h)[1], 2);
}

TEST(Figuras, HoraNormal) {
  {
    Banco b;
    // A single delta from the previous day, 23 h back, is not enough for a normal rate.
    Delta(b, "claude", "s", "m", kAgora - 23 * 3600, 10, 0);
    auto n = b.st->NormalHora(ctx);
    ASSERT_TRUE(n);
    EXPECT_FALSE(n->existe);
  }
  {
    // Asked at noon; a week of 6720 input + output before midnight: 6720 / (6.5 × 24).
    Banco b;
    b.agora = kMeiaNoiteBR + 12 * 3600;
    for (int d = 1; d <= 6; ++d) Delta(b, "claude", "s", "m", kMeiaNoiteBR - d * 86400 + 3600, 1000, 120);
    Delta(b, "claude", "s", "m", kMeiaNoiteBR - 3600, 0, 0);
    auto n = b.st->NormalHora(ctx);
    ASSERT_TRUE(n);
    EXPECT_TRUE(n->existe);
    // 6 × (1000 + 120) = 6720, and 6720 / 156 ≈ 43.08, which comes back as 43.
    EXPECT_EQ(n->porHora, 43);
  }
  {
    Banco b;
    Delta(b, "claude", "s", "m", kAgora - 3 * 86400, 0, 0);
    EXPECT_FALSE(b.st->NormalHora(ctx)->existe);  // nothing in the week
  }
}

// The same 10 + 5 tokens are written twice: once for the main session and once as subagent Explore
// with agent ag1.
TEST(Figuras, ListasEAtividade) {
  Banco b;
  Registro r;
  r.MsgID = "m1";
  r.Modelo = "claude-opus-4";
  r.Entrada = 10;
  r.Saida = 5;
  r.TS = kAgora - 10;
  ASSERT_TRUE(b.st->Gravar(ctx, "s1", "", "", {r}));
  r.MsgID = "m2";
  r.TS = kAgora - 5;
  ASSERT_TRUE(b.st->Gravar(ctx, "s1", "Explore", "ag1", {r}));
  auto pm = b.st->PorModelo(ctx, 0, false);
  ASSERT_TRUE(pm);
  ASSERT_EQ(pm->size(), 1u);
  EXPECT_EQ((*pm)[0].Mensagens, 1);
  EXPECT_EQ((*pm)[0].Total(), 15);
  // With false, subagent rows are left out (1 message). With true the list still has a single
  // model.
  EXPECT_EQ(b.st->PorModelo(ctx, 0, true)->size(), 1u);
  auto dia = b.st->Dia(ctx);
  ASSERT_TRUE(dia);
  ASSERT_EQ(dia->porSessao.size(), 2u);
  EXPECT_EQ(dia->porSessao[0].Subagente, "Explore");  // newest first
  ASSERT_EQ(dia->porModelo.size(), 1u);
  EXPECT_EQ(dia->porModelo[0].Mensagens, 2);

  // ag1 ran for 60 s and finished. ag2 starts now and is still open when the clock moves 30 s on.
  ASSERT_TRUE(b.st->RegistrarAgenteHistorico(ctx, "s1", "ag1", "Explore", kAgora - 100, kAgora - 40));
  ASSERT_TRUE(b.st->Inicio(ctx, "s1", "ag2", "Explore"));
  b.agora += 30;
  auto ult = b.st->Ultimas(ctx);
  ASSERT_TRUE(ult);
  EXPECT_EQ(ult->at("Explore").AgenteID, "ag2");
  EXPECT_TRUE(ult->at("Explore").Ativo());
  EXPECT_EQ(ult->at("Explore").Duracao(b.agora), 30);
  auto hist = b.st->Historico(ctx, 5);
  ASSERT_TRUE(hist) << hist.error().Mensagem();
  ASSERT_EQ(hist->at("Explore").size(), 2u);
  EXPECT_EQ(hist->at("Explore")[0].AgenteID, "ag2");
  EXPECT_EQ(hist->at("Explore")[1].Tokens, 15);
  // The day's Explore time is 60 s finished plus 30 s of the open run.
  EXPECT_EQ(b.st->TempoDia(ctx)->at("Explore"), 60 + 30);
}

// The five writes, including one with an empty session and one of 0, give a sum of 6 over 2
// sessions. Asking from kAgora + 1 finds no session, so the second argument is a lower bound on
// when entries were written.
TEST(Figuras, SemTool) {
  Banco b;
  ASSERT_TRUE(b.st->GravarSemTool(ctx, "", 3));
  ASSERT_TRUE(b.st->GravarSemTool(ctx, "s", 0));
  ASSERT_TRUE(b.st->GravarSemTool(ctx, "s", 5));
  ASSERT_TRUE(b.st->GravarSemTool(ctx, "s", 2));
  ASSERT_TRUE(b.st->GravarSemTool(ctx, "t", 1));
  auto s = b.st->SemTool(ctx, kAgora);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->soma, 6);
  EXPECT_EQ(s->sessoes, 2);
  EXPECT_EQ(b.st->SemTool(ctx, kAgora + 1)->sessoes, 0);
}

// Unset fields are still encoded, as 0 or as empty objects, and keys keep a fixed order.
TEST(Figuras, Json) {
  consumo::TotaisHoje t;
  t.Total = 3;
  t.EconomiaPct = 80;
  t.PorCLI["claude"] = 3;
  EXPECT_EQ(*jsongo::Codificar(ParaJson(t)),
            R"({"total":3,"gasto_real":0,"por_cli":{"claude":3},"por_modelo":{},"por_cli_real":{},)"
            R"("por_modelo_real":{},"cache_lido":0,"cache_escrito":0,"entrada":0,"saida":0,"peso_real":0,)"
            R"("gasto_leve":0,"economia_pct":80})");
}

}  // namespace
}  // namespace zelva::consumo
