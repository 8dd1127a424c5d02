// The usage store: tables, the clock, batches of usage records and subagent runs.
#include <fmt/format.h>

#include "consumo/consumo.h"
#include "plataforma/mutex.h"

namespace zelva::consumo {

namespace {

// The layout of `consumo`, shared by its creation and the migration of an old table.
constexpr std::string_view kColunasConsumo = R"(
  cli TEXT NOT NULL DEFAULT 'claude',
  sessao TEXT NOT NULL,
  msg_id TEXT NOT NULL,
  modelo TEXT NOT NULL,
  subagente TEXT NOT NULL DEFAULT '',
  agente_id TEXT NOT NULL DEFAULT '',
  entrada INTEGER NOT NULL,
  saida INTEGER NOT NULL,
  cache_leitura INTEGER NOT NULL,
  cache_escrita INTEGER NOT NULL,
  ts INTEGER NOT NULL,
  PRIMARY KEY (cli, sessao, msg_id)
))";

// The rest of the schema, after `consumo`.
constexpr std::string_view kTabelas = R"(;
CREATE INDEX IF NOT EXISTS consumo_ts ON consumo(ts);
CREATE INDEX IF NOT EXISTS consumo_agente ON consumo(agente_id);
CREATE TABLE IF NOT EXISTS consumo_delta (
  cli TEXT NOT NULL,
  sessao TEXT NOT NULL,
  modelo TEXT NOT NULL,
  ts_coleta INTEGER NOT NULL,
  entrada INTEGER NOT NULL,
  saida INTEGER NOT NULL,
  cache_leitura INTEGER NOT NULL,
  cache_escrita INTEGER NOT NULL,
  origem TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS consumo_delta_ts ON consumo_delta(ts_coleta);
CREATE INDEX IF NOT EXISTS consumo_delta_chave ON consumo_delta(cli, sessao, modelo);
CREATE INDEX IF NOT EXISTS consumo_delta_sessao ON consumo_delta(sessao);
CREATE INDEX IF NOT EXISTS consumo_delta_medido ON consumo_delta(ts_coleta) WHERE origem <> 'antes_da_medicao';
CREATE TABLE IF NOT EXISTS consumo_meta (
  chave TEXT PRIMARY KEY,
  valor TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS prompts_sessao (
  sessao TEXT PRIMARY KEY,
  n INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS atividade (
  agente_id TEXT PRIMARY KEY,
  sessao TEXT NOT NULL,
  tipo TEXT NOT NULL,
  inicio INTEGER NOT NULL,
  fim INTEGER
);
CREATE INDEX IF NOT EXISTS atividade_tipo ON atividade(tipo, inicio);
)";

// Needs `cli`, so it comes after the migration of an old table.
constexpr std::string_view kIndiceMensagem = "CREATE INDEX IF NOT EXISTS consumo_msg ON consumo(cli, msg_id)";

// Runs in this order inside Migrar's transaction: copy every old row into consumo_novo with cli
// set to 'claude', drop the old table, rename, then recreate the two indexes that went with it.
// consumo_msg is left to Store::Novo.
constexpr std::string_view kMigracao[] = {
    "INSERT INTO consumo_novo (cli, sessao, msg_id, modelo, subagente, agente_id, entrada, saida, "
    "cache_leitura, cache_escrita, ts) SELECT 'claude', sessao, msg_id, modelo, subagente, agente_id, "
    "entrada, saida, cache_leitura, cache_escrita, ts FROM consumo",
    "DROP TABLE consumo",
    "ALTER TABLE consumo_novo RENAME TO consumo",
    "CREATE INDEX IF NOT EXISTS consumo_ts ON consumo(ts)",
    "CREATE INDEX IF NOT EXISTS consumo_agente ON consumo(agente_id)",
};

// Templated on the executor so the same check runs on the pool and on an open write transaction.
// It is true when any column of consumo is named cli.
template <class E>
Resultado<bool> TemColunaCLI(const Contexto& ctx, E& ex) {
  bool tem = false;
  auto s = ex.Consultar(ctx, "SELECT name FROM pragma_table_info('consumo')", {},
                        [&](const db::Stmt& l) { tem = tem || l.TextoView(0) == "cli"; });
  if (!s) return Falha(s.error());
  return tem;
}

// A first check outside any transaction keeps the common case, an already migrated table, from
// taking the write lock.
Status Migrar(const Contexto& ctx, db::Pool& p) {
  auto tem = TemColunaCLI(ctx, p);
  if (!tem) return Falha(tem.error());
  if (*tem) return {};
  auto tx = p.Escrever(ctx);
  if (!tx) return Falha(tx.error());
  // Another process (the service and `coletar`) may have migrated meanwhile.
  auto tem2 = TemColunaCLI(ctx, *tx);
  if (!tem2) return Falha(tem2.error());
  if (*tem2) return {};
  // The new table gets the exact layout of a freshly created consumo, so both paths end with one
  // schema.
  if (auto r = tx->Exec(ctx, "CREATE TABLE consumo_novo (" + std::string(kColunasConsumo)); !r) return Falha(r.error());
  for (auto sql : kMigracao)
    if (auto r = tx->Exec(ctx, sql); !r) return Falha(r.error());
  return tx->Confirmar();
}

// Used for every CLI but hermes. On a repeated key the counters keep the larger value and ts keeps
// the first one: stored saida 100 with incoming 150 gives 150, while incoming entrada 5 against 10
// keeps 10. An empty subagente or agente_id never erases a stored one, and the WHERE clause skips
// the update when nothing would change.
constexpr std::string_view kUpsertMensagem = R"(
INSERT INTO consumo (cli, sessao, msg_id, modelo, subagente, agente_id, entrada, saida,
                     cache_leitura, cache_escrita, ts)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)
ON CONFLICT(cli, sessao, msg_id) DO UPDATE SET
  modelo = excluded.modelo,
  entrada = MAX(consumo.entrada, excluded.entrada),
  saida = MAX(consumo.saida, excluded.saida),
  cache_leitura = MAX(consumo.cache_leitura, excluded.cache_leitura),
  cache_escrita = MAX(consumo.cache_escrita, excluded.cache_escrita),
  subagente = CASE WHEN excluded.subagente <> '' THEN excluded.subagente ELSE consumo.subagente END,
  agente_id = CASE WHEN excluded.agente_id <> '' THEN excluded.agente_id ELSE consumo.agente_id END
WHERE consumo.modelo IS NOT excluded.modelo
   OR excluded.entrada > consumo.entrada OR excluded.saida > consumo.saida
   OR excluded.cache_leitura > consumo.cache_leitura OR excluded.cache_escrita > consumo.cache_escrita
   OR (excluded.subagente <> '' AND excluded.subagente IS NOT consumo.subagente)
   OR (excluded.agente_id <> '' AND excluded.agente_id IS NOT consumo.agente_id))";

