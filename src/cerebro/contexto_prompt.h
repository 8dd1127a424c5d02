#pragma once
// The prompt context: the text the service adds to an agent's prompt. On a session's
// first turn, a rule-made map of the project (by symbols, or by atlas areas for a large
// project with an atlas), the handoff of the previous session on the same root and the
// pinned memories that match it; on the first later turn a log digest or code snippet
// the prompt cites; on later turns what changed since the last injection (the delta)
// and, for a long prompt, the matching memories. The reader advice and the protocol
// line follow. Every piece is counted in cerebro_injecoes (lengths only, never text).
//
//   auto t = cerebro::ProcessarHookLLM(*cb, ctx, sessao, cwd, /*primeiroTurno=*/false, prompt);
//
// The prompt route sits in the agent's loop, so the whole request runs under the
// caller's context narrowed to PrazoContexto() (1 s): the module analysis of a root is
// kept process-wide and finishes in the background when it is not ready in time (the
// map then goes without callers); outlines come from the process-wide cache
// (cache_esqueleto.h); a map or snippet walk cut by the deadline gives nothing.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "cerebro/cerebro.h"
#include "cerebro/ram.h"
#include "db/db.h"
#include "plataforma/contexto.h"
#include "plataforma/erro.h"

namespace zelva::cerebro {

inline constexpr std::string_view kPastaBancada = "/var/lib/zelvanor2/bancada";
inline constexpr int64_t kMaxMapa = 1500;
inline constexpr int64_t kMaxDelta = 800;
inline constexpr int64_t kRunasHandoff = 600;
inline constexpr std::chrono::milliseconds kPrazoContextoPadrao{1000};
inline constexpr std::chrono::milliseconds kPrazoGitStatus{300};
inline constexpr std::string_view kCabecalhoMapa =
    "ZELVANOR · mapa do projeto (gerado por regra; confira antes de editar)\n\n";
inline constexpr std::string_view kLinhaProtocolo =
    "ZELVANOR PROTOCOLO (obrigatório): após editar código, chame via ferramenta Agent/Task os subagentes "
    "zelva-reindexador e zelva-seguranca (e zelva-testador em edição ampla) antes de concluir.";

// The time a prompt request may take (process-wide; tests and benchmarks change it).
void DefinirPrazoContexto(std::chrono::nanoseconds d);
std::chrono::nanoseconds PrazoContexto();

// The text for the prompt; the only error is a failing delta query on a later turn.
Resultado<std::string> ProcessarHookLLM(Store& cb, const Contexto& ctx, std::string_view sessao,
                                        std::string_view cwd, bool primeiroTurno, std::string_view prompt);
// The session's one-time reader advice (a 'protocolo' row when given), or "".
std::string AvisoLeitorSessao(Store& cb, const Contexto& ctx, std::string_view sessao);
// The project root of a working directory ("." for an empty one).
std::string DescobrirRaiz(Store& cb, std::string_view cwd);
// The project map (at most 1500 bytes). Fails only when the context ended during the
// walk or the file loop: a map that saw part of the tree is not given.
Resultado<std::string> GerarMapaInicial(Store& cb, const Contexto& ctx, std::string_view cwd);
// What the session did since its checkpoint (at most 800 bytes); moves the checkpoint
// forward when it reports something.
Resultado<std::string> GerarDelta(Store& cb, const Contexto& ctx, std::string_view sessao, std::string_view cwd);
// "[HANDOFF SESSÃO ANTERIOR] ..." of the newest other session of the root in the last
// hour, or "".
std::string GerarHandoffSessaoAnterior(Store& cb, const Contexto& ctx, std::string_view sessao,
                                       std::string_view raiz);

// ---- the pieces behind them ----

// The map by the ten largest atlas areas of the database.
std::string formatarMapaAreas(const Contexto& ctx, db::Pool& atlas);
// Highest ids of observador_eventos and of cerebro_bloqueios of the session (all rows for
// ""); 0 when none or on failure.
std::pair<int64_t, int64_t> obterMaxIDs(Store& cb, const Contexto& ctx, std::string_view sessao);
// "git status -s" of the folder in at most 300 ms (within ctx): the first `limite`
// non-blank lines joined by "; ", and "+N" for the rest; "" on any failure.
std::string gitStatusCurto(const Contexto& ctx, std::string_view pasta, int limite = 4);
// Moves the session's checkpoint to at least these ids (never back), creating it.
void AvancarCheckpoint(RAM& ram, std::string_view sessao, int64_t eventoID, int64_t bloqueioID);
// The first n bytes of s, shortened to end on a whole UTF-8 character.
std::string CortarBytesInteiros(std::string_view s, int64_t n);

// ---- figures for benchmarks ----
struct EstatisticasContexto {
  int64_t nsEsperaAnalise = 0;  // prompt time spent waiting for module analyses
  int64_t nsAnalise = 0;        // background time of the analyses (all roots)
  int64_t nsGit = 0;            // git status runs
  int64_t analisesProntas = 0;  // waits that got an analysis in time
  int64_t analisesFaltantes = 0;  // waits that ran out of time
};
EstatisticasContexto EstatisticasContextoPrompt();
// Forgets every kept analysis (waits for the running ones) and zeroes the figures.
void LimparAnalisesContexto();

}  // namespace zelva::cerebro
