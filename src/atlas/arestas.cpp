// Extraction of the symbol graph's edges from the page store, the memories, the source
// files and, for a Go module, the Go analysis.
//
// A large tree has millions of edges over a few tens of thousands of pages: every id,
// path and name is interned once and the edges are numbers until they are written.
#include "atlas/arestas.h"

#include <string.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <numeric>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "atlas/interno.h"
#include "db/db.h"
#include "gosimbolos/gosimbolos.h"
#include "memoria/memoria.h"
#include "plataforma/caminho.h"
#include "plataforma/fixacao.h"
#include "rag/rag.h"

namespace zelva::atlas {

TextoLinhas::TextoLinhas(std::string conteudo) : conteudo_(std::move(conteudo)) {
  inicios_.push_back(0);
  const char* const ini = conteudo_.data();
  const char* const fim = ini + conteudo_.size();
  for (const char* p = ini; p < fim;) {
    p = static_cast<const char*>(::memchr(p, '\n', static_cast<size_t>(fim - p)));
    if (!p) break;
    ++p;
    inicios_.push_back(static_cast<uint32_t>(p - ini));
  }
}

std::string_view TextoLinhas::linha(int64_t n) const {
  const size_t i = static_cast<size_t>(n - 1);
  const size_t de = inicios_[i];
  const size_t ate = i + 1 < inicios_.size() ? inicios_[i + 1] - 1 : conteudo_.size();
  return std::string_view(conteudo_).substr(de, ate - de);
}

int64_t TextoLinhas::primeiraCom(int64_t de, int64_t ate, std::string_view texto) const {
  if (de > ate) return 0;
  if (texto.empty()) return de;
  // No line holds a line feed; past that, the first hit in the lines' run of bytes is
  // in the first line that holds the text.
  if (texto.find('\n') != std::string_view::npos) return 0;
  const size_t ini = inicios_[static_cast<size_t>(de - 1)];
  const size_t fim = ate < linhas() ? inicios_[static_cast<size_t>(ate)] - 1 : conteudo_.size();
  const void* achado = ::memmem(conteudo_.data() + ini, fim - ini, texto.data(), texto.size());
  if (!achado) return 0;
  const auto pos = static_cast<uint32_t>(static_cast<const char*>(achado) - conteudo_.data());
  return std::upper_bound(inicios_.begin(), inicios_.end(), pos) - inicios_.begin();
}

const TextoLinhas* LinhasArquivos::texto(std::string_view caminho) {
  if (auto it = cache_.find(caminho); it != cache_.end()) return &it->second;
  // The shared reader: a listed file since swapped for a pipe, a device or a link
  // reads as no lines instead of blocking the build.
  auto conteudo = caminho::LerRegular(raiz_, caminho, rag::kMaxBytesLeitura);
  if (!conteudo) return nullptr;
  return &cache_.emplace(std::string(caminho), TextoLinhas(std::move(*conteudo))).first->second;
}

std::vector<std::string_view> LinhasArquivos::linhasDe(std::string_view caminho) {
  std::vector<std::string_view> ls;
  if (const TextoLinhas* t = texto(caminho))
    for (int64_t n = 1; n <= t->linhas(); ++n) ls.push_back(t->linha(n));
  return ls;
}

int64_t LinhasArquivos::linhaValida(std::string_view caminho, int64_t linha) {
  const TextoLinhas* t = texto(caminho);
  return linhaValidaEm(t ? t->linhas() : 0, linha);
}

int64_t LinhasArquivos::linhaDoTexto(std::string_view caminho, int64_t ini, int64_t fim,
                                     std::string_view texto) {
  const TextoLinhas* t = this->texto(caminho);
  if (!t) return 1;
  if (int64_t n = t->primeiraCom(std::max<int64_t>(ini, 1), std::min<int64_t>(fim, t->linhas()), texto))
    return n;
  return linhaValidaEm(t->linhas(), ini);
}

std::string ultimoElemento(std::string_view destino) {
  if (!destino.empty() && destino.back() == '/') destino.remove_suffix(1);
  size_t p = destino.rfind('/');
  return std::string(p == std::string_view::npos ? destino : destino.substr(p + 1));
}

Aresta ListaArestas::Expandir(const ArestaNum& e) const {
  return Aresta{textos[e.de], textos[e.para], std::string(kTiposAresta[e.tipo]),
                std::string(kCertezasAresta[e.certeza]), textos[e.arquivo], e.linha};
}

std::vector<Aresta> ListaArestas::Expandir() const {
  std::vector<Aresta> out;
  out.reserve(arestas.size());
  for (const auto& e : arestas) out.push_back(Expandir(e));
  return out;
}

ResultadoAnaliseGo analisarGo(std::string_view raiz, const Contexto& ctx) {
  const auto ini = std::chrono::steady_clock::now();
  auto an = gosimbolos::Analisar(raiz, ctx);
  return ResultadoAnaliseGo{std::move(an), std::chrono::steady_clock::now() - ini};
}

namespace {

constexpr uint8_t kChama = 0, kImporta = 1, kPedra = 2, kRota = 3, kTabela = 4;
constexpr uint8_t kAmbigua = 0, kExata = 1;

// Every distinct text of one extraction, numbered in order of first sight.
class Textos {
 public:
  uint32_t numero(std::string_view s) {
    if (auto it = mapa_.find(s); it != mapa_.end()) return it->second;
    const auto n = static_cast<uint32_t>(guardados_.size());
    mapa_.emplace(guardados_.emplace_back(s), n);  // a deque never moves its elements
    return n;
  }
  std::optional<uint32_t> achar(std::string_view s) const {
    auto it = mapa_.find(s);
    if (it == mapa_.end()) return std::nullopt;
    return it->second;
  }
  std::string_view operator[](uint32_t n) const { return guardados_[n]; }
  size_t size() const { return guardados_.size(); }
  // Takes the texts away (the numbers stay what they were).
  std::deque<std::string> levar() && {
    mapa_.clear();
    return std::move(guardados_);
  }

