#pragma once
// The hook clients that the agents start on every hook event: `cerebro hook-claude`
// (Claude Code and Codex CLI), `cerebro hook-pre`, `hook-llm`, `hook-verificar` (the
// generic dialect) and `observar` (the Hermes agent). This library links the HTTP
// client, the event codec and the pure read and measure functions, and no store: a
// hook client that reached for a database would not link.
//
//   int st = gancho::cmdCerebroHookClaude(args, gancho::EntradaDoProcesso(std::cin), std::cout);
//
// A hook client is one short process per event, so it does nothing before it is
// called (no database, no thread, no pattern compiled at start-up), reads standard
// input under its run budget, asks the local service with one deadline over the whole
// exchange, prints at most one JSON line and always ends with status 0 and nothing on
// standard error. SIGPIPE is ignored: an agent that closed our output must see status
// 0, not a signal.
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelva::gancho {

using RelogioHook = std::chrono::steady_clock;

// Largest standard input a hook client reads (a longer one is cut there).
inline constexpr size_t kLimiteEntradaHook = 10u << 20;
// Largest reply body a hook client accepts; a longer one is no reply.
inline constexpr int64_t kLimiteRespostaHook = 10ll << 20;
inline constexpr std::string_view kServidorPadrao = "http://127.0.0.1:8421";

// Reads a hook's standard input: at most `limite` bytes, to its end, before `prazo`.
// Nothing (nullopt) on a read error or when the deadline passes first.
using LeitorEntrada =
    std::function<std::optional<std::string>(RelogioHook::time_point prazo, size_t limite)>;
// A reader over a stream (tests; the stream is read without a deadline).
LeitorEntrada LeitorDeFluxo(std::istream& in);
// A reader over a descriptor, waiting with poll() under the deadline.
LeitorEntrada LeitorDescritor(int fd);
// For the dispatcher: descriptor 0 when `in` is std::cin, else the stream.
LeitorEntrada EntradaDoProcesso(std::istream& in);

// When this process started, on the hook clients' clock: now, less the time the process
// has lived (/proc/self/stat against the boot clock). The agent's time-out runs from the
// moment it started us, so a start slowed by a busy machine or a cold cache must come
// out of the run budget, not be added to it. At most kAtrasoInicioContado is counted (an
// older process was not started for this event); now when the numbers cannot be read.
inline constexpr std::chrono::milliseconds kAtrasoInicioContado{5000};
RelogioHook::time_point InicioDoProcesso();

// The hook clients; each returns 0. Their budgets run from `inicio`: the dispatcher
// passes InicioDoProcesso(), callers in the same process let it default to now.
int cmdCerebroHookClaude(const std::vector<std::string>& args, const LeitorEntrada& entrada,
                         std::ostream& saida, RelogioHook::time_point inicio = RelogioHook::now());
int cmdCerebroHookPre(const std::vector<std::string>& args, const LeitorEntrada& entrada,
                      std::ostream& saida, RelogioHook::time_point inicio = RelogioHook::now());
int cmdCerebroHookLLM(const std::vector<std::string>& args, const LeitorEntrada& entrada,
                      std::ostream& saida, RelogioHook::time_point inicio = RelogioHook::now());
int cmdCerebroHookVerificar(const std::vector<std::string>& args, const LeitorEntrada& entrada,
                            std::ostream& saida, RelogioHook::time_point inicio = RelogioHook::now());

// `zelvanor2 observar`: the post-tool hook client of the generic dialect (the Hermes
// agent). It turns the hook payload on standard input into one observer event,
// measures the file the tool read or wrote, posts the event to /api/observar and
// prints nothing. Fire and forget: one budget of 1.8 s covers the whole run, every
// failure is silent. Writes nothing to `saida`; returns 0.
int cmdObservar(const std::vector<std::string>& args, const LeitorEntrada& entrada, std::ostream& saida,
                RelogioHook::time_point inicio = RelogioHook::now());

// Pieces shared with `observar` and exposed for their tests.
namespace hook {

// --servidor with every trailing "/" removed, followed by the route.
std::string UrlRota(std::string_view servidor, std::string_view rota);
// MCP_ZELVANOR2_API_KEY when set and non-empty, else the token of the folder's `.env`
// (created when missing), else "".
std::string TokenHook(const std::string& pasta);
// Ignores SIGPIPE for the rest of the process (the hook roles only).
void IgnorarSigpipe();

// A POST of a JSON body under the deadline. The reply body when the exchange
// completed (any status when qualquerStatus, else only 200), nullopt otherwise.
std::optional<std::string> Postar(std::string_view servidor, std::string_view rota,
                                  const std::string& token, std::string corpo,
                                  RelogioHook::time_point prazo, bool qualquerStatus = false);
// The first JSON value of a reply when it is an object (null reads as an empty
// object); nullopt when it does not decode.
std::optional<nlohmann::json> DecodificarResposta(const std::string& corpo);

// Observer kind of a tool name: "comando", "edicao", "busca", "leitura" or "tool".
std::string_view ClassificarFerramenta(std::string_view ferramenta);

// A JSON value as a whole number: integers as they are, reals truncated toward zero,
// texts trimmed and read as decimal; anything else, and any value beyond 64 bits, 0.
int64_t extrairNumeroIntClaude(const nlohmann::json& v);
// A JSON number truncated toward zero (0 beyond 64 bits); anything else 0.
int64_t NumeroTruncado(const nlohmann::json& v);
// The path joined to cwd when relative (and cwd is not empty), cleaned.
std::string resolverCaminhoClaude(std::string_view cwd, std::string_view caminho);
// The file named by a Codex patch ("*** Update File: " or "*** Add File: ").
std::string caminhoDoPatchCodex(std::string_view patch);
// The text an edit tool wrote (Edit, Write, MultiEdit, apply_patch), or "".
std::string textoEscritoPelaEdicao(std::string_view ferramenta, const nlohmann::json& entrada);

// A tool's result as the post-tool road reads it. A text counts as a wrapped reply
// only when it holds a JSON object with stdout, stderr, exit_code or exitCode;
// otherwise the text is the output itself.
struct RespostaFerramenta {
  int64_t codigoSaida = 0;
  std::string stdoutTexto;
  std::string stderrTexto;
  bool ehTexto = false;   // the response was a JSON text
  size_t bytesTexto = 0;  // its length in bytes
};
RespostaFerramenta LerRespostaFerramenta(const nlohmann::json* resposta);

// The merge of the post-tool road's outputs into the one printed line (nothing when no
// object holds anything). Contexts are joined with "\n" in order; other keys, a later
// value winning.
void fundirSaidasHook(std::ostream& saida, const std::vector<nlohmann::json>& objetos);
// The line of a printed object: compact, keys sorted at every level, "\n".
std::string LinhaHook(const nlohmann::json& objeto);

// `go vet` after an edit: the package argument and its findings (first 6 lines, 600
// characters), both empty when there is nothing to report.
std::pair<std::string, std::string> checarPacoteGo(RelogioHook::time_point prazo,
                                                   const std::string& arquivo,
                                                   std::chrono::milliseconds tempo);

}  // namespace hook

}  // namespace zelva::gancho
