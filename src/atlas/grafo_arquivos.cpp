// Folding of the symbol edges into the weighted file graph that the areas partition.
#include "atlas/grafo_arquivos.h"

#include "atlas/interno.h"
#include "db/db.h"
#include "memory/memory.h"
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
  std::string ext = caminho::Ext(caminho);
  for (auto& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext != ".json" && ext != ".jsonl" && ext != ".csv") return false;
  std::string limpo = caminho::Limpar(caminho);
  return comeca(limpo, "docs/") || comeca(limpo, "testdata/") ||
         limpo.find("/testdata/") != std::string::npos;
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

const std::vector<std::string>* arquivosGoDaPasta(
    const std::map<std::string, std::vector<std::string>>& pastas, const std::string& chave) {
  if (auto it = pastas.find(chave); it != pastas.end()) return &it->second;
  for (const auto& [k, lista] : pastas)
    if (termina(k, chave) || termina(chave, k)) return &lista;
  return nullptr;
}

Resultado<GrafoArquivosResultado> extrairGrafoArquivos(const Atlas& a, const Contexto& ctx,
                                                       db::Executor& q) {
  GrafoArquivosResultado g;
  auto somarPeso = [&](const std::string& x, const std::string& y, double w) {
    if (x.empty() || y.empty() || x == y) return;
    if (ehArquivoDadosExcluido(x) || ehArquivoDadosExcluido(y)) return;
    g.Pesos[x < y ? ParArquivos{x, y} : ParArquivos{y, x}] += w;
    g.GrauArquivo[x] += 1;
    g.GrauArquivo[y] += 1;
  };

  std::map<std::string, std::string> paginas;
  if (auto s = lerLinhas(q, ctx, "SELECT id, caminho FROM livro_paginas WHERE ativa = 1",
                         [&](const db::Stmt& l) {
                           std::string c = l.Texto(1);
                           if (!ehArquivoDadosExcluido(c)) paginas[l.Texto(0)] = std::move(c);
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

  auto paginaDe = [&](std::string_view id) -> std::string {
    auto it = paginas.find(std::string(id));
    return it == paginas.end() ? std::string() : it->second;
  };

  auto s = lerLinhas(
      q, ctx, "SELECT de, para, certeza, arquivo, tipo FROM atlas_arestas", [&](const db::Stmt& l) {
        std::string de = l.Texto(0), para = l.Texto(1), certeza = l.Texto(2), arquivo = l.Texto(3);
        double w = certeza == "ambigua" ? 0.5 : 1.0;
        std::string origem;
        if (comeca(de, "pg-"))
          origem = paginaDe(de);
        else if (comeca(de, "arq:"))
          origem = de.substr(4);
        else if (comeca(de, "pedra:"))
          origem = arquivoDePedra(a, ctx, de);
        if (origem.empty()) origem = arquivo;
        if (origem.empty() || ehArquivoDadosExcluido(origem)) return;

        if (comeca(para, "pg-")) {
          std::string alvo = paginaDe(para);
          if (!alvo.empty()) somarPeso(origem, alvo, w);
        } else if (comeca(para, "arq:")) {
          std::string r = para.substr(4);
          std::string_view k = r;
          if (comeca(k, "/")) k.remove_prefix(1);
          if (termina(k, "/")) k.remove_suffix(1);
          const auto* lista = arquivosGoDaPasta(pastasGo, caminho::Limpar(k));
          if (lista && !lista->empty()) {
            double parte = w / static_cast<double>(lista->size());
            for (const auto& f : *lista) somarPeso(origem, f, parte);
          } else if (!r.empty() && !termina(r, "/")) {
            somarPeso(origem, r, w);
          }
        } else if (comeca(para, "pedra:")) {
          std::string alvo = arquivoDePedra(a, ctx, para);
          if (!alvo.empty()) somarPeso(origem, alvo, w);
        }
      });
  if (!s) return Falha(s.error());
  return g;
}

}  // namespace zelva::atlas
