/*
 * Checks the file paths and call-like names cited in agent-written text against a per-root index
 * of the project's files and outline symbols. ExtrairCitacoes pulls the citations out of the text,
 * and ConstruirIndiceProjeto serves the root's index from a process-wide cache or builds it, with
 * one builder per root and other callers waiting on its shared future. IndiceProjeto::Conferir
 * then keeps the citations it cannot find, NovosAlertasGuardiao drops those already reported in
 * the session, and MensagemGuardiao formats the rest; ConferirCitacoes chains these steps.
 * UltimoTextoAssistente separately scans the tail of a JSON-lines transcript for the last
 * assistant text to feed this check.
 */
#include "cerebro/guardiao.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "cerebro/cache_esqueleto.h"
#include "esqueleto/esqueleto.h"
#include "plataforma/caminho.h"
#include "plataforma/mutex.h"
#include "plataforma/texto.h"
#include "projeto/projeto.h"
#include "ruido/ruido.h"

namespace zelva::cerebro {

namespace {

using namespace std::chrono_literals;
using Relogio = std::chrono::steady_clock;

// Age past which a cached index is rebuilt instead of served.
constexpr auto kValidadeIndice = 30s;
// Deadline given to the outline extractions of one build, independent of any caller's context.
constexpr auto kPrazoConstrucao = 20s;

// Call names that are never reported as missing even though no outline declares them.
constexpr std::string_view kEmbutidos[] = {"len",   "cap",    "make",    "new",  "append", "copy",   "delete",
                                           "panic", "recover", "print",  "println", "close", "min", "max",
                                           "clear", "main",   "init",    "string", "int",  "error"};

// Linear scan over the 20 entries of kEmbutidos.
bool embutido(std::string_view n) {
  return std::find(std::begin(kEmbutidos), std::end(kEmbutidos), n) != std::end(kEmbutidos);
}

const RE2& reURL() {
  static const RE2 re(R"([a-z]+://\S+)");
  return re;
}
// The contents of one backtick span that stays on a single line; an unclosed backtick, as in "`sem
// fim", matches nothing.
const RE2& reCrase() {
  static const RE2 re("`([^`\n]+)`");
  return re;
}
// A whole span made of an optional one-level qualifier, a name and parentheses: `Store.Novo()`
// gives qualifier Store and name Novo, while `x := Novo()` fails because the span does not start
// with the call.
const RE2& reChamada() {
  static const RE2 re(R"(^(?:([A-Za-z_][A-Za-z0-9_]*)\.)?([A-Za-z_][A-Za-z0-9_]*)\(.*\)$)");
  return re;
}
// An optional ~/ or / prefix, slash-separated segments, a file with one of the listed extensions
// and an optional :N or :N-M suffix; the segments accept dots, so ../fora/z.go matches.
const RE2& reCaminho() {
  static const RE2 re(
      R"(((?:~/|/)?(?:[A-Za-z0-9_.-]+/)*[A-Za-z0-9_.-]+\.(?:go|md|json|toml|ya?ml|html|css|js|ts|sh|sql|py|rs|db|conf|service|log|txt)(?::\d+(?:-\d+)?)?))");
  return re;
}
// The trailing :N or :N-M, stripped so that a.go:12 and a.go:3-9 both become a.go.
const RE2& reLinha() {
  static const RE2 re(R"(:\d+(?:-\d+)?$)");
  return re;
}

// Recurses into Filhos, so nested symbols count as much as top-level ones; unnamed symbols are
// skipped.
void coletarSimbolos(const std::vector<esqueleto::Simbolo>& ss, std::unordered_set<std::string>& out) {
  for (const auto& s : ss) {
    if (!s.Nome.empty()) out.insert(s.Nome);
    coletarSimbolos(s.Filhos, out);
  }
}

// Monotonic nanoseconds, meaningful only as differences within this process, used for the cache
// age.
int64_t agoraNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Relogio::now().time_since_epoch()).count();
}

