#pragma once
// The brain's store: the one object through which every brain judgement and every
// caller outside reaches the brain's state. It owns the tables cerebro_config
// (switches), cerebro_bloqueios (refusal events), cerebro_injecoes (injections) and
// bancada_execucoes (bench runs), and holds the session memory, the loop watcher, the
// project registry and the code atlas the service attaches.
//
//   auto cb = cerebro::Novo(pool);                       // Resultado<std::shared_ptr<Store>>
//   if ((*cb)->RelidoAtivo(ctx)) {
//     auto [bloquear, msg] = (*cb)->AvaliarPreHook(ctx, sessao, caminho, faixa);
//   }
//
// Switches: a fresh database has no rows, so everything is off. A switch reads on only
// when its value, trimmed and lower-cased, is "ligado"; nothing is cached, so a change
// from another process is seen at the next test. The store fails open: an unreadable
// switch is off (RAMAtiva's master switch: on).
//
// Locking: the store takes no lock of its own. Its rows are shared with other processes
// (the `cerebro` command), so each method relies on what the database gives every
// writer: one statement, or one transaction where several must land together. The
// switch tests run inside other stores' work (the observer's save callback, the
// board's, every hook route): a lock taken there and held while asking the pool for a
// connection made the five connections' holders and the lock's holder wait on each
// other for good. The wiring fields are atomic.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cerebro/bancada.h"
#include "cerebro/faixa.h"
#include "cerebro/ram.h"
#include "cerebro/vigia.h"
#include "db/db.h"
#include "plataforma/contexto.h"
#include "plataforma/erro.h"
#include "plataforma/jsongo.h"

namespace zelva::atlas {
class Atlas;
}
namespace zelva::projeto {
class Store;
}
namespace zelva::observador {
struct Evento;
}

namespace zelva::cerebro {

// Switch keys and piece names, in the list order of pieces.
inline constexpr std::string_view kInterruptor = "interruptor";
inline constexpr std::string_view kMarcadorT2 = "migracao_t2_nao_avaliado";
struct Peca {
  std::string_view nome;
  std::string_view chave;
};
inline constexpr Peca kPecas[] = {
    {"ram", "peca_ram"},         {"relido", "peca_relido"},       {"estado", "peca_estado"},
    {"paginacao", "peca_paginacao"}, {"loops", "peca_loops"},     {"verificar", "peca_verificar"},
    {"subagentes", "peca_subagentes"},
};

// Totals over all sessions. JSON: barradas, tokens_evitados, insistencias,
// disjuntores, injecoes, chars_injetados, media_chars.
struct MetricasCerebro {
  int64_t Barradas = 0;
  int64_t TokensEvitados = 0;
  int64_t Insistencias = 0;
  int64_t Disjuntores = 0;
  int64_t Injecoes = 0;
  int64_t CharsInjetados = 0;
  int64_t MediaChars = 0;
  bool operator==(const MetricasCerebro&) const = default;
};
jsongo::Valor ParaValor(const MetricasCerebro& m);

// From a project root to the atlas that holds it (none when unknown).
using FonteAtlas = std::function<std::shared_ptr<atlas::Atlas>(std::string_view raiz)>;

class Store {
 public:
  Store(std::shared_ptr<db::Pool> db, std::shared_ptr<cerebro::RAM> ram,
        std::shared_ptr<VigiaLoops> vigia);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // ---- wiring ----

  void DefinirAtlas(std::shared_ptr<atlas::Atlas> at);
  void DefinirStoreProjetos(std::shared_ptr<projeto::Store> reg);
  void DefinirVigia(std::shared_ptr<VigiaLoops> v);
  void DefinirRAM(std::shared_ptr<cerebro::RAM> r);
  // The lookup from a project root to its atlas (the service builds it from the
  // registry and the per-project provider).
  void DefinirFonteAtlas(FonteAtlas f);