 private:
  std::deque<std::string> guardados_;
  std::unordered_map<std::string_view, uint32_t> mapa_;
};

uint64_t par(uint32_t a, uint32_t b) { return (static_cast<uint64_t>(a) << 32) | b; }

// One active page of the page store; the texts are numbers of Textos.
struct Pagina {
  uint32_t id = 0, caminho = 0, nome = 0;
  int64_t linha = 0, fim = 0;
};

// The active pages (ativa = 1) and their indexes, as page numbers.
struct IndicePaginas {
  std::vector<Pagina> paginas;
  std::unordered_map<uint32_t, uint32_t> porID;
  // name -> pages sorted by caminho, then linha (the id breaks ties)
  std::unordered_map<uint32_t, std::vector<uint32_t>> porNome;
  // caminho -> pages sorted by linha (the id breaks ties), and the largest fim of each
  // prefix of that list
  struct DoArquivo {
    std::vector<uint32_t> paginas;
    std::vector<int64_t> maiorFim;
  };
  std::unordered_map<uint32_t, DoArquivo> porCaminho;
  // (caminho, name) -> the pages of porCaminho with that name, in its order
  std::unordered_map<uint64_t, std::vector<uint32_t>> porCaminhoNome;

  // The first page of a file (in order of first line) whose range holds the line.
  const Pagina* daLinha(uint32_t caminho, int64_t linha) const {
    auto it = porCaminho.find(caminho);
    if (it == porCaminho.end()) return nullptr;
    const auto& [ps, maior] = it->second;
    // The pages starting at or before the line are a prefix; within it, the first page
    // that reaches the line is where the prefix's largest end first does.
    const auto k = std::upper_bound(ps.begin(), ps.end(), linha,
                                    [&](int64_t l, uint32_t p) { return l < paginas[p].linha; }) -
                   ps.begin();
    const auto i = std::lower_bound(maior.begin(), maior.begin() + k, linha) - maior.begin();
    return i < k ? &paginas[ps[i]] : nullptr;
  }
  // The same with the page's name fixed.
  const Pagina* daLinhaComNome(uint32_t caminho, uint32_t nome, int64_t linha) const {
    auto it = porCaminhoNome.find(par(caminho, nome));
    if (it == porCaminhoNome.end()) return nullptr;
    for (uint32_t p : it->second)
      if (paginas[p].linha <= linha && linha <= paginas[p].fim) return &paginas[p];
    return nullptr;
  }
};

Resultado<IndicePaginas> carregarPaginas(const Atlas& a, const Contexto& ctx, Textos& textos) {
  IndicePaginas idx;
  auto s = a.DB().Consultar(ctx, "SELECT id, caminho, nome, linha, fim FROM livro_paginas WHERE ativa = 1",
                            {}, [&](const db::Stmt& l) {
                              Pagina p{textos.numero(l.TextoView(0)), textos.numero(l.TextoView(1)),
                                       textos.numero(l.TextoView(2)), l.Int64(3), l.Int64(4)};
                              const auto n = static_cast<uint32_t>(idx.paginas.size());
                              idx.paginas.push_back(p);
                              idx.porNome[p.nome].push_back(n);
                              idx.porCaminho[p.caminho].paginas.push_back(n);
                              idx.porID[p.id] = n;
                            });
  if (!s) return Falha(s.error());
  const auto& ps = idx.paginas;
  // The id breaks ties so that the order never depends on the order the rows came in.
  for (auto& [_, lista] : idx.porNome)
    std::sort(lista.begin(), lista.end(), [&](uint32_t x, uint32_t y) {
      return std::tuple(textos[ps[x].caminho], ps[x].linha, textos[ps[x].id]) <
             std::tuple(textos[ps[y].caminho], ps[y].linha, textos[ps[y].id]);
    });
  for (auto& [caminho, arq] : idx.porCaminho) {
    std::sort(arq.paginas.begin(), arq.paginas.end(), [&](uint32_t x, uint32_t y) {
      return std::tuple(ps[x].linha, textos[ps[x].id]) < std::tuple(ps[y].linha, textos[ps[y].id]);
    });
    int64_t maior = INT64_MIN;
    arq.maiorFim.reserve(arq.paginas.size());
    for (uint32_t p : arq.paginas) {
      maior = std::max(maior, ps[p].fim);
      arq.maiorFim.push_back(maior);
      idx.porCaminhoNome[par(caminho, ps[p].nome)].push_back(p);
    }
  }
  return idx;
}

// One text call: the calling page and the called name (a page name).
struct Chamada {
  uint32_t pagina = 0, nome = 0;
};

// The line count of each file the Go uses name, each file read once (an unreadable
// one is tried again at its next use).
class ContagemLinhas {
 public:
  explicit ContagemLinhas(const std::string& raiz) : raiz_(raiz) {}
  int64_t linhas(uint32_t caminho, std::string_view texto) {
    if (auto it = n_.find(caminho); it != n_.end()) return it->second;
    auto conteudo = caminho::LerRegular(raiz_, texto, rag::kMaxBytesLeitura);
    if (!conteudo) return 0;
    const int64_t n = 1 + std::count(conteudo->begin(), conteudo->end(), '\n');
    n_.emplace(caminho, n);
    return n;
  }