std::shared_ptr<const IndiceProjeto> construir(const std::string& raiz) {
  auto idx = std::make_shared<IndiceProjeto>();
  idx->Raiz = raiz;
  idx->criado = agoraNs();
  // The filter is built from the root, so ignored folders (the test's gerado/) stay out of the
  // index.
  const ruido::Filtro filtro = ruido::Novo(raiz);
  // The build's own deadline: a build outlives the request that started it and is kept.
  auto [ctx, cancelar] = Contexto::Fundo().ComTempo(kPrazoConstrucao);
  // Counts only files whose outline was actually obtained; unreadable ones do not use up the cap.
  int analisados = 0;
  (void)caminho::Caminhar(raiz, [&](const std::string& c, caminho::Tipo tipo,
                                    const Erro* erro) -> Resultado<caminho::Passo> {
    if (erro) return caminho::Passo::Continuar;  // unreadable folder or a root gone meanwhile
    // The root itself is walked but not indexed.
    if (c == raiz) return caminho::Passo::Continuar;
    auto rel = caminho::Rel(raiz, c);
    if (!rel) return caminho::Passo::Continuar;
    if (tipo == caminho::Tipo::Pasta) {
      // Dot folders and filtered folders are pruned whole; dot files such as .gitignore are still
      // indexed because only folders test the dot.
      if (caminho::Base(c).starts_with(".") || filtro.Pular(*rel, true)) return caminho::Passo::PularPasta;
      return caminho::Passo::Continuar;
    }
    if (filtro.Pular(*rel, false)) return caminho::Passo::Continuar;
    // Every unfiltered entry, links and FIFOs included, is recorded as a file, so citing it is
    // never reported; only the parsing below is restricted.
    idx->Arquivos.insert(*rel);
    idx->porNome[caminho::Base(*rel)].push_back(*rel);
    // Only regular files are parsed: a link is never followed below the root.
    if (tipo != caminho::Tipo::Arquivo || esqueleto::Linguagem(*rel).empty()) return caminho::Passo::Continuar;
    // Past kMaxParseGuardiao parsed files the remaining files are still listed, but the symbol set
    // is incomplete, and Parcial makes Conferir skip symbols.
    if (analisados >= kMaxParseGuardiao) {
      idx->Parcial = true;
      return caminho::Passo::Continuar;
    }
    // Re-checked with Lstat because the entry may have changed since the walk saw it; a 600 KiB
    // file exceeds the 512 KiB bound and contributes no symbols.
    auto info = caminho::Lstat(c);
    if (!info || info->tipo != caminho::Tipo::Arquivo || info->tamanho > kMaxBytesParseGuardiao) {
      return caminho::Passo::Continuar;
    }
    EsqueletoArquivo e = EsqueletoEmCache(ctx, c);
    // Unreadable outlines are not counted toward the cap.
    if (e.estado == EstadoEsqueleto::Ilegivel) return caminho::Passo::Continuar;
    ++analisados;
    if (e.simbolos) coletarSimbolos(*e.simbolos, idx->Simbolos);
    return caminho::Passo::Continuar;
  });
  // Releases the build deadline once the walk has finished.
  cancelar();
  return idx;
}

// Per-root cache slot: the last built index, the future of a build under way and whether one is
// under way.
struct EntradaCache {
  std::shared_ptr<const IndiceProjeto> indice;
  std::shared_future<std::shared_ptr<const IndiceProjeto>> emCurso;
  bool construindo = false;
};

// muCache guards the function-local map and every EntradaCache in it.
Mutex muCache;
std::map<std::string, EntradaCache, std::less<>>& cacheIndices() EXIGE(muCache) {
  static std::map<std::string, EntradaCache, std::less<>> m;
  return m;
}

}  // namespace

