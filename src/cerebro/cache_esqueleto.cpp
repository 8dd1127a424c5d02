/*
 * Keeps a process-wide map from a path to the outline symbols of that file, and reuses an entry
 * only while the file's size and nanosecond modification time still match. A lookup first stats
 * the path and, under the lock, serves a matching entry. Otherwise it opens the file without
 * blocking, reads it whole within the size cap and runs the extractor outside the lock. It then
 * records the result and evicts by insertion order. One mutex guards the map, the order queue and
 * the counters, which the statistics and clear functions read or reset under that same lock.
 */
#include "cerebro/cache_esqueleto.h"
#include "plataforma/mutex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <unordered_map>

namespace zelva::cerebro {

namespace {

// One cached outline with the size and modification time it was built from; the symbol vector is
// shared, so a caller holding it keeps it alive after the entry is evicted or cleared.
struct Entrada {
  int64_t tamanho = 0;
  int64_t mtime = 0;
  std::shared_ptr<const std::vector<esqueleto::Simbolo>> simbolos;
};

struct Cache {
  Mutex mu;
  std::unordered_map<std::string, Entrada> porCaminho GUARDADO_POR(mu);
  std::deque<std::string> ordem GUARDADO_POR(mu);  // insertion order, for the cap
  EstatisticasEsqueleto est GUARDADO_POR(mu);
};

Cache& cache() {
  static Cache* c = new Cache();  // lives until the process ends
  return *c;
}

int64_t mtimeNs(const struct stat& st) {
  // Seconds and nanoseconds are folded into one number, so two writes within the same second still
  // differ: tv_sec 2 and tv_nsec 5 give 2000000005.
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// Opens a regular file without blocking; -1 for anything else. st gets its fstat.
int abrirRegular(const std::string& caminho, struct stat& st) {
  int fd = ::open(caminho.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  // fstat runs on the descriptor, not the path, so the type check and the size describe the file
  // that was actually opened.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads at most limite + 1 bytes; false on a read error or when the file holds more.
bool lerTudo(int fd, int64_t tamanho, int64_t limite, std::string& saida) {
  saida.clear();
  if (tamanho > 0) saida.reserve(static_cast<size_t>(tamanho));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    // The check runs before appending, so saida never holds more than limite bytes; a file of
    // exactly limite bytes succeeds because the following read returns 0.
    if (static_cast<int64_t>(saida.size()) + n > limite) return false;
    saida.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

bool LerRegularAte(std::string_view caminho, int64_t limite, std::string& saida) {
  struct stat st {};
  int fd = abrirRegular(std::string(caminho), st);
  if (fd < 0) return false;
  // Rejects on the fstat size first; lerTudo rejects again if the file grew past limite while it
  // was being read.
  bool ok = st.st_size <= limite && lerTudo(fd, st.st_size, limite, saida);
  ::close(fd);
  if (!ok) saida.clear();
  return ok;
}

EsqueletoArquivo EsqueletoEmCache(const Contexto& ctx, std::string_view caminho, std::string* conteudo) {
  EsqueletoArquivo r;
  std::string chave(caminho);
  struct stat st {};
  // A missing path, a non-regular file or one over the cap returns the default Ilegivel state.
  if (::stat(chave.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxArquivoEsqueleto) return r;
  // An empty file is answered without touching the cache, so it never takes an entry.
  if (st.st_size == 0) {
    r.estado = EstadoEsqueleto::Vazio;
    return r;
  }
  Cache& c = cache();
  {
    Trava l(c.mu);
    auto it = c.porCaminho.find(chave);
    // A hit needs both size and mtime to match; a file rewritten to the same size still misses
    // when its mtime moved.
    if (it != c.porCaminho.end() && it->second.tamanho == st.st_size && it->second.mtime == mtimeNs(st)) {
      ++c.est.acertos;
      r.estado = EstadoEsqueleto::Ok;
      r.simbolos = it->second.simbolos;
      r.doCache = true;
      return r;
    }
  }
  const auto t0 = std::chrono::steady_clock::now();
  // abrirRegular refills st from fstat, so the size and mtime stored below describe the opened
  // file rather than the earlier stat.
  int fd = abrirRegular(chave, st);
  if (fd < 0) return r;
  std::string dados;
  bool ok = st.st_size <= kMaxArquivoEsqueleto && lerTudo(fd, st.st_size, kMaxArquivoEsqueleto, dados);
  ::close(fd);
  if (!ok) return r;
  // The file may have shrunk to nothing after the stat; that case reports Vazio and stores
  // nothing.
  if (dados.empty()) {
    r.estado = EstadoEsqueleto::Vazio;
    return r;
  }
  esqueleto::Arquivo a = esqueleto::Extrair(ctx, chave, dados);
  auto simbolos = std::make_shared<const std::vector<esqueleto::Simbolo>>(std::move(a.Simbolos));
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
  // An outline made while the caller's time ran out may be cut: hand it back, keep nothing.
  const bool guardar = !ctx.Feito();
  {
    Trava l(c.mu);
    ++c.est.faltas;
    c.est.nsExtracao += ns;
    if (guardar) {
      // A path already present is overwritten in place and keeps its old slot in ordem; only a new
      // path is queued.
      auto [it, novo] = c.porCaminho.insert_or_assign(chave, Entrada{st.st_size, mtimeNs(st), simbolos});
      if (novo) {
        c.ordem.push_back(chave);
        // With the cap at 20000, inserting the 20001st new path queues it and drops the front path
        // from both the map and the queue.
        while (c.ordem.size() > kMaxEntradasEsqueleto) {
          c.porCaminho.erase(c.ordem.front());
          c.ordem.pop_front();
        }
      }
    }
    // Refreshed on every miss, whether or not the outline was kept.
    c.est.entradas = static_cast<int64_t>(c.porCaminho.size());
  }
  r.estado = EstadoEsqueleto::Ok;
  r.simbolos = std::move(simbolos);
  // Only a miss reaches here, so the content is handed back only when the file was actually read.
  if (conteudo) *conteudo = std::move(dados);
  return r;
}

EstatisticasEsqueleto EstatisticasCacheEsqueleto() {
  Cache& c = cache();
  Trava l(c.mu);
  return c.est;
}

void LimparCacheEsqueleto() {
  Cache& c = cache();
  Trava l(c.mu);
  c.porCaminho.clear();
  c.ordem.clear();
  c.est = {};
}

}  // namespace zelva::cerebro
