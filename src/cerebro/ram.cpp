/*
 * Keeps a per-session record of file ranges that were read ("pages"), each with its hash, line and
 * byte counts and a symbol outline, along with the files edited in the session and checkpoint
 * fields. All of it lives in one process-wide object behind a single shared mutex. File reads go
 * through lerJanela, which streams an open regular file in blocks and keeps only the lines inside
 * the window. RegistrarLeituraArquivo and RegistrarPagina both end in guardarPagina, which builds
 * the outline before taking the lock and then stores the page. Each session holds iterators into
 * two time-ordered indexes, one by last activity and one by start, so expiry by ttl and pruning by
 * byte limit take sessions from the front. Methods ending in Bloqueado expect mu to be held
 * already.
 */
#include "cerebro/ram.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "observador/medicao.h"
#include "plataforma/caminho.h"
#include "plataforma/hash.h"
#include "plataforma/mutex.h"
#include "plataforma/tempo.h"

namespace zelva::cerebro {

namespace {

// A static empty list, so that Pagina::Esqueleto can return a reference even when a page has no
// outline.
const std::vector<esqueleto::Simbolo>& semSimbolos() {
  static const std::vector<esqueleto::Simbolo> vazio;
  return vazio;
}

// Adding a positive b that would pass the int64 maximum returns the maximum instead. An offset
// plus a huge limit therefore still gives a usable end line.
int64_t somaSaturada(int64_t a, int64_t b) {
  if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) return std::numeric_limits<int64_t>::max();
  return a + b;
}

}  // namespace

// ---- reading a range ----

namespace detalhe {

// Reads the window of an open regular file, hashing the kept bytes; keeps them in
// *conteudo when given. Stops with excedeu = true as soon as more than maxBytes
// (when > 0) would be kept.
struct Janela {
  // Number of lines that had bytes kept. A line split across read blocks is counted once.
  int64_t linhas = 0;
  // Bytes kept, which are exactly the bytes fed to the hash.
  int64_t bytes = 0;
  bool excedeu = false;
};

Resultado<Janela> lerJanela(int fd, std::string_view caminho, int64_t offset, int64_t limite,
                            int64_t maxBytes, Sha256& h, std::string* conteudo, const Contexto& ctx,
                            std::chrono::steady_clock::time_point prazo) {
  Janela j;
  // An end applies only when both values are positive. With offset 0, a limit is ignored and
  // reading runs to end of file, bounded only by maxBytes.
  const bool comFim = limite > 0 && offset > 0;
  const int64_t fim = comFim ? somaSaturada(offset, limite) : 0;
  int64_t linha = 1;
  bool linhaAberta = false;  // bytes of the current line already seen
  // Lines can be longer than this buffer; linhaAberta carries a line's state across blocks.
  char buf[16384];
  for (;;) {
    // Checked before every read; time_point::max() means no deadline.
    if (prazo != std::chrono::steady_clock::time_point::max() && std::chrono::steady_clock::now() >= prazo)
      return Falha("leitura interrompida: prazo esgotado", TipoErro::Prazo);
    if (auto e = ctx.Err()) return Falha("leitura interrompida", std::move(*e));
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal is retried, not reported.
      if (errno == EINTR) continue;
      return Falha(caminho::ErroDoSistema("read", caminho, errno));
    }
    if (n == 0) break;
    std::string_view bloco(buf, static_cast<size_t>(n));
    while (!bloco.empty()) {
      // Stops as soon as the current line reaches the end of the window, without reading the rest
      // of the file.
      if (comFim && linha >= fim) return j;
      size_t nl = bloco.find('\n');
      // The chunk includes its newline. A block with no newline takes its whole remainder as part
      // of a line that continues in the next block.
      size_t tam = nl == std::string_view::npos ? bloco.size() : nl + 1;
      bool guardar = offset <= 1 || linha >= offset;
      if (guardar) {
        // Checked before keeping, so bytes never exceeds maxBytes. For example, with maxBytes 100,
        // 90 kept and a 20-byte chunk, it stops with excedeu and keeps none of that chunk.
        if (maxBytes > 0 && j.bytes + static_cast<int64_t>(tam) > maxBytes) {
          j.excedeu = true;
          return j;
        }
        // Counted only on a line's first chunk. A final line without a newline still counts.
        if (!linhaAberta) ++j.linhas;
        h.Escrever(bloco.substr(0, tam));
        if (conteudo) conteudo->append(bloco.data(), tam);
        j.bytes += static_cast<int64_t>(tam);
      }
      linhaAberta = true;
      bloco.remove_prefix(tam);
      if (nl != std::string_view::npos) {
        ++linha;
        linhaAberta = false;
      }
    }
  }
  return j;
}