 private:
  const std::string& raiz_;
  std::unordered_map<uint32_t, int64_t> n_;
};

// Exact call edges from the Go analysis; marks each (page id, name) pair they replace.
void arestasGo(const Atlas& a, const gosimbolos::Analise& analise, const IndicePaginas& idx, Textos& textos,
               std::unordered_set<uint64_t>& substituidas, std::vector<ArestaNum>& saida) {
  ContagemLinhas contagem(a.Raiz());
  for (const auto& d : analise.Defs) {
    if (!d) continue;
    auto arq = textos.achar(std::string_view(d->Pos.Arquivo));
    auto nome = textos.achar(std::string_view(d->Nome));
    if (!arq || !nome) continue;  // no page in that file, or none of that name
    const Pagina* def = idx.daLinhaComNome(*arq, *nome, d->Pos.Linha);
    if (!def) continue;
    for (const auto& u : analise.usosDe(*d)) {
      const std::string_view ua = u.Pos.Arquivo;
      if (ua.empty() || u.Pos.Linha < 1) continue;
      auto uarq = textos.achar(ua);
      if (!uarq) continue;
      const Pagina* uso = idx.daLinha(*uarq, u.Pos.Linha);
      if (!uso) continue;
      substituidas.insert(par(uso->id, *nome));
      saida.push_back(ArestaNum{uso->id, def->id, *uarq, kChama, kExata,
                                linhaValidaEm(contagem.linhas(*uarq, ua), u.Pos.Linha)});
    }
  }
}

// Sorted by the texts' order (numbers renamed to their rank among the sorted texts,
// so the sort compares numbers only), without repeats.
ListaArestas ordenar(Textos&& textos, std::vector<ArestaNum>&& arestas) {
  std::vector<uint32_t> ordem(textos.size());
  std::iota(ordem.begin(), ordem.end(), 0u);
  std::sort(ordem.begin(), ordem.end(), [&](uint32_t x, uint32_t y) { return textos[x] < textos[y]; });
  std::vector<uint32_t> posto(ordem.size());
  for (uint32_t r = 0; r < ordem.size(); ++r) posto[ordem[r]] = r;
  for (auto& e : arestas) {
    e.de = posto[e.de];
    e.para = posto[e.para];
    e.arquivo = posto[e.arquivo];
  }
  std::sort(arestas.begin(), arestas.end(), [](const ArestaNum& x, const ArestaNum& y) {
    return std::tie(x.de, x.para, x.tipo, x.certeza, x.arquivo, x.linha) <
           std::tie(y.de, y.para, y.tipo, y.certeza, y.arquivo, y.linha);
  });
  // Edges equal in every field are the same edge.
  arestas.erase(std::unique(arestas.begin(), arestas.end()), arestas.end());
  ListaArestas out;
  auto guardados = std::move(textos).levar();
  out.textos.reserve(ordem.size());
  for (uint32_t n : ordem) out.textos.push_back(std::move(guardados[n]));
  out.arestas = std::move(arestas);
  return out;
}

}  // namespace

Resultado<ListaArestas> extrairListaArestas(const Atlas& a, const Contexto& ctx, std::chrono::nanoseconds* analiseGo,
                                            const std::function<ResultadoAnaliseGo()>& analisar) {
  Textos textos;
  auto idxR = carregarPaginas(a, ctx, textos);
  if (!idxR) return Falha(idxR.error());
  const IndicePaginas& idx = *idxR;

  // Text call edges: the calls whose name is some page's name.
  std::vector<Chamada> chamadas;
  auto s = a.DB().Consultar(
      ctx, "SELECT pagina, valor FROM livro_refs WHERE tipo = 'chama' ORDER BY pagina, valor", {},
      [&](const db::Stmt& l) {
        auto pagina = textos.achar(l.TextoView(0));
        auto nome = textos.achar(l.TextoView(1));
        if (!pagina || !nome) return;
        auto de = idx.porID.find(*pagina);
        if (de == idx.porID.end()) return;
        auto cands = idx.porNome.find(*nome);
        if (cands == idx.porNome.end() || cands->second.empty()) return;
        chamadas.push_back(Chamada{de->second, *nome});
      });
  if (!s) return Falha(s.error());

  // Where the Go analysis saw the call, its exact edges replace the guesses by text.
  // The analysis goes as soon as its edges are out: it is by far the largest thing
  // the extraction holds.
  std::unordered_set<uint64_t> substituidas;
  std::vector<ArestaNum> todas;
  if (caminho::Lstat(caminho::Juntar(a.Raiz(), "go.mod"))) {
    ResultadoAnaliseGo r = analisar ? analisar() : analisarGo(a.Raiz(), ctx);
    if (analiseGo) *analiseGo = r.tempo;
    // A load cut by the context fails the build rather than leaving the exact edges out.
    if (!r.analise) {
      if (ctx.Err()) return Falha(*ctx.Err());
    } else if (*r.analise) {
      arestasGo(a, **r.analise, idx, textos, substituidas, todas);
    }
  }

  LinhasArquivos linhas(a.Raiz());
  {
    size_t n = todas.size();
    for (const auto& c : chamadas)
      if (!substituidas.contains(par(idx.paginas[c.pagina].id, c.nome))) n += idx.porNome.at(c.nome).size();
    todas.reserve(n);
  }
  for (const auto& c : chamadas) {
    const Pagina& p = idx.paginas[c.pagina];
    if (substituidas.contains(par(p.id, c.nome))) continue;
    const auto& cands = idx.porNome.at(c.nome);
    const int64_t linha = linhas.linhaDoTexto(textos[p.caminho], p.linha, p.fim, textos[c.nome]);
    const uint8_t certeza = cands.size() == 1 ? kExata : kAmbigua;
    for (uint32_t cand : cands) todas.push_back(ArestaNum{p.id, idx.paginas[cand].id, p.caminho, kChama, certeza, linha});
  }
  std::vector<Chamada>().swap(chamadas);
  std::unordered_set<uint64_t>().swap(substituidas);

  // Imports: the line that names the destination, or that says "import" and names its
  // last element (a Go package folder "internal/db/" is written as "…/db" in source).
  (void)a.DB().Consultar(
      ctx, "SELECT caminho, destino FROM livro_imports ORDER BY caminho, destino", {},
      [&](const db::Stmt& l) {
        const std::string_view orig = l.TextoView(0), destino = l.TextoView(1);
        int64_t linha = 1;
        const std::string ultimo = ultimoElemento(destino);
        if (const TextoLinhas* t = linhas.texto(orig))
          for (int64_t n = 1; n <= t->linhas(); ++n) {
            const std::string_view ln = t->linha(n);
            if (ln.find(destino) != std::string_view::npos ||
                (ln.find("import") != std::string_view::npos && ln.find(ultimo) != std::string_view::npos)) {
              linha = n;
              break;
            }
          }
        todas.push_back(ArestaNum{textos.numero("arq:" + std::string(orig)),
                                  textos.numero("arq:" + std::string(destino)), textos.numero(orig), kImporta,
                                  kExata, linha});
      });

  // Table and route mentions.
  (void)a.DB().Consultar(
      ctx,
      "SELECT pagina, tipo, valor FROM livro_refs WHERE tipo IN ('tabela', 'rota') ORDER BY pagina, valor",
      {}, [&](const db::Stmt& l) {
        auto pagina = textos.achar(l.TextoView(0));
        if (!pagina) return;
        auto de = idx.porID.find(*pagina);
        if (de == idx.porID.end()) return;
        const std::string_view tipo = l.TextoView(1), valor = l.TextoView(2);
        const Pagina& p = idx.paginas[de->second];
        const int64_t linha = linhas.linhaDoTexto(textos[p.caminho], p.linha, p.fim, valor);
        todas.push_back(ArestaNum{p.id, textos.numero(std::string(tipo) + ":" + std::string(valor)), p.caminho,
                                  tipo == "tabela" ? kTabela : kRota, kExata, linha});
      });

  // Memory pins: the line holding the memory's tag (in effect, its hash).
  if (a.pedra()) {
    if (auto ms = a.pedra()->MemoriasAtivas(ctx)) {
      for (const auto& m : *ms) {
        int64_t linha = 1;
        const std::string tag = std::string(fixacao::kAbre) + m.Hash;
        if (const TextoLinhas* t = linhas.texto(m.FilePath))
          for (int64_t n = 1; n <= t->linhas(); ++n) {
            const std::string_view ln = t->linha(n);
            if (ln.find(tag) != std::string_view::npos || ln.find(m.Hash) != std::string_view::npos) {
              linha = n;
              break;
            }
          }
        todas.push_back(ArestaNum{textos.numero("pedra:" + m.Hash), textos.numero("arq:" + m.FilePath),
                                  textos.numero(m.FilePath), kPedra, kExata, linha});
      }
    }
  }
  linhas.esquecer();
  return ordenar(std::move(textos), std::move(todas));
}

Resultado<std::vector<Aresta>> extrairArestas(const Atlas& a, const Contexto& ctx,
                                              std::chrono::nanoseconds* analiseGo) {
  auto l = extrairListaArestas(a, ctx, analiseGo);
  if (!l) return Falha(l.error());
  return l->Expandir();
}

}  // namespace zelva::atlas