// Used for hermes, whose records carry running totals. Counters and ts are replaced outright, so
// they may go down (1500 then 1400 stores 1400). The labels and the no-change WHERE clause work as
// in kUpsertMensagem.
constexpr std::string_view kUpsertTotal = R"(
INSERT INTO consumo (cli, sessao, msg_id, modelo, subagente, agente_id, entrada, saida,
                     cache_leitura, cache_escrita, ts)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)
ON CONFLICT(cli, sessao, msg_id) DO UPDATE SET
  modelo = excluded.modelo,
  entrada = excluded.entrada,
  saida = excluded.saida,
  cache_leitura = excluded.cache_leitura,
  cache_escrita = excluded.cache_escrita,
  ts = excluded.ts,
  subagente = CASE WHEN excluded.subagente <> '' THEN excluded.subagente ELSE consumo.subagente END,
  agente_id = CASE WHEN excluded.agente_id <> '' THEN excluded.agente_id ELSE consumo.agente_id END
WHERE consumo.modelo IS NOT excluded.modelo
   OR excluded.entrada IS NOT consumo.entrada OR excluded.saida IS NOT consumo.saida
   OR excluded.cache_leitura IS NOT consumo.cache_leitura
   OR excluded.cache_escrita IS NOT consumo.cache_escrita OR excluded.ts IS NOT consumo.ts
   OR (excluded.subagente <> '' AND excluded.subagente IS NOT consumo.subagente)
   OR (excluded.agente_id <> '' AND excluded.agente_id IS NOT consumo.agente_id))";

