#pragma once
// Running outside programs (git, go, gofmt, ...). A program gets an argument list, never
// a shell string; a working folder; an environment we control; and the caller's context:
// when the context ends (deadline or cancellation) the child's whole process group is
// killed, so a hung `go test` cannot leave grandchildren behind. Both outputs are drained
// at the same time, so a chatty child never blocks on a full pipe.
//
// Usage:
//
//   Comando c;
//   c.programa = "git";
//   c.args = {"-C", raiz, "status", "--porcelain"};
//   c.ambiente = {"LC_ALL=C"};                     // over our own environment
//   c.limiteSaida = 1 << 20;
//   auto r = Rodar(ctx, c);                        // ctx ending kills the child's group
//   if (!r && r.error().EhProgramaAusente()) return semGit();   // could not run it
//   if (!r) return Falha(r.error());
//   if (!r->Ok()) return Falha("git status: " + r->erro);      // ran and failed: look at status
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plataforma/contexto.h"
#include "plataforma/erro.h"

namespace zelva {

// Kind of the error returned when the program is not on the search path (or the named
// file is not an executable): callers such as the memory tag finder fall back to doing
// the work in process when git is absent.
inline constexpr TipoErro kProgramaAusente = TipoErro::ProgramaAusente;

struct Comando {
  // The program: a name looked up on PATH, or a path holding a "/" used as is.
  std::string programa{};
  // The arguments after the program's name (argv[1], argv[2], ...).
  std::vector<std::string> args{};
  // Working folder of the child; empty keeps ours.
  std::string pasta{};
  // Environment. With herdarAmbiente, the child gets our environment with each entry of
  // `ambiente` ("NAME=value") replacing any earlier entry of the same name (or added);
  // without it, exactly `ambiente`.
  bool herdarAmbiente = true;
  std::vector<std::string> ambiente{};
  // Bytes written to the child's standard input; absent gives it /dev/null.
  std::optional<std::string> entrada{};
  // Caps on the bytes kept of each output (0 = no cap). Output beyond a cap is still
  // read and thrown away, and the result says it was cut.
  std::size_t limiteSaida = 0;
  std::size_t limiteErro = 0;
  // Both outputs on one pipe, in the order the child wrote them (as a shell's 2>&1):
  // everything lands in Execucao::saida under limiteSaida; erro stays empty.
  bool saidasJuntas = false;
};

struct Execucao {
  std::string saida;  // standard output (up to its cap)
  std::string erro;   // standard error (up to its cap)
  bool saidaCortada = false;
  bool erroCortada = false;
  // Exit status; -1 when the child was ended by a signal (as Go's ExitCode()).
  int status = -1;
  // The signal that ended the child, or 0.
  int sinal = 0;
  // True when we killed the group because the context ended.
  bool interrompido = false;

  bool Ok() const { return status == 0; }
};

// Looks a program up as the shell would, on the given PATH value (our own PATH when
// absent): a name with a "/" is checked as is; otherwise each PATH entry in order (an
// empty entry is "."), the first executable regular file wins. Not found: an error of
// kind kProgramaAusente, "exec: %q: executable file not found in $PATH".
Resultado<std::string> ProcurarPrograma(std::string_view nome,
                                        std::optional<std::string_view> path = std::nullopt);

// Runs the command to its end (or until the context ends) and returns what it did.
// The program is looked up on our own PATH, not on a PATH given in `ambiente`. The run
// ends when the child has exited and both outputs are closed: a grandchild that keeps
// an output open holds the run until it closes it or the context ends.
// A child that ran and failed is NOT an error: look at status/sinal. Errors are only
// "could not run it": program not found (kind kProgramaAusente), a context that was
// already done before the start (its error), or a failure to start (pipes, spawn,
// a missing working folder).
Resultado<Execucao> Rodar(const Contexto& ctx, const Comando& cmd);

// The current process's environment as "NAME=value" entries, in order.
std::vector<std::string> AmbienteAtual();
// `base` with each entry of `extra` replacing the earlier one of the same name (the
// replaced entry's position is dropped; the new one is appended in `extra`'s order).
std::vector<std::string> MesclarAmbiente(std::vector<std::string> base,
                                         const std::vector<std::string>& extra);

}  // namespace zelva