// Tries in order: HOME for ~/, the file system for absolute paths, then the cleaned relative path
// in the index, under Raiz on disk, and finally as a tail of an indexed path sharing its base
// name.
bool IndiceProjeto::temCaminho(std::string_view c) const {
  if (c.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    // Without HOME nothing can be checked, so the citation is accepted rather than reported.
    if (!home || !*home) return true;  // unknown home: nothing to say
    return caminho::Stat(caminho::Juntar(home, c.substr(2))).has_value();
  }
  if (c.starts_with("/")) return caminho::Stat(c).has_value();
  const std::string limpo = caminho::Limpar(c);
  if (Arquivos.contains(limpo)) return true;
  // Catches files that exist under the root but were filtered out or created after the build.
  if (caminho::Stat(caminho::Juntar(Raiz, limpo))) return true;
  auto it = porNome.find(caminho::Base(limpo));
  if (it == porNome.end()) return false;
  // The tail must begin at a slash: cerebro/guardiao.go matches internal/cerebro/guardiao.go, but
  // erebro/guardiao.go does not.
  const std::string cauda = "/" + limpo;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const std::string& a) { return a == limpo || a.ends_with(cauda); });
}

std::pair<std::vector<std::string>, std::vector<std::string>> IndiceProjeto::Conferir(
    const std::vector<std::string>& caminhos, const std::vector<std::string>& simbolos) const {
  std::pair<std::vector<std::string>, std::vector<std::string>> r;
  for (const auto& c : caminhos) {
    if (!temCaminho(c)) r.first.push_back(c);
  }
  // An index with no symbols would report every name, and a partial one may lack the symbol only
  // because its file went unparsed, so in both cases symbols are not checked.
  if (!Simbolos.empty() && !Parcial) {
    for (const auto& s : simbolos) {
      if (!Simbolos.contains(s)) r.second.push_back(s);
    }
  }
  return r;
}

std::shared_ptr<const IndiceProjeto> ConstruirIndiceProjeto(const Contexto&, std::string_view raizV) {
  const std::string raiz(raizV);
  // Created before locking so that its future can be published in the entry under the same lock
  // that marks the build.
  std::promise<std::shared_ptr<const IndiceProjeto>> promessa;
  {
    Trava lk(muCache);
    EntradaCache& e = cacheIndices()[raiz];
    // A fresh index, built less than 30 s ago, is returned as is.
    if (e.indice && agoraNs() - e.indice->criado < std::chrono::nanoseconds(kValidadeIndice).count()) {
      return e.indice;
    }
    // The future is copied and the lock released before waiting; otherwise the builder could never
    // take muCache to publish and the two would deadlock.
    if (e.construindo) {
      auto f = e.emCurso;
      lk.Destravar();
      return f.get();
    }
    // Marking and publishing under one lock ensures that one caller builds the root while every
    // later caller waits.
    e.construindo = true;
    e.emCurso = promessa.get_future().share();
  }
  std::shared_ptr<const IndiceProjeto> novo;
  try {
    // Built outside the lock, so other roots and fresh hits are not held up by a walk.
    novo = construir(raiz);
  } catch (...) {
    novo = std::make_shared<IndiceProjeto>();  // fails open: an empty index reports no symbol
  }
  {
    // The entry is updated and the flag cleared before the promise is fulfilled, so any waiter
    // that wakes finds a consistent entry.
    Trava lk(muCache);
    EntradaCache& e = cacheIndices()[raiz];
    e.indice = novo;
    e.construindo = false;
    e.emCurso = {};
  }
  promessa.set_value(novo);
  return novo;
}

void EsquecerIndicesProjeto() {
  Trava lk(muCache);
  // Drops only the indices; entries and any build under way stay, so the next call rebuilds.
  for (auto& [raiz, e] : cacheIndices()) e.indice.reset();
}