constexpr std::string_view kInserirDelta =
    "INSERT INTO consumo_delta (cli, sessao, modelo, ts_coleta, entrada, saida, cache_leitura, "
    "cache_escrita, origem) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";

// The stored counters of a message in this session, and for Claude Code the largest of
// each counter over every session (a forked session copies the earlier lines with their
// message ids, and one message's tokens were spent once).
constexpr std::string_view kMaximoClaude =
    "SELECT COUNT(*), COALESCE(MAX(entrada), 0), COALESCE(MAX(saida), 0), "
    "COALESCE(MAX(cache_leitura), 0), COALESCE(MAX(cache_escrita), 0) "
    "FROM consumo WHERE cli = ? AND msg_id = ?";
// The leading 1 puts a found flag in column 0, so ler reads the counters from column 1.
constexpr std::string_view kLinhaSessao =
    "SELECT 1, entrada, saida, cache_leitura, cache_escrita FROM consumo "
    "WHERE cli = ? AND sessao = ? AND msg_id = ?";
constexpr std::string_view kLinhaTotal =
    "SELECT entrada, saida, cache_leitura, cache_escrita FROM consumo "
    "WHERE cli = 'hermes' AND sessao = ? AND msg_id = ?";
// Zero means the log has nothing yet for this hermes session and model, so the next total is
// logged whole.
constexpr std::string_view kContarDeltas =
    "SELECT COUNT(*) FROM consumo_delta WHERE cli = 'hermes' AND sessao = ? AND modelo = ?";
// The tipo written by Inicio, Fim or RegistrarAgenteHistorico, which becomes the subagente label.
constexpr std::string_view kTipoAgente = "SELECT tipo FROM atividade WHERE agente_id = ?";

constexpr std::string_view kAntes = "antes_da_medicao";

// e, s, r and w hold entrada, saida, cache_leitura and cache_escrita, in that order wherever the
// struct is built.
struct Contadores {
  int64_t e = 0, s = 0, r = 0, w = 0;
};

}  // namespace

// Used in the invalid record error. Empty strings print as nothing after their colon, and negative
// numbers print with their sign.
std::string Formatar(const Registro& r) {
  return fmt::format(
      "{{CLI:{} MsgID:{} Modelo:{} Entrada:{} Saida:{} CacheLeitura:{} CacheEscrita:{} TS:{} "
      "PrimeiroTS:{} AgenteID:{} Origem:{}}}",
      r.CLI, r.MsgID, r.Modelo, r.Entrada, r.Saida, r.CacheLeitura, r.CacheEscrita, r.TS, r.PrimeiroTS, r.AgenteID,
      r.Origem);
}

// A null pool is refused. On an old database CREATE TABLE IF NOT EXISTS keeps the old consumo,
// which Migrar then rebuilds; any failure returns before a Store exists.
Resultado<std::unique_ptr<Store>> Store::Novo(const Contexto& ctx, std::shared_ptr<db::Pool> db) {
  if (!db) return Falha("banco de dados obrigatório");
  if (auto s = db->Script(
          ctx, "CREATE TABLE IF NOT EXISTS consumo (" + std::string(kColunasConsumo) + std::string(kTabelas));
      !s)
    return Falha(s.error());
  if (auto s = Migrar(ctx, *db); !s) return Falha(s.error());
  if (auto r = db->Exec(ctx, kIndiceMensagem); !r) return Falha(r.error());
  std::unique_ptr<Store> st(new Store(std::move(db)));
  // Written once, by whichever process opens the store first; never moved.
  (void)st->db_->Exec(ctx, "INSERT OR IGNORE INTO consumo_meta (chave, valor) VALUES ('inicio_medicao', ?)",
                      {std::to_string(st->Agora().unix)});
  return st;
}