// Agent-named paths: opened without blocking, regular files only (a FIFO would hang
// the task for ever, a device might never end).
Resultado<caminho::Descritor> abrirRegular(std::string_view p) { return observador::AbrirArquivoRegular(p); }

// Hash of the window, without keeping the bytes; nullopt when the window holds more
// than maxBytes (so it cannot equal a page of that size).
Resultado<std::optional<std::pair<std::string, int64_t>>> hashJanela(
    std::string_view caminho, int64_t offset, int64_t limite, int64_t maxBytes,
    std::chrono::steady_clock::time_point prazo) {
  // Uses the background context, so only the deadline can interrupt this read.
  auto d = abrirRegular(caminho);
  if (!d) return Falha(d.error());
  Sha256 h;
  auto j = lerJanela(d->fd(), caminho, offset, limite, maxBytes, h, nullptr, Contexto::Fundo(), prazo);
  if (!j) return Falha(j.error());
  // An oversized window is an empty optional, not an error.
  if (j->excedeu) return std::optional<std::pair<std::string, int64_t>>();
  return std::optional(std::pair(h.Hex(), j->bytes));
}

}  // namespace detalhe

// The hash covers exactly the bytes appended to r.conteudo. An oversized window becomes a
// kFaixaGrande failure instead of a partial result.
Resultado<LeituraFaixa> LerArquivoFaixa(std::string_view caminho, int64_t offset, int64_t limite,
                                        int64_t maxBytes, const Contexto& ctx,
                                        std::chrono::steady_clock::time_point prazo) {
  auto d = detalhe::abrirRegular(caminho);
  if (!d) return Falha(d.error());
  LeituraFaixa r;
  Sha256 h;
  auto j = detalhe::lerJanela(d->fd(), caminho, offset, limite, maxBytes, h, &r.conteudo, ctx, prazo);
  if (!j) return Falha(j.error());
  if (j->excedeu) {
    return Falha(std::string(caminho) + ": faixa maior que " + std::to_string(maxBytes) + " bytes",
                 kFaixaGrande);
  }
  r.linhas = j->linhas;
  r.bytes = j->bytes;
  r.hash = h.Hex();
  return r;
}

// ---- records ----

const std::vector<esqueleto::Simbolo>& Pagina::Esqueleto() const {
  return esqueleto ? *esqueleto : semSimbolos();
}

// Returns a copy, or an empty string when the page holds no content.
std::string Pagina::Conteudo() const { return conteudo ? *conteudo : std::string(); }

namespace {
// The outline list as the outline record writes it (its keys in their order); never
// absent: an empty list when there are no symbols.
jsongo::Valor simbolosValor(const std::vector<esqueleto::Simbolo>& ss) {
  // Builds a temporary file record only to reuse esqueleto::ParaValor, then takes its "simbolos"
  // member. If that member is absent, the function falls through to an empty list.
  if (!ss.empty()) {
    esqueleto::Arquivo a;
    a.Simbolos = ss;
    auto v = esqueleto::ParaValor(a);
    for (auto& [k, m] : v.membros()) {
      if (k == "simbolos") return std::move(m);
    }
  }
  return jsongo::Valor::Lista();
}
}  // namespace

