// The meter against the real agents: Claude Code and Codex (pinned in tests/agentes) write
// their transcripts against the loopback model mock, a session, a resume and a fork of
// each, and a Claude Code session with two subagents in parallel; our collectors read them; the pinned ccusage reads the same files; the totals of
// every Brazil day must agree.
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "consumo/consumo.h"
#include "db/db.h"
#include "plataforma/processo.h"
#include "plataforma/tempo.h"
#include "teste/teste.h"

namespace zelva::consumo {
namespace {

namespace fs = std::filesystem;

struct Dia {
  int64_t entrada = 0, saida = 0, lido = 0, escrito = 0;
  bool operator==(const Dia&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Dia& d) {
  return o << "{entrada " << d.entrada << ", saida " << d.saida << ", cache lido " << d.lido << ", cache escrito "
           << d.escrito << "}";
}

TEST(ParesReais, TotaisPorDiaComoOCcusage) {
  const std::string fonte = ZELVA_FONTE;
  zelva::teste::PastaTemp tmp("zelva-pares");
  const std::string raiz = tmp.str();
  auto [ctx, fim] = Contexto::Fundo().ComTempo(std::chrono::minutes(5));
  Comando cmd{.programa = "node", .args = {fonte + "/tests/consumo/pares.js", raiz}};
  auto r = Rodar(ctx, cmd);
  ASSERT_TRUE(r) << r.error().Mensagem();
  ASSERT_TRUE(r->Ok()) << r->erro;
  const auto j = nlohmann::json::parse(r->saida);

  ASSERT_TRUE(db::Inicializar(raiz + "/db"));
  auto pool = db::Abrir(raiz + "/db");
  ASSERT_TRUE(pool);
  auto st = Store::Novo(ctx, *pool);
  ASSERT_TRUE(st);
  const std::string casaC = j["claude"]["casa"], casaX = j["codex"]["casa"];
  auto nc = ColetarClaude(ctx, st->get(), casaC + "/.claude/projects");
  ASSERT_TRUE(nc) << nc.error().Mensagem();
  auto nx = ColetarCodex(ctx, st->get(), casaX + "/.codex/sessions");
  ASSERT_TRUE(nx) << nx.error().Mensagem();
  EXPECT_GT(*nc, 0);
  EXPECT_GT(*nx, 0);

  // Ours: the delta log by Brazil day.
  std::map<std::string, std::map<std::string, Dia>> nosso;
  ASSERT_TRUE(
      (*pool)->Consultar(ctx, "SELECT cli, ts_coleta, entrada, saida, cache_leitura, cache_escrita FROM consumo_delta",
                         {}, [&](const db::Stmt& l) {
                           Dia& d = nosso[l.Texto(0)][tempo::DataISO(l.Int64(1))];
                           d.entrada += l.Int64(2);
                           d.saida += l.Int64(3);
                           d.lido += l.Int64(4);
                           d.escrito += l.Int64(5);
                         }));
  // Theirs.
  auto deles = [&](const char* cli) {
    std::map<std::string, Dia> m;
    for (const auto& d : j[cli]["ccusage"]["daily"]) {
      Dia& x = m[d["date"].get<std::string>()];
      x.entrada += d["inputTokens"].get<int64_t>();
      x.saida += d["outputTokens"].get<int64_t>();
      x.lido += d["cacheReadTokens"].get<int64_t>();
      x.escrito += d["cacheCreationTokens"].get<int64_t>();
    }
    return m;
  };
  EXPECT_FALSE(nosso["claude"].empty());
  EXPECT_EQ(nosso["claude"], deles("claude"));
  EXPECT_EQ(nosso["codex"], deles("codex"));

  // The fork copied the first session's lines with their message ids: they count once.
  int64_t copiadas = 0;
  ASSERT_TRUE(
      (*pool)->Consultar(ctx,
                         "SELECT COUNT(*) FROM consumo a JOIN consumo b ON a.cli = 'claude' AND b.cli = 'claude' "
                         "AND a.msg_id = b.msg_id AND a.sessao < b.sessao",
                         {}, [&](const db::Stmt& l) { copiadas = l.Int64(0); }));
  EXPECT_GT(copiadas, 0);

  // The two subagents' transcripts were read as theirs: their messages carry their agent ids.
  int64_t agentes = 0;
  ASSERT_TRUE((*pool)->Consultar(
      ctx, "SELECT COUNT(DISTINCT agente_id) FROM consumo WHERE cli = 'claude' AND agente_id <> ''", {},
      [&](const db::Stmt& l) { agentes = l.Int64(0); }));
  EXPECT_EQ(agentes, 2);
  fim();
}

}  // namespace
}  // namespace zelva::consumo