std::pair<std::vector<std::string>, std::vector<std::string>> ExtrairCitacoes(std::string_view texto,
                                                                               bool simbolos) {
  std::string limpo(texto);
  RE2::GlobalReplace(&limpo, reURL(), " ");
  std::unordered_set<std::string> crases;
  std::vector<std::string> spans;
  {
    re2::StringPiece entrada(limpo);
    re2::StringPiece dentro;
    // FindAndConsume advances past each span; trimmed spans are deduplicated, and the set crases
    // later admits bare file names.
    while (RE2::FindAndConsume(&entrada, reCrase(), &dentro)) {
      std::string t(texto::AparaEspacos(std::string_view(dentro.data(), dentro.size())));
      if (crases.insert(t).second) spans.push_back(std::move(t));
    }
  }
  std::pair<std::vector<std::string>, std::vector<std::string>> r;
  if (simbolos) {
    std::unordered_set<std::string> vistos;
    for (const auto& s : spans) {
      std::string qual, nome;
      if (!RE2::FullMatch(s, reChamada(), &qual, &nome)) continue;
      // A lowercase qualifier drops the call: `strings.TrimSpace(s)` gives nothing, while
      // `Store.Novo()` gives Novo.
      if (!qual.empty() && qual[0] >= 'a' && qual[0] <= 'z') continue;
      // Builtins and repeats are skipped, so `Novo()` and `Store.Novo()` yield Novo once.
      if (embutido(nome) || !vistos.insert(nome).second) continue;
      r.second.push_back(std::move(nome));
    }
  }
  std::unordered_set<std::string> vistos;
  // Paths are looked for in the whole text with links blanked, not only in backtick spans.
  re2::StringPiece entrada(limpo);
  re2::StringPiece m;
  while (RE2::FindAndConsume(&entrada, reCaminho(), &m)) {
    std::string c(m.data(), m.size());
    // Elided paths such as a/.../b.go are not citations.
    if (c.find("...") != std::string::npos) continue;
    // Replace reports whether a line suffix was present and removed.
    const bool comLinha = RE2::Replace(&c, reLinha(), "");
    // A bare file name counts only with a line suffix or as a whole backtick span: "guardiao.go em
    // prosa" is skipped, while "guardiao.go:40" and "`guardiao.go`" are kept.
    if (c.find('/') == std::string::npos && !comLinha && !crases.contains(c)) continue;
    // Deduplicated after the suffix is removed, so a.go:12 and a.go:3-9 give one entry.
    if (vistos.insert(c).second) r.first.push_back(std::move(c));
  }
  return r;
}

std::vector<std::string> NovosAlertasGuardiao(RAM& ram, std::string_view sessao, std::string_view prefixo,
                                              const std::vector<std::string>& itens) {
  std::vector<std::string> novos;
  // Returns before taking ram.mu when there is nothing to filter.
  if (itens.empty()) return novos;
  Trava lk(ram.mu);
  Interacao& s = ram.novaInteracaoBloqueado(sessao);
  for (const auto& i : itens) {
    // The prefix keeps paths and symbols apart, so a path and a symbol with the same text are
    // tracked separately.
    if (s.GuardiaoAvisados.insert(std::string(prefixo) + i).second) novos.push_back(i);
  }
  return novos;
}

std::string MensagemGuardiao(std::string_view projeto, std::vector<std::string> caminhos,
                             std::vector<std::string> simbolos) {
  if (caminhos.empty() && simbolos.empty()) return {};
  std::sort(caminhos.begin(), caminhos.end());
  std::sort(simbolos.begin(), simbolos.end());
  std::vector<std::string> itens;
  for (const auto& c : caminhos) itens.push_back("arquivo `" + c + "` não existe");
  for (const auto& s : simbolos) itens.push_back("símbolo `" + s + "()` não está no índice");
  // Capped at six items plus an ellipsis: five paths and three symbols give the five paths, symbol
  // A and "…"; items cut here were already marked reported by the caller.
  if (itens.size() > 6) {
    itens.resize(6);
    itens.push_back("…");
  }
  return "[ZELVANOR ANTI-ALUCINAÇÃO] no projeto " + std::string(projeto) + ": " + texto::Juntar(itens, "; ") +
         ". Confirme com buscar_codigo/ler antes de afirmar, ou corrija a referência.";
}

std::string ConferirCitacoes(Store& cb, const Contexto& ctx, std::string_view sessao, std::string_view cwd,
                             std::string_view texto, bool simbolos) {
  auto reg = cb.StoreProjetos();
  // Without a project store, or with blank text, there is nothing to check.
  if (!reg || texto::AparaEspacos(texto).empty()) return {};
  // The project is found from the working directory; a directory outside every project gives "".
  auto proj = reg->BuscarPorCwd(cwd, ctx);
  if (!proj) return {};
  auto [caminhos, nomes] = ExtrairCitacoes(texto, simbolos);
  // No citation means no index is built at all.
  if (caminhos.empty() && nomes.empty()) return {};
  auto idx = ConstruirIndiceProjeto(ctx, proj->Raiz);
  auto [faltam, semSimbolo] = idx->Conferir(caminhos, nomes);
  RAM& ram = *cb.RAM();
  // Each list is filtered under its own prefix before formatting.
  return MensagemGuardiao(proj->Nome, NovosAlertasGuardiao(ram, sessao, "p:", faltam),
                          NovosAlertasGuardiao(ram, sessao, "s:", semSimbolo));
}

