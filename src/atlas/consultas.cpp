// The read side of the atlas for agents and the web map: the area index, one area's
// note, a path between two graph elements, the explanation of a symbol, the area list,
// a note by id, the area of a file and a free-text area search. Nothing here writes or
// builds; every text that goes to an agent is held under a token ceiling.
#include "atlas/consultas.h"

#include <deque>
#include <map>
#include <set>

#include <fmt/format.h>

#include "atlas/interno.h"
#include "db/db.h"
#include "mapa/mapa.h"
#include "memoria/memoria.h"
#include "plataforma/caminho.h"
#include "plataforma/texto.h"

namespace zelva::atlas {

namespace {

// Token ceilings for the answers: the area index, one area note, a path listing and a symbol
// explanation. Each answer is passed through cortar with its own ceiling.
constexpr int64_t kTetoIndice = 1500;
constexpr int64_t kTetoArea = 1200;
constexpr int64_t kTetoCaminho = 800;
constexpr int64_t kTetoExplicar = 800;
// truncarPorTokens appends this after the kept lines. The tests compare against this exact text.
constexpr std::string_view kMarcaTruncado = "\n\n*(truncado pelo teto de tokens)*\n";
// Returned as an ordinary text, not an error, when the index note is missing. An agent that reads
// the index before any build gets guidance instead of a failure.
constexpr std::string_view kNaoConstruido = "Atlas ainda não construído. Execute a construção primeiro.";

// A text within the ceiling comes back unchanged and without the marker. Only a text over the
// ceiling goes through truncarPorTokens, and one of three lines or fewer stays whole even then.
std::string cortar(std::string s, int64_t teto) {
  if (contarTokens(s) > teto) return truncarPorTokens(s, teto);
  return s;
}

// The first column of the first row (the queries carry LIMIT 1), or nothing; the error only when the database fails.
Resultado<std::optional<std::string>> umTexto(const Atlas& a, const Contexto& ctx,
                                               std::string_view sql, db::Args args) {
  std::optional<std::string> v;
  auto s = a.DB().Consultar(ctx, sql, args, [&](const db::Stmt& l) {
    if (!v) v = l.Texto(0);
  });
  if (!s) return Falha(s.error());
  return v;
}

std::string aparado(std::string_view s) { return std::string(texto::AparaEspacos(s)); }

// One hop of a path: one atlas_arestas row.
struct Salto {
  std::string De, Para, Tipo, Certeza, Arquivo;
  int64_t Linha = 0;
};

// The column order must match the SELECT lists in Caminho and Explicar: de, para, tipo, certeza,
// arquivo, linha.
Salto lerSalto(const db::Stmt& l) {
  return {l.Texto(0), l.Texto(1), l.Texto(2), l.Texto(3), l.Texto(4), l.Int64(5)};
}

// An id with one of these prefixes is used as a node id without any lookup. A prefixed id that is
// not in the graph just yields no path.
bool temPrefixoDeNo(std::string_view s) {
  for (std::string_view p : {"pg-", "arq:", "tabela:", "rota:", "pedra:"})
    if (s.starts_with(p)) return true;
  return false;
}

// An element (node id, file path or page name) to the node ids it names.
std::vector<std::string> resolverNos(const Atlas& a, const Contexto& ctx, const std::string& el) {
  if (temPrefixoDeNo(el)) return {el};
  std::vector<std::string> ids;
  // A path registered in livro_arquivos names its file node. A failed lookup counts as no match.
  auto arq = umTexto(a, ctx, "SELECT caminho FROM livro_arquivos WHERE caminho = ? LIMIT 1", {el});
  if (arq && *arq) ids.push_back("arq:" + el);
  (void)a.DB().Consultar(ctx, "SELECT id FROM livro_paginas WHERE ativa = 1 AND nome = ?", {el},
                         [&](const db::Stmt& l) { ids.push_back(l.Texto(0)); });
  // This runs only when nothing matched. A name ending in a source extension is still taken as a
  // file node, so "x/a.go" gives "arq:x/a.go", which then simply has no edges.
  if (ids.empty()) {
    for (std::string_view ext : {".go", ".py", ".js", ".ts"})
      if (el.ends_with(ext)) {
        ids.push_back("arq:" + el);
        break;
      }
  }
  // Only a repeat of the entry just before it is dropped.
  std::vector<std::string> unicos;
  for (auto& id : ids)
    if (unicos.empty() || unicos.back() != id) unicos.push_back(std::move(id));
  return unicos;
}

// One queued search state: the node reached, the edges taken to reach it, how many there are, and
// how many of them are not exact.
struct estado {
  std::string no;
  std::vector<Salto> caminho;
  int64_t saltos = 0;
  int64_t ambiguas = 0;
};

}  // namespace

std::string truncarPorTokens(std::string_view s, int64_t limite) {
  // fim[i]: the byte length of the first i+1 lines joined by "\n".
  std::vector<size_t> fim;
  // The text is split on "\n" only. A trailing newline gives a last, empty line whose end is
  // s.size().
  for (size_t i = 0;;) {
    size_t p = s.find('\n', i);
    if (p == std::string_view::npos) {
      fim.push_back(s.size());
      break;
    }
    fim.push_back(p);
    i = p + 1;
  }
  // Example: six 7-byte lines "linha 1".."linha 6" give fim [7,15,23,31,39,47]. With limit 10, the
  // 47-byte prefix (12 tokens) is too big and the 39-byte one (10 tokens) fits, so five lines
  // stay.
  size_t n = fim.size();
  while (n > 3 && contarTokens(s.substr(0, fim[n - 1])) > limite) --n;
  std::string out(s.substr(0, fim[n - 1]));
  out += kMarcaTruncado;
  return out;
}

std::string pastaDaArea(std::string_view titulo, const std::vector<std::string>& membros) {
  std::map<std::string, int64_t> contagem;
  for (const auto& m : membros) ++contagem[pastaPrimeiroNivel(m)];
  std::string pasta = "(raiz)";
  int64_t melhor = 0;
  // The map yields keys in byte order, and only a strictly larger count replaces the choice. For
  // {"a/1","b/1","b/2","a/2"} both folders count 2 and "a" stays. With no members the result is
  // "(raiz)".
  for (const auto& [p, n] : contagem)
    if (n > melhor) {
      pasta = p;
      melhor = n;
    }
  // The title part before the first ":" is trimmed, or the whole title if it has no ":", and its
  // first "/" segment is taken. "cmd/tool: main" gives "cmd". A head of "(raiz)", or one starting
  // with "/", leaves "(raiz)".
  if (pasta == "(raiz)") {
    std::string_view t = titulo;
    if (auto c = t.find(':'); c != std::string_view::npos) t = t.substr(0, c);
    std::string cab = aparado(t);
    if (!cab.empty() && cab != "(raiz)") {
      std::string primeiro = cab.substr(0, cab.find('/'));
      if (!primeiro.empty()) pasta = primeiro;
    }
  }
  return pasta;
}

std::map<std::string, std::vector<std::string>> membrosPorArea(const Atlas& a, const Contexto& ctx) {
  std::map<std::string, std::vector<std::string>> m;
  auto s = a.DB().Consultar(ctx, "SELECT area, arquivo FROM atlas_membros", {},
                            [&](const db::Stmt& l) { m[l.Texto(0)].push_back(l.Texto(1)); });
  // Rows read before a failure are discarded too, so no area's folder is judged from a partial
  // member list.
  if (!s) m.clear();
  return m;
}

std::string expressaoBuscaArea(std::string_view txt) {
  // Double quotes are removed before the split, so no word can end its FTS5 string early. `  zebra
  // "girafa"  NOT ` becomes "zebra" OR "girafa" OR "NOT".
  std::string limpo = texto::SubstituirTodos(texto::AparaEspacos(txt), "\"", "");
  std::vector<std::string> termos;
  // Each word becomes an FTS5 string, so no word can act as an operator, a column
  // filter or a syntax error.
  for (auto w : texto::Campos(limpo)) termos.push_back("\"" + std::string(w) + "\"");
  return texto::Juntar(termos, " OR ");
}

jsongo::Valor ParaJson(const ItemAreaIndice& i) {
  jsongo::Valor o = jsongo::Valor::Objeto();
  o.Adicionar("id", i.ID).Adicionar("titulo", i.Titulo).Adicionar("membros", i.Membros).Adicionar("pasta", i.Pasta);
  return o;
}

Resultado<std::string> Atlas::Areas(const Contexto& ctx) const {
  auto c = umTexto(*this, ctx, "SELECT corpo FROM atlas_notas WHERE id = 'index'", {});
  if (!c) return Falha(c.error());
  // A missing row means the atlas was never built, and this is answered as text. A database error
  // is still returned as a failure.
  if (!*c) return std::string(kNaoConstruido);
  return cortar(std::move(**c), kTetoIndice);
}

Resultado<std::string> Atlas::Area(const Contexto& ctx, std::string_view ref,
                                   int64_t deslocamento) const {
  // The reference is trimmed, so " 0a1b2c3d " works. A blank reference gets a text answer, not an
  // error.
  std::string r = aparado(ref);
  if (r.empty()) return std::string("id de área obrigatório");
  // The id is matched as given or with "ar-" in front, so "0a1b2c3d" also finds "ar-0a1b2c3d".
  // ORDER BY id = ? DESC prefers the exact id. Only notes of tipo 'area' qualify.
  auto c = umTexto(*this, ctx,
                   "SELECT corpo FROM atlas_notas WHERE tipo = 'area' AND (id = ? OR id = ?) "
                   "ORDER BY id = ? DESC LIMIT 1",
                   {r, "ar-" + r, r});
  if (!c) return Falha(c.error());
  if (!*c) {
    // The agent's text matches literally: "_" and "%" in it are no wildcards.
    std::string lit = texto::SubstituirTodos(
        texto::SubstituirTodos(texto::SubstituirTodos(r, "\\", "\\\\"), "%", "\\%"), "_", "\\_");
    // The first title that contains the text wins, and several matches come in no defined order.
    // The tests expect any letter case to match.
    c = umTexto(*this, ctx,
                "SELECT corpo FROM atlas_notas WHERE tipo = 'area' AND titulo LIKE ? ESCAPE '\\' LIMIT 1",
                {"%" + lit + "%"});
    if (!c) return Falha(c.error());
  }
  if (!*c) return "área " + texto::Quote(r) + " não encontrada";
  std::string corpo = std::move(**c);
  if (deslocamento > 0) {
    auto linhas = texto::Dividir(corpo, "\n");
    if (deslocamento < static_cast<int64_t>(linhas.size())) {
      std::vector<std::string_view> resto(linhas.begin() + deslocamento, linhas.end());
      corpo = fmt::format("*(continuação a partir da linha {})*\n\n{}", deslocamento + 1,
                          texto::Juntar(resto, "\n"));
    }
  }
  // The continuation header counts toward the 1200-token ceiling.
  return cortar(std::move(corpo), kTetoArea);
}

Resultado<std::string> Atlas::Caminho(const Contexto& ctx, std::string_view origem,
                                      std::string_view destino, int64_t limite) const {
  std::string de = aparado(origem), para = aparado(destino);
  if (de.empty() || para.empty()) return std::string("de e para são obrigatórios");
  // A limit below 1 falls back to 6, and the no-path text then reports 6.
  if (limite < 1) limite = 6;
  auto origens = resolverNos(*this, ctx, de);
  auto destinos = resolverNos(*this, ctx, para);
  if (origens.empty()) return "nó de início " + texto::Quote(de) + " não encontrado no grafo";
  if (destinos.empty()) return "nó de destino " + texto::Quote(para) + " não encontrado no grafo";

  // All start nodes share one breadth-first queue, and reaching any destination node ends the
  // search.
  std::set<std::string> alvo(destinos.begin(), destinos.end());
  std::map<std::string, int64_t> visitado;  // node -> fewest ambiguous hops when queued
  std::deque<estado> fila;
  for (const auto& o : origens) {
    fila.push_back({o, {}, 0, 0});
    // Start nodes get 0 ambiguous hops, so they are never queued again.
    visitado[o] = 0;
    // A start that is itself a destination ends the search before any edge is read.
    if (alvo.count(o)) return fmt::format("Origem e destino são o mesmo nó ({}).", o);
  }

  std::optional<std::vector<Salto>> achado;
  // The queue is first in, first out, and each state adds one hop. So the first path found has the
  // fewest hops, even against an all-exact longer one: a->c ambiguous beats a->b->c exact.
  while (!fila.empty() && !achado) {
    estado e = std::move(fila.front());
    fila.pop_front();
    // A state at the limit is not expanded, so a path has at most limite hops. With limit 1, a
    // two-hop path is reported as not found.
    if (e.saltos >= limite) continue;
    std::vector<Salto> saidas;
    // Exact edges come first, then the rest by line. Among edges from one node that reach a
    // destination, an exact one is chosen.
    auto s = DB().Consultar(ctx,
                            "SELECT de, para, tipo, certeza, arquivo, linha FROM atlas_arestas "
                            "WHERE de = ? ORDER BY certeza <> 'exata', linha",
                            {e.no}, [&](const db::Stmt& l) { saidas.push_back(lerSalto(l)); });
    if (!s) return Falha(s.error());
    for (auto& sa : saidas) {
      int64_t k = e.ambiguas + (sa.Certeza != "exata" ? 1 : 0);
      // Destinations are checked when an edge is read, not when its state leaves the queue.
      if (alvo.count(sa.Para)) {
        achado = e.caminho;
        achado->push_back(std::move(sa));
        break;
      }
      // A node already seen is queued again only when it is reached with strictly fewer ambiguous
      // hops. Equal or worse routes are dropped, which bounds the queue.
      if (auto it = visitado.find(sa.Para); it != visitado.end() && it->second <= k) continue;
      visitado[sa.Para] = k;
      estado prox{sa.Para, e.caminho, e.saltos + 1, k};
      prox.caminho.push_back(std::move(sa));
      fila.push_back(std::move(prox));
    }
  }
  if (!achado) return fmt::format("sem caminho em {} saltos entre {} e {}", limite, de, para);

  // Labels are cached by id, so each page name is looked up once per answer.
  std::map<std::string, std::string> rotulos;
  auto rotulo = [&](const std::string& id) -> const std::string& {
    auto [it, novo] = rotulos.try_emplace(id, id);
    // Only "pg-" ids get a name. Other ids, pages with an empty name and failed lookups keep the
    // bare id.
    if (novo && id.starts_with("pg-")) {
      auto nome = umTexto(*this, ctx, "SELECT nome FROM livro_paginas WHERE id = ? LIMIT 1", {id});
      if (nome && *nome && !(*nome)->empty()) it->second = fmt::format("{} ({})", id, **nome);
    }
    return it->second;
  };
  std::string out = fmt::format("Caminho entre {} e {} ({} saltos):\n\n", de, para, achado->size());
  int n = 0;
  for (const auto& sa : *achado)
    out += fmt::format("{}. {} -> {} ({}, {}) em {}:{}\n", ++n, rotulo(sa.De), rotulo(sa.Para),
                       sa.Tipo, sa.Certeza, sa.Arquivo, sa.Linha);
  return cortar(std::move(out), kTetoCaminho);
}

Resultado<std::string> Atlas::Explicar(const Contexto& ctx, std::string_view simbolo) const {
  std::string sim = aparado(simbolo);
  if (sim.empty()) return std::string("símbolo obrigatório");
  struct {
    std::string id, caminho;
    int64_t linha = 0, fim = 0;
  } pg;
  bool achou = false;
  auto lerPg = [&](const db::Stmt& l) {
    pg = {l.Texto(0), l.Texto(1), l.Int64(2), l.Int64(3)};
    achou = true;
  };
  // The symbol is tried as an active page name first, then as an active page id. Inactive pages
  // are found by neither.
  for (std::string_view sql : {"SELECT id, caminho, linha, fim FROM livro_paginas WHERE ativa = 1 AND nome = ? LIMIT 1",
                               "SELECT id, caminho, linha, fim FROM livro_paginas WHERE ativa = 1 AND id = ? LIMIT 1"}) {
    auto s = DB().Consultar(ctx, sql, {sim}, lerPg);
    if (!s) return Falha(s.error());
    if (achou) break;
  }
  if (!achou) return "símbolo " + texto::Quote(sim) + " não encontrado no Livro";

  std::string areaID, areaTitulo;
  (void)DB().Consultar(ctx,
                       "SELECT a.id, a.titulo FROM atlas_membros m JOIN atlas_areas a ON a.id = m.area "
                       "WHERE m.arquivo = ? ORDER BY a.id LIMIT 1",
                       {pg.caminho}, [&](const db::Stmt& l) {
                         areaID = l.Texto(0);
                         areaTitulo = l.Texto(1);
                       });
  std::vector<Salto> vizinhos;
  // At most five edges in either direction are listed, exact ones first. A failed query only drops
  // this section.
  auto sv = DB().Consultar(ctx,
                           "SELECT de, para, tipo, certeza, arquivo, linha FROM atlas_arestas "
                           "WHERE de = ? OR para = ? ORDER BY certeza <> 'exata', linha LIMIT 5",
                           {pg.id, pg.id}, [&](const db::Stmt& l) { vizinhos.push_back(lerSalto(l)); });
  if (!sv) vizinhos.clear();
  std::vector<memoria::Memoria> decisoes;
  // Decisions are read only when pedra() gives an object. A failed read leaves the section out.
  if (pedra()) {
    if (auto d = pedra()->DoArquivo(ctx, pg.caminho)) decisoes = std::move(*d);
  }

  std::string out = fmt::format("# Explicação: `{}` (`{}`)\n\n", sim, pg.id);
  out += fmt::format("- **Arquivo:** {}:{}-{}\n", pg.caminho, pg.linha, pg.fim);
  // Without an area, the line shows the file's directory instead, for example "." for "solto.go".
  if (!areaID.empty())
    out += fmt::format("- **Área:** [[{}|{}]]\n", areaID, areaTitulo);
  else
    out += fmt::format("- **Pasta:** {}\n", caminho::Dir(pg.caminho));
  if (!vizinhos.empty()) {
    out += "\n## Vizinhos principais\n";
    for (const auto& v : vizinhos)
      out += fmt::format("- {} -> {} ({}, {}) em {}:{}\n", v.De, v.Para, v.Tipo, v.Certeza, v.Arquivo, v.Linha);
  }
  if (!decisoes.empty()) {
    out += "\n## Decisões da Pedra\n";
    for (const auto& m : decisoes) out += fmt::format("- [[pedra-{}]]: {}\n", m.Hash, m.Justificativa);
  }
  return cortar(std::move(out), kTetoExplicar);
}

Resultado<std::vector<ItemAreaIndice>> Atlas::ListarAreasIndice(const Contexto& ctx) const {
  std::vector<ItemAreaIndice> itens;
  auto s = DB().Consultar(ctx, "SELECT id, titulo, membros FROM atlas_areas ORDER BY id", {},
                          [&](const db::Stmt& l) {
                            itens.push_back({l.Texto(0), l.Texto(1), l.Int64(2), ""});
                          });
  if (!s) return Falha(s.error());
  auto membros = membrosPorArea(*this, ctx);
  // An area with no member rows gets an empty list, so its folder comes from the title alone.
  static const std::vector<std::string> kNenhum;
  for (auto& it : itens) {
    auto m = membros.find(it.ID);
    it.Pasta = pastaDaArea(it.Titulo, m == membros.end() ? kNenhum : m->second);
  }
  return itens;
}

Resultado<std::string> Atlas::ObterNota(const Contexto& ctx, std::string_view id) const {
  auto c = umTexto(*this, ctx, "SELECT corpo FROM atlas_notas WHERE id = ?", {id});
  if (!c) return Falha(c.error());
  // The id is not trimmed. A bare id also tries the "ar-" form, but an id already starting with
  // "ar-" gets no second try.
  if (!*c && !id.starts_with("ar-")) {
    c = umTexto(*this, ctx, "SELECT corpo FROM atlas_notas WHERE id = ?", {"ar-" + std::string(id)});
    if (!c) return Falha(c.error());
  }
  // Unlike Area, a missing note is an error: the database's no-rows error.
  if (!*c) return Falha(db::SemLinhas());
  return std::move(**c);
}

std::string Atlas::AreaDoArquivo(const Contexto& ctx, std::string_view caminho) const {
  std::string id, titulo;
  auto s = DB().Consultar(ctx,
                          "SELECT a.id, a.titulo FROM atlas_membros m JOIN atlas_areas a ON a.id = m.area "
                          "WHERE m.arquivo = ? ORDER BY a.id LIMIT 1",
                          {caminho}, [&](const db::Stmt& l) {
                            id = l.Texto(0);
                            titulo = l.Texto(1);
                          });
  // An area with no title is named by its id alone. A failed query, or a file in no area, falls
  // back to mapa::AreaDe.
  if (s && !id.empty()) return titulo.empty() ? id : fmt::format("{} ({})", id, titulo);
  return mapa::AreaDe(caminho);
}

AchadoArea Atlas::BuscarArea(const Contexto& ctx, std::string_view txt) const {
  std::string expr = expressaoBuscaArea(txt);
  // With no quotable word, such as blank text or only quotes, the result is empty and no query
  // runs.
  if (expr.empty()) return {};
  AchadoArea a;
  // id LIKE 'ar-%' keeps only area notes, so the index note never answers. Results are ordered by
  // FTS5 rank, and LIMIT 1 keeps the best match.
  auto s = DB().Consultar(ctx,
                          "SELECT id, titulo, corpo FROM atlas_fts WHERE atlas_fts MATCH ? "
                          "AND id LIKE 'ar-%' ORDER BY rank LIMIT 1",
                          {expr}, [&](const db::Stmt& l) {
                            a.ID = l.Texto(0);
                            a.Titulo = l.Texto(1);
                            std::string corpo = l.Texto(2);
                            auto linhas = texto::Dividir(corpo, "\n");
                            // A body of up to eight lines is the excerpt as it is. A longer body
                            // keeps its first eight lines and ends with "\n...".
                            if (linhas.size() <= 8) {
                              a.Trecho = std::move(corpo);
                            } else {
                              linhas.resize(8);
                              a.Trecho = texto::Juntar(linhas, "\n") + "\n...";
                            }
                            a.Achou = true;
                          });
  // A query error and no match give the same empty result.
  if (!s || !a.Achou) return {};
  return a;
}

}  // namespace zelva::atlas