// The clock function is copied under the lock. Without one set, the time is the current Unix time
// with the Brazil zone.
Momento Store::Agora() const {
  Relogio relogio;
  {
    Trava l(muRelogio_);
    relogio = relogio_;
  }
  // The clock is the caller's code: called without the lock.
  if (relogio) return relogio();
  return Momento{tempo::AgoraUnix(), &tempo::FusoBrasil()};
}

// Replaces the clock under the same mutex Agora reads it with. An empty function brings back the
// system clock.
void Store::UsarRelogio(Relogio r) {
  Trava l(muRelogio_);
  relogio_ = std::move(r);
}

// Start of the current day in the clock's zone, or in UTC when the clock gives no zone.
int64_t Store::meiaNoite() const {
  Momento m = Agora();
  return tempo::InicioDoDia(m.unix, m.fuso ? *m.fuso : tempo::FusoUTC());
}

// Returns 0 when the row is missing, when the query fails (its status is dropped) or when the text
// is not wholly a number. For example, 42 reads as 42, x1 throws in stoll, and 12x parses only two
// of three characters.
int64_t Store::InicioMedicao(const Contexto& ctx) const {
  int64_t v = 0;
  (void)db_->Consultar(ctx, "SELECT valor FROM consumo_meta WHERE chave = 'inicio_medicao'", {},
                       [&](const db::Stmt& l) {
                         try {
                           size_t usado = 0;
                           std::string t = l.Texto(0);
                           int64_t x = std::stoll(t, &usado);
                           v = usado == t.size() ? x : 0;
                         } catch (const std::exception&) {
                           v = 0;
                         }
                       });
  return v;
}

// Overwrites any stored value, unlike the insert-or-ignore in Store::Novo.
Status Store::DefinirInicioMedicao(const Contexto& ctx, int64_t unix) {
  auto r = db_->Exec(ctx,
                     "INSERT INTO consumo_meta (chave, valor) VALUES ('inicio_medicao', ?) "
                     "ON CONFLICT(chave) DO UPDATE SET valor = excluded.valor",
                     {std::to_string(unix)});
  if (!r) return Falha(r.error());
  return {};
}

