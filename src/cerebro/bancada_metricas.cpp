// The bench figures of one agent session, from the usage, observer and brain tables and
// the Hermes agent's own database.
#include <sqlite3.h>

#include "cerebro/bancada.h"
#include "cerebro/bancada_interno.h"
#include "cerebro/cerebro.h"
#include "consumo/consumo.h"

namespace zelva::cerebro {

namespace {

using bancada_interno::Somar;

// One row of integers from the Hermes database; a failure leaves `v` as it was.
void LerHermes(const Contexto& ctx, const consumo::EstadoHermes& h, std::string_view sql, std::string_view sessao,
               std::initializer_list<int64_t*> v) {
  std::vector<int64_t> lidos(v.size(), 0);
  auto s = h.Consultar(ctx, sql, {sessao}, [&](sqlite3_stmt* st) -> Status {
    for (size_t i = 0; i < lidos.size(); ++i) lidos[i] = sqlite3_column_int64(st, static_cast<int>(i));
    return {};
  });
  if (!s) return;
  size_t i = 0;
  for (int64_t* p : v) *p = lidos[i++];
}

// One row of integers from the main database; a failure leaves `v` as it was.
void LerPrincipal(const Contexto& ctx, db::Pool& db, std::string_view sql, std::string_view sessao,
                  std::initializer_list<int64_t*> v, std::vector<bool>* nulos = nullptr) {
  std::vector<int64_t> lidos(v.size(), 0);
  std::vector<bool> n(v.size(), false);
  auto s = db.Consultar(ctx, sql, {sessao}, [&](const db::Stmt& l) {
    for (size_t i = 0; i < lidos.size(); ++i) {
      n[i] = l.Nulo(static_cast<int>(i));
      lidos[i] = l.Int64(static_cast<int>(i));
    }
  });
  if (!s) return;
  size_t i = 0;
  for (int64_t* p : v) *p = lidos[i++];
  if (nulos) *nulos = std::move(n);
}

}  // namespace

Resultado<Metricas> Store::CalcularMetricas(const Contexto& ctx, std::string_view sessao, std::string_view hermesDB) {
  if (sessao.empty()) return Metricas{};
  const std::string hermes = consumo::BuscarHermesStateDB(hermesDB);
  return calcularMetricasDe(ctx, sessao, hermes);
}

Metricas Store::calcularMetricasDe(const Contexto& ctx, std::string_view sessao, const std::string& hermes) {
  Metricas m;
  // Every per-session query below goes by an index whose first column is the session.
  LerPrincipal(ctx, *db_,
               "SELECT COALESCE(SUM(entrada), 0), COALESCE(SUM(saida), 0), COALESCE(SUM(cache_leitura), 0) "
               "FROM consumo_delta WHERE sessao = ?",
               sessao, {&m.TokensEntrada, &m.TokensSaida, &m.CacheLido});

  std::optional<consumo::EstadoHermes> h;
  if (!hermes.empty()) {
    if (auto a = consumo::AbrirHermesStateDB(ctx, hermes)) {
      // The meter and the hook routes wait on this answer: a database the agent is
      // writing is skipped (zeros) rather than waited for.
      sqlite3_busy_timeout(a->Bruto(), 0);
      h.emplace(std::move(*a));
    }
  }
  if (h && m.TokensEntrada == 0 && m.TokensSaida == 0 && m.CacheLido == 0) {
    int64_t ent = 0, sai = 0, raz = 0, cache = 0;
    LerHermes(ctx, *h,
              "SELECT COALESCE(SUM(input_tokens), 0), COALESCE(SUM(output_tokens), 0), "
              "COALESCE(SUM(reasoning_tokens), 0), COALESCE(SUM(cache_read_tokens), 0) "
              "FROM session_model_usage WHERE session_id = ?",
              sessao, {&ent, &sai, &raz, &cache});
    m.TokensEntrada = ent;
    m.TokensSaida = Somar(sai, raz);
    m.CacheLido = cache;
  }
  m.TokensTotal = Somar(m.TokensEntrada, m.TokensSaida);
  if (h) {
    LerHermes(ctx, *h, "SELECT COUNT(*) FROM messages WHERE session_id = ? AND role = 'assistant'", sessao,
              {&m.Voltas});
  }
  h.reset();

  int64_t primeiro = 0, ultimo = 0;
  std::vector<bool> nulos;
  LerPrincipal(ctx, *db_,
               "SELECT COALESCE(SUM(tipo IN ('leitura', 'edicao', 'busca', 'comando', 'tool')), 0), "
               "COALESCE(SUM(relido = 1), 0), MIN(ts), MAX(ts) FROM observador_eventos WHERE sessao = ?",
               sessao, {&m.ChamadasTool, &m.Relido, &primeiro, &ultimo}, &nulos);
  int64_t tempo = 0;
  if (nulos.size() == 4 && !nulos[2] && !nulos[3] && ultimo >= primeiro &&
      !__builtin_sub_overflow(ultimo, primeiro, &tempo))
    m.TempoS = tempo;
  // "+tipo": without table statistics SQLite takes the (tipo, ts) index and walks every
  // reading event of every session; the session's own index is the narrow one.
  LerPrincipal(ctx, *db_,
               "SELECT COALESCE(SUM(bytes), 0) FROM observador_eventos WHERE sessao = ? AND +tipo = 'leitura'", sessao,
               {&m.BytesLidos});

  int64_t insist = 0;
  LerPrincipal(ctx, *db_,
               "SELECT COALESCE(SUM(tipo = 'bloqueio'), 0), COALESCE(SUM(tipo = 'disjuntor'), 0), "
               "COALESCE(SUM(tipo = 'insistencia'), 0) FROM cerebro_bloqueios WHERE sessao = ?",
               sessao, {&m.Barradas, &m.Disjuntor, &insist});
  m.Insistencias = insist == 0 && m.Disjuntor > 0 ? m.Disjuntor : insist;
  LerPrincipal(ctx, *db_, "SELECT COALESCE(SUM(chars), 0) FROM cerebro_injecoes WHERE sessao = ?", sessao,
               {&m.Estado});
  return m;
}

}  // namespace zelva::cerebro
