#pragma once
// The observer: one append-only log of the agents' tool events (table
// `observador_eventos` of the main database), the save callback through which the
// service lets the brain and the board react to each stored event, the token totals
// of a time window for the web meter, step reports, and the summary of the previous
// session in a project.
//
//   auto obs = observador::Observador::Novo(pool);        // creates the table if absent
//   if (!obs) return Falha(obs.error());
//   (*obs)->DefinirCallbackGravar([&](const observador::Evento& ev) { cerebro.Processar(ev); });
//   if (auto s = (*obs)->GravarEvento(ctx, ev); !s) ...   // validation or database error
//
// Any number of observers may share one database; making one is idempotent. The
// observer has no lock of its own around the database: request tasks call it in
// parallel and SQLite serialises the writes.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/db.h"
#include "observador/evento.h"
#include "observador/medicao.h"
#include "plataforma/anotacoes.h"
#include "plataforma/contexto.h"
#include "plataforma/erro.h"
#include "plataforma/mutex.h"

namespace zelva::observador {

// Cuts, in characters (code points), keeping the first ones and adding no mark.
inline constexpr int64_t kMaxDecisao = 300;
inline constexpr int64_t kMaxProva = 300;
inline constexpr int64_t kMaxComando = 200;

// How long a step report may spend measuring its first file: a hook client's budget.
// A file not measured by then, or by the time the report's client left, is stored
// without figures, as the hook clients post a read they could not measure in time.
inline constexpr std::chrono::milliseconds kPrazoMedicaoRelato{2500};
// The store of such a report, which no longer has its client's context.
inline constexpr std::chrono::milliseconds kPrazoGravarRelato{5000};

// The step-report states that `Relatar` accepts.
inline constexpr std::string_view kEstadosRelato[] = {"recebido", "entendido", "fazendo", "feito",
                                                      "travado"};

// Token totals of a time window.
struct TotaisEventosHoje {
  int64_t LidoTokens = 0;    // reads that are not re-reads, state not failed
  int64_t RelidoTokens = 0;  // re-reads, state not failed
  int64_t OutrosTokens = 0;  // comando, tool, busca and edicao, whatever their state
  bool TemEventos = false;   // any row at all in the window
  bool TemRelido = false;    // RelidoTokens > 0

  bool operator==(const TotaisEventosHoje&) const = default;
};

// What the previous session of a project left behind.
struct ResumoSessaoAnterior {
  std::string Sessao;
  std::vector<std::string> Editados;  // at most 5 distinct files, newest first
  std::string Relato;                 // "item: decisao" of the newest step report with a decision
  std::string Erro;                   // the newest failed command, cut to 80 characters

  bool operator==(const ResumoSessaoAnterior&) const = default;
};

class Observador {
 public:
  // Receives each event as stored (cuts and defaults applied, `id` as received).
  using CallbackGravar = std::function<void(const Evento&)>;

  // Creates the table and its indexes when absent and adds the later columns to an
  // older table. Errors: "observador: db obrigatório", "observador criar tabela: %w".
  static Resultado<std::shared_ptr<Observador>> Novo(std::shared_ptr<db::Pool> db,
                                                     const Contexto& ctx = Contexto::Fundo());

  // Sets or replaces the save callback (an empty function removes it). Safe while
  // events are being stored: each store uses the callback that was set when it
  // committed.
  void DefinirCallbackGravar(CallbackGravar cb) EXCLUI(muCallback_);
  const std::shared_ptr<db::Pool>& DB() const { return db_; }

  // Validates, cuts and completes the event, marks an unchanged re-read of the same
  // session (count and insert in one write transaction, so two simultaneous reads of
  // one range cannot both stay unmarked), stores it, then calls the save callback
  // once on this task, after the commit. Nothing the callback does, an exception
  // included, fails the store. Errors: "observador: tipo obrigatório",
  // "observador: tipo inválido %q", or the database's (the callback is not called).
  Status GravarEvento(const Contexto& ctx, Evento ev);

  // Totals of the rows with desde <= ts and (ate == 0 or ts < ate). Never fails: a
  // failing query counts 0.
  TotaisEventosHoje TotaisIntervalo(const Contexto& ctx, int64_t desde, int64_t ate);
  TotaisEventosHoje TotaisHoje(const Contexto& ctx, int64_t desde) {
    return TotaisIntervalo(ctx, desde, 0);
  }

  // Stores a step report (tipo "relato"), measuring the first file as a whole when it
  // is absolute or a relative path that stays inside the working folder, within
  // kPrazoMedicaoRelato and while ctx lasts (see there). Errors:
  // "relatar: item obrigatório", "relatar: estado inválido %q (válidos: recebido,
  // entendido, fazendo, feito, travado)", or GravarEvento's.
  Status Relatar(const Contexto& ctx, std::string_view item, std::string_view estado,
                 std::string_view decisao, const std::vector<std::string>& arquivos,
                 std::string_view prova, std::string_view projeto, std::string_view cli,
                 std::string_view sessao, std::string_view agente);

 private:
  explicit Observador(std::shared_ptr<db::Pool> db) : db_(std::move(db)) {}
  std::shared_ptr<const CallbackGravar> Callback() const EXCLUI(muCallback_);
  // Stores one event in its own write transaction (the re-read mark included).
  Status Inserir(const Contexto& ctx, Evento& ev);

  std::shared_ptr<db::Pool> db_;
  mutable Mutex muCallback_;
  std::shared_ptr<const CallbackGravar> aoGravar_ GUARDADO_POR(muCallback_);
};

// The summary of the newest other main session (key without ":") that worked in raiz
// or below it since `desde`. The working folder is compared with the cleaned root
// literally and with case (a root of /p/my_proj takes in neither /p/myXproj nor
// /P/my_proj, nor /p/my_proj-old). A result that is empty with success means no such
// session (or no database, or an empty root); on a failure the parts gathered so far
// come with the error.
std::pair<ResumoSessaoAnterior, Status> UltimosEventosProjeto(const Contexto& ctx,
                                                              const std::shared_ptr<db::Pool>& db,
                                                              std::string_view raiz,
                                                              std::string_view sessaoAtual,
                                                              int64_t desde);

}  // namespace zelva::observador