  const std::shared_ptr<db::Pool>& DB() const { return db_; }
  // The memory and the watcher; an empty field is first filled with the process-wide one.
  std::shared_ptr<cerebro::RAM> RAM() const;
  std::shared_ptr<VigiaLoops> Vigia() const;
  std::shared_ptr<projeto::Store> StoreProjetos() const;
  std::shared_ptr<atlas::Atlas> Atlas() const;

  // The database holding the atlas tables for a session's root: the lookup's atlas
  // when a lookup is set and finds one; else the DefinirAtlas atlas when its cleaned
  // root equals the cleaned root; else, when neither is set, the brain's own database;
  // otherwise none (count it as no areas).
  std::shared_ptr<db::Pool> BancoAtlas(std::string_view raiz) const;

  // ---- switch tests (never fail) ----

  bool RAMAtiva(const Contexto& ctx);
  bool RelidoAtivo(const Contexto& ctx);
  bool EstadoAtivo(const Contexto& ctx);
  bool SubagentesAtivo(const Contexto& ctx);
  bool LoopsAtivo(const Contexto& ctx);
  bool PaginacaoAtiva(const Contexto& ctx);
  bool VerificarAtivo(const Contexto& ctx);
  bool AutoTesteAtivo(const Contexto& ctx);
  // The master switch alone: a missing row is (false, no error); another failure an error.
  Resultado<bool> Ativo(const Contexto& ctx);

  // ---- pieces and commands ----

  // Names of the pieces on, in list order (master switch not consulted).
  std::vector<std::string> listarPecasLigadas(const Contexto& ctx);
  // "peças: ram, loops" or "peças: nenhuma".
  std::string PecasLigadasTexto(const Contexto& ctx);
  // The `cerebro` command: name lower-cased and trimmed; "" is the master switch.
  Resultado<std::string> Ligar(const Contexto& ctx, std::string_view nome);
  Resultado<std::string> Desligar(const Contexto& ctx, std::string_view nome);
  std::string Status(const Contexto& ctx, std::string_view nome);

  // ---- event rows (callers ignore the error) ----

  zelva::Status RegistrarBloqueio(const Contexto& ctx, std::string_view sessao, std::string_view caminho,
                           std::string_view faixa, int64_t bytes);
  zelva::Status RegistrarDisjuntor(const Contexto& ctx, std::string_view sessao, std::string_view caminho,
                            std::string_view faixa);
  zelva::Status RegistrarInsistencia(const Contexto& ctx, std::string_view sessao, std::string_view caminho,
                              std::string_view faixa);
  zelva::Status RegistrarInjecao(const Contexto& ctx, std::string_view sessao, std::string_view tipo,
                          int64_t chars);
  // A loop watcher finding row ('loop_cortado', pattern in caminho, detail in faixa).
  zelva::Status RegistrarLoopCortado(const Contexto& ctx, std::string_view sessao, std::string_view padrao,
                              std::string_view detalhe);
  int64_t ContarLoopsCortados(const Contexto& ctx, std::string_view sessao);
  // Never fails: a failed query leaves its fields 0.
  cerebro::MetricasCerebro MetricasCerebro(const Contexto& ctx);

  // ---- re-read barrier and event intake (releitura.cpp) ----

  // (block, message) for a read about to happen; chamada <= 0: the session's counter.
  std::pair<bool, std::string> AvaliarPreHook(const Contexto& ctx, std::string_view sessao,
                                              std::string_view caminho, std::string_view faixa,
                                              int64_t chamada = 0);
  // The memory's answer when RAMAtiva is on, else the empty reply.
  ResultadoConsulta Consultar(const Contexto& ctx, std::string_view sessao, std::string_view caminho,
                              std::string_view faixa);
  void FimInteracao(std::string_view sessao);
  cerebro::EstadoRAM EstadoRAM();
  // After a tool has run (the observer's save callback): counts the session's calls,
  // records successful reads as pages, forgets the pages of an edited file and tells
  // the loop watcher about progress and failures. Never fails.
  void ProcessarEventoObservador(const Contexto& ctx, const observador::Evento& ev);

  // ---- bench runs (bancada.cpp, bancada_metricas.cpp, bancada_fixtures.cpp) ----