// The "esqueleto" key is always written, as an empty list when there are no symbols.
jsongo::Valor ParaValor(const Pagina& p) {
  jsongo::Valor o = jsongo::Valor::Objeto();
  o.Adicionar("sessao", p.Sessao)
      .Adicionar("caminho", p.Caminho)
      .Adicionar("faixa", p.Faixa)
      .Adicionar("hash", p.Hash)
      .Adicionar("chamada", p.Chamada)
      .Adicionar("linhas", p.Linhas)
      .Adicionar("bytes", p.Bytes)
      .Adicionar("esqueleto", simbolosValor(p.Esqueleto()));
  return o;
}

jsongo::Valor ParaValor(const EstadoRAM& e) {
  jsongo::Valor o = jsongo::Valor::Objeto();
  o.Adicionar("interacoes", e.Interacoes)
      .Adicionar("paginas", e.Paginas)
      .Adicionar("bytes", e.Bytes)
      .Adicionar("mb", e.MB);
  return o;
}

// linhas, bytes and faixa are written only when AdicionarSeNaoVazio accepts them. The other four
// keys are always present.
jsongo::Valor ParaValor(const ResultadoConsulta& r) {
  jsongo::Valor o = jsongo::Valor::Objeto();
  o.Adicionar("ja_lido", r.JaLido)
      .Adicionar("chamada", r.Chamada)
      .Adicionar("igual", r.Igual)
      .Adicionar("esqueleto", simbolosValor(r.Esqueleto))
      .AdicionarSeNaoVazio("linhas", r.Linhas)
      .AdicionarSeNaoVazio("bytes", r.Bytes)
      .AdicionarSeNaoVazio("faixa", r.Faixa);
  return o;
}

// The key is the path, a NUL byte, then the range, so no path can run into a range. For example,
// "/x/a.go" with "1:10" gives "/x/a.go\0" followed by "1:10". All keys of one path are adjacent in
// an ordered map.
std::string ChavePagina(std::string_view caminho, std::string_view faixa) {
  std::string k;
  k.reserve(caminho.size() + 1 + faixa.size());
  k.append(caminho).push_back('\0');
  k.append(faixa);
  return k;
}

// ---- the memory ----

RAM::RAM() = default;

// Unix time in nanoseconds, used as the key in both time indexes.
int64_t RAM::agora() const { return tempo::AgoraUnixNano(); }

// Absolute when caminho::Abs succeeds; otherwise the path is only cleaned.
std::string RAM::resolverCaminho(std::string_view caminho) {
  if (auto a = caminho::Abs(caminho)) return *a;
  return caminho::Limpar(caminho);
}

// Takes effect at the next expiry pass. A ttl of zero or less turns expiry off.
void RAM::DefinirTTL(std::chrono::nanoseconds ttl) {
  Trava l(mu);
  ttlNs_.store(ttl.count(), std::memory_order_relaxed);
}

// Prunes at once, so lowering the limit can drop sessions immediately.
void RAM::DefinirLimite(int64_t bytes) {
  Trava l(mu);
  limiteTotal_.store(bytes, std::memory_order_relaxed);
  podarLimiteBloqueado();
}

Interacao* RAM::buscarBloqueado(std::string_view sessao) {
  auto it = interacoes_.find(std::string(sessao));
  return it == interacoes_.end() ? nullptr : it->second.get();
}

const Interacao* RAM::buscarBloqueado(std::string_view sessao) const {
  auto it = interacoes_.find(std::string(sessao));
  return it == interacoes_.end() ? nullptr : it->second.get();
}

// Returns the existing session if there is one. A new session starts with both times set to now
// and enters both indexes at the end, since its key is the newest.
Interacao& RAM::novaInteracaoBloqueado(std::string_view sessao) {
  std::string chave(sessao);
  auto it = interacoes_.find(chave);
  if (it != interacoes_.end()) return *it->second;
  auto s = std::make_unique<Interacao>();
  s->ID = chave;
  int64_t t = agora();
  s->Inicio = t;
  s->UltimaAtividade = t;
  // These stored positions let touching and removal reach the index nodes directly, without
  // searching.
  s->posAtividade_ = porAtividade_.emplace_hint(porAtividade_.end(), t, s.get());
  s->posInicio_ = porInicio_.emplace_hint(porInicio_.end(), t, s.get());
  Interacao& ref = *s;
  interacoes_.emplace(std::move(chave), std::move(s));
  return ref;
}

