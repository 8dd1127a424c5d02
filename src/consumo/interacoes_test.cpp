/*
 * Tests for the summary of recent sessions that the store builds from usage rows and subagent
 * runs. They cover the label derived from a subagent type, the relative age text, and the list
 * Interacoes returns, with its order, limit, tie-breaking, per-item tokens and states. They also
 * cover the grouped subagent names of one session. Each test fills a fresh teste::Banco through
 * Gravar, Inicio, Fim and RegistrarPrompt, then reads back with Interacoes or NomesSubagentes;
 * stored times are offsets from kAgora, so the expected age strings are fixed.
 */
#include <gtest/gtest.h>

#include "consumo/teste_consumo.h"

namespace zelva::consumo {
namespace {

using teste::Banco;
using teste::kAgora;

// One background context shared by every store call in this file.
const Contexto ctx = Contexto::Fundo();

TEST(NomeSubagente, Regras) {
  // Pairs of raw type and expected label: blank input gives the bare label, the zelva- prefix
  // drops away, several spellings (explorer, general-purpose, General_Purpose, Explore) map to
  // Leitor, and the long hex-looking id collapses to the bare label while the short one is kept.
  const std::pair<const char*, const char*> casos[] = {
      {"", "Subagent"},
      {"  ", "Subagent"},
      {"Explore · busca em arquivos", "Subagent Leitor"},
      {"zelva-releitor", "Subagent Releitor"},
      {"zelva-reindexador", "Subagent Reindexador"},
      {"zelva-seguranca", "Subagent Seguranca"},
      {"zelva-leitor", "Subagent Leitor"},
      {"explorer", "Subagent Leitor"},
      {"general-purpose", "Subagent Leitor"},
      {"General_Purpose", "Subagent Leitor"},
      {"plan", "Subagent Planejador"},
      {"planner", "Subagent Planner"},
      {"zelva-executor", "Subagent Executor"},
      {"tester", "Subagent Testador"},
      {"3f9a2c7be1d04a55", "Subagent"},
      {"3f9a2c7", "Subagent 3f9a2c7"},
      {"١٢٣٤٥٦٧٨", "Subagent"},  // digits of another script
      {"zelva-auditor", "Subagent Auditor"},
      {"zelva-", "Subagent"},
      {"ágil", "Subagent Ágil"},
  };
  // The raw type is streamed into each failure message so the failing case can be told apart.
  for (const auto& [tipo, nome] : casos) EXPECT_EQ(NomeSubagente(tipo), nome) << tipo;
}

// Ages are shown in the largest whole unit, with anything under a minute still reading as one
// minute: 59 s is 1 min, 3599 s is 59 min, 86399 s is 23 h, 86400 s is 1 d.
TEST(NomeSubagente, IdadeEmTexto) {
  EXPECT_EQ(tempo::TempoPassado(59), "há 1 min");
  EXPECT_EQ(tempo::TempoPassado(3599), "há 59 min");
  EXPECT_EQ(tempo::TempoPassado(86399), "há 23 h");
  EXPECT_EQ(tempo::TempoPassado(86400), "há 1 d");
}

// Builds a usage row with only the fields these tests read; the CLI tag defaults to empty and
// every other field keeps Registro's defaults.
Registro R(const std::string& id, const std::string& modelo, int64_t e, int64_t s, int64_t ts,
           const std::string& cli = "") {
  Registro r;
  r.CLI = cli;
  r.MsgID = id;
  r.Modelo = modelo;
  r.Entrada = e;
  r.Saida = s;
  r.TS = ts;
  return r;
}

TEST(Interacoes, SoSessoesReais) {
  Banco b;
  // Main-line usage of 100 in and 50 out, so the first item of this session expects 150 tokens.
  ASSERT_TRUE(b.st->Gravar(ctx, "sessao-claude-0123456789", "", "", {R("m1", "claude-opus-4", 100, 50, kAgora - 600)}));
  ASSERT_TRUE(b.st->Gravar(ctx, "sessao-claude-0123456789", "Explore · ler", "ag1",
                           {R("m2", "claude-haiku-4", 10, 5, kAgora - 300)}));
  // ag1 starts and never ends, so its item is expected as running; ag2 starts and ends with no
  // usage rows, so it expects the dash model, 0 tokens and ok.
  ASSERT_TRUE(b.st->Inicio(ctx, "sessao-claude-0123456789", "ag1", "Explore"));
  ASSERT_TRUE(b.st->Inicio(ctx, "sessao-claude-0123456789", "ag2", "zelva-testador"));
  ASSERT_TRUE(b.st->Fim(ctx, "sessao-claude-0123456789", "ag2", "zelva-testador"));
  ASSERT_TRUE(b.st->RegistrarPrompt(ctx, "sessao-claude-0123456789"));
  ASSERT_TRUE(b.st->Gravar(ctx, "cx", "", "", {R("tc-1-0", "gpt-5", 7, 3, kAgora - 59, "codex")}));
  ASSERT_TRUE(b.st->Gravar(ctx, "hermes", "", "", {R("gpt-x", "gpt-x", 7, 3, kAgora, "hermes")}));
  // A session whose main rows have no input or output: its subagents' tokens show on
  // the main line too.
  ASSERT_TRUE(b.st->Gravar(ctx, "so-sub", "", "", {R("z", "claude-opus-4", 0, 0, kAgora - 7200)}));
  ASSERT_TRUE(b.st->Gravar(ctx, "so-sub", "zelva-leitor", "ag3", {R("z2", "claude-opus-4", 4, 4, kAgora - 7200)}));

  // Expected order is newest first: cx at 59 s, the Claude session whose newest row is 300 s old,
  // then so-sub at two hours; the hermes session is expected not to appear.
  auto l = b.st->Interacoes(ctx, 10);
  ASSERT_TRUE(l) << l.error().Mensagem();
  ASSERT_EQ(l->size(), 3u);  // no made-up entries
  const Interacao& cx = (*l)[0];
  EXPECT_EQ(cx.ID, "cx");
  EXPECT_EQ(cx.Quando, "há 1 min");
  ASSERT_EQ(cx.Itens.size(), 1u);
  EXPECT_EQ(cx.Itens[0].Nome, "Codex");
  EXPECT_EQ(cx.Itens[0].Tok, 10);

  const Interacao& c = (*l)[1];
  EXPECT_EQ(c.Pedido, "sessão sessao-claude-01");
  EXPECT_EQ(c.Quando, "há 5 min");  // the newest row, the subagent's
  ASSERT_EQ(c.Itens.size(), 3u);
  EXPECT_EQ(c.Itens[0].Nome, "Claude Code");
  EXPECT_EQ(c.Itens[0].Modelo, "claude-opus-4");
  EXPECT_EQ(c.Itens[0].Tok, 150);
  EXPECT_EQ(c.Itens[0].Turnos, 1);
  EXPECT_EQ(c.Itens[1].Nome, "Subagent Leitor");
  EXPECT_EQ(c.Itens[1].Modelo, "claude-haiku-4");
  EXPECT_EQ(c.Itens[1].Est, "rodando");
  EXPECT_TRUE(c.Itens[1].Sub);
  EXPECT_EQ(c.Itens[2].Nome, "Subagent Testador");
  EXPECT_EQ(c.Itens[2].Modelo, "—");
  EXPECT_EQ(c.Itens[2].Tok, 0);
  EXPECT_EQ(c.Itens[2].Est, "ok");
  // 150 from the main row plus 15 from the ag1 subagent row.
  EXPECT_EQ(c.TotalTok, 165);

  const Interacao& s = (*l)[2];
  // The main item shows the subagent's 4 + 4 because its own rows are zero, and the total adds
  // that 8 to the subagent item's 8.
  EXPECT_EQ(s.Itens[0].Tok, 8);
  EXPECT_EQ(s.TotalTok, 16);
  EXPECT_EQ(s.Quando, "há 2 h");

  // A limit of 1 keeps only the newest session; a limit of 0 is expected to return all three.
  EXPECT_EQ(b.st->Interacoes(ctx, 1)->size(), 1u);
  EXPECT_EQ(b.st->Interacoes(ctx, 0)->size(), 3u);
  Banco vazio;
  EXPECT_TRUE(vazio.st->Interacoes(ctx, 10)->empty());
  // The field order, the Pedido text built from the id, and turnos 0 for a session with no prompt
  // are all part of the expected JSON.
  EXPECT_EQ(*jsongo::Codificar(ParaJson(cx)),
            R"({"id":"cx","pedido":"sessão cx","quando":"há 1 min","total_tok":10,"itens":[{"nome":"Codex",)"
            R"("modelo":"gpt-5","tok":10,"est":"ok","sub":false,"turnos":0}]})");
}

TEST(Interacoes, LimiteEEmpates) {
  Banco b;
  // Three sessions last used at the same second, one older, one with many rows.
  for (const char* s : {"c", "a", "b"}) ASSERT_TRUE(b.st->Gravar(ctx, s, "", "", {R("m", "x", 1, 1, kAgora - 5)}));
  std::vector<Registro> muitas;
  // Fifty rows one second apart, the newest 851 s old: many rows, but older than the tied
  // sessions.
  for (int i = 0; i < 50; ++i) muitas.push_back(R("v" + std::to_string(i), "x", 1, 1, kAgora - 900 + i));
  ASSERT_TRUE(b.st->Gravar(ctx, "velha", "", "", muitas));
  // A second, older row for a raises its total to 4 without changing its newest time.
  ASSERT_TRUE(b.st->Gravar(ctx, "a", "", "", {R("m0", "x", 1, 1, kAgora - 3000)}));
  std::vector<std::string> ids;
  auto duas = b.st->Interacoes(ctx, 2);
  ASSERT_TRUE(duas);
  for (const auto& i : *duas) ids.push_back(i.ID);
  // With a limit of 2, sessions tied at the same newest second are expected in ascending id order,
  // so c is the one cut.
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
  ids.clear();
  auto todas = b.st->Interacoes(ctx, 10);
  ASSERT_TRUE(todas);
  for (const auto& i : *todas) ids.push_back(i.ID + ":" + std::to_string(i.TotalTok));
  // velha holds 50 rows of 1 + 1 tokens each.
  EXPECT_EQ(ids, (std::vector<std::string>{"a:4", "b:2", "c:2", "velha:100"}));
}

TEST(Interacoes, NomesDosSubagentes) {
  Banco b;
  ASSERT_TRUE(b.st->Inicio(ctx, "s", "a1", "zelva-executor"));
  ASSERT_TRUE(b.st->Inicio(ctx, "s", "a2", "zelva-executor"));
  ASSERT_TRUE(b.st->Inicio(ctx, "s", "a3", "general-purpose"));
  ASSERT_TRUE(b.st->Inicio(ctx, "outra", "a9", "zelva-auditor"));
  // The label stored with the usage wins over the run's type.
  ASSERT_TRUE(b.st->Gravar(ctx, "s", "tester · roda", "a3", {R("m", "x", 1, 1, kAgora)}));
  auto n = b.st->NomesSubagentes(ctx, "s");
  ASSERT_TRUE(n);
  // Two runs of the same type collapse into one name with ×2, and the run of the session outra is
  // not counted here.
  EXPECT_EQ(*n, (std::vector<std::string>{"Subagent Executor ×2", "Subagent Testador"}));
  // An unknown session gives an empty list, not an error.
  EXPECT_TRUE(b.st->NomesSubagentes(ctx, "nenhuma")->empty());
}

}  // namespace
}  // namespace zelva::consumo
