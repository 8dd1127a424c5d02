// Token figures: sums over the delta log (today, an hour, the last hour, the normal
// hour, the hours of today) and lists over `consumo` and `atividade`. Read only.
#include <cmath>
#include <limits>

#include "consumo/consumo.h"
#include "plataforma/texto.h"

namespace zelva::consumo {

namespace {

// Hermes totals and gemini models stay out of every figure unless SomarTudo was called;
// the flag is bound as ?1 of every query below.
#define EXCLUSAO(c) "(?1 OR (" c "cli <> 'hermes' AND instr(lower(" c "modelo), 'gemini') = 0))"

constexpr std::string_view kAntes = "antes_da_medicao";

// Binds ?1 flag, ?2 today's midnight, ?3..?4 the half-open range on ts_coleta and ?5 "measured
// only". The EXISTS keeps only deltas of sessions whose `consumo` rows include one with ts at or
// after midnight, so a delta from a session last active yesterday never counts.
constexpr std::string_view kTotais =
    "SELECT d.cli, d.modelo, SUM(d.entrada), SUM(d.saida), SUM(d.cache_leitura), SUM(d.cache_escrita) "
    "FROM consumo_delta d "
    "WHERE d.ts_coleta >= ?3 AND d.ts_coleta < ?4 "
    "AND (?5 = 0 OR d.origem <> 'antes_da_medicao') AND " EXCLUSAO("d.") " "
    "AND EXISTS (SELECT 1 FROM consumo c WHERE c.cli = d.cli AND c.sessao = d.sessao AND c.ts >= ?2) "
    "GROUP BY d.cli, d.modelo";

}  // namespace

// Lower-cases the name and takes the first family with any id as a substring; inside it, any light
// marker gives weight 0.2. Examples: "Claude-3-Haiku" gives anthropic, light, 0.2; "gpt-4o-mini"
// gives openai, light, 0.2; "gemini-pro" matches no family and gets the default Peso (not light,
// family "", 1.0).
Peso PesoModelo(std::string_view modelo) {
  struct Familia {
    const char* nome;
    std::vector<std::string_view> ids, leves;
  };
  static const std::vector<Familia> kFamilias = {
      {"anthropic", {"claude", "haiku", "sonnet", "opus"}, {"haiku"}},
      {"openai", {"gpt", "codex", "o1", "o3", "o4"}, {"-mini", "-nano"}},
  };
  const std::string m = texto::Minusculas(modelo);
  // Family order decides ties: a name containing both "claude" and "gpt" is anthropic.
  for (const auto& f : kFamilias) {
    bool dela = false;
    for (auto id : f.ids) dela = dela || m.find(id) != std::string::npos;
    if (!dela) continue;
    for (auto l : f.leves)
      if (m.find(l) != std::string::npos) return Peso{true, f.nome, 0.2};
    return Peso{false, f.nome, 1.0};
  }
  return Peso{};
}

// Keys follow the field comments of TotaisHoje; every count is written as an integer and
// economia_pct as a double.
jsongo::Valor ParaJson(const TotaisHoje& t) {
  jsongo::Valor o = jsongo::Valor::Objeto();
  auto n = [](int64_t v) { return jsongo::Valor(static_cast<long long>(v)); };
  auto mapa = [&](const std::map<std::string, int64_t>& m) {
    jsongo::Valor x = jsongo::Valor::Objeto();
    for (const auto& [k, v] : m) x.Adicionar(k, n(v));
    return x;
  };
  o.Adicionar("total", n(t.Total))
      .Adicionar("gasto_real", n(t.GastoReal))
      .Adicionar("por_cli", mapa(t.PorCLI))
      .Adicionar("por_modelo", mapa(t.PorModelo))
      .Adicionar("por_cli_real", mapa(t.PorCLIReal))
      .Adicionar("por_modelo_real", mapa(t.PorModeloReal))
      .Adicionar("cache_lido", n(t.CacheLido))
      .Adicionar("cache_escrito", n(t.CacheEscrito))
      .Adicionar("entrada", n(t.Entrada))
      .Adicionar("saida", n(t.Saida))
      .Adicionar("peso_real", n(t.PesoReal))
      .Adicionar("gasto_leve", n(t.GastoLeve))
      .Adicionar("economia_pct", t.EconomiaPct);
  return o;
}

// Sums one grouped row per (cli, modelo). Input here is input plus cache writes, and cache reads
// are left out of the real spend. Example: i=100, o=50, r=1000, w=200 gives total 1350, entrada
// 300, real 350. On a haiku model ponderado adds 70, so GastoLeve is 350 and EconomiaPct is
// 100·(350−70)/350 = 80.
Resultado<consumo::TotaisHoje> Store::Totais(const Contexto& ctx, int64_t m,
                                             std::optional<std::pair<int64_t, int64_t>> janela, bool soMedido) const {
  consumo::TotaisHoje t;
  // One range on the index: today's midnight and the window's start folded together.
  const int64_t a = janela ? std::max(m, janela->first) : m;
  const int64_t b = janela ? janela->second : std::numeric_limits<int64_t>::max();
  double ponderado = 0;
  // The vector's order is the ?1..?5 numbering of kTotais.
  auto s = db_->Consultar(ctx, kTotais, {somaTudo_ ? 1 : 0, m, a, b, soMedido ? 1 : 0}, [&](const db::Stmt& l) {
    const std::string cli = l.Texto(0), modelo = l.Texto(1);
    const int64_t i = l.Int64(2), o = l.Int64(3), r = l.Int64(4), w = l.Int64(5);
    const int64_t total = i + o + r + w;
    const int64_t entrada = std::max<int64_t>(0, i + w);
    const int64_t real = o + entrada;
    t.Total += total;
    t.PorCLI[cli] += total;
    t.PorModelo[modelo] += total;
    t.GastoReal += real;
    t.PorCLIReal[cli] += real;
    t.PorModeloReal[modelo] += real;
    t.Entrada += entrada;
    t.Saida += o;
    t.CacheLido += r;
    t.CacheEscrito += w;
    const Peso p = PesoModelo(modelo);
    if (p.Leve) t.GastoLeve += real;
    ponderado += static_cast<double>(real) * p.Valor;
  });
  // Rounded once, after all rows, so per-row fractions are not lost.
  t.PesoReal = static_cast<int64_t>(std::round(ponderado));
  // Savings only exist when weighting lowered the spend; with no usage, or only weight-1 models,
  // EconomiaPct stays 0.
  if (t.GastoReal > 0 && t.PesoReal < t.GastoReal)
    t.EconomiaPct = 100.0 * static_cast<double>(t.GastoReal - t.PesoReal) / static_cast<double>(t.GastoReal);
  // Checked after the arithmetic, but on a failed query the partial totals are dropped and only
  // the error returns.
  if (!s) return Falha(s.error());
  return t;
}

// No window, so b is INT64_MAX; pre-measurement deltas are included here, unlike TotaisHora.
Resultado<consumo::TotaisHoje> Store::TotaisHoje(const Contexto& ctx) const {
  return Totais(ctx, meiaNoite(), std::nullopt, false);
}

// Example: hora 14 gives [midnight+50400, midnight+54000).
std::pair<int64_t, int64_t> Store::JanelaHora(int hora) const {
  const int64_t a = meiaNoite() + int64_t{3600} * hora;
  return {a, a + 3600};
}

Resultado<consumo::TotaisHoje> Store::TotaisHora(const Contexto& ctx, int hora) const {
  if (hora < 0 || hora > 23) return TotaisHoje(ctx);
  const int64_t m = meiaNoite();
  // Same window as JanelaHora; soMedido drops rows whose origem is antes_da_medicao.
  return Totais(ctx, m, std::pair<int64_t, int64_t>{m + int64_t{3600} * hora, m + int64_t{3600} * hora + 3600}, true);
}

// Counts input plus output only, no cache. There is no today-session filter as in Totais, so a
// long session started yesterday still counts.
Resultado<int64_t> Store::UltimaHora(const Contexto& ctx) const {
  int64_t v = 0;
  auto s = db_->Consultar(ctx,
                          "SELECT COALESCE(SUM(entrada + saida), 0) FROM consumo_delta "
                          "WHERE ts_coleta >= ?2 AND origem <> 'antes_da_medicao' AND " EXCLUSAO(""),
                          {somaTudo_ ? 1 : 0, Agora().unix - 3600}, [&](const db::Stmt& l) { v = l.Int64(0); });
  if (!s) return Falha(s.error());
  return v;
}

// Yields no normal until the first measured delta is at least 86400 s old. Otherwise it averages
// measured input plus output per hour over the stretch from seven calendar days ago, at the
// current clock time, up to today's midnight.
Resultado<Store::Normal> Store::NormalHora(const Contexto& ctx) const {
  const Momento agora = Agora();
  const tempo::Fuso& fuso = agora.fuso ? *agora.fuso : tempo::FusoUTC();
  const int64_t meia = tempo::InicioDoDia(agora.unix, fuso);
  std::optional<int64_t> primeiro;
  auto s = db_->Consultar(ctx, "SELECT MIN(ts_coleta) FROM consumo_delta WHERE origem <> 'antes_da_medicao'", {},
                          [&](const db::Stmt& l) { primeiro = l.Int64OuNulo(0); });
  if (!s) return Falha(s.error());
  // A zero or NULL first timestamp is treated as no data.
  if (!primeiro || *primeiro == 0 || agora.unix - *primeiro < 86400) return Normal{};
  // Seven calendar days back, same clock time.
  tempo::Civil c = tempo::EmFuso(agora.unix, fuso);
  c.dia -= 7;
  const int64_t inicio = tempo::DeCivil(c, fuso);
  int64_t soma = 0;
  s = db_->Consultar(ctx,
                     "SELECT COALESCE(SUM(entrada + saida), 0) FROM consumo_delta "
                     "WHERE ts_coleta >= ?2 AND ts_coleta < ?3 AND origem <> 'antes_da_medicao' AND " EXCLUSAO(""),
                     {somaTudo_ ? 1 : 0, inicio, meia}, [&](const db::Stmt& l) { soma = l.Int64(0); });
  if (!s) return Falha(s.error());
  if (soma == 0) return Normal{};
  // Example: at 15:00, the start is 15:00 seven days back. Up to midnight that spans 6.375 days,
  // or 153 hours, so a sum of 153000 gives 1000 per hour. The max(1.0, …) keeps the divisor from
  // falling under one day.
  const double dias = std::max(1.0, static_cast<double>(meia - inicio) / 86400.0);
  int64_t n = static_cast<int64_t>(static_cast<double>(soma) / (dias * 24));
  // A positive sum never reports 0 per hour, so existe=true always comes with a positive rate.
  if (n <= 0) n = 1;
  return Normal{n, true};
}

// The slot is the integer hour since midnight: ts_coleta = midnight+7300 lands in slot 2. Totals
// include cache, unlike UltimaHora.
Resultado<std::vector<int64_t>> Store::Horas(const Contexto& ctx) const {
  std::vector<int64_t> h(24, 0);
  auto s = db_->Consultar(
      ctx,
      "SELECT (ts_coleta - ?2) / 3600, SUM(entrada + saida + cache_leitura + cache_escrita) "
      "FROM consumo_delta WHERE ts_coleta >= ?2 AND origem <> 'antes_da_medicao' AND " EXCLUSAO("") " GROUP BY 1",
      {somaTudo_ ? 1 : 0, meiaNoite()}, [&](const db::Stmt& l) {
        const int64_t i = l.Int64(0);
        // Rows outside 0..23 are dropped, so timestamps from a longer day or the future never
        // index past the 24 slots.
        if (i >= 0 && i < 24) h[static_cast<size_t>(i)] = l.Int64(1);
      });
  if (!s) return Falha(s.error());
  return h;
}

namespace {
// Reads five consecutive columns starting at base: row count, input, output, cache reads, cache
// writes. The callers' SELECTs must keep that order.
Soma LerSoma(const db::Stmt& l, int base) {
  Soma x;
  x.Mensagens = l.Int64(base);
  x.Entrada = l.Int64(base + 1);
  x.Saida = l.Int64(base + 2);
  x.CacheLeitura = l.Int64(base + 3);
  x.CacheEscrita = l.Int64(base + 4);
  return x;
}
}  // namespace

// Sums `consumo` rows, one per message or running total, so Mensagens counts rows. The ?3 flag
// picks either only subagent rows (subagente non-empty) or only main-line rows, never both.
Resultado<std::vector<Soma>> Store::PorModelo(const Contexto& ctx, int64_t desde, bool subagentes) const {
  std::vector<Soma> v;
  auto s = db_->Consultar(
      ctx,
      "SELECT modelo, COUNT(*), SUM(entrada), SUM(saida), SUM(cache_leitura), SUM(cache_escrita) "
      "FROM consumo WHERE ts >= ?2 AND (subagente <> '') = ?3 AND " EXCLUSAO("") " GROUP BY modelo ORDER BY modelo",
      {somaTudo_ ? 1 : 0, desde, subagentes ? 1 : 0}, [&](const db::Stmt& l) {
        Soma x = LerSoma(l, 1);
        x.Modelo = l.Texto(0);
        v.push_back(std::move(x));
      });
  if (!s) return Falha(s.error());
  return v;
}

// Two passes over today's `consumo`, both newest-activity first. If the first query fails, the
// second is not run.
Resultado<Store::DiaListas> Store::Dia(const Contexto& ctx) const {
  DiaListas d;
  const int64_t m = meiaNoite();
  auto s = db_->Consultar(ctx,
                          "SELECT cli, sessao, modelo, subagente, COUNT(*), SUM(entrada), SUM(saida), "
                          "SUM(cache_leitura), SUM(cache_escrita) FROM consumo WHERE ts >= ?2 AND " EXCLUSAO("")
                          " GROUP BY cli, sessao, modelo, subagente "
                          "ORDER BY MAX(ts) DESC, cli, sessao, modelo, subagente",
                          {somaTudo_ ? 1 : 0, m}, [&](const db::Stmt& l) {
                            Soma x = LerSoma(l, 4);
                            x.CLI = l.Texto(0);
                            x.Sessao = l.Texto(1);
                            x.Modelo = l.Texto(2);
                            x.Subagente = l.Texto(3);
                            d.porSessao.push_back(std::move(x));
                          });
  if (!s) return Falha(s.error());
  s = db_->Consultar(ctx,
                     "SELECT modelo, COUNT(*), SUM(entrada), SUM(saida), SUM(cache_leitura), SUM(cache_escrita) "
                     "FROM consumo WHERE ts >= ?2 AND " EXCLUSAO("") " GROUP BY modelo ORDER BY MAX(ts) DESC, modelo",
                     {somaTudo_ ? 1 : 0, m}, [&](const db::Stmt& l) {
                       Soma x = LerSoma(l, 1);
                       x.Modelo = l.Texto(0);
                       d.porModelo.push_back(std::move(x));
                     });
  if (!s) return Falha(s.error());
  return d;
}

namespace {
// The token subquery sums every `consumo` row with the same agente_id, from any day, and binds
// only the ?1 exclusion flag.
constexpr std::string_view kAtividadeColunas =
    "a.tipo, a.agente_id, a.sessao, a.inicio, a.fim, "
    "(SELECT COALESCE(SUM(c.entrada + c.saida + c.cache_leitura + c.cache_escrita), 0) FROM consumo c "
    "WHERE c.agente_id = a.agente_id AND " EXCLUSAO("c.") ")";

// Column positions follow kAtividadeColunas; a NULL fim leaves Fim empty, which marks the run as
// still active.
Atividade LerAtividade(const db::Stmt& l) {
  Atividade x;
  x.Tipo = l.Texto(0);
  x.AgenteID = l.Texto(1);
  x.Sessao = l.Texto(2);
  x.Inicio = l.Int64(3);
  x.Fim = l.Int64OuNulo(4);
  x.Tokens = l.Int64(5);
  return x;
}
}  // namespace

// Later rows overwrite earlier ones per tipo. Finished runs come first by start, then running
// ones, so a type keeps its latest-started running run if it has one, otherwise its latest-started
// finished run.
Resultado<std::map<std::string, Atividade>> Store::Ultimas(const Contexto& ctx) const {
  std::map<std::string, Atividade> m;
  auto s = db_->Consultar(
      ctx, "SELECT " + std::string(kAtividadeColunas) + " FROM atividade a ORDER BY (a.fim IS NULL), a.inicio",
      {somaTudo_ ? 1 : 0}, [&](const db::Stmt& l) {
        Atividade x = LerAtividade(l);
        m[x.Tipo] = std::move(x);
      });
  if (!s) return Falha(s.error());
  return m;
}

// Keeps the n newest runs per type, with ties on inicio broken by agente_id. Each vector is newest
// first; an n below 1 matches no rows and gives an empty map.
Resultado<std::map<std::string, std::vector<Atividade>>> Store::Historico(const Contexto& ctx, int n) const {
  std::map<std::string, std::vector<Atividade>> m;
  auto s = db_->Consultar(ctx,
                          "SELECT * FROM (SELECT " + std::string(kAtividadeColunas) +
                              ", ROW_NUMBER() OVER (PARTITION BY a.tipo ORDER BY a.inicio DESC, a.agente_id) AS n "
                              "FROM atividade a) WHERE n <= ?2 ORDER BY 1, n",
                          {somaTudo_ ? 1 : 0, n}, [&](const db::Stmt& l) {
                            Atividade x = LerAtividade(l);
                            m[x.Tipo].push_back(std::move(x));
                          });
  if (!s) return Falha(s.error());
  return m;
}

// Here ?1 is the current time, not the exclusion flag, so running runs count up to now. Hermes and
// gemini rows are not filtered, and a negative sum is clamped to 0.
Resultado<std::map<std::string, int64_t>> Store::TempoDia(const Contexto& ctx) const {
  std::map<std::string, int64_t> m;
  auto s = db_->Consultar(ctx,
                          "SELECT tipo, SUM(COALESCE(fim, ?1) - inicio) FROM atividade WHERE inicio >= ?2 "
                          "GROUP BY tipo",
                          {Agora().unix, meiaNoite()},
                          [&](const db::Stmt& l) { m[l.Texto(0)] = std::max<int64_t>(0, l.Int64(1)); });
  if (!s) return Falha(s.error());
  return m;
}

namespace {
// Created on demand by both the writer and the reader, so neither depends on Novo having made it.
constexpr std::string_view kSemTool =
    "CREATE TABLE IF NOT EXISTS consumo_semtool (sessao TEXT PRIMARY KEY, n INTEGER NOT NULL, ts INTEGER NOT NULL)";
}

// An empty session or a non-positive n stores nothing and succeeds. The upsert keeps the largest n
// per session and refreshes ts: storing 5 then 3 leaves n=5 with the newer ts.
Status Store::GravarSemTool(const Contexto& ctx, std::string_view sessao, int64_t n) {
  if (sessao.empty() || n <= 0) return {};
  if (auto r = db_->Exec(ctx, kSemTool); !r) return Falha(r.error());
  auto r = db_->Exec(ctx,
                     "INSERT INTO consumo_semtool (sessao, n, ts) VALUES (?, ?, ?) "
                     "ON CONFLICT(sessao) DO UPDATE SET n = MAX(n, excluded.n), ts = excluded.ts",
                     {sessao, n, Agora().unix});
  if (!r) return Falha(r.error());
  return {};
}

// Sums the per-session maxima of sessions written since desde; sessoes counts those sessions.
Resultado<Store::SemToolSoma> Store::SemTool(const Contexto& ctx, int64_t desde) const {
  if (auto r = db_->Exec(ctx, kSemTool); !r) return Falha(r.error());
  SemToolSoma v;
  auto s = db_->Consultar(ctx, "SELECT COALESCE(SUM(n), 0), COUNT(*) FROM consumo_semtool WHERE ts >= ?", {desde},
                          [&](const db::Stmt& l) {
                            v.soma = l.Int64(0);
                            v.sessoes = l.Int64(1);
                          });
  if (!s) return Falha(s.error());
  return v;
}

}  // namespace zelva::consumo