// Only the activity index moves. The start index keeps the creation time, so pruning still goes by
// age.
void RAM::tocarBloqueado(Interacao& s) {
  int64_t t = agora();
  s.UltimaAtividade = t;
  // Moving the node keeps the touch free of allocation.
  auto no = porAtividade_.extract(s.posAtividade_);
  no.key() = t;
  s.posAtividade_ = porAtividade_.insert(porAtividade_.end(), std::move(no));
}

// Only the total is clamped at zero; the session's own count is not.
void RAM::ajustarBytesBloqueado(Interacao& s, int64_t delta) {
  s.Bytes += delta;
  bytesTotais_ += delta;
  if (bytesTotais_ < 0) bytesTotais_ = 0;
}

// Unknown sessions are ignored. Index entries are erased before the map entry that owns the
// Interacao they point to.
void RAM::removerInteracaoBloqueado(const std::string& sessao) {
  auto it = interacoes_.find(sessao);
  if (it == interacoes_.end()) return;
  Interacao& s = *it->second;
  bytesTotais_ -= s.Bytes;
  if (bytesTotais_ < 0) bytesTotais_ = 0;
  porAtividade_.erase(s.posAtividade_);
  porInicio_.erase(s.posInicio_);
  interacoes_.erase(it);
}

// Returns whether a page with that key existed. Its bytes leave both the session and the total.
bool RAM::removerPaginaBloqueado(Interacao& s, const std::string& chave) {
  auto it = s.Paginas.find(chave);
  if (it == s.Paginas.end()) return false;
  ajustarBytesBloqueado(s, -it->second.Bytes);
  s.Paginas.erase(it);
  return true;
}

// The activity index is ordered, so expired sessions are always at its front, and the loop stops
// at the first one that survives.
void RAM::expirarInativasBloqueado() {
  int64_t ttl = ttlNs_.load(std::memory_order_relaxed);
  if (ttl <= 0) return;
  int64_t t = agora();
  while (!porAtividade_.empty()) {
    auto it = porAtividade_.begin();
    // Idle time strictly beyond the ttl expires; an equal one survives.
    if (t - it->first <= ttl) break;
    removerInteracaoBloqueado(it->second->ID);
  }
  if (bytesTotais_ < 0) bytesTotais_ = 0;
}

// Drops whole sessions, oldest start first, until the total fits. That can include the session
// that was just written to.
void RAM::podarLimiteBloqueado() {
  int64_t lim = limiteTotal_.load(std::memory_order_relaxed);
  while (bytesTotais_ > lim && !porInicio_.empty()) {
    removerInteracaoBloqueado(porInicio_.begin()->second->ID);
  }
  if (bytesTotais_ < 0) bytesTotais_ = 0;
}

// ---- pages ----

