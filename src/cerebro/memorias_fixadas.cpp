/*
 * Builds prompt-time context for a session from three sources: a per-root memory store, log files
 * named in the prompt, and a single Go symbol whose name appears in the prompt. Stores are cached
 * process-wide by absolute root, and per-session sets of delivered memory hashes keep a memory
 * from being shown twice to one session. The log path returns the digest of the first qualifying
 * log and records it as delivered. The snippet path walks the root and answers only when exactly
 * one symbol matches.
 */
#include "cerebro/memorias_fixadas.h"

#include <re2/re2.h>

#include <atomic>
#include <chrono>
#include <fmt/format.h>
#include <map>
#include <set>
#include <unordered_set>
#include <vector>

#include "cerebro/cache_esqueleto.h"
#include "cerebro/digest.h"
#include "cerebro/guarda_grande.h"
#include "cerebro/revarredura.h"
#include "memoria/memoria.h"
#include "plataforma/caminho.h"
#include "plataforma/hash.h"
#include "plataforma/mutex.h"
#include "plataforma/texto.h"

namespace zelva::cerebro {

namespace {

// The memory stores by absolute root and the ids given to each session.
struct Pedras {
  Mutex mu;
  std::map<std::string, std::shared_ptr<memoria::Pedra>, std::less<>> porRaiz GUARDADO_POR(mu);
  std::map<std::string, std::set<std::string>, std::less<>> dados GUARDADO_POR(mu);
};

Pedras& pedras() {
  static Pedras* p = new Pedras();  // lives until the process ends
  return *p;
}

std::atomic<int64_t> nsBusca{0};

// Rounds bytes/4 up, so 0 bytes is 0 tokens and 5 bytes is 2.
int64_t tokens(size_t bytes) { return static_cast<int64_t>((bytes + 3) / 4); }

// Bytes of lines joined with "\n".
size_t tamanhoJunto(const std::vector<std::string>& linhas) {
  size_t n = 0;
  for (const auto& l : linhas) n += l.size();
  // Adds one separator between lines, so {"ab","c"} gives 3 + 1 = 4.
  return n + (linhas.empty() ? 0 : linhas.size() - 1);
}

const RE2& reLog() {
  static const RE2* re = [] {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);  // ASCII pattern: bytes are enough
    return new RE2(R"(([\w./-]+\.(?:log|out|txt)\b))", o);
  }();
  return *re;
}

const RE2& rePalavra() {
  static const RE2* re = [] {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);
    // Identifiers of at least four characters: "Fooo" matches, "Foo" does not.
    return new RE2(R"(([A-Za-z_][A-Za-z0-9_]{3,}))", o);
  }();
  return *re;
}

int64_t contarLinhas(std::string_view s) {
  if (s.empty()) return 0;
  int64_t n = 0;
  for (char c : s) n += c == '\n';
  // Counts a final line that has no trailing newline: "a\nb" is 2 and "a\n" is 1.
  return n + (s.back() != '\n');
}

struct Achado {
  std::string rel;
  int ini = 0;
  int fim = 0;
  std::string tipo;
  std::string nome;
};

}  // namespace

int64_t NsBuscaMemoria() { return nsBusca.load(); }

std::shared_ptr<memoria::Pedra> pedraDe(Store& cb, std::string_view raiz) {
  auto abs = caminho::Abs(raiz);
  // An unresolvable root gives no store.
  if (!abs) return nullptr;
  Pedras& p = pedras();
  {
    Trava l(p.mu);
    if (auto it = p.porRaiz.find(*abs); it != p.porRaiz.end()) return it->second;
  }
  // Made without the lock: it creates its tables, borrowing a connection that may be
  // waited for while every prompt of every session would wait on this lock.
  auto nova = memoria::Pedra::Novo(cb.DB(), *abs);
  // A failed creation caches nothing, so the next call tries again.
  if (!nova) return nullptr;
  Trava l(p.mu);
  // Two first prompts of one root at once: both get the one kept.
  return p.porRaiz.emplace(*abs, *nova).first->second;
}

