#pragma once
// The quick verification before a stop: the session's changed files are copied over
// the last commit in a throw-away git worktree, the module is built and the Go tests
// those files reach are run, all inside one time budget. A failure found within the
// budget refuses the stop, at most three times per session key for the life of the
// service; anything that goes wrong, or a budget or a request that ends first, lets the
// stop through.
//
//   auto [recusar, msg] = cerebro::AvaliarFimSessaoHermes(p.Ctx(), sessao, cwd, alterados);
//   auto r = cerebro::ExecutarVerificacaoRapida(ctx, "/p", {"cmd/x/main.go"}, std::chrono::seconds(50));
//
// The user's working tree is never written: writes go below the temporary folder only
// and follow no symbolic link. The worktree and its folder are removed on every way out,
// under a context of their own (30 s), whatever became of the caller's.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plataforma/contexto.h"
#include "plataforma/jsongo.h"

namespace zelva::cerebro {

inline constexpr std::chrono::seconds kLimiteVerificar{50};
inline constexpr int kMaxRecusasVerificar = 3;
inline constexpr std::chrono::seconds kLimiteLimpezaVerificar{30};

// The outcome of one verification. JSON: passou, estourou, resumo_falha (left out when
// empty), worktree_dir (left out when empty; always empty), testes_rodados.
struct ResultadoVerificar {
  bool Passou = false;
  bool Estourou = false;  // a build or test run was stopped by the budget or by ctx
  std::string ResumoFalha;
  std::string WorktreeDir;
  int64_t TestesRodados = 0;
};
jsongo::Valor ParaValor(const ResultadoVerificar& r);

// Verifies the files (absolute, or relative to pasta; pasta "" is our own folder)
// against the repository's last commit. limite <= 0 stands for 50 s. Never fails: every
// outcome is in the record.
ResultadoVerificar ExecutarVerificacaoRapida(const Contexto& ctx, std::string_view pasta,
                                             const std::vector<std::string>& arquivos,
                                             std::chrono::nanoseconds limite);

// (refuse, message) for a session about to stop; false comes with "". A refusal is
// counted only when ctx is still alive once the verdict is in, so a client that
// gave up (its connection closed, the request's context cancelled) spends nothing.
std::pair<bool, std::string> AvaliarFimSessaoHermes(const Contexto& ctx, std::string_view sessao,
                                                    std::string_view pasta,
                                                    const std::vector<std::string>& arquivos);

// The refusals counted for a session key so far (0 when none).
int RecusasVerificar(std::string_view sessao);

}  // namespace zelva::cerebro
