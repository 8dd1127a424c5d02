#pragma once
// Three pieces of prompt context: the pinned memories of a project that match a text
// (each given once per session, within 400 estimated tokens), the exhaustive
// critical-lines digest of a long log the prompt cites, and the lines of the one Go
// definition the prompt names (at most 35).
//
//   std::string bloco = cerebro::BuscarBlocoPedra(*cb, ctx, sessao, raiz, prompt);
//   if (cerebro::PrimeiraVezSnippet(*cb->RAM(), sessao)) { ... DigestDoPrompt / SnippetDoPrompt ... }
//
// Every failure gives an empty piece. The memory stores (one per absolute root) and the
// ids given to each session live in one process-wide record under one mutex; the
// memory search runs outside it.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "cerebro/cerebro.h"
#include "cerebro/ram.h"
#include "plataforma/contexto.h"

namespace zelva::memoria {
class Pedra;
}

namespace zelva::cerebro {

inline constexpr int64_t kTokensBlocoPedra = 400;
inline constexpr int64_t kRunasConsultaPedra = 2000;
inline constexpr int64_t kMaxArquivoCitado = 8388608;  // 8 MiB
inline constexpr int64_t kLinhasLogCitado = 180;
inline constexpr int kMaxCitacoesLog = 3;
inline constexpr int kMaxArquivosSnippet = 300;
inline constexpr int64_t kMaxLinhasSnippet = 35;

// The memory store of the root on the brain's database (made absolute; cached for the
// life of the process); null when it cannot be opened.
std::shared_ptr<memoria::Pedra> pedraDe(Store& cb, std::string_view raiz);

// "[MEMÓRIA DA PEDRA]" and one line per memory not yet given to the session, or "".
std::string BuscarBlocoPedra(Store& cb, const Contexto& ctx, std::string_view sessao, std::string_view raiz,
                             std::string_view consulta);

// True the first time it is asked for a session the memory holds (sets SnippetFeito).
bool PrimeiraVezSnippet(RAM& ram, std::string_view sessao);

// The exhaustive-digest message of the first of the prompt's first three cited
// .log/.out/.txt files that is a regular file of at most 8 MiB with more than 180
// lines, a critical line and a complete digest; remembers the delivery. Else "".
std::string DigestDoPrompt(Store& cb, const Contexto& ctx, std::string_view sessao, std::string_view raiz,
                           std::string_view prompt);

// The lines of the one Go definition (outside tests) the prompt's identifier-like words
// name, in the first 300 Go files of the root; "" unless exactly one, of at most 35
// lines, and the whole walk ran within the context.
std::string SnippetDoPrompt(const Contexto& ctx, std::string_view raiz, std::string_view prompt);

// Figures for benchmarks: time spent in memory searches since the start (ns).
int64_t NsBuscaMemoria();

}  // namespace zelva::cerebro