std::string BuscarBlocoPedra(Store& cb, const Contexto& ctx, std::string_view sessao, std::string_view raiz,
                             std::string_view consulta) {
  std::string q = texto::CortarRunasSemMarca(texto::AparaEspacos(consulta), kRunasConsultaPedra);
  if (q.empty() || ctx.Feito()) return "";
  auto pedra = pedraDe(cb, raiz);
  if (!pedra) return "";
  const auto t0 = std::chrono::steady_clock::now();
  auto achadas = pedra->BuscarMemoria(ctx, q);
  // Search time is summed across all calls and read back by NsBuscaMemoria.
  nsBusca += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
  if (!achadas || achadas->empty()) return "";

  Pedras& p = pedras();
  std::set<std::string> dados;
  if (!sessao.empty()) {
    Trava l(p.mu);
    // The session's set is copied so the lock is not held while lines are built.
    if (auto it = p.dados.find(sessao); it != p.dados.end()) dados = it->second;
  }
  std::vector<std::string> linhas{"[MEMÓRIA DA PEDRA]"};
  std::vector<std::string> novos;
  for (const auto& m : *achadas) {
    // Also skips a hash repeated within this result, because each delivered hash is added to the
    // copy below.
    if (dados.contains(m.Hash)) continue;
    std::string linha = "- " + m.FilePath + " " + memoria::Tag(m.Hash) + ": " +
                        std::string(texto::AparaEspacos(m.Justificativa));
    if (auto como = texto::AparaEspacos(m.Abordagem); !como.empty()) linha += " | como: " + std::string(como);
    linha = texto::ColapsarEspacos(linha);
    const size_t bloco = tamanhoJunto(linhas);
    // Adding this line plus a separator would pass the budget, so the line is cut instead. For
    // example, with a budget of 100 and a 360-byte block (90 tokens), sala is 9, so the cut line
    // with its mark may be at most 36 bytes.
    if (tokens(bloco + 1 + linha.size()) > kTokensBlocoPedra) {
      const int64_t sala = kTokensBlocoPedra - 1 - tokens(bloco);
      if (sala <= 1) break;
      // The longest head of the line that fits with its mark.
      int64_t n = texto::ContarRunas(linha);
      std::string cortada;
      // Drops one rune at a time from the end until the head plus the mark fits. Reaching zero
      // runes means no head fits, which ends the block.
      while (n > 0) {
        --n;
        cortada = linha.substr(0, texto::OffsetDaRuna(linha, n)) + "…";
        if (tokens(cortada.size()) <= sala) break;
      }
      if (n == 0) break;
      linha = std::move(cortada);
    }
    linhas.push_back(std::move(linha));
    novos.push_back(m.Hash);
    dados.insert(m.Hash);
    // Once the block reaches the budget, no further memory is tried.
    if (tokens(tamanhoJunto(linhas)) >= kTokensBlocoPedra) break;
  }
  // With nothing new, the session's set is left untouched.
  if (novos.empty()) return "";
  // An empty session records nothing, so the same memories can be returned on every call.
  if (!sessao.empty()) {
    Trava l(p.mu);
    auto& s = p.dados[std::string(sessao)];
    s.insert(novos.begin(), novos.end());
  }
  return texto::Juntar(linhas, "\n");
}

bool PrimeiraVezSnippet(RAM& ram, std::string_view sessao) {
  Trava l(ram.mu);
  Interacao* s = ram.buscarBloqueado(sessao);
  // An unknown session gives false. Otherwise only the first call per session sets the flag and
  // returns true.
  if (!s || s->SnippetFeito) return false;
  s->SnippetFeito = true;
  return true;
}

std::string DigestDoPrompt(Store& cb, const Contexto& ctx, std::string_view sessao, std::string_view raiz,
                           std::string_view prompt) {
  if (sessao.empty() || raiz.empty()) return "";
  re2::StringPiece resto(prompt.data(), prompt.size());
  re2::StringPiece pedaco;
  // At most kMaxCitacoesLog mentions are examined, in prompt order; relative ones are resolved
  // against the root.
  for (int i = 0; i < kMaxCitacoesLog && RE2::FindAndConsume(&resto, reLog(), &pedaco); ++i) {
    std::string_view achado(pedaco.data(), pedaco.size());
    if (ctx.Feito()) return "";
    std::string caminho = achado.starts_with('/') ? std::string(achado) : caminho::Juntar(raiz, achado);
    std::string dados;
    // Only a regular file of at most 8 MiB: a FIFO or a device named x.log is never waited on.
    if (!LerRegularAte(caminho, kMaxArquivoCitado, dados)) continue;
    // Only logs longer than kLinhasLogCitado lines get a digest.
    if (contarLinhas(dados) <= kLinhasLogCitado) continue;
    auto [d, achou] = DigestCriticasInfo(dados);
    if (!achou || !d.Completo) continue;
    // The first log with a complete digest is recorded as delivered under its content hash and
    // marked as a large attempt before its message is returned. Later mentions are not examined.
    RegistrarDigestEntregue(*cb.RAM(), sessao, caminho, Sha256Hex(dados), d.Texto, d.Linhas, d.Criticas,
                            d.Completo, d.Primeira, d.PrimeiraL);
    MarcarTentativaGrande(*cb.RAM(), sessao, caminho);
    return MensagemDigestExaustivo(caminho, d.Texto, d.Linhas, d.Criticas, d.Completo, d.Primeira, d.PrimeiraL);
  }
  return "";
}