namespace {

// The text of one transcript line when it is an assistant line that has one.
std::string textoDaLinha(std::string_view linha) {
  // Parsed without exceptions; malformed JSON is flagged as discarded and gives "".
  nlohmann::json j = nlohmann::json::parse(linha, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return {};
  auto t = j.find("type");
  if (t == j.end() || !t->is_string() || *t != "assistant") return {};
  auto m = j.find("message");
  if (m == j.end() || !m->is_object()) return {};
  auto c = m->find("content");
  if (c == m->end()) return {};
  // Joins the text parts, each followed by a newline ("a" and "b" give "a\nb\n"); nulls are
  // skipped, and any non-object element or mistyped type or text rejects the whole line.
  if (c->is_array()) {
    std::string r;
    for (const auto& el : *c) {
      if (el.is_null()) continue;
      if (!el.is_object()) return {};
      auto ty = el.find("type");
      auto tx = el.find("text");
      if ((ty != el.end() && !ty->is_string() && !ty->is_null()) ||
          (tx != el.end() && !tx->is_string() && !tx->is_null())) {
        return {};
      }
      if (ty != el.end() && ty->is_string() && *ty == "text") {
        if (tx != el.end() && tx->is_string()) r += tx->get_ref<const std::string&>();
        r += "\n";
      }
    }
    // A blank join, as with tool-use-only content, gives "" so the caller keeps looking at earlier
    // lines.
    return texto::AparaEspacos(r).empty() ? std::string() : r;
  }
  if (c->is_string()) {
    const auto& s = c->get_ref<const std::string&>();
    // String content is returned untrimmed, as "  como texto " in the test.
    return texto::AparaEspacos(s).empty() ? std::string() : s;
  }
  return {};
}

}  // namespace

std::string UltimoTextoAssistente(const std::string& caminhoT) {
  if (caminhoT.empty()) return {};
  // The path comes from the request body: opened read-only and without blocking, and
  // used only when it is a regular file (a FIFO would hold the request forever).
  caminho::Descritor fd(::open(caminhoT.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valido()) return {};
  struct stat st {};
  if (::fstat(fd.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  // Only the last kCaudaTranscript bytes are read; a line cut at that start does not parse and is
  // passed over.
  const int64_t inicio = st.st_size > kCaudaTranscript ? st.st_size - kCaudaTranscript : 0;
  std::string dados;
  dados.resize(static_cast<size_t>(std::min<int64_t>(st.st_size, kCaudaTranscript)));
  size_t lidos = 0;
  while (lidos < dados.size()) {
    // Reads at explicit offsets and retries on EINTR.
    ssize_t n = ::pread(fd.fd(), dados.data() + lidos, dados.size() - lidos, inicio + static_cast<int64_t>(lidos));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // shrunk meanwhile: what was read stands
    lidos += static_cast<size_t>(n);
  }
  // Trims to what was actually read if the file shrank meanwhile.
  dados.resize(lidos);
  std::string_view resto(dados);
  // Walks lines from last to first; a final partial line without a newline is tried first and
  // fails to parse.
  while (!resto.empty() || !dados.empty()) {
    size_t nl = resto.rfind('\n');
    std::string_view linha = nl == std::string_view::npos ? resto : resto.substr(nl + 1);
    if (!texto::AparaEspacos(linha).empty()) {
      if (std::string t = textoDaLinha(linha); !t.empty()) return t;
    }
    // The first line of the tail has been tried.
    if (nl == std::string_view::npos) break;
    resto = resto.substr(0, nl);
  }
  return {};
}

}  // namespace zelva::cerebro