Resultado<Pagina> RAM::guardarPagina(const Contexto& ctx, std::string_view sessao,
                                     const std::string& caminho, const std::string& faixa,
                                     int64_t chamada, LeituraFaixa lida) {
  // The outline is made outside the lock: it may take a while for a large Go range.
  std::shared_ptr<const std::vector<esqueleto::Simbolo>> simbolos;
  // Empty content gets no outline, and neither does content whose extraction finds no symbols.
  if (!lida.conteudo.empty()) {
    auto a = esqueleto::Extrair(ctx, caminho, lida.conteudo);
    if (!a.Simbolos.empty()) {
      simbolos = std::make_shared<const std::vector<esqueleto::Simbolo>>(std::move(a.Simbolos));
    }
  }
  Pagina p;
  p.Sessao = std::string(sessao);
  p.Caminho = caminho;
  p.Faixa = faixa;
  p.Hash = std::move(lida.hash);
  p.Linhas = lida.linhas;
  p.Bytes = lida.bytes;
  p.esqueleto = std::move(simbolos);
  // Shared, so copies of the page share one string.
  p.conteudo = std::make_shared<const std::string>(std::move(lida.conteudo));

  // The lock is taken only after the outline is built.
  Trava l(mu);
  expirarInativasBloqueado();
  Interacao& s = novaInteracaoBloqueado(sessao);
  tocarBloqueado(s);
  // A call number of zero or less takes the session's counter, raised to at least 1. A positive
  // one can raise the counter but never lower it. For example, with Chamadas 3, chamada 7 sets
  // both to 7, while chamada 2 leaves the counter at 3 and stamps the page 2.
  if (chamada <= 0) {
    if (s.Chamadas <= 0) s.Chamadas = 1;
    p.Chamada = s.Chamadas;
  } else {
    if (s.Chamadas < chamada) s.Chamadas = chamada;
    p.Chamada = chamada;
  }
  // Increases with every stored page, across all sessions.
  p.serial = ++serial_;
  std::string chave = ChavePagina(caminho, faixa);
  // Removing any previous page with the same path and range first keeps the total counting each
  // key once. BytesLidos, by contrast, accumulates every read.
  removerPaginaBloqueado(s, chave);
  ajustarBytesBloqueado(s, p.Bytes);
  s.BytesLidos += p.Bytes;
  s.Paginas.emplace(std::move(chave), p);
  // Reading a different path clears the recorded refusal and the last large attempt.
  if (!s.UltimaLeituraBloqueada.empty() && s.UltimaLeituraBloqueada != caminho) s.LimparRecusa();
  if (!s.UltimaGrandeTentada.empty() && s.UltimaGrandeTentada != caminho) s.UltimaGrandeTentada.clear();
  // Pruning may drop this very session. The returned copy is unaffected.
  podarLimiteBloqueado();
  return p;
}

Resultado<Pagina> RAM::RegistrarLeituraArquivo(const Contexto& ctx, std::string_view sessao,
                                               std::string_view caminho, std::string_view faixa,
                                               int64_t chamada) {
  if (sessao.empty() || caminho.empty()) return Falha("sessão e caminho obrigatórios");
  std::string abs = resolverCaminho(caminho);
  std::string norm = NormalizarFaixa(faixa);
  // Offset and limit come from the normalized range, which is also the stored page key.
  auto [offset, limite] = AnalisarFaixaOffsetLimit(norm);
  // A range larger than the whole budget would only push every session out, itself too.
  // The lines before a range are not counted against it: a window far into a huge file
  // (a sparse terabyte is a single line) is bounded by time instead.
  auto lida = LerArquivoFaixa(abs, offset, limite, std::max<int64_t>(limiteTotal_.load(), 1), ctx,
                              std::chrono::steady_clock::now() + kPrazoLeituraArquivo);
  if (!lida) return Falha(lida.error());
  return guardarPagina(ctx, sessao, abs, norm, chamada, std::move(*lida));
}

Resultado<Pagina> RAM::RegistrarPagina(const Contexto& ctx, std::string_view sessao,
                                       std::string_view caminho, std::string_view faixa,
                                       int64_t chamada, std::string_view conteudo) {
  if (sessao.empty() || caminho.empty()) return Falha("sessão e caminho obrigatórios");
  std::string abs = resolverCaminho(caminho);
  // This check uses the same cap as file reads, so pasted content obeys the same budget.
  int64_t lim = std::max<int64_t>(limiteTotal_.load(), 1);
  if (static_cast<int64_t>(conteudo.size()) > lim) {
    return Falha(abs + ": faixa maior que " + std::to_string(lim) + " bytes", kFaixaGrande);
  }
  LeituraFaixa lida;
  lida.conteudo = std::string(conteudo);
  lida.bytes = static_cast<int64_t>(conteudo.size());
  // Counts newlines plus one for a trailing unterminated line, matching lerJanela. For example,
  // "a\nb" gives 2, "a\n" gives 1 and "" gives 0.
  lida.linhas = static_cast<int64_t>(std::count(conteudo.begin(), conteudo.end(), '\n'));
  if (!conteudo.empty() && conteudo.back() != '\n') ++lida.linhas;
  lida.hash = Sha256Hex(conteudo);
  return guardarPagina(ctx, sessao, abs, NormalizarFaixa(faixa), chamada, std::move(lida));
}

