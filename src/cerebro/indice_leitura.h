#pragma once
// The read index: per session, the whole-file hash, line count and top-level symbol
// count of every file the session has read, and the re-check that compares them with
// the disk after each read or edit, telling the agent in one short line which files
// changed since it read them.
//
//   std::string aviso = cerebro::ConferirIndice(*cb, ctx, sessao, raiz);  // "" or one line
//
// Entries live in Interacao::Indice (ram.h) and end with the session.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cerebro/cerebro.h"
#include "cerebro/ram.h"
#include "plataforma/contexto.h"

namespace zelva::cerebro {

// Files checked per call, and how many of them are read at the same time.
inline constexpr size_t kMaxArquivosIndice = 12;
inline constexpr int kParalelosIndice = 4;
// A larger file is passed over like an unreadable one: hashing a multi-GB log after
// every read would cost more than the warning is worth.
inline constexpr int64_t kMaxBytesIndice = 8388608;  // 8 MiB

// One re-indexed file that changed since the session's copy of it.
struct AvisoIndice {
  std::string Caminho;  // absolute
  int64_t Linhas = 0;
  int64_t Simbolos = 0;
  bool operator==(const AvisoIndice&) const = default;
};

// The session's entry for the path (made absolute; only cleaned when that fails), and
// whether there is one.
std::pair<EntradaIndice, bool> IndiceDoArquivo(const RAM& ram, std::string_view sessao, std::string_view caminho);

// Stores the entry, replacing an older one, only in a session that exists. False when
// the session is gone.
bool GravarIndice(RAM& ram, std::string_view sessao, const std::string& caminhoAbs, std::string_view hash,
                  int64_t linhas, int64_t simbolos);

// Compares the first 12 files (in path order) the session has pages of with the disk,
// at most 4 at a time; indexes new ones silently and re-indexes the changed ones,
// returned sorted by path. A file is reported by one re-check only, even when two run
// at once for the same session.
std::vector<AvisoIndice> ReindexarDefasados(RAM& ram, const Contexto& ctx, std::string_view sessao);

// The warning line of the index route ("" when the memory is off, the key empty or
// nothing changed). Paths are shown relative to raiz when they lie below it.
std::string ConferirIndice(Store& cb, const Contexto& ctx, std::string_view sessao, std::string_view raiz);

namespace detalhe {
struct HashArquivo {
  std::string hash;
  int64_t linhas = 0;
};
// SHA-256 and line count of a regular file of at most maxBytes, read in blocks (opened
// without blocking); nullopt for anything else or any failure.
std::optional<HashArquivo> HashStreaming(const std::string& caminho, int64_t maxBytes);
}  // namespace detalhe

}  // namespace zelva::cerebro
