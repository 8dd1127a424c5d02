#pragma once
// Paging of large tool outputs: the full output stays in the session memory under a
// reference "mem://<id>", and the agent gets a short summary whose first line names
// the reference; it then fetches the lines it needs (the `ler` tool) and each fetch is
// a page-fault row.
//
//   auto g = cerebro::GuardarMemoriaBuffer(*ram, sessao, "", saida);
//   if (g.Guardado) resumo = cerebro::ResumirResultado("Bash", cmd, saida, g.Referencia);
//   auto buf = cerebro::ObterMemoriaBuffer(*ram, sessao, "mem://0123456789abcdef");
//   std::string trecho = cerebro::ExtrairTrechoBuffer(*buf, "200-50");
//
// The decision whether to page and the one-line passing-test result are in
// cerebro/saida.h (the hook client runs them itself). The summarisers are pure and
// never fail. Buffers count in their session's bytes, so they go with the session by
// expiry and by pruning.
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

namespace zelva::cerebro {

inline constexpr std::string_view kPrefixoMem = "mem://";
// The session that holds what is stored with the empty session key.
inline constexpr std::string_view kSessaoPadrao = "default";

// 16 lowercase hex digits from 8 secure random bytes.
std::string GerarIDMem();

struct BufferGuardado {
  std::string Referencia;  // "mem://" and the id
  // False when pruning to the memory's budget removed the buffer (with its session)
  // right away: the reference would not resolve, so the caller keeps the output.
  bool Guardado = false;
};

// Stores a private copy of the bytes under the id (a fresh one when empty) in the
// session ("" stands for "default"), replacing a buffer of the same id; expires idle
// sessions first and prunes to the budget after, under one hold of the write lock.
BufferGuardado GuardarMemoriaBuffer(RAM& ram, std::string_view sessao, std::string_view id,
                                    std::string_view bytes);

// A copy of the buffer: the reference trimmed, "mem://" removed; from the given session
// when it holds the id, else from any session. nullopt for an empty id or one no
// session holds. Neither expires nor touches.
std::optional<std::string> ObterMemoriaBuffer(const RAM& ram, std::string_view sessao, std::string_view referencia);

// The references of the session's buffers ("": of every session, each once); no order.
std::vector<std::string> URIsMemoriaNaSessao(const RAM& ram, std::string_view sessao);

// The summary of an output: a read of a ".go" target gets the Go outline; a target with
// "go test", "go build" or "make", or an output with "--- FAIL:" or "=== RUN", the build
// and test summary; anything else the log summary.
std::string ResumirResultado(std::string_view ferramenta, std::string_view alvo, std::string_view saida,
                             std::string_view referencia);
// Declarations with their line ranges (at most 76); a text that does not parse gets
// ResumirLog.
std::string ResumirCodigoGo(std::string_view fonte, std::string_view referencia);
// The failure lines (at most 75) and the passing packages; without failure lines the
// passing-test line, else ResumirLog.
std::string ResumirBuildETest(std::string_view saida, std::string_view referencia);
// Levels, the first 5 and last 8 lines, error lines with 2 around, repeated runs folded.
std::string ResumirLog(std::string_view texto, std::string_view referencia);

// The lines of a range of a buffer ("" : the whole buffer up to 200 lines, else the
// first 200 and a hint). A range is offset and count, 0 counting to the end.
std::string ExtrairTrechoBuffer(std::string_view buffer, std::string_view faixa);

// One 'falta_pagina' row: the reference and the range exactly as given, the bytes
// returned and a quarter of them as tokens.
zelva::Status RegistrarFaltaPagina(Store& cb, const Contexto& ctx, std::string_view sessao,
                                   std::string_view referencia, std::string_view faixa, int64_t bytes);
// (rows, sum of their tokens) of the session's page faults; (0, 0) when the query fails.
std::pair<int64_t, int64_t> ContarFaltasPagina(Store& cb, const Contexto& ctx, std::string_view sessao);

}  // namespace zelva::cerebro
