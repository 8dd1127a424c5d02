#pragma once
// The re-scan bar: once a session has been handed the exhaustive critical-lines digest
// of a file, the first shell command that scans that unchanged file again (grep, sed,
// awk, cat, head, tail ...) is refused with a reminder of the digest; the same command
// right after passes.
//
//   auto [recusar, msg] = cerebro::AvaliarRevarredura(*cb, ctx, sessao, "grep -n ERROR app.log", "/p");
//
// Also the small shell-command splitter the repeated go test barrier uses too.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cerebro/cerebro.h"
#include "cerebro/ram.h"
#include "plataforma/contexto.h"

namespace zelva::cerebro {

// A recorded file is hashed up to this size: digests are made only of files this size
// or smaller, so a larger one has changed.
inline constexpr int64_t kMaxArquivoDigest = 8388608;  // 8 MiB

// The command's segments (";", "|", "&" and line feeds end one; blanks and tabs end a
// word), each a list of words. Single and double quotes group and are dropped (an empty
// quoted part is still a word); an unclosed quote runs to the end; no escapes.
std::vector<std::vector<std::string>> segmentosShell(std::string_view comando);

// The cleaned paths that the command's scanning segments name, in order (duplicates
// kept): every later word not starting with "-" of a segment whose first word's base
// name is grep, egrep, fgrep, rg, sed, awk, cat, head or tail, joined to the current
// folder; "cd <dir>" moves that folder (relative to cwd, not to an earlier cd).
std::vector<std::string> ArquivosVarridosPorComando(std::string_view comando, std::string_view cwd);

// Remembers a delivered digest for the path (replacing an earlier one, so its refusal
// is available again). Nothing when the memory does not hold the session.
void RegistrarDigestEntregue(RAM& ram, std::string_view sessao, std::string_view caminho, std::string_view hash,
                             std::string_view texto, int64_t linhas, int64_t criticas, bool completo,
                             int64_t primeira, std::string_view primeiraL);

// (copy of the record, true) when a scan of the path is to be refused now (the file is
// unchanged and the record's one refusal is unused), counting the refusal. The file is
// hashed outside the lock; anything but a regular file of at most 8 MiB passes.
std::pair<DigestEntregue, bool> BarrarRevarredura(RAM& ram, std::string_view sessao, std::string_view caminho);

// (refuse, message) for a shell command about to run: only while the re-read barrier is
// on; the first scanned path to be refused writes a 'bloqueio' row.
std::pair<bool, std::string> AvaliarRevarredura(Store& cb, const Contexto& ctx, std::string_view sessao,
                                                std::string_view comando, std::string_view cwd);

}  // namespace zelva::cerebro