std::vector<PaginaLida> RAM::LeiturasNaSessao(std::string_view sessao) const {
  std::vector<PaginaLida> r;
  // A shared lock, so this read neither expires sessions nor touches activity.
  TravaCompartilhada l(mu);
  const Interacao* s = buscarBloqueado(sessao);
  if (!s) return r;
  r.reserve(s->Paginas.size());
  // Key order is path order, then range order: NUL sorts before every path byte.
  for (const auto& [k, p] : s->Paginas) r.push_back({p.Caminho, p.Faixa, p.Hash});
  return r;
}

// ---- sessions ----

int64_t RAM::IncrementarChamada(std::string_view sessao) {
  // An empty session gets 0 and creates nothing.
  if (sessao.empty()) return 0;
  Trava l(mu);
  expirarInativasBloqueado();
  Interacao& s = novaInteracaoBloqueado(sessao);
  ++s.Chamadas;
  tocarBloqueado(s);
  return s.Chamadas;
}

// Sets the root and, when it is non-empty, purges other sessions with the same root that have been
// idle for at least kOciosoPurga. It skips the starting session and its own "sessao:" subagents.
// The return value counts the purged sessions, not their removed subagents.
int RAM::IniciarSessao(std::string_view sessao, std::string_view raiz) {
  if (sessao.empty()) return 0;
  Trava l(mu);
  Interacao& eu = novaInteracaoBloqueado(sessao);
  eu.Raiz = std::string(raiz);
  if (raiz.empty()) return 0;
  const std::string proprio = std::string(sessao) + ":";
  const int64_t t = agora();
  // Collected first and removed afterwards, because erasing from interacoes_ while iterating over
  // it would invalidate the loop.
  std::vector<std::string> velhas;
  for (const auto& [k, s] : interacoes_) {
    if (k == sessao || k.starts_with(proprio) || s->Raiz != raiz) continue;
    if (t - s->UltimaAtividade >= kOciosoPurga.count()) velhas.push_back(k);
  }
  int n = 0;
  for (const auto& v : velhas) {
    if (!interacoes_.contains(v)) continue;  // went with an earlier one as its subagent
    removerInteracaoBloqueado(v);
    ++n;
    const std::string sub = v + ":";
    std::vector<std::string> filhas;
    for (const auto& [k, s] : interacoes_) {
      // The starting session may itself be a subagent of the purged one: it stays.
      if (k.starts_with(sub) && k != sessao) filhas.push_back(k);
    }
    for (const auto& f : filhas) removerInteracaoBloqueado(f);
  }
  return n;
}

// Removes only this session; its "sessao:" subagents remain.
void RAM::FimInteracao(std::string_view sessao) {
  if (sessao.empty()) return;
  Trava l(mu);
  removerInteracaoBloqueado(std::string(sessao));
}

// Zeros and false for an empty or unknown session.
std::tuple<int64_t, int64_t, bool> RAM::ObterCheckpoint(std::string_view sessao) const {
  if (sessao.empty()) return {0, 0, false};
  TravaCompartilhada l(mu);
  const Interacao* s = buscarBloqueado(sessao);
  if (!s) return {0, 0, false};
  return {s->UltimoEventoID, s->UltimoBloqueioID, s->MapaInjetado};
}

void RAM::AtualizarCheckpoint(std::string_view sessao, int64_t eventoID, int64_t bloqueioID,
                              bool mapaInjetado) {
  if (sessao.empty()) return;
  Trava l(mu);
  // Creates the session when absent, so a checkpoint can exist before any page.
  Interacao& s = novaInteracaoBloqueado(sessao);
  s.UltimoEventoID = eventoID;
  s.UltimoBloqueioID = bloqueioID;
  s.MapaInjetado = mapaInjetado;
  tocarBloqueado(s);
}

