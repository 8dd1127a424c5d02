/*
 * Answers read queries over the page tables livro_paginas and livro_termos and formats the results
 * as text for an agent. lerPagina turns a row into a Pagina, and lista, colunaStr and porID run a
 * query and collect the rows it returns. Sumario, buscarTermo (through Indice) and Texto call
 * livro.Sincronizar before they query, so a sync failure stops them before any read. buscarTermo
 * scores each page word by word: for each query word it keeps the page's best matching term
 * weight, then ranks pages by words matched, then by total weight, then by id. Texto also rereads
 * the source file and compares the SHA-256 of the page's normalized lines with the stored hash.
 */
#include "rag/consultas.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include "db/db.h"
#include "plataforma/hash.h"
#include "plataforma/texto.h"
#include "rag/corte_interno.h"
#include "rag/paginacao_interno.h"

namespace zelva::rag {
namespace {

// Query words after the sixth are dropped, so a long term costs at most six term queries.
constexpr std::size_t kMaxPalavrasTermo = 6;
// Only this many ranked pages are loaded and shown; Busca::ranqueadas still counts the rest.
constexpr std::size_t kMaxAchadas = 20;
// Window size of a folder listing; the overflow line gives the next pular as pular + 60.
constexpr int64_t kLinhasSumario = 60;
// Byte budget handed to cortar for the body that Texto shows.
constexpr std::size_t kMaxBytesCorpo = 6000;

// Column indices follow the order of kColunasPagina, so a change to that list must be made here
// too. Ativa is true only for a stored value of exactly 1.
Pagina lerPagina(const db::Stmt& l) {
  Pagina p;
  p.ID = l.Texto(0);
  p.Caminho = l.Texto(1);
  p.Pasta = l.Texto(2);
  p.Tipo = l.Texto(3);
  p.Pai = l.Texto(4);
  p.Nome = l.Texto(5);
  p.Titulo = l.Texto(6);
  p.Linha = l.Int64(7);
  p.Fim = l.Int64(8);
  p.Hash = l.Texto(9);
  p.Ativa = l.Int64(10) == 1;
  return p;
}

// The first n code points of s (invalid bytes count as one each).
std::string_view primeirasRunas(std::string_view s, std::size_t n) {
  return s.substr(0, texto::OffsetDaRuna(s, static_cast<int64_t>(n)));
}

std::size_t runas(std::string_view s) { return static_cast<std::size_t>(texto::ContarRunas(s)); }

// A stored term counts for a query word when it is the word itself, or when both
// share their first k code points, k = min(len(word), len(term), 6) >= 4. The SQL
// LIKE that fetched it folds ASCII case; this check does not.
bool contaParaPalavra(std::string_view w, std::size_t nw, std::string_view termo) {
  if (termo == w) return true;
  // Example: the word "produto" (n=7) and the term "produtos" give k = min(7, 8, 6) = 6, and both
  // start with "produt", so the term counts. The word "prod" gives k = 4 and also counts. The word
  // "pro" gives k = 3 and matches only the term "pro".
  std::size_t k = std::min({nw, runas(termo), std::size_t{6}});
  if (k < 4) return false;
  return primeirasRunas(w, k) == primeirasRunas(termo, k);
}

}  // namespace

std::string linhaPagina(const Pagina& p) {
  return fmt::format("{} · {} · {}:{}-{}", p.ID, p.Titulo, p.Caminho, p.Linha, p.Fim);
}

Resultado<std::vector<Pagina>> lista(const Contexto& ctx, Livro& livro, std::string_view condicao,
                                     const std::vector<db::Arg>& args) {
  // Args bind positionally to the ? marks in condicao; kColunasPagina itself has none.
  std::string sql = fmt::format("{} {}", kColunasPagina, condicao);
  std::vector<Pagina> out;
  auto s = livro.DB().Consultar(ctx, sql, args, [&](const db::Stmt& l) { out.push_back(lerPagina(l)); });
  if (!s) return Falha(s.error());
  return out;
}

Resultado<std::vector<std::string>> colunaStr(const Contexto& ctx, Livro& livro, std::string_view sql,
                                              const std::vector<db::Arg>& args) {
  std::vector<std::string> out;
  auto s = livro.DB().Consultar(ctx, sql, args, [&](const db::Stmt& l) { out.push_back(l.Texto(0)); });
  if (!s) return Falha(s.error());
  return out;
}

Resultado<std::optional<Pagina>> porID(const Contexto& ctx, Livro& livro, std::string_view id) {
  // Ids are trimmed, so an id pasted with blanks, tabs or a newline around it still matches.
  std::string limpo(texto::AparaEspacos(id));
  auto ps = lista(ctx, livro, "WHERE id = ?", {db::Arg(limpo)});
  if (!ps) return Falha(ps.error());
  // An unknown id is an empty optional, not an error; callers choose their own message.
  if (ps->empty()) return std::optional<Pagina>{};
  return std::optional<Pagina>{std::move(ps->front())};
}

Resultado<std::optional<Pagina>> PaginaPorID(const Contexto& ctx, Livro& livro, std::string_view id) {
  return porID(ctx, livro, id);
}

Resultado<Contagens> Contagem(const Contexto& ctx, Livro& livro) {
  Contagens c;
  auto s = livro.DB().Consultar(
      ctx, "SELECT COUNT(*), COUNT(DISTINCT caminho), COUNT(DISTINCT pasta) FROM livro_paginas WHERE ativa = 1", {},
      [&](const db::Stmt& l) {
        c.Paginas = l.Int64(0);
        c.Arquivos = l.Int64(1);
        c.Pastas = l.Int64(2);
      });
  if (!s) return Falha(s.error());
  return c;
}

Resultado<std::string> Sumario(const Contexto& ctx, Livro& livro, std::string_view pasta, int64_t pular) {
  if (auto s = livro.Sincronizar(ctx); !s) return Falha(s.error());
  std::string out;
  // With no folder, one line per folder is written, ordered by folder name, and the totals are
  // summed as rows arrive. An empty store prints only the footer, with zeros.
  if (pasta.empty()) {
    int64_t arquivos = 0, paginas = 0;
    auto s = livro.DB().Consultar(
        ctx, "SELECT pasta, COUNT(DISTINCT caminho), COUNT(*) FROM livro_paginas WHERE ativa = 1 GROUP BY pasta ORDER BY pasta",
        {}, [&](const db::Stmt& l) {
          int64_t a = l.Int64(1), p = l.Int64(2);
          out += fmt::format("{}  {} arq · {} pág\n", l.TextoView(0), a, p);
          arquivos += a;
          paginas += p;
        });
    if (!s) return Falha(s.error());
    out += fmt::format(
        "— {} arquivo(s), {} página(s). sumario(pasta) lista as páginas; indice(termo) busca por palavra.\n", arquivos,
        paginas);
    return out;
  }
  std::string p(pasta);
  // Folder names are matched in their stored form, with a trailing "/": "loja" and "loja/" both
  // become "loja/". "." becomes "./", and "/" is mapped to "./". A leading "./" on another folder
  // is kept, so "./loja" matches nothing.
  if (!p.ends_with('/')) p += '/';
  if (p == "/" || p == "./") p = "./";
  auto ps = lista(ctx, livro, "WHERE ativa = 1 AND pasta = ? ORDER BY caminho, linha", {db::Arg(p)});
  if (!ps) return Falha(ps.error());
  // An unknown or empty folder is an error, while a pular past the end is an empty string.
  if (ps->empty()) return Falha(fmt::format("pasta {} sem páginas (veja sumario() sem argumento)", texto::Quote(p)));
  if (pular < 0) pular = 0;
  const auto n = static_cast<int64_t>(ps->size());
  if (pular >= n) return out;  // past the end (also keeps pular + 60 from overflowing)
  // Example: 130 pages and pular = 60 list rows 60 to 119. Since 120 < 130, the overflow line
  // reports +10 pages and pular = 120.
  for (int64_t i = pular; i < n && i < pular + kLinhasSumario; ++i) {
    out += linhaPagina((*ps)[static_cast<std::size_t>(i)]);
    out += '\n';
  }
  if (pular + kLinhasSumario < n)
    out += fmt::format("… (+{} páginas; sumario(pasta={}, pular={}))\n", n - pular - kLinhasSumario, texto::Quote(p),
                       pular + kLinhasSumario);
  return out;
}

Resultado<Busca> buscarTermo(const Contexto& ctx, Livro& livro, std::string_view termo) {
  if (auto s = livro.Sincronizar(ctx); !s) return Falha(s.error());
  auto palavras = Palavras(termo);
  // Whatever Palavras makes of the term, a term with no words is rejected before any query.
  if (palavras.empty()) return Falha("termo vazio");
  if (palavras.size() > kMaxPalavrasTermo) palavras.resize(kMaxPalavrasTermo);

  std::unordered_map<std::string, int64_t> pontos;   // page id -> sum of best weights
  std::unordered_map<std::string, int64_t> acertos;  // page id -> query words matched
  for (const auto& w : palavras) {
    const std::size_t n = runas(w);
    // The SQL fetches terms equal to w or starting with its first six code points. The `? >= 4`
    // guard turns the prefix branch off for short words. Each returned row is checked again by
    // contaParaPalavra, which also drops rows that matched only through LIKE's ASCII case folding.
    std::string prefixo(primeirasRunas(w, std::min<std::size_t>(6, n)));
    std::unordered_map<std::string, int64_t> melhor;  // best weight of each page for w
    auto s = livro.DB().Consultar(
        ctx,
        "SELECT t.pagina, t.termo, t.peso FROM livro_termos t JOIN livro_paginas p ON p.id = t.pagina\n"
        "WHERE p.ativa = 1 AND (t.termo = ? OR (? >= 4 AND t.termo LIKE ? || '%'))",
        {db::Arg(w), db::Arg(static_cast<int64_t>(n)), db::Arg(prefixo)}, [&](const db::Stmt& l) {
          if (!contaParaPalavra(w, n, l.TextoView(1))) return;
          int64_t peso = l.Int64(2);
          // A page with several matching terms for one word counts once for that word, with its
          // highest weight.
          auto [it, novo] = melhor.try_emplace(l.Texto(0), peso);
          if (!novo && peso > it->second) it->second = peso;
        });
    if (!s) return Falha(s.error());
    // Each word adds at most 1 to a page's hits, so acertos never exceeds palavras.size().
    for (const auto& [id, peso] : melhor) {
      pontos[id] += peso;
      acertos[id] += 1;
    }
  }

  // id points at a key of pontos, which is not changed after this point, so the pointers stay
  // valid while ficam is used.
  struct Cand {
    const std::string* id;
    int64_t acertos, pontos;
  };
  std::vector<Cand> todos, completos;
  for (const auto& [id, pts] : pontos) {
    Cand c{&id, acertos[id], pts};
    todos.push_back(c);
    if (c.acertos == static_cast<int64_t>(palavras.size())) completos.push_back(c);
  }
  // If any page matches every word, only those pages are ranked. Otherwise every page with any
  // word is ranked, as when "salvar pedidos" finds no page holding both words.
  auto& ficam = completos.empty() ? todos : completos;
  // The last tie-break on id makes the order deterministic when hits and weights are equal.
  std::sort(ficam.begin(), ficam.end(), [](const Cand& a, const Cand& b) {
    if (a.acertos != b.acertos) return a.acertos > b.acertos;
    if (a.pontos != b.pontos) return a.pontos > b.pontos;
    return *a.id < *b.id;
  });

  Busca b;
  // The count is taken before the 20-page cap, so Indice can report how many pages were left out.
  b.ranqueadas = static_cast<int64_t>(ficam.size());
  for (const auto& c : ficam) {
    if (b.paginas.size() >= kMaxAchadas) break;
    // Each kept page is read with its own query; an id that no longer has a row is skipped.
    auto p = porID(ctx, livro, *c.id);
    if (!p) return Falha(p.error());
    if (*p) b.paginas.push_back(std::move(**p));
  }
  return b;
}

Resultado<std::string> Indice(const Contexto& ctx, Livro& livro, std::string_view termo) {
  auto b = buscarTermo(ctx, livro, termo);
  if (!b) return Falha(b.error());
  if (b->paginas.empty()) return std::string("nenhuma página para esse termo (veja sumario() e tente outra palavra)");
  std::string out;
  for (const auto& p : b->paginas) {
    out += linhaPagina(p);
    out += '\n';
  }
  auto achadas = static_cast<int64_t>(b->paginas.size());
  // Example: 130 pages match "secao", 20 are listed, and the tail line reads "+110 páginas".
  if (achadas < b->ranqueadas) out += fmt::format("… (+{} páginas; refine o termo)\n", b->ranqueadas - achadas);
  return out;
}

Resultado<std::string> Texto(const Contexto& ctx, Livro& livro, std::string_view id) {
  if (auto s = livro.Sincronizar(ctx); !s) return Falha(s.error());
  auto achada = porID(ctx, livro, id);
  if (!achada) return Falha(achada.error());
  // The message quotes the id as given, blanks included, not the trimmed form.
  if (!*achada) return Falha(fmt::format("página {} não existe (veja sumario() e indice(termo))", texto::Quote(id)));
  const Pagina& p = **achada;

  if (!p.Ativa) {
    // A superseded page is looked up by its path, type, parent and name among the active pages. If
    // one is found, Texto points to it ("mudou"); if none is found, the page is reported as
    // removed.
    auto atuais = lista(ctx, livro, "WHERE ativa = 1 AND caminho = ? AND tipo = ? AND pai = ? AND nome = ?",
                        {db::Arg(p.Caminho), db::Arg(p.Tipo), db::Arg(p.Pai), db::Arg(p.Nome)});
    if (!atuais) return Falha(atuais.error());
    if (!atuais->empty())
      return fmt::format("a página {} mudou (o trecho foi alterado). Versão atual:\n{}", p.ID,
                         linhaPagina(atuais->front()));
    return fmt::format("a página {} foi removida ({} não existe mais em {}).", p.ID, p.Nome, p.Caminho);
  }

  auto conteudo = livro.lerArquivo(p.Caminho);
  // The read error is kept as the cause, so callers can still inspect the original failure.
  if (!conteudo)
    return Falha(Erro::ComCausa(fmt::format("página {}: arquivo ilegível: {}", p.ID, conteudo.error().Mensagem()),
                                conteudo.error()));
  auto linhas = linhasDe(*conteudo);
  // The range is clamped: a start below 1 becomes 1, and an end past the file's last line becomes
  // that line. An empty range hashes the empty body.
  const long de = p.Linha < 1 ? 1 : static_cast<long>(p.Linha);
  const long ate = static_cast<long>(std::min<int64_t>(p.Fim, static_cast<int64_t>(linhas.size())));
  std::string corpo = ate >= de ? normalizarFaixa(linhas, de, ate) : std::string();
  // A body that differs from the indexed one fails the call, so text that no longer matches the
  // stored page is never returned.
  if (Sha256Hex(corpo) != p.Hash)
    return Falha(fmt::format("página {}: o arquivo mudou desde a indexação; chame indice(termo) de novo", p.ID));
  // The header shows the first 12 hex digits of the hash and the folder as "capítulo". cortar caps
  // the body at 6000 bytes and appends a count of the lines left.
  return fmt::format("{} · {} {}\nfonte: {}:{}-{} · hash {} · capítulo {}\n\n{}", p.ID, p.Tipo, p.Titulo, p.Caminho,
                     p.Linha, p.Fim, p.Hash.substr(0, 12), p.Pasta, cortar(corpo, kMaxBytesCorpo));
}

}  // namespace zelva::rag
