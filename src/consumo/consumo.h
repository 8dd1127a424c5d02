#pragma once
// The token meter. Usage arrives as records (`Registro`): one per assistant message for
// Claude Code and Codex, one running total per session and model for Hermes. The store
// keeps the newest counters of each message or total in `consumo` and appends every
// increase to `consumo_delta`; every figure is a sum over that log.
//
//   auto st = consumo::Store::Novo(ctx, pool);            // creates / migrates the tables
//   auto n = (*st)->Gravar(ctx, sessao, "", "", registros);   // the usage route's batch
//   auto parar = consumo::IniciarColetorClaude(ctx, *st, "", std::chrono::seconds(60));
//   auto hoje = (*st)->TotaisHoje(ctx);                    // the meter and `tokens_hoje`
//   parar();
//
// Sources: Claude Code transcripts (`LerHistorico`), Codex session files
// (`LerHistoricoCodex`), the Hermes `state.db` (`LerHermesStateDB`, opened read-only by
// `AbrirHermesStateDB`). The periodic collectors keep a bookmark per file
// (`Marcadores`) so a run reads only what was appended since the last one; `coletar`
// and a collector's first run read whole files.
//
// The store has no lock of its own: each batch is one write transaction and the
// database orders concurrent writers. The store must outlive the collectors started on it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/db.h"
#include "plataforma/anotacoes.h"
#include "plataforma/contexto.h"
#include "plataforma/erro.h"
#include "plataforma/jsongo.h"
#include "plataforma/mutex.h"
#include "plataforma/tempo.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zelva::consumo {

// ---- records ----

// One usage record (JSON keys in comments; "opt" keys are left out when empty or 0).
struct Registro {
  std::string CLI;           // "cli" (opt): empty means "claude"
  std::string MsgID;         // "msg_id": required
  std::string Modelo;        // "modelo"
  int64_t Entrada = 0;       // "entrada"
  int64_t Saida = 0;         // "saida"
  int64_t CacheLeitura = 0;  // "cache_leitura"
  int64_t CacheEscrita = 0;  // "cache_escrita"
  int64_t TS = 0;            // "ts": Unix seconds; 0 means now
  int64_t PrimeiroTS = 0;    // "primeiro_ts" (opt): first use of a running total
  std::string AgenteID;      // "agente_id" (opt)
  std::string Origem;        // "origem" (opt)

  int64_t Total() const { return Entrada + Saida + CacheLeitura + CacheEscrita; }
};

// The record as "{CLI:... MsgID:... ... Origem:...}" (field order, blank-separated).
std::string Formatar(const Registro& r);
jsongo::Valor ParaJson(const Registro& r);
// Go's decoding rules: wrong types are errors, absent keys are zero.
Resultado<Registro> RegistroDeJson(const nlohmann::json& j);

// The body of POST /api/hook: {"sessao": ..., "uso": [...]}.
struct PedidoHook {
  std::string Sessao;
  std::vector<Registro> Uso;
};
jsongo::Valor ParaJson(const PedidoHook& p);
Resultado<PedidoHook> PedidoHookDeJson(const nlohmann::json& j);

// ---- figures' records ----

struct TotaisHoje {
  int64_t Total = 0;                             // "total"
  int64_t GastoReal = 0;                         // "gasto_real"
  std::map<std::string, int64_t> PorCLI;         // "por_cli"
  std::map<std::string, int64_t> PorModelo;      // "por_modelo"
  std::map<std::string, int64_t> PorCLIReal;     // "por_cli_real"
  std::map<std::string, int64_t> PorModeloReal;  // "por_modelo_real"
  int64_t CacheLido = 0;                         // "cache_lido"
  int64_t CacheEscrito = 0;                      // "cache_escrito"
  int64_t Entrada = 0;                           // "entrada"
  int64_t Saida = 0;                             // "saida"
  int64_t PesoReal = 0;                          // "peso_real"
  int64_t GastoLeve = 0;                         // "gasto_leve"
  double EconomiaPct = 0;                        // "economia_pct"
};
jsongo::Valor ParaJson(const TotaisHoje& t);

// The weight of a model: light or not, family ("anthropic", "openai" or ""), weight.
struct Peso {
  bool Leve = false;
  std::string Familia;
  double Valor = 1.0;
};
Peso PesoModelo(std::string_view modelo);

struct Soma {
  std::string CLI, Sessao, Modelo, Subagente;
  int64_t Mensagens = 0, Entrada = 0, Saida = 0, CacheLeitura = 0, CacheEscrita = 0;
  int64_t Total() const { return Entrada + Saida + CacheLeitura + CacheEscrita; }
};

struct Atividade {
  std::string Tipo, AgenteID, Sessao;
  int64_t Inicio = 0;          // Unix seconds
  std::optional<int64_t> Fim;  // absent while running
  int64_t Tokens = 0;
  bool Ativo() const { return !Fim.has_value(); }
  // Seconds: Fim - Inicio, or agora - Inicio while running.
  int64_t Duracao(int64_t agora) const { return (Fim ? *Fim : agora) - Inicio; }
};