// Writes one batch from a session in a single write transaction and returns the number of records
// in it. Every record is checked first. Then, per record, the stored counters are read, the change
// is appended to consumo_delta, and the row in consumo is upserted. Hermes records carry running
// totals and are logged by difference; all others carry per-message counters and are logged by
// clamped growth.
Resultado<int64_t> Store::Gravar(const Contexto& ctx, std::string_view sessao, std::string_view subagente,
                                 std::string_view agenteID, const std::vector<Registro>& registros) {
  if (sessao.empty()) return Falha("sessão vazia");
  // Checked before the write lock is taken: a refused batch costs the hook routes nothing.
  for (const auto& r : registros)
    if (r.MsgID.empty() || r.Entrada < 0 || r.Saida < 0 || r.CacheLeitura < 0 || r.CacheEscrita < 0)
      return Falha("registro inválido: " + Formatar(r));
  // An empty batch returns 0 without opening a transaction, but only after the session check.
  if (registros.empty()) return int64_t{0};

  // Both are read before the write lock is taken. inicio is 0 when no start is stored, which turns
  // its test off below.
  const int64_t inicio = InicioMedicao(ctx);
  const Momento m = Agora();
  const int64_t agora = m.unix;
  // Computed from the same Momento as agora rather than through meiaNoite, which would read the
  // clock a second time.
  const int64_t meia = tempo::InicioDoDia(m.unix, m.fuso ? *m.fuso : tempo::FusoUTC());

  auto tx = db_->Escrever(ctx);
  if (!tx) return Falha(tx.error());
  {
    // Prepared once for the whole batch, finalised before the commit.
    std::vector<db::Stmt> sts;
    // The order of this list fixes the indices bound to names just below.
    for (auto sql : {kUpsertMensagem, kUpsertTotal, kInserirDelta, kMaximoClaude, kLinhaSessao, kLinhaTotal,
                     kContarDeltas, kTipoAgente}) {
      auto st = tx->Preparar(ctx, sql);
      if (!st) return Falha(st.error());
      sts.push_back(std::move(*st));
    }
    db::Stmt &upMsg = sts[0], &upTot = sts[1], &delta = sts[2], &maxClaude = sts[3], &linhaSessao = sts[4],
             &linhaTotal = sts[5], &contarDeltas = sts[6], &tipoAgente = sts[7];

    const std::string ses(sessao);
    auto anexar = [&](const std::string& cli, const std::string& modelo, int64_t ts, const Contadores& c,
                      std::string_view origem) -> Status {
      // Every reused statement is reset before binding, as it last ran for the previous record.
      delta.Reiniciar();
      if (auto s = delta.LigarTodos({cli, ses, modelo, ts, c.e, c.s, c.r, c.w, origem}); !s) return s;
      if (auto r = delta.Executar(); !r) return Falha(r.error());
      return {};
    };
    // Reads one row of counters: {found, counters}.
    auto ler = [](db::Stmt& st, int base) -> Resultado<std::pair<bool, Contadores>> {
      // One step: no row gives {false, zero counters}, so a first sighting grows from zero. base
      // is the column where the four counters start.
      auto p = st.Passo();
      if (!p) return Falha(p.error());
      if (!*p) return std::pair<bool, Contadores>{false, {}};
      return std::pair<bool, Contadores>{true,
                                         {st.Int64(base), st.Int64(base + 1), st.Int64(base + 2), st.Int64(base + 3)}};
    };

    for (const auto& r : registros) {
      // An empty CLI counts as claude, so it follows the cross-session rule below.
      const std::string cli = r.CLI.empty() ? "claude" : r.CLI;
      const int64_t t = r.TS != 0 ? r.TS : agora;

      std::string agente(agenteID), sub(subagente);
      // The record's own agent is used only when the call gives none. Its subagente label then
      // comes from atividade and stays empty for an unknown agent. An agent given by the call wins
      // over the record's.
      if (!r.AgenteID.empty() && agenteID.empty()) {
        agente = r.AgenteID;
        sub.clear();
        tipoAgente.Reiniciar();
        if (auto s = tipoAgente.Ligar(1, agente); !s) return Falha(s.error());
        auto p = tipoAgente.Passo();
        if (!p) return Falha(p.error());
        if (*p) sub = tipoAgente.Texto(0);
      }
      const Contadores novo{r.Entrada, r.Saida, r.CacheLeitura, r.CacheEscrita};

      // Hermes log rows are dated at collection time (agora), not at the record's TS.
      if (cli == "hermes") {
        linhaTotal.Reiniciar();
        if (auto s = linhaTotal.LigarTodos({ses, r.MsgID}); !s) return Falha(s.error());
        auto prev = ler(linhaTotal, 0);
        if (!prev) return Falha(prev.error());
        contarDeltas.Reiniciar();
        if (auto s = contarDeltas.LigarTodos({ses, r.Modelo}); !s) return Falha(s.error());
        auto pc = contarDeltas.Passo();
        if (!pc) return Falha(pc.error());
        const int64_t nDeltas = *pc ? contarDeltas.Int64(0) : 0;
        const bool deHoje = t >= meia;
        // A first sighting, or a session and model with no log yet, logs the whole totals. Without
        // an origem the row is kAntes when the first use (PrimeiroTS, else t) lies before a
        // nonzero measurement start, or when t lies before today's midnight; otherwise it is
        // coleta. With the start 7200 s ago and a first use 9000 s ago, 700 is logged whole as
        // antes_da_medicao.
        if (!prev->first || nDeltas == 0) {
          std::string_view origem = r.Origem;
          if (origem.empty()) {
            const int64_t primeiro = r.PrimeiroTS != 0 ? r.PrimeiroTS : t;
            origem = (inicio > 0 && primeiro < inicio) || !deHoje ? kAntes : std::string_view("coleta");
          }
          if (r.Total() > 0)
            if (auto s = anexar(cli, r.Modelo, agora, novo, origem); !s) return Falha(s.error());
        } else {
          const Contadores& v = prev->second;
          // Differences per counter may be negative, and the row is logged only when their sum is
          // positive. Going from 1500,0 to 1400,300 logs −100,300; going from 1400,300 to 1400,200
          // logs nothing.
          const Contadores d{novo.e - v.e, novo.s - v.s, novo.r - v.r, novo.w - v.w};
          if (d.e + d.s + d.r + d.w > 0) {
            std::string_view origem = !r.Origem.empty() ? std::string_view(r.Origem)
                                      : deHoje          ? std::string_view("coleta")
                                                        : kAntes;
            if (auto s = anexar(cli, r.Modelo, agora, d, origem); !s) return Falha(s.error());
          }
        }
        // The stored totals are replaced whether or not anything was logged.
        upTot.Reiniciar();
        if (auto s = upTot.LigarTodos({cli, ses, r.MsgID, r.Modelo, sub, agente, novo.e, novo.s, novo.r, novo.w, t});
            !s)
          return Falha(s.error());
        if (auto x = upTot.Executar(); !x) return Falha(x.error());
        continue;
      }

      // Per-message counters only grow; the log gets each counter's growth over what is
      // already stored, so the figures add up to the stored counters.
      Resultado<std::pair<bool, Contadores>> prev = std::pair<bool, Contadores>{false, {}};
      // For claude the previous counters are the largest over every session with this message id.
      // The aggregate always yields a row, so COUNT(*) > 0 tells whether any existed.
      if (cli == "claude") {
        maxClaude.Reiniciar();
        if (auto s = maxClaude.LigarTodos({cli, r.MsgID}); !s) return Falha(s.error());
        auto p = maxClaude.Passo();
        if (!p) return Falha(p.error());
        if (*p && maxClaude.Int64(0) > 0)
          prev = std::pair<bool, Contadores>{
              true, {maxClaude.Int64(1), maxClaude.Int64(2), maxClaude.Int64(3), maxClaude.Int64(4)}};
      } else {
        // Other CLIs compare only within this session, so the same id in two codex sessions is
        // counted twice.
        linhaSessao.Reiniciar();
        if (auto s = linhaSessao.LigarTodos({cli, ses, r.MsgID}); !s) return Falha(s.error());
        prev = ler(linhaSessao, 1);
      }
      if (!prev) return Falha(prev.error());
      const Contadores& v = prev->second;
      // Each counter grows by at least 0: stored 10,100 and incoming 10,150 give 0,50, while a
      // lower entrada adds nothing.
      const Contadores cresc{std::max<int64_t>(0, novo.e - v.e), std::max<int64_t>(0, novo.s - v.s),
                             std::max<int64_t>(0, novo.r - v.r), std::max<int64_t>(0, novo.w - v.w)};
      if (cresc.e + cresc.s + cresc.r + cresc.w > 0) {
        std::string_view origem = r.Origem.empty() ? std::string_view("resposta") : std::string_view(r.Origem);
        // Dated at the message time t, so a first sighting is logged at its own moment.
        if (auto s = anexar(cli, r.Modelo, t, cresc, origem); !s) return Falha(s.error());
      }
      // The upsert runs for every record; its WHERE clause decides whether the row changes.
      upMsg.Reiniciar();
      if (auto s = upMsg.LigarTodos({cli, ses, r.MsgID, r.Modelo, sub, agente, novo.e, novo.s, novo.r, novo.w, t}); !s)
        return Falha(s.error());
      if (auto x = upMsg.Executar(); !x) return Falha(x.error());
    }
  }
  if (auto s = tx->Confirmar(); !s) return Falha(s.error());
  // The count covers every record, including those that changed nothing.
  return static_cast<int64_t>(registros.size());
}

