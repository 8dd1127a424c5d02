/*
 * Re-checks the files a session has read. ReindexarDefasados groups the session's read pages by
 * file, and up to kParalelosIndice workers stream each file's SHA-256 and line count and compare
 * them with the session's stored entry. A changed file gets a new entry through a
 * compare-and-store, and may produce a warning. ConferirIndice turns up to three warnings into one
 * compact message, while IndiceDoArquivo and GravarIndice read and write entries directly under
 * ram.mu.
 */
#include "cerebro/indice_leitura.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <optional>
#include <thread>

#include "cerebro/cache_esqueleto.h"
#include "cerebro/digest.h"
#include "plataforma/caminho.h"
#include "plataforma/hash.h"
#include "plataforma/mutex.h"
#include "plataforma/texto.h"

namespace zelva::cerebro {

namespace detalhe {

// Hashes a regular file of at most maxBytes bytes, counting lines as newlines plus one for an
// unterminated last line: "a\nb" gives 2, "a\n" gives 1 and an empty file gives 0.
std::optional<HashArquivo> HashStreaming(const std::string& caminho, int64_t maxBytes) {
  // Non-blocking open: a FIFO left where a read file was must not hold the request.
  caminho::Descritor fd(::open(caminho.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valido()) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.fd(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > maxBytes) return std::nullopt;
  Sha256 h;
  HashArquivo r;
  int64_t lidos = 0;
  bool linhaAberta = false;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.fd(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    lidos += n;
    // Grown past the bound while being read: as unreadable as a file that was larger.
    if (lidos > maxBytes) return std::nullopt;
    std::string_view bloco(buf, static_cast<size_t>(n));
    h.Escrever(bloco);
    const auto nls = static_cast<int64_t>(std::count(bloco.begin(), bloco.end(), '\n'));
    r.linhas += nls;
    // The block is never empty here because n > 0.
    linhaAberta = bloco.back() != '\n';
  }
  if (linhaAberta) ++r.linhas;
  r.hash = h.Hex();
  return r;
}

}  // namespace detalhe

namespace {

// Stores the entry only while the session's entry for the path is still `esperado`
// (nullopt: no entry): of two re-checks that compared the same old entry, only the
// first stores and reports.
bool gravarSeIgual(RAM& ram, std::string_view sessao, const std::string& abs,
                   const std::optional<EntradaIndice>& esperado, EntradaIndice nova) {
  Trava lk(ram.mu);
  Interacao* s = ram.buscarBloqueado(sessao);
  if (!s) return false;
  auto it = s->Indice.find(abs);
  // With no expected entry, storing requires that none exist yet.
  const bool igual = esperado ? (it != s->Indice.end() && it->second == *esperado) : it == s->Indice.end();
  if (!igual) return false;
  s->Indice.insert_or_assign(abs, std::move(nova));
  return true;
}

// Read under the shared lock, returning a copy of the entry.
std::optional<EntradaIndice> entradaAtual(const RAM& ram, std::string_view sessao, const std::string& abs) {
  TravaCompartilhada lk(ram.mu);
  const Interacao* s = ram.buscarBloqueado(sessao);
  if (!s) return std::nullopt;
  auto it = s->Indice.find(abs);
  if (it == s->Indice.end()) return std::nullopt;
  return it->second;
}

// Counts top-level symbols only (children are not counted); 0 when the language is unknown or the
// outline is not Ok.
int64_t simbolosTopo(const Contexto& ctx, const std::string& abs) {
  if (esqueleto::Linguagem(abs).empty()) return 0;
  EsqueletoArquivo e = EsqueletoEmCache(ctx, abs);
  return e.estado == EstadoEsqueleto::Ok && e.simbolos ? static_cast<int64_t>(e.simbolos->size()) : 0;
}

// One file's read pages: the hash of each page, and whether a whole-file page was among them.
struct ArquivoLido {
  std::string caminho;
  std::vector<std::string> hashes;
  bool inteiro = false;  // a whole-file page is remembered
};

}  // namespace

std::pair<EntradaIndice, bool> IndiceDoArquivo(const RAM& ram, std::string_view sessao, std::string_view caminho) {
  // The path is resolved to the same key form used by Indice.
  if (auto e = entradaAtual(ram, sessao, RAM::resolverCaminho(caminho))) return {std::move(*e), true};
  return {EntradaIndice{}, false};
}

// Overwrites unconditionally, unlike gravarSeIgual; returns false when the session does not exist.
bool GravarIndice(RAM& ram, std::string_view sessao, const std::string& caminhoAbs, std::string_view hash,
                  int64_t linhas, int64_t simbolos) {
  Trava lk(ram.mu);
  Interacao* s = ram.buscarBloqueado(sessao);
  if (!s) return false;
  s->Indice.insert_or_assign(caminhoAbs, EntradaIndice{std::string(hash), linhas, simbolos});
  return true;
}

std::vector<AvisoIndice> ReindexarDefasados(RAM& ram, const Contexto& ctx, std::string_view sessao) {
  std::vector<ArquivoLido> arquivos;
  for (auto& p : ram.LeiturasNaSessao(sessao)) {
    // Consecutive pages of one path are merged into one ArquivoLido.
    if (arquivos.empty() || arquivos.back().caminho != p.Caminho) {
      if (arquivos.size() == kMaxArquivosIndice) break;  // pages come sorted by path
      arquivos.push_back(ArquivoLido{p.Caminho, {}, false});
    }
    arquivos.back().hashes.push_back(std::move(p.Hash));
    // An empty range marks a whole-file read.
    if (p.Faixa.empty()) arquivos.back().inteiro = true;
  }
  std::vector<AvisoIndice> avisos;
  if (arquivos.empty()) return avisos;
  Mutex muAvisos;
  const std::string chave(sessao);

  auto conferir = [&](const ArquivoLido& a) {
    // Once the context is done, remaining files are skipped.
    if (ctx.Feito()) return;
    auto atual = detalhe::HashStreaming(a.caminho, kMaxBytesIndice);
    if (!atual) return;
    const std::optional<EntradaIndice> antiga = entradaAtual(ram, chave, a.caminho);
    if (antiga && antiga->Hash == atual->hash) return;
    bool reportar = true;
    // Without a prior entry, a warning is due only if the whole file was read and some page hash
    // differs from the current one; other files are stored silently.
    if (!antiga) {
      const bool todasIguais =
          std::all_of(a.hashes.begin(), a.hashes.end(), [&](const std::string& h) { return h == atual->hash; });
      reportar = a.inteiro && !todasIguais;
    }
    const int64_t simbolos = simbolosTopo(ctx, a.caminho);
    // When another check stored first, this one neither stores nor warns.
    if (!gravarSeIgual(ram, chave, a.caminho, antiga, EntradaIndice{atual->hash, atual->linhas, simbolos})) return;
    if (!reportar) return;
    Trava lk(muAvisos);
    avisos.push_back(AvisoIndice{a.caminho, atual->linhas, simbolos});
  };

  // Four workers share the list: never more than four files read and parsed at once.
  std::atomic<size_t> proximo{0};
  auto trabalhar = [&] {
    // fetch_add hands each index to exactly one worker.
    for (size_t i; (i = proximo.fetch_add(1)) < arquivos.size();) conferir(arquivos[i]);
  };
  // arquivos is non-empty here, so n is at least 1 and n - 1 cannot wrap.
  const size_t n = std::min<size_t>(kParalelosIndice, arquivos.size());
  std::vector<std::jthread> tarefas;
  tarefas.reserve(n - 1);
  for (size_t i = 1; i < n; ++i) tarefas.emplace_back(trabalhar);
  // The calling thread works as the n-th worker.
  trabalhar();
  tarefas.clear();  // joins
  // Workers finish in any order, so warnings are sorted by path.
  std::sort(avisos.begin(), avisos.end(),
            [](const AvisoIndice& x, const AvisoIndice& y) { return x.Caminho < y.Caminho; });
  return avisos;
}

std::string ConferirIndice(Store& cb, const Contexto& ctx, std::string_view sessao, std::string_view raiz) {
  // No session, or an inactive RAM, gives "".
  if (sessao.empty() || !cb.RAMAtiva(ctx)) return {};
  const std::vector<AvisoIndice> avisos = ReindexarDefasados(*cb.RAM(), ctx, sessao);
  if (avisos.empty()) return {};
  std::vector<std::string> itens;
  for (size_t i = 0; i < avisos.size() && i < 3; ++i) {
    std::string mostrado = avisos[i].Caminho;
    if (!raiz.empty()) {
      // Shown relative to the root unless the path lies outside it.
      if (auto rel = caminho::Rel(raiz, mostrado); rel && !rel->starts_with("..")) mostrado = *rel;
    }
    itens.push_back(mostrado + " (" + std::to_string(avisos[i].Simbolos) + " símbolos, " +
                    std::to_string(avisos[i].Linhas) + " linhas)");
  }
  // Files beyond the first three are summarized as "+N".
  if (avisos.size() > 3) itens.push_back("+" + std::to_string(avisos.size() - 3));
  return CompactarAviso("[ÍNDICE/COMPARADOR] reindexado: " + texto::Juntar(itens, ", "), 2, 240);
}

}  // namespace zelva::cerebro