// The meter's session list.
struct AgenteItem {
  std::string Nome;    // "nome"
  std::string Modelo;  // "modelo"
  int64_t Tok = 0;     // "tok": input + output
  std::string Est;     // "est": "rodando" or "ok"
  bool Sub = false;    // "sub"
  int64_t Turnos = 0;  // "turnos": prompts, on the main line only
};
struct Interacao {
  std::string ID;                 // "id"
  std::string Pedido;             // "pedido"
  std::string Quando;             // "quando"
  int64_t TotalTok = 0;           // "total_tok"
  std::vector<AgenteItem> Itens;  // "itens"
};
jsongo::Valor ParaJson(const Interacao& i);

// The display name of a subagent type ("Subagent Leitor", ...). Pure.
std::string NomeSubagente(std::string_view tipo);

// ---- the store ----

// What the store's clock reads: a Unix time and the zone its "today" is computed in
// (null: UTC). The zone must outlive the clock (FusoBrasil() and FusoUTC() do).
struct Momento {
  int64_t unix = 0;
  const tempo::Fuso* fuso = nullptr;
};
using Relogio = std::function<Momento()>;

class Store {
 public:
  // Creates the tables and indexes when absent, migrates an old `consumo` without `cli`
  // and records the measurement start when none is recorded. The pool is not closed.
  static Resultado<std::unique_ptr<Store>> Novo(const Contexto& ctx, std::shared_ptr<db::Pool> db);

  const std::shared_ptr<db::Pool>& DB() const { return db_; }

  // The clock (default: now in the Brazil zone) and today's midnight in its zone.
  Momento Agora() const EXCLUI(muRelogio_);
  void UsarRelogio(Relogio r) EXCLUI(muRelogio_);
  int64_t meiaNoite() const;

  // The measurement start in Unix seconds (0 when missing or unreadable).
  int64_t InicioMedicao(const Contexto& ctx) const;
  Status DefinirInicioMedicao(const Contexto& ctx, int64_t unix);

  // One batch, one transaction: returns the number of records, or the error (then
  // nothing of the batch is kept). Errors: "sessão vazia", "registro inválido: %+v".
  Resultado<int64_t> Gravar(const Contexto& ctx, std::string_view sessao, std::string_view subagente,
                            std::string_view agenteID, const std::vector<Registro>& registros);

  // Subagent runs. Error: "agente_id e agente_tipo obrigatórios".
  Status Inicio(const Contexto& ctx, std::string_view sessao, std::string_view agenteID, std::string_view tipo);
  Status Fim(const Contexto& ctx, std::string_view sessao, std::string_view agenteID, std::string_view tipo);
  // A run seen in a transcript: inserted unless the agent id is known.
  Status RegistrarAgenteHistorico(const Contexto& ctx, std::string_view sessao, std::string_view agenteID,
                                  std::string_view tipo, int64_t inicio, int64_t fim);
  // Moves the usage stored under sessaoOrigem (cli 'claude') to the parent session.
  Status AtribuirSubagente(const Contexto& ctx, std::string_view sessaoOrigem, std::string_view sessaoPai,
                           std::string_view agenteID, std::string_view rotulo);
  Status RegistrarPrompt(const Contexto& ctx, std::string_view sessao);

  // ---- figures (read only) ----
  Resultado<consumo::TotaisHoje> TotaisHoje(const Contexto& ctx) const;
  // 0..23: that clock hour of today, measured usage only; any other hour: TotaisHoje.
  Resultado<consumo::TotaisHoje> TotaisHora(const Contexto& ctx, int hora) const;
  std::pair<int64_t, int64_t> JanelaHora(int hora) const;
  // Input + output of the last 60 minutes.
  Resultado<int64_t> UltimaHora(const Contexto& ctx) const;
  struct Normal {
    int64_t porHora = 0;
    bool existe = false;
  };
  Resultado<Normal> NormalHora(const Contexto& ctx) const;
  Resultado<std::vector<int64_t>> Horas(const Contexto& ctx) const;  // 24 slots
  Resultado<std::vector<Soma>> PorModelo(const Contexto& ctx, int64_t desde, bool subagentes) const;
  struct DiaListas {
    std::vector<Soma> porSessao, porModelo;
  };
  Resultado<DiaListas> Dia(const Contexto& ctx) const;
  Resultado<std::map<std::string, Atividade>> Ultimas(const Contexto& ctx) const;
  Resultado<std::map<std::string, std::vector<Atividade>>> Historico(const Contexto& ctx, int n) const;
  // Seconds per subagent type of the runs started today.
  Resultado<std::map<std::string, int64_t>> TempoDia(const Contexto& ctx) const;
  void SomarTudo() { somaTudo_ = true; }
  Status GravarSemTool(const Contexto& ctx, std::string_view sessao, int64_t n);
  struct SemToolSoma {
    int64_t soma = 0, sessoes = 0;
  };
  Resultado<SemToolSoma> SemTool(const Contexto& ctx, int64_t desde) const;