namespace {
constexpr std::string_view kInserirAtividade =
    "INSERT OR IGNORE INTO atividade (agente_id, sessao, tipo, inicio, fim) VALUES (?, ?, ?, ?, ?)";
}

// Records a start at the current time with no end. INSERT OR IGNORE keeps the first row for an
// agent id, so a later call with another tipo changes nothing.
Status Store::Inicio(const Contexto& ctx, std::string_view sessao, std::string_view agenteID, std::string_view tipo) {
  if (agenteID.empty() || tipo.empty()) return Falha("agente_id e agente_tipo obrigatórios");
  auto r = db_->Exec(ctx, kInserirAtividade, {agenteID, sessao, tipo, Agora().unix, nullptr});
  if (!r) return Falha(r.error());
  return {};
}

// The insert supplies a start row, dated now, for an agent never started. The update then closes
// only a still-open row, so a second Fim leaves the first end time.
Status Store::Fim(const Contexto& ctx, std::string_view sessao, std::string_view agenteID, std::string_view tipo) {
  if (agenteID.empty() || tipo.empty()) return Falha("agente_id e agente_tipo obrigatórios");
  const int64_t agora = Agora().unix;
  auto tx = db_->Escrever(ctx);
  if (!tx) return Falha(tx.error());
  if (auto r = tx->Exec(ctx, kInserirAtividade, {agenteID, sessao, tipo, agora, nullptr}); !r) return Falha(r.error());
  if (auto r = tx->Exec(ctx, "UPDATE atividade SET fim = ? WHERE agente_id = ? AND fim IS NULL", {agora, agenteID}); !r)
    return Falha(r.error());
  return tx->Confirmar();
}

