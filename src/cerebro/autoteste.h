#pragma once
// The self-test after an edit of a Go file, and the repeated go test barrier it arms.
//
//   auto a = cerebro::AutoTesteDetalhado(ctx, "/p/internal/x/y.go");   // runs go test ./internal/x
//   if (a.Passou) cerebro::RegistrarAutoTestePass(*cb.RAM(), sessao, a.Pasta);
//   auto [recusar, msg] = cerebro::AvaliarGoTestRepetido(cb, ctx, sessao, "go test ./internal/x", "/p");
//
// The self-test runs `go test -count=1` on the edited file's package within 3 s and says
// nothing at all rather than anything uncertain. A pass remembers the package's hash in
// the session; the first `go test` of exactly that package while its Go files are
// unchanged is then refused once, and every later one passes.
//
// Also the shared run of a `go` program (RodarGo): the environment of EnvGo, both
// outputs on one pipe in order, 4 MiB kept and the rest drained and dropped.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cerebro/cerebro.h"
#include "cerebro/ram.h"
#include "plataforma/contexto.h"
#include "plataforma/erro.h"
#include "plataforma/processo.h"

namespace zelva::cerebro {

inline constexpr std::chrono::seconds kLimiteAutoTeste{3};
// Bytes kept of one go run's output (stdout and stderr together).
inline constexpr std::size_t kLimiteSaidaGo = 4u << 20;

inline constexpr std::string_view kMsgGoTestRepetido =
    "[AUTO-TESTE JÁ VALIDADO] go test já passou neste pacote após a última edição (hash inalterado). "
    "Conclua a resposta imediatamente sem reexecutar.";

// A recorded pass of the self-test for one package folder of a session.
struct AutoTesteOK {
  std::string Hash;
  int64_t Bloqueios = 0;  // refusals given for this pass
  bool operator==(const AutoTesteOK&) const = default;
};

// What the self-test has to say: all empty when nothing.
struct AutoTeste {
  std::string Texto;
  std::string Pasta;  // the package folder (absolute)
  bool Passou = false;
};

// The self-test of an edited file (a path ending in ".go"), bounded by `limite` (3 s for
// every caller of the product) and by ctx.
AutoTeste AutoTesteDetalhado(const Contexto& ctx, std::string_view arquivo,
                             std::chrono::milliseconds limite = kLimiteAutoTeste);

// Stores the pass for the folder (replacing an earlier one, so its refusal is available
// again) when the folder hashes and the memory holds the session; never touches it.
void RegistrarAutoTestePass(RAM& ram, std::string_view sessao, std::string_view pasta);
// True, counting the refusal, when the session's pass for the folder has the folder's
// current hash and its refusal is unused. No pass, no hashing.
bool BarrarGoTestRepetido(RAM& ram, std::string_view sessao, std::string_view pasta);
// The session's pass for the folder, as stored (for inspection).
std::optional<AutoTesteOK> PassAutoTeste(const RAM& ram, std::string_view sessao, std::string_view pasta);

// (refuse, message) for a shell command about to run: only while AutoTesteAtivo is on,
// only for a command whose go test names exactly one package folder. No row written.
std::pair<bool, std::string> AvaliarGoTestRepetido(Store& cb, const Contexto& ctx, std::string_view sessao,
                                                   std::string_view comando, std::string_view cwd);

// The package folders named by the command's go test (cleaned, joined to cwd or to the
// folder of a "cd" before it); empty when the command is not a plain go test of
// relative package folders.
std::vector<std::string> PacotesDeGoTest(std::string_view comando, std::string_view cwd);

// SHA-256 (lowercase hex) over the folder's Go files in name order: name, NUL, content,
// NUL. Empty when the folder cannot be listed, a Go file cannot be read, or an entry
// named *.go is not a regular file after links (never opened then, so a FIFO cannot
// block the caller), or when the files are not read by `prazo` (checked per chunk).
std::string HashPacoteGo(
    std::string_view pasta,
    std::chrono::steady_clock::time_point prazo = std::chrono::steady_clock::time_point::max());

// The environment for a child go: the list itself when it holds a non-empty HOME, else
// the list with "HOME=<the service user's home>" ("/root" when unknown) appended. The
// appended entry wins at the child's start (RodarGo keeps the last of each name).
std::vector<std::string> EnvGo(std::vector<std::string> ambiente);

// Runs go with the arguments in the folder, with EnvGo of our environment, both outputs
// together (at most kLimiteSaidaGo kept). Errors are "could not start it" only.
Resultado<zelva::Execucao> RodarGo(const Contexto& ctx, std::string_view pasta, std::vector<std::string> args);

namespace detalhe {
// The nearest folder (itself or an ancestor) holding go.mod; "" when none does.
std::string raizModuloGo(std::string_view pasta);
// Whether a failed run's output shows a real failure (and not, say, a missing module).
bool falhaDeVerdade(std::string_view saida);
// Up to 5 failure lines of an output, FAIL summary lines left out, each cut.
std::vector<std::string> linhasDeFalha(std::string_view saida);
}  // namespace detalhe

}  // namespace zelva::cerebro