  // ---- names ----
  // The meter's recent sessions, newest first; a limit below 1 means 10. Only real
  // sessions: with fewer than the limit the list is shorter.
  Resultado<std::vector<Interacao>> Interacoes(const Contexto& ctx, int limite) const;
  // Sorted display names of the subagents a session used ("Subagent Leitor ×2", ...).
  Resultado<std::vector<std::string>> NomesSubagentes(const Contexto& ctx, std::string_view sessao) const;

 private:
  explicit Store(std::shared_ptr<db::Pool> db) : db_(std::move(db)) {}
  Resultado<consumo::TotaisHoje> Totais(const Contexto& ctx, int64_t m,
                                        std::optional<std::pair<int64_t, int64_t>> janela, bool soMedido) const;

  std::shared_ptr<db::Pool> db_;
  mutable Mutex muRelogio_;
  Relogio relogio_ GUARDADO_POR(muRelogio_);
  bool somaTudo_ = false;
};

// ---- finding the agents' files ----

std::string BuscarClaudeProjectsDir(std::string_view pasta);
std::string BuscarCodexSessionsDir(std::string_view pasta);
std::string BuscarHermesStateDB(std::string_view caminho);

// ---- readers ----

// Claude Code usage of one transcript: one record per message id, in order of first
// appearance, counters and ts raised to the largest seen. Error:
// "histórico com mais de 50000 respostas".
Resultado<std::vector<Registro>> LerHistorico(std::istream& in);

struct HistoricoCodex {
  std::string sessao;               // may be ""; kept on an error too
  std::vector<Registro> registros;  // empty on an error
  std::optional<Erro> erro;
};
// One Codex session file.
HistoricoCodex LerHistoricoCodex(std::istream& in);

// The Hermes state database, opened read-only on the plain path with a short busy
// time-out; closed on destruction. The one opener for every reader of that file.
class EstadoHermes {
 public:
  EstadoHermes(EstadoHermes&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  EstadoHermes& operator=(EstadoHermes&& o) noexcept;
  EstadoHermes(const EstadoHermes&) = delete;
  EstadoHermes& operator=(const EstadoHermes&) = delete;
  ~EstadoHermes();
  sqlite3* Bruto() const { return h_; }
  // Runs one fixed statement with bound values; `linha` sees every row. A cancelled or
  // expired context interrupts it.
  Status Consultar(const Contexto& ctx, std::string_view sql, const std::vector<db::Arg>& args,
                   const std::function<Status(sqlite3_stmt*)>& linha) const;

 private:
  friend Resultado<EstadoHermes> AbrirHermesStateDB(const Contexto& ctx, std::string_view caminho);
  explicit EstadoHermes(sqlite3* h) : h_(h) {}
  sqlite3* h_ = nullptr;
};
// A missing file is an error (read-only never creates one).
Resultado<EstadoHermes> AbrirHermesStateDB(const Contexto& ctx, std::string_view caminho);

struct SessaoHermesRegistros {
  std::string Sessao;
  std::vector<Registro> Uso;
};
Resultado<std::vector<SessaoHermesRegistros>> LerHermesStateDB(const Contexto& ctx, std::string_view caminho,
                                                               int64_t desde);
Resultado<int64_t> UltimaMensagemUsuarioID(const Contexto& ctx, std::string_view caminho);

// ---- collectors ----

// Per-file bookmarks of a periodic collector (what was read of each file and the
// reader's state there). Not shared between threads: one collector's runs never overlap.
class Marcadores {
 public:
  Marcadores();
  ~Marcadores();
  Marcadores(const Marcadores&) = delete;
  Marcadores& operator=(const Marcadores&) = delete;
  size_t Tamanho() const;
  struct Impl;
  Impl& impl() { return *p_; }

 private:
  std::unique_ptr<Impl> p_;
};

// One collection. Without bookmarks every file is read whole; with them, only what was
// appended since (the bookmarks move once the file's batch is stored). When the
// context ends the walk stops and the context's error is returned (what was stored stays).
Resultado<int64_t> ColetarClaude(const Contexto& ctx, Store* st, std::string_view pasta,
                                 Marcadores* marcadores = nullptr);
Resultado<int64_t> ColetarCodex(const Contexto& ctx, Store* st, std::string_view pasta,
                                Marcadores* marcadores = nullptr);
Resultado<int64_t> ColetarHermes(const Contexto& ctx, Store* st, std::string_view caminho);
// The subagent calls of one main transcript, written to `atividade`.
Resultado<int64_t> ColetarChamadasAgente(const Contexto& ctx, Store* st, std::string_view caminho,
                                         std::string_view sessao);

// Periodic collectors; each returns its stop function (idempotent; waits for its tasks).
// A period of 0 or less means 60 s (Claude, Codex) / 120 s (Hermes); a probe of 0 or
// less means 2 s.
using Parar = std::function<void()>;
Parar IniciarColetorClaude(const Contexto& pai, Store* st, std::string pasta, std::chrono::milliseconds periodo);
Parar IniciarColetorCodex(const Contexto& pai, Store* st, std::string pasta, std::chrono::milliseconds periodo);
Parar IniciarColetorHermes(const Contexto& pai, Store* st, std::string caminho, std::chrono::milliseconds periodo,
                           std::chrono::milliseconds sonda);

}  // namespace zelva::consumo