// Stores a complete row with the given times and no checks on empty fields; an existing agent id
// keeps its row.
Status Store::RegistrarAgenteHistorico(const Contexto& ctx, std::string_view sessao, std::string_view agenteID,
                                       std::string_view tipo, int64_t inicio, int64_t fim) {
  auto r = db_->Exec(ctx, kInserirAtividade, {agenteID, sessao, tipo, inicio, fim});
  if (!r) return Falha(r.error());
  return {};
}

// Moves claude usage from sessaoOrigem into sessaoPai, tagging each moved row with agenteID and
// rotulo.
Status Store::AtribuirSubagente(const Contexto& ctx, std::string_view sessaoOrigem, std::string_view sessaoPai,
                                std::string_view agenteID, std::string_view rotulo) {
  // Usually nothing is stored under the old-style session: a read spares the write lock.
  bool algum = false;
  auto s = db_->Consultar(ctx,
                          "SELECT EXISTS (SELECT 1 FROM consumo WHERE cli = 'claude' AND sessao = ?1) "
                          "OR EXISTS (SELECT 1 FROM consumo_delta WHERE cli = 'claude' AND sessao = ?1)",
                          {sessaoOrigem}, [&](const db::Stmt& l) { algum = l.Int64(0) != 0; });
  if (!s) return s;
  if (!algum) return {};
  auto tx = db_->Escrever(ctx);
  if (!tx) return Falha(tx.error());
  // UPDATE OR IGNORE skips rows whose message id the parent already holds. The DELETE then drops
  // those leftovers, so the parent's row wins.
  if (auto r = tx->Exec(ctx,
                        "UPDATE OR IGNORE consumo SET sessao = ?, agente_id = ?, subagente = ? "
                        "WHERE cli = 'claude' AND sessao = ?",
                        {sessaoPai, agenteID, rotulo, sessaoOrigem});
      !r)
    return Falha(r.error());
  if (auto r = tx->Exec(ctx, "DELETE FROM consumo WHERE cli = 'claude' AND sessao = ?", {sessaoOrigem}); !r)
    return Falha(r.error());
  // Log rows move without such conflicts, since consumo_delta has no unique key.
  if (auto r = tx->Exec(ctx, "UPDATE consumo_delta SET sessao = ? WHERE cli = 'claude' AND sessao = ?",
                        {sessaoPai, sessaoOrigem});
      !r)
    return Falha(r.error());
  return tx->Confirmar();
}

// An empty session is ignored. Otherwise the session's count starts at 1 and grows by one per
// call.
Status Store::RegistrarPrompt(const Contexto& ctx, std::string_view sessao) {
  if (sessao.empty()) return {};
  auto r = db_->Exec(ctx,
                     "INSERT INTO prompts_sessao (sessao, n) VALUES (?, 1) "
                     "ON CONFLICT(sessao) DO UPDATE SET n = n + 1",
                     {sessao});
  if (!r) return Falha(r.error());
  return {};
}

}  // namespace zelva::consumo
