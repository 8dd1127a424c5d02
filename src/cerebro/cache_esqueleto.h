#pragma once
// The process-wide outline cache: the symbols of a file by its path, kept while the
// file keeps its size and modification time, so that a prompt map or a guardian check
// that meets the same files again reads and parses nothing.
//
//   auto e = cerebro::EsqueletoEmCache(ctx, "/p/x.go");
//   if (e.estado == cerebro::EstadoEsqueleto::Ok) usar(*e.simbolos);
//
// Only regular files of at most 8 MiB are read (links followed, opened without
// blocking: a FIFO named x.go cannot hold the caller). An outline made while the
// caller's context ended is returned but never kept, so a deadline never leaves a cut
// outline behind. Safe from any thread; the extraction runs outside the cache's lock.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "esqueleto/esqueleto.h"
#include "plataforma/contexto.h"

namespace zelva::cerebro {

inline constexpr int64_t kMaxArquivoEsqueleto = 8388608;  // 8 MiB
// Entries kept; past it the oldest inserted go first.
inline constexpr size_t kMaxEntradasEsqueleto = 20000;

enum class EstadoEsqueleto {
  Ok,         // symbols below (possibly none)
  Vazio,      // a regular file of 0 bytes
  Ilegivel,   // missing, not a regular file, over 8 MiB or unreadable
};

struct EsqueletoArquivo {
  EstadoEsqueleto estado = EstadoEsqueleto::Ilegivel;
  std::shared_ptr<const std::vector<esqueleto::Simbolo>> simbolos;  // never null when Ok
  bool doCache = false;  // served without reading the file
};

// The outline symbols of the file at caminho (absolute; a relative path is taken as
// is). The content read is handed back in *conteudo when asked (only on a miss: a hit
// reads nothing and leaves it empty).
EsqueletoArquivo EsqueletoEmCache(const Contexto& ctx, std::string_view caminho,
                                  std::string* conteudo = nullptr);

struct EstatisticasEsqueleto {
  int64_t acertos = 0;
  int64_t faltas = 0;
  int64_t entradas = 0;
  int64_t nsExtracao = 0;  // time spent reading and extracting on misses
};
EstatisticasEsqueleto EstatisticasCacheEsqueleto();
// Forgets every entry and zeroes the figures (tests and benchmarks).
void LimparCacheEsqueleto();

// The whole content of a regular file of at most limite bytes (links followed, opened
// without blocking); false for anything else.
bool LerRegularAte(std::string_view caminho, int64_t limite, std::string& saida);

}  // namespace zelva::cerebro
