// Folding of the symbol edges into the weighted file graph that the areas partition.
#include "atlas/grafo_arquivos.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "atlas/interno.h"
#include "db/db.h"
#include "memoria/memoria.h"
#include "plataforma/caminho.h"

namespace zelva::atlas {

namespace {

bool comeca(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool termina(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Reads every row of one query. A failure to start the query is returned; an error
// in the middle of the rows ends the reading quietly (the rows read count), unless
// the caller's context ended, which must not pass for a complete graph.
template <class F>
Status lerLinhas(db::Executor& q, const Contexto& ctx, std::string_view sql, F&& f) {
  auto st = q.Preparar(ctx, sql);
  if (!st) return Falha(st.error());
  while (true) {
    auto p = st->Passo();
    if (!p) {
      if (auto e = ctx.Err()) return Falha(*e);
      return {};
    }
    if (!*p) return {};
    f(*st);
  }
}

}  // namespace

bool ehArquivoDadosExcluido(std::string_view caminho) {
  // Most paths end in another extension: ruled out without building any string. The
  // extension is what caminho::Ext returns, the text from the last "." after the last
  // "/".
  const size_t ponto = caminho.find_last_of("./");
  if (ponto == std::string_view::npos || caminho[ponto] != '.') return false;
  std::string ext(caminho.substr(ponto));
  for (auto& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext != ".json" && ext != ".jsonl" && ext != ".csv") return false;
  std::string limpo = caminho::Limpar(caminho);
  return comeca(limpo, "docs/") || comeca(limpo, "testdata/") ||
         limpo.find("/testdata/") != std::string::npos;
}

db::Executor* ViaDaPedra(const Atlas& a, db::Executor& q) {
  return a.pedra() && a.pedra()->DB() == a.pool() ? &q : nullptr;
}

std::string arquivoDePedra(const Atlas& a, const Contexto& ctx, std::string_view no) {
  if (!a.pedra()) return "";
  if (comeca(no, "pedra:")) no.remove_prefix(6);
  auto ms = a.pedra()->MemoriasAtivas(ctx);
  if (!ms) return "";
  for (const auto& m : *ms)
    if (m.Hash == no) return m.FilePath;
  return "";
}

PaginasPorArquivo lerPaginasPorArquivo(const Contexto& ctx, db::Executor& q) {
  PaginasPorArquivo p;
  (void)q.Consultar(ctx, "SELECT caminho, id, nome, linha FROM livro_paginas WHERE ativa = 1", {},
                    [&](const db::Stmt& l) {
                      std::string_view c = l.TextoView(0);
                      auto it = p.find(c);
                      if (it == p.end()) it = p.emplace(std::string(c), std::vector<PaginaDoArquivo>()).first;
                      it->second.push_back({l.Texto(1), l.Texto(2), l.Int64(3)});
                    });
  return p;
}

const std::vector<std::string>* arquivosGoDaPasta(
    const std::map<std::string, std::vector<std::string>>& pastas, const std::string& chave) {
  if (auto it = pastas.find(chave); it != pastas.end()) return &it->second;
  for (const auto& [k, lista] : pastas)
    if (termina(k, chave) || termina(chave, k)) return &lista;
  return nullptr;
}

namespace {

// The files of one folding, each path held once under a small number, with whether it
// is a data file and how many weight additions touched it.
class Arquivos {
 public:
  int Numero(std::string_view caminho) {
    if (auto it = numero_.find(caminho); it != numero_.end()) return it->second;
    const int n = static_cast<int>(nomes_.size());
    nomes_.emplace_back(caminho);
    excluido_.push_back(ehArquivoDadosExcluido(caminho));
    grau_.push_back(0);
    numero_.emplace(nomes_.back(), n);
    return n;
  }
  const std::string& Nome(int n) const { return nomes_[n]; }
  bool Excluido(int n) const { return excluido_[n]; }
  int64_t& Grau(int n) { return grau_[n]; }
  int Total() const { return static_cast<int>(nomes_.size()); }

 private:
  std::unordered_map<std::string, int, HashTexto, std::equal_to<>> numero_;
  std::deque<std::string> nomes_;  // stable: the map's keys are copies, the deque's items stay put
  std::vector<char> excluido_;
  std::vector<int64_t> grau_;
};

}  // namespace

Resultado<GrafoArquivosResultado> extrairGrafoArquivos(const Atlas& a, const Contexto& ctx,
                                                       db::Executor& q) {
  // Folded over numbered files and unordered sums: each pair's weights are still added
  // in the order of the edge rows, so the sums are the same to the bit; the ordered
  // maps are built once at the end.
  Arquivos arqs;
  const int vazio = arqs.Numero("");
  std::unordered_map<uint64_t, double> pesos;
  std::vector<uint64_t> ordemPares;  // every pair once
  auto somarPeso = [&](int x, int y, double w) {
    if (x == vazio || y == vazio || x == y) return;
    if (arqs.Excluido(x) || arqs.Excluido(y)) return;
    const uint64_t chave = x < y ? (static_cast<uint64_t>(x) << 32 | static_cast<uint32_t>(y))
                                 : (static_cast<uint64_t>(y) << 32 | static_cast<uint32_t>(x));
    auto [it, novo] = pesos.try_emplace(chave, 0.0);
    if (novo) ordemPares.push_back(chave);
    it->second += w;
    ++arqs.Grau(x);
    ++arqs.Grau(y);
  };

  std::unordered_map<std::string, int, HashTexto, std::equal_to<>> paginas;
  if (auto s = lerLinhas(q, ctx, "SELECT id, caminho FROM livro_paginas WHERE ativa = 1",
                         [&](const db::Stmt& l) {
                           std::string_view c = l.TextoView(1);
                           if (!ehArquivoDadosExcluido(c)) paginas[l.Texto(0)] = arqs.Numero(c);
                         });
      !s)
    return Falha(s.error());

  std::map<std::string, std::vector<std::string>> pastasGo;
  if (auto s = lerLinhas(q, ctx, "SELECT caminho FROM livro_arquivos ORDER BY caminho",
                         [&](const db::Stmt& l) {
                           std::string c = l.Texto(0);
                           if (ehArquivoDadosExcluido(c)) return;
                           if (!termina(c, ".go") || termina(c, "_test.go")) return;
                           pastasGo[caminho::Limpar(caminho::Dir(c))].push_back(std::move(c));
                         });
      !s)
    return Falha(s.error());

  auto paginaDe = [&](std::string_view id) -> int {
    auto it = paginas.find(id);
    return it == paginas.end() ? vazio : it->second;
  };
  // The memories are listed once per folding, not once per edge.
  std::optional<std::unordered_map<std::string, std::string>> pedras;
  auto arquivoDaPedra = [&](std::string_view no) -> int {
    if (!a.pedra()) return vazio;
    if (!pedras) {
      pedras.emplace();
      if (auto ms = a.pedra()->MemoriasAtivas(ctx, ViaDaPedra(a, q)))
        for (const auto& m : *ms) pedras->try_emplace(m.Hash, m.FilePath);  // the first of a hash wins
    }
    if (comeca(no, "pedra:")) no.remove_prefix(6);
    auto it = pedras->find(std::string(no));
    return it == pedras->end() ? vazio : arqs.Numero(it->second);
  };
  // The Go files of each folder key an import names, looked up once per key.
  std::unordered_map<std::string, std::vector<int>, HashTexto, std::equal_to<>> arquivosDaChave;
  auto arquivosDe = [&](std::string_view k) -> const std::vector<int>& {
    if (auto it = arquivosDaChave.find(k); it != arquivosDaChave.end()) return it->second;
    std::vector<int> ns;
    if (const auto* lista = arquivosGoDaPasta(pastasGo, caminho::Limpar(k)))
      for (const auto& f : *lista) ns.push_back(arqs.Numero(f));
    return arquivosDaChave.emplace(std::string(k), std::move(ns)).first->second;
  };

  // The rows come grouped by source: the file of a source is looked up once per group.
  std::string ultimaOrigem;
  int origemDaUltima = vazio;
  auto s = lerLinhas(
      q, ctx, "SELECT de, para, certeza, arquivo FROM atlas_arestas", [&](const db::Stmt& l) {
        std::string_view de = l.TextoView(0), para = l.TextoView(1), certeza = l.TextoView(2),
                         arquivo = l.TextoView(3);
        double w = certeza == "ambigua" ? 0.5 : 1.0;
        if (de != ultimaOrigem) {
          ultimaOrigem.assign(de);
          origemDaUltima = vazio;
          if (comeca(de, "pg-"))
            origemDaUltima = paginaDe(de);
          else if (comeca(de, "arq:"))
            origemDaUltima = arqs.Numero(de.substr(4));
          else if (comeca(de, "pedra:"))
            origemDaUltima = arquivoDaPedra(de);
        }
        int origem = origemDaUltima;
        if (origem == vazio) origem = arqs.Numero(arquivo);
        if (origem == vazio || arqs.Excluido(origem)) return;

        if (comeca(para, "pg-")) {
          int alvo = paginaDe(para);
          if (alvo != vazio) somarPeso(origem, alvo, w);
        } else if (comeca(para, "arq:")) {
          std::string_view r = para.substr(4);
          std::string_view k = r;
          if (comeca(k, "/")) k.remove_prefix(1);
          if (termina(k, "/")) k.remove_suffix(1);
          const auto& lista = arquivosDe(k);
          if (!lista.empty()) {
            double parte = w / static_cast<double>(lista.size());
            for (int f : lista) somarPeso(origem, f, parte);
          } else if (!r.empty() && !termina(r, "/")) {
            somarPeso(origem, arqs.Numero(r), w);
          }
        } else if (comeca(para, "pedra:")) {
          int alvo = arquivoDaPedra(para);
          if (alvo != vazio) somarPeso(origem, alvo, w);
        }
      });
  if (!s) return Falha(s.error());

  // The pairs go into the ordered map in its own order, each at its end: the files are
  // ranked by name once, so ordering the pairs compares numbers, not paths.
  std::vector<int> porNome(static_cast<size_t>(arqs.Total()));
  for (int n = 0; n < arqs.Total(); ++n) porNome[n] = n;
  std::sort(porNome.begin(), porNome.end(), [&](int x, int y) { return arqs.Nome(x) < arqs.Nome(y); });
  std::vector<uint32_t> posto(porNome.size());
  for (size_t i = 0; i < porNome.size(); ++i) posto[porNome[i]] = static_cast<uint32_t>(i);
  // Each pair by the ranks of its smaller and larger name.
  std::vector<std::pair<uint64_t, uint64_t>> ordenados;  // (ranks, key)
  ordenados.reserve(ordemPares.size());
  for (uint64_t chave : ordemPares) {
    uint64_t rx = posto[chave >> 32], ry = posto[chave & 0xffffffffu];
    if (ry < rx) std::swap(rx, ry);
    ordenados.emplace_back(rx << 32 | ry, chave);
  }
  std::sort(ordenados.begin(), ordenados.end());
  GrafoArquivosResultado g;
  for (const auto& [_, chave] : ordenados) {
    const std::string& x = arqs.Nome(static_cast<int>(chave >> 32));
    const std::string& y = arqs.Nome(static_cast<int>(chave & 0xffffffffu));
    g.Pesos.emplace_hint(g.Pesos.end(), x < y ? ParArquivos{x, y} : ParArquivos{y, x}, pesos[chave]);
  }
  for (int n = 0; n < arqs.Total(); ++n)
    if (arqs.Grau(n) > 0) g.GrauArquivo.emplace(arqs.Nome(n), arqs.Grau(n));
  return g;
}

}  // namespace zelva::atlas