  // "desligado", the pieces on joined by "+", or "ligado".
  std::string ObterPecasAtivas(const Contexto& ctx);
  // Cancels the unbound pending runs and inserts a new pending one (folder cleaned; ""
  // is the small bench), in one write transaction. Errors: "tarefa inválida %q: use T1
  // a T6", "registrar próxima execução da bancada: %w".
  Resultado<cerebro::Execucao> RegistrarProximaExecucao(const Contexto& ctx, std::string_view tarefa,
                                                       std::string_view pasta);
  // True when the session owns a run now. A folder other than the two bench folders
  // touches no database. ts <= 0: now.
  Resultado<bool> VincularSessao(const Contexto& ctx, std::string_view cwd, std::string_view sessao, int64_t ts);
  // Never fails; a failing query leaves its figure 0.
  Resultado<cerebro::Metricas> CalcularMetricas(const Contexto& ctx, std::string_view sessao,
                                               std::string_view hermesDB);
  // The runs not cancelled, oldest first, at most limite (20 when <= 0), with the
  // metrics of bound runs recomputed and stored. Error "listar execuções: %w".
  Resultado<std::vector<cerebro::Execucao>> ListarExecucoes(const Contexto& ctx, int limite,
                                                           std::string_view hermesDB);
  // Whether the run did its task; judged in the run's own Cwd (pasta stands in only
  // when Cwd is empty). Takes no lock.
  Resultado<bool> AvaliarAcerto(const Contexto& ctx, const cerebro::Execucao& e, std::string_view pasta,
                                std::string_view hermesDB);
  // Judges every bound run with an empty verdict and stores "sim"/"não".
  zelva::Status AvaliarAcertosPendentes(const Contexto& ctx, std::string_view pasta, std::string_view hermesDB);
  // Re-judges bound runs of a task ("" = all); folder checks (T2, T6) only for the
  // newest bound run of a folder while that folder has changes. Returns the count.
  Resultado<int> ReavaliarExecucoes(const Contexto& ctx, std::string_view tarefa, std::string_view pasta,
                                    std::string_view hermesDB);
  zelva::Status AtualizarAcerto(const Contexto& ctx, int64_t id, std::string_view acertou);

 private:
  // Runs matching a fixed WHERE text, by ascending id, at most limite (0: all).
  Resultado<std::vector<cerebro::Execucao>> lerExecucoes(const Contexto& ctx, std::string_view onde, int64_t limite);
  // The bench metrics of a session.
  cerebro::Metricas calcularMetricasDe(const Contexto& ctx, std::string_view sessao, const std::string& hermes);

 public:

 private:
  // One switch value, trimmed and lower-cased: nullopt when the row is missing.
  Resultado<std::optional<std::string>> lerChave(const Contexto& ctx, std::string_view chave);
  // True when every key reads "ligado" (stops at the first that does not).
  bool todasLigadas(const Contexto& ctx, std::initializer_list<std::string_view> chaves);
  zelva::Status gravarChave(const Contexto& ctx, std::string_view chave, std::string_view valor);
  zelva::Status inserirBloqueio(const Contexto& ctx, std::string_view sessao, std::string_view tipo,
                                  std::string_view caminho, std::string_view faixa, int64_t bytes,
                                  int64_t tokens);

  std::shared_ptr<db::Pool> db_;
  mutable std::atomic<std::shared_ptr<cerebro::RAM>> ram_;
  mutable std::atomic<std::shared_ptr<VigiaLoops>> vigia_;
  std::atomic<std::shared_ptr<atlas::Atlas>> at_;
  std::atomic<std::shared_ptr<projeto::Store>> storeProj_;
  std::atomic<std::shared_ptr<const FonteAtlas>> fonteAtlas_;
};

// Prepares the tables (safe to repeat) and returns the store with the process-wide
// memory and watcher. Errors: "cerebro: db obrigatório", "cerebro: criar tabelas: %w".
Resultado<std::shared_ptr<Store>> Novo(std::shared_ptr<db::Pool> db);

}  // namespace zelva::cerebro