EstadoRAM RAM::Estado() {
  // An exclusive lock, because expiry here may remove sessions.
  Trava l(mu);
  expirarInativasBloqueado();
  EstadoRAM e;
  e.Interacoes = static_cast<int64_t>(interacoes_.size());
  for (const auto& [k, s] : interacoes_) e.Paginas += static_cast<int64_t>(s->Paginas.size());
  e.Bytes = bytesTotais_;
  // For example, 3145728 bytes gives 3.0.
  e.MB = static_cast<double>(bytesTotais_) / 1048576.0;
  return e;
}

// ---- edits ----

void RAM::ApagarPaginasArquivo(std::string_view sessao, std::string_view caminho) {
  if (caminho.empty()) return;
  std::string abs = resolverCaminho(caminho);
  // The half-open key range [abs NUL, abs \x01) covers every range of exactly this path.
  // "/a/b.go2" is excluded because its byte after ".go" is '2', not NUL.
  std::string inicio = abs;
  inicio.push_back('\0');
  std::string fim = abs;
  fim.push_back('\x01');
  // Runs with mu held. It clears the refusal and touches the session even when no page matched.
  auto apagar = [&](Interacao& s) EXIGE(mu) {
    auto a = s.Paginas.lower_bound(inicio);
    auto b = s.Paginas.lower_bound(fim);
    int64_t soma = 0;
    for (auto it = a; it != b; ++it) soma += it->second.Bytes;
    s.Paginas.erase(a, b);
    ajustarBytesBloqueado(s, -soma);
    s.LimparRecusa();
    tocarBloqueado(s);
  };
  Trava l(mu);
  // An empty session means every session.
  if (sessao.empty()) {
    for (auto& [k, s] : interacoes_) apagar(*s);
    return;
  }
  if (Interacao* s = buscarBloqueado(sessao)) apagar(*s);
}

void RAM::RegistrarEdicaoArquivo(std::string_view sessao, std::string_view caminho) {
  if (caminho.empty()) return;
  std::string abs = resolverCaminho(caminho);
  Trava l(mu);
  // Edits without a session are filed under "default".
  Interacao& s = novaInteracaoBloqueado(sessao.empty() ? std::string_view("default") : sessao);
  s.ArquivosEditados.insert(std::move(abs));
  tocarBloqueado(s);
}

bool RAM::ArquivoFoiEditadoNaSessao(std::string_view sessao, std::string_view caminho) const {
  if (caminho.empty()) return false;
  std::string abs = resolverCaminho(caminho);
  TravaCompartilhada l(mu);
  // An empty session asks whether any session edited the file.
  if (sessao.empty()) {
    for (const auto& [k, s] : interacoes_) {
      if (s->ArquivosEditados.contains(abs)) return true;
    }
    return false;
  }
  const Interacao* s = buscarBloqueado(sessao);
  return s && s->ArquivosEditados.contains(abs);
}

std::vector<std::string> RAM::ArquivosEditadosNaSessao(std::string_view sessao) const {
  TravaCompartilhada l(mu);
  if (sessao.empty()) {
    // The set merges all sessions' edits without duplicates, in sorted order.
    std::set<std::string> todos;
    for (const auto& [k, s] : interacoes_) todos.insert(s->ArquivosEditados.begin(), s->ArquivosEditados.end());
    return {todos.begin(), todos.end()};
  }
  const Interacao* s = buscarBloqueado(sessao);
  if (!s) return {};
  return {s->ArquivosEditados.begin(), s->ArquivosEditados.end()};
}

std::shared_ptr<RAM> ObterRAMGlobal() {
  // A function-local static: made on first use, under the language's own lock.
  static const std::shared_ptr<RAM> global = std::make_shared<RAM>();
  // Every caller shares this one instance and its single mutex.
  return global;
}

}  // namespace zelva::cerebro
