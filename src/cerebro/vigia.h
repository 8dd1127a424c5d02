#pragma once
// The loop watcher: notices a session that repeats itself without getting anywhere
// (the same call, the same range read again and again, the same error) and stops it
// once; the next identical call passes and trips a breaker for that key.
//
//   auto v = cerebro::ObterVigiaLoopsGlobal();
//   if (auto a = v->ObservarChamada(sessao, "Bash", comando, "", "")) bloquear(a->Mensagem);
//
// One mutex guards everything. A session's state is dropped after more than 30
// minutes without a call, a failure or progress, in a sweep that visits only the
// sessions it drops.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "plataforma/anotacoes.h"
#include "plataforma/jsongo.h"
#include "plataforma/mutex.h"

namespace zelva::cerebro {

struct LimitesLoops {
  int Repete = 3;                                          // identical calls in a row
  int Erro = 3;                                            // identical error signatures in a row
  int Leitura = 4;                                         // reads of one range without progress
  std::chrono::nanoseconds SemAvanco = std::chrono::minutes(10);
  std::chrono::nanoseconds Ativo = std::chrono::minutes(2);
};

// A finding. JSON: padrao, sessao, detalhe, mensagem.
struct AchadoLoop {
  std::string Padrao;  // "repeticao", "leitura_repetida", "erro_repetido", "sem_avanco"
  std::string Sessao;
  std::string Detalhe;
  std::string Mensagem;
  bool operator==(const AchadoLoop&) const = default;
};
jsongo::Valor ParaValor(const AchadoLoop& a);

// Idle time after which a session's watcher state is dropped.
inline constexpr std::chrono::nanoseconds kTTLVigia = std::chrono::minutes(30);

// 12 lowercase hex digits: SHA-256 of the trimmed, lower-cased text cut to 600 bytes,
// with hex runs of 6 or more and digit runs as "#" and white space runs as one blank.
std::string AssinaturaErro(std::string_view erro);

// An edit tool ("edit", "write", "patch", "multiedit", any case), or a shell tool
// ("bash", "terminal") running a git commit.
bool ehEdicaoOuProgresso(std::string_view tool, std::string_view comando);

class VigiaLoops {
 public:
  explicit VigiaLoops(LimitesLoops lim = {});
  VigiaLoops(const VigiaLoops&) = delete;
  VigiaLoops& operator=(const VigiaLoops&) = delete;

  // Before a tool call: a finding or none.
  std::optional<AchadoLoop> ObservarChamada(std::string_view sessao, std::string_view tool,
                                            std::string_view comando, std::string_view caminho,
                                            std::string_view faixa) EXCLUI(mu_);
  // After a failed call: a finding or none (none for an empty error text).
  std::optional<AchadoLoop> ObservarFalha(std::string_view sessao, std::string_view item,
                                          std::string_view erro) EXCLUI(mu_);
  void Progresso(std::string_view sessao) EXCLUI(mu_);
  // No-progress alerts of active sessions, each progress time alerted once.
  std::vector<AchadoLoop> SemAvanco() EXCLUI(mu_);
  std::string UltimoErroSessao(std::string_view sessao) EXCLUI(mu_);
  // The clock (Unix nanoseconds); an empty function restores the tempo clock.
  void UsarRelogio(std::function<int64_t()> agora) EXCLUI(mu_);

  // Sessions with state now (for tests and the benchmark).
  size_t Sessoes() EXCLUI(mu_);

 private:
  struct Estado {
    std::string chave;
    int repete = 0;
    std::string erro;
    int nErro = 0;
    std::string ultimoErroMsg;
    std::unordered_map<std::string, int> leituras;
    int64_t ultimoEvento = 0;  // 0 until the first call or failure
    int64_t progresso = 0;
    int64_t avisadoSem = -1;   // the progress time last alerted (none yet)
    std::unordered_set<std::string> disjuntores;
    int64_t visto = 0;         // last call, failure or progress: for the idle sweep
    std::multimap<int64_t, std::string>::iterator pos;
  };

  int64_t agora() const EXIGE(mu_);
  Estado& estado(std::string_view sessao, int64_t t) EXIGE(mu_);  // creates; sweeps idle ones
  static void zerar(Estado& e);

  Mutex mu_;
  LimitesLoops lim_;
  std::function<int64_t()> agora_ GUARDADO_POR(mu_);
  std::unordered_map<std::string, Estado> sessoes_ GUARDADO_POR(mu_);
  std::multimap<int64_t, std::string> porVisto_ GUARDADO_POR(mu_);
};

// The process-wide watcher, made on first use with the default limits.
std::shared_ptr<VigiaLoops> ObterVigiaLoopsGlobal();

}  // namespace zelva::cerebro
