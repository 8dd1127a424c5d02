// Extraction of the symbol graph's edges from the page store, the memories, the source
// files and, for a Go module, the Go analysis.
#include "atlas/arestas.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <tuple>

#include "atlas/interno.h"
#include "db/db.h"
#include "gosimbolos/gosimbolos.h"
#include "memory/memory.h"
#include "plataforma/caminho.h"
#include "plataforma/fixacao.h"
#include "rag/rag.h"

namespace zelva::atlas {

const std::vector<std::string>& LinhasArquivos::linhasDe(const std::string& caminho) {
  if (auto it = cache_.find(caminho); it != cache_.end()) return it->second;
  // The shared reader: a listed file since swapped for a pipe, a device or a link
  // reads as no lines instead of blocking the build.
  auto conteudo = caminho::LerRegular(raiz_, caminho, rag::kMaxBytesLeitura);
  if (!conteudo) return vazio_;
  std::vector<std::string> linhas;
  std::string_view s = *conteudo;
  size_t ini = 0;
  while (true) {
    size_t p = s.find('\n', ini);
    if (p == std::string_view::npos) {
      linhas.emplace_back(s.substr(ini));
      break;
    }
    linhas.emplace_back(s.substr(ini, p - ini));
    ini = p + 1;
  }
  return cache_.emplace(caminho, std::move(linhas)).first->second;
}

int64_t LinhasArquivos::linhaValida(const std::string& caminho, int64_t linha) {
  const auto& ls = linhasDe(caminho);
  if (ls.empty() || linha < 1) return 1;
  if (linha > static_cast<int64_t>(ls.size())) return static_cast<int64_t>(ls.size());
  return linha;
}

int64_t LinhasArquivos::linhaDoTexto(const std::string& caminho, int64_t ini, int64_t fim,
                                     std::string_view texto) {
  const auto& ls = linhasDe(caminho);
  if (ls.empty()) return 1;
  int64_t de = std::max<int64_t>(ini, 1);
  int64_t ate = std::min<int64_t>(fim, static_cast<int64_t>(ls.size()));
  for (int64_t n = de; n <= ate; ++n)
    if (ls[n - 1].find(texto) != std::string::npos) return n;
  return linhaValida(caminho, ini);
}

std::string ultimoElemento(std::string_view destino) {
  if (!destino.empty() && destino.back() == '/') destino.remove_suffix(1);
  size_t p = destino.rfind('/');
  return std::string(p == std::string_view::npos ? destino : destino.substr(p + 1));
}

Resultado<IndicePaginas> carregarPaginas(const Atlas& a, const Contexto& ctx) {
  IndicePaginas idx;
  auto s = a.DB().Consultar(ctx, "SELECT id, caminho, nome, linha, fim FROM livro_paginas WHERE ativa = 1",
                            {}, [&](const db::Stmt& l) {
                              paginaInfo p{l.Texto(0), l.Texto(1), l.Texto(2), l.Int64(3), l.Int64(4)};
                              idx.porNome[p.nome].push_back(p);
                              idx.porCaminho[p.caminho].push_back(p);
                              idx.porID[p.id] = std::move(p);
                            });
  if (!s) return Falha(s.error());
  // The id breaks ties so that the order never depends on the order the rows came in.
  for (auto& [_, ps] : idx.porNome)
    std::sort(ps.begin(), ps.end(), [](const paginaInfo& x, const paginaInfo& y) {
      return std::tie(x.caminho, x.linha, x.id) < std::tie(y.caminho, y.linha, y.id);
    });
  for (auto& [_, ps] : idx.porCaminho)
    std::sort(ps.begin(), ps.end(), [](const paginaInfo& x, const paginaInfo& y) {
      return std::tie(x.linha, x.id) < std::tie(y.linha, y.id);
    });
  return idx;
}

namespace {

// The first page of a file (in order of first line) whose range holds the line.
const paginaInfo* paginaDaLinha(const IndicePaginas& idx, const std::string& caminho, int64_t linha,
                                const std::string* nome) {
  auto it = idx.porCaminho.find(caminho);
  if (it == idx.porCaminho.end()) return nullptr;
  for (const auto& p : it->second)
    if (p.linha <= linha && linha <= p.fim && (!nome || p.nome == *nome)) return &p;
  return nullptr;
}

// Exact call edges from the Go analysis; marks each (page, name) key they replace.
Status arestasGo(const Atlas& a, const Contexto& ctx, const IndicePaginas& idx, LinhasArquivos& linhas,
               std::unordered_set<std::string>& substituidas, std::vector<Aresta>& saida,
               std::chrono::nanoseconds* analiseGo) {
  const auto ini = std::chrono::steady_clock::now();
  auto an = gosimbolos::Analisar(a.Raiz(), ctx);
  if (analiseGo) *analiseGo = std::chrono::steady_clock::now() - ini;
  // A load cut by the context fails the build rather than leaving the exact edges out.
  if (!an) return ctx.Err() ? Status(Falha(*ctx.Err())) : Status{};
  if (!*an) return {};
  const auto& analise = **an;
  for (const auto& d : analise.Defs) {
    if (!d) continue;
    const paginaInfo* def = paginaDaLinha(idx, d->Pos.Arquivo, d->Pos.Linha, &d->Nome);
    if (!def) continue;
    for (const auto& u : analise.usosDe(*d)) {
      if (u.Pos.Arquivo.empty() || u.Pos.Linha < 1) continue;
      const paginaInfo* uso = paginaDaLinha(idx, u.Pos.Arquivo, u.Pos.Linha, nullptr);
      if (!uso) continue;
      substituidas.insert(uso->id + ":" + d->Nome);
      saida.push_back(Aresta{uso->id, def->id, "chama", "exata", u.Pos.Arquivo,
                             linhas.linhaValida(u.Pos.Arquivo, u.Pos.Linha)});
    }
  }
  return {};
}

}  // namespace

Resultado<std::vector<Aresta>> extrairArestas(const Atlas& a, const Contexto& ctx,
                                              std::chrono::nanoseconds* analiseGo) {
  auto idxR = carregarPaginas(a, ctx);
  if (!idxR) return Falha(idxR.error());
  const IndicePaginas& idx = *idxR;
  LinhasArquivos linhas(a.Raiz());

  // Text call edges, grouped by "calling page:called name".
  // Hashed: the edges are sorted once at the end, so the order of the groups is free.
  std::unordered_map<std::string, std::vector<Aresta>> grupos;
  auto s = a.DB().Consultar(
      ctx, "SELECT pagina, valor FROM livro_refs WHERE tipo = 'chama' ORDER BY pagina, valor", {},
      [&](const db::Stmt& l) {
        std::string pagina = l.Texto(0), valor = l.Texto(1);
        auto de = idx.porID.find(pagina);
        if (de == idx.porID.end()) return;
        auto cands = idx.porNome.find(valor);
        if (cands == idx.porNome.end() || cands->second.empty()) return;
        const paginaInfo& p = de->second;
        int64_t linha = linhas.linhaDoTexto(p.caminho, p.linha, p.fim, valor);
        const char* certeza = cands->second.size() == 1 ? "exata" : "ambigua";
        auto& g = grupos[pagina + ":" + valor];
        for (const auto& c : cands->second)
          g.push_back(Aresta{p.id, c.id, "chama", certeza, p.caminho, linha});
      });
  if (!s) return Falha(s.error());

  // Where the Go analysis saw the call, its exact edges replace the guesses by text.
  std::unordered_set<std::string> substituidas;
  std::vector<Aresta> exatasGo;
  if (caminho::Lstat(caminho::Juntar(a.Raiz(), "go.mod")))
    if (auto g = arestasGo(a, ctx, idx, linhas, substituidas, exatasGo, analiseGo); !g) return Falha(g.error());

  std::vector<Aresta> todas;
  {
    size_t n = exatasGo.size();
    for (const auto& [_, g] : grupos) n += g.size();
    todas.reserve(n);
  }
  for (auto& [chave, g] : grupos)
    if (!substituidas.contains(chave))
      for (auto& e : g) todas.push_back(std::move(e));
  for (auto& e : exatasGo) todas.push_back(std::move(e));

  // Imports: the line that names the destination, or that says "import" and names its
  // last element (a Go package folder "internal/db/" is written as "…/db" in source).
  (void)a.DB().Consultar(
      ctx, "SELECT caminho, destino FROM livro_imports ORDER BY caminho, destino", {},
      [&](const db::Stmt& l) {
        std::string orig = l.Texto(0), destino = l.Texto(1);
        int64_t linha = 1;
        const auto& ls = linhas.linhasDe(orig);
        std::string ultimo = ultimoElemento(destino);
        for (size_t i = 0; i < ls.size(); ++i) {
          const auto& t = ls[i];
          if (t.find(destino) != std::string::npos ||
              (t.find("import") != std::string::npos && t.find(ultimo) != std::string::npos)) {
            linha = static_cast<int64_t>(i) + 1;
            break;
          }
        }
        todas.push_back(Aresta{"arq:" + orig, "arq:" + destino, "importa", "exata", orig, linha});
      });

  // Table and route mentions.
  (void)a.DB().Consultar(
      ctx,
      "SELECT pagina, tipo, valor FROM livro_refs WHERE tipo IN ('tabela', 'rota') ORDER BY pagina, valor",
      {}, [&](const db::Stmt& l) {
        auto de = idx.porID.find(l.Texto(0));
        if (de == idx.porID.end()) return;
        std::string tipo = l.Texto(1), valor = l.Texto(2);
        const paginaInfo& p = de->second;
        int64_t linha = linhas.linhaDoTexto(p.caminho, p.linha, p.fim, valor);
        todas.push_back(Aresta{p.id, tipo + ":" + valor, tipo, "exata", p.caminho, linha});
      });

  // Memory pins: the line holding the memory's tag (in effect, its hash).
  if (a.pedra()) {
    if (auto ms = a.pedra()->MemoriasAtivas(ctx)) {
      for (const auto& m : *ms) {
        int64_t linha = 1;
        const auto& ls = linhas.linhasDe(m.FilePath);
        std::string tag = std::string(fixacao::kAbre) + m.Hash;
        for (size_t i = 0; i < ls.size(); ++i) {
          if (ls[i].find(tag) != std::string::npos || ls[i].find(m.Hash) != std::string::npos) {
            linha = static_cast<int64_t>(i) + 1;
            break;
          }
        }
        todas.push_back(Aresta{"pedra:" + m.Hash, "arq:" + m.FilePath, "pedra", "exata", m.FilePath, linha});
      }
    }
  }

  // Sorted by place, then moved once into order: moving millions of edges of five
  // strings at every step of the sort costs more than the comparisons. Edges equal in
  // every field are the same edge, so which one of them is kept does not matter.
  std::vector<uint32_t> ordem(todas.size());
  for (size_t i = 0; i < ordem.size(); ++i) ordem[i] = static_cast<uint32_t>(i);
  std::sort(ordem.begin(), ordem.end(), [&](uint32_t i, uint32_t j) {
    const Aresta &x = todas[i], &y = todas[j];
    return std::tie(x.De, x.Para, x.Tipo, x.Certeza, x.Arquivo, x.Linha) <
           std::tie(y.De, y.Para, y.Tipo, y.Certeza, y.Arquivo, y.Linha);
  });
  std::vector<Aresta> saida;
  saida.reserve(todas.size());
  for (uint32_t i : ordem)
    if (saida.empty() || !(saida.back() == todas[i])) saida.push_back(std::move(todas[i]));
  return saida;
}

}  // namespace zelva::atlas