std::string SnippetDoPrompt(const Contexto& ctx, std::string_view raiz, std::string_view prompt) {
  if (raiz.empty()) return "";
  std::unordered_set<std::string_view> palavras;
  re2::StringPiece resto(prompt.data(), prompt.size());
  re2::StringPiece p;
  while (RE2::FindAndConsume(&resto, rePalavra(), &p)) palavras.emplace(p.data(), p.size());
  if (palavras.empty()) return "";

  const std::string base(raiz);
  std::vector<Achado> achados;
  int contados = 0;
  bool cortado = false;
  auto s = caminho::Caminhar(base, [&](const std::string& c, caminho::Tipo tipo, const Erro* erro) -> Resultado<caminho::Passo> {
    if (ctx.Feito()) {
      cortado = true;
      return caminho::Passo::Parar;
    }
    if (erro) return caminho::Passo::Continuar;
    if (tipo == caminho::Tipo::Pasta) {
      // The root itself is always entered, even when its own name is on the skip list.
      if (c == base) return caminho::Passo::Continuar;
      std::string nome = caminho::Base(c);
      if (nome == ".git" || nome == "vendor" || nome == "node_modules") return caminho::Passo::PularPasta;
      return caminho::Passo::Continuar;
    }
    // Only non-test Go files are examined.
    if (tipo != caminho::Tipo::Arquivo || !c.ends_with(".go") || c.ends_with("_test.go")) return caminho::Passo::Continuar;
    // Hitting the file cap stops the walk without marking it as cut, so a single finding among the
    // files already seen still yields a snippet.
    if (++contados > kMaxArquivosSnippet) return caminho::Passo::Parar;
    EsqueletoArquivo e = EsqueletoEmCache(ctx, c);
    if (ctx.Feito()) {
      cortado = true;
      return caminho::Passo::Parar;
    }
    if (e.estado != EstadoEsqueleto::Ok) return caminho::Passo::Continuar;
    auto rel = caminho::Rel(base, c);
    // Iterative depth-first walk over the outline, children included.
    std::vector<const esqueleto::Simbolo*> pilha;
    for (const auto& sim : *e.simbolos) pilha.push_back(&sim);
    while (!pilha.empty()) {
      const esqueleto::Simbolo* sim = pilha.back();
      pilha.pop_back();
      for (const auto& f : sim->Filhos) pilha.push_back(&f);
      // A symbol counts only with a valid line range and a name exactly equal to a prompt word.
      if (sim->Linha >= 1 && sim->Fim >= sim->Linha && palavras.contains(sim->Nome)) {
        achados.push_back({rel ? *rel : c, sim->Linha, sim->Fim, sim->Tipo, sim->Nome});
        // Two findings already mean no snippet: the rest of the walk cannot change that.
        if (achados.size() > 1) return caminho::Passo::Parar;
      }
    }
    return caminho::Passo::Continuar;
  });
  // A failed or cancelled walk, or any count of findings other than one, gives nothing.
  if (!s || cortado || achados.size() != 1) return "";
  const Achado& a = achados.front();
  if (a.fim - a.ini + 1 > kMaxLinhasSnippet) return "";
  std::string dados;
  if (!LerRegularAte(caminho::Juntar(base, a.rel), kMaxArquivoCitado, dados)) return "";
  std::vector<std::string_view> linhas = texto::Dividir(dados, "\n");
  // A file now shorter than the symbol's end line gives nothing.
  if (static_cast<int64_t>(linhas.size()) < a.fim) return "";
  std::string r = fmt::format("ZELVANOR · trecho citado no pedido ({}:{}-{}, {} {}):\n", a.rel, a.ini, a.fim, a.tipo,
                              a.nome);
  // Line numbers are 1-based, so line i is element i-1.
  for (int i = a.ini; i <= a.fim; ++i) r += fmt::format("{}\t{}\n", i, linhas[static_cast<size_t>(i - 1)]);
  while (!r.empty() && r.back() == '\n') r.pop_back();
  return r;
}

}  // namespace zelva::cerebro
