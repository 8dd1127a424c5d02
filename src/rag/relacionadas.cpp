/*
 * Builds the "see also" report of one page from stored references and imports. Lists of pages pass
 * through semAPropria, a nearness rank and cortada, while lists of strings (routes, paths) go in
 * Notas. escrever renders the relations in the order they were added, and that text is returned
 * beside them. The first failed query ends the call with its error.
 */
#include "rag/relacionadas.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "db/db.h"
#include "plataforma/texto.h"
#include "rag/consultas.h"

namespace zelva::rag {
namespace {

// Pages or paths shown per relation; the rest are only counted in Mais.
constexpr std::size_t kMaxMostradas = 8;
// A called name with more definitions than this is narrowed to the asked page's folder, then
// dropped if still above it.
constexpr std::size_t kMaxHomonimos = 3;

bool paginaDeTexto(std::string_view tipo) { return tipo == "secao" || tipo == "bloco"; }

// File name without its extension ends in "_test".
bool arquivoDeTeste(std::string_view caminho) {
  // Only the last extension is cut: "alvo_test.go" gives "alvo_test", a test; "x_test.pb.go" gives
  // "x_test.pb", not a test. A name without a dot is tested whole.
  auto barra = caminho.rfind('/');
  auto nome = barra == std::string_view::npos ? caminho : caminho.substr(barra + 1);
  auto ponto = nome.rfind('.');
  if (ponto != std::string_view::npos) nome = nome.substr(0, ponto);
  return nome.ends_with("_test");
}

// Lower is nearer: test files last, then other files, then other folders.
int rank(const Pagina& c, const Pagina& alvo) {
  // Ranges from 0 to 6: same file 0, same folder 1, other folder 2. The test weight 4 exceeds the
  // other two together, so every test file sorts after every non-test one; a test file in the same
  // folder gets 5.
  return (arquivoDeTeste(c.Caminho) ? 4 : 0) + (c.Caminho != alvo.Caminho ? 1 : 0) + (c.Pasta != alvo.Pasta ? 1 : 0);
}

void semAPropria(std::vector<Pagina>& ps, const Pagina& alvo) {
  std::erase_if(ps, [&](const Pagina& p) { return p.ID == alvo.ID; });
}

// Keeps the first 8 (the caller ordered them) and counts the rest.
Relacao cortada(std::string titulo, std::vector<Pagina> ps) {
  Relacao r;
  r.Titulo = std::move(titulo);
  // With 12 pages, Mais is 4 and the first 8 are kept; with 8 or fewer, Mais stays 0.
  if (ps.size() > kMaxMostradas) {
    r.Mais = static_cast<int64_t>(ps.size() - kMaxMostradas);
    ps.resize(kMaxMostradas);
  }
  r.Paginas = std::move(ps);
  return r;
}

// A relation of pages: the asked page removed, nearest first (query order among
// equals), at most 8 shown.
void relacaoDePaginas(std::vector<Relacao>& out, std::string titulo, std::vector<Pagina> ps, const Pagina& alvo) {
  semAPropria(ps, alvo);
  if (ps.empty()) return;
  std::stable_sort(ps.begin(), ps.end(),
                   [&](const Pagina& a, const Pagina& b) { return rank(a, alvo) < rank(b, alvo); });
  out.push_back(cortada(std::move(titulo), std::move(ps)));
}

std::string escrever(const Pagina& alvo, const std::vector<Relacao>& rels) {
  std::string out = fmt::format("ver também de {}\n", linhaPagina(alvo));
  if (rels.empty()) out += "(sem relações conhecidas)\n";
  for (const auto& r : rels) {
    out += fmt::format("\n{}:\n", r.Titulo);
    for (const auto& p : r.Paginas) out += fmt::format("  {}\n", linhaPagina(p));
    for (const auto& n : r.Notas) out += fmt::format("  {}\n", n);
    // The "… (+N)" line needs pages, so a relation of paths only prints no marker even with Mais
    // set.
    if (r.Mais > 0 && !r.Paginas.empty()) out += fmt::format("  … (+{})\n", r.Mais);
  }
  return out;
}

}  // namespace

Resultado<Relacionamento> Relacionadas(const Contexto& ctx, Livro& livro, std::string_view id) {
  // Synchronising first makes the id refer to current pages; a page of a changed file fails the
  // Ativa test below.
  if (auto s = livro.Sincronizar(ctx); !s) return Falha(s.error());
  auto achada = porID(ctx, livro, id);
  if (!achada) return Falha(achada.error());
  if (!*achada || !(*achada)->Ativa)
    return Falha(fmt::format("página {} não existe ou mudou (pagina(id) diz a atual)", texto::Quote(id)));
  const Pagina alvo = std::move(**achada);
  std::vector<Relacao> rels;

  // Markdown sections and line blocks get no call relations.
  if (!paginaDeTexto(alvo.Tipo)) {
    // Callers are matched by name only: any code page with a 'chama' reference equal to the
    // target's Nome. A recursive function finds itself here and is removed.
    auto chamam = lista(ctx, livro,
                        "WHERE ativa = 1 AND tipo NOT IN ('secao','bloco') AND id IN (SELECT pagina FROM livro_refs "
                        "WHERE tipo = 'chama' AND valor = ?)",
                        {db::Arg(alvo.Nome)});
    if (!chamam) return Falha(chamam.error());
    relacaoDePaginas(rels, "Quem chama", std::move(*chamam), alvo);

    auto chamadas = lista(ctx, livro,
                          "WHERE ativa = 1 AND tipo NOT IN ('secao','bloco') AND nome IN (SELECT valor FROM livro_refs "
                          "WHERE tipo = 'chama' AND pagina = ?)",
                          {db::Arg(alvo.ID)});
    if (!chamadas) return Falha(chamadas.error());
    // A name defined in many places is ambiguous: keep the definitions in the asked
    // page's folder, and drop the name when even those are too many.
    std::map<std::string, std::vector<Pagina>> porNome;
    // Grouping by name lets each called name be judged as one. For example, Xis with 5
    // definitions, 2 of them in the asked folder, keeps those 2; Yps with 5, none there, keeps
    // none.
    for (auto& p : *chamadas) porNome[p.Nome].push_back(std::move(p));
    std::vector<Pagina> ficam;
    for (auto& [nome, ps] : porNome) {
      if (ps.size() > kMaxHomonimos)
        std::erase_if(ps, [&](const Pagina& p) { return p.Pasta != alvo.Pasta; });
      if (ps.size() > kMaxHomonimos) continue;
      for (auto& p : ps) ficam.push_back(std::move(p));
    }
    semAPropria(ficam, alvo);
    if (!ficam.empty()) {
      // The ID tie-break fixes the order, since grouping by name has discarded the query order.
      std::sort(ficam.begin(), ficam.end(), [&](const Pagina& a, const Pagina& b) {
        int ra = rank(a, alvo), rb = rank(b, alvo);
        if (ra != rb) return ra < rb;
        return a.ID < b.ID;
      });
      rels.push_back(cortada("Quem é chamado", std::move(ficam)));
    }
  }

  // Only tables that some page creates count, so a table that is only read yields no relation. The
  // sort gives one relation per table, in name order.
  auto tabelas = colunaStr(ctx, livro,
                           "SELECT DISTINCT r.valor FROM livro_refs r WHERE r.pagina = ? AND r.tipo IN ('tabela','cria')\n"
                           "AND r.valor IN (SELECT valor FROM livro_refs WHERE tipo = 'cria')",
                           {db::Arg(alvo.ID)});
  if (!tabelas) return Falha(tabelas.error());
  std::sort(tabelas->begin(), tabelas->end());
  for (const auto& t : *tabelas) {
    auto ps = lista(ctx, livro,
                    "WHERE ativa = 1 AND id IN (SELECT pagina FROM livro_refs WHERE valor = ? AND tipo IN "
                    "('tabela','cria'))",
                    {db::Arg(t)});
    if (!ps) return Falha(ps.error());
    relacaoDePaginas(rels, "Tabela " + t, std::move(*ps), alvo);
  }

  // ORDER BY is byte order, so "/Users/{id}" precedes "/api/x".
  auto rotas = colunaStr(ctx, livro, "SELECT DISTINCT valor FROM livro_refs WHERE pagina = ? AND tipo = ? ORDER BY valor",
                         {db::Arg(alvo.ID), db::Arg("rota")});
  if (!rotas) return Falha(rotas.error());
  if (!rotas->empty()) rels.push_back(Relacao{"Rotas registradas aqui", {}, 0, std::move(*rotas)});

  auto importa = colunaStr(ctx, livro, "SELECT destino FROM livro_imports WHERE caminho = ? ORDER BY destino",
                           {db::Arg(alvo.Caminho)});
  if (!importa) return Falha(importa.error());
  if (!importa->empty())
    rels.push_back(Relacao{"Importa (capítulos; sumario(pasta) lista as páginas)", {}, 0, std::move(*importa)});

  // Files importing either the page's folder or its own path. The row fetched beyond the limit
  // only shows that more exist, so Mais 1 means "at least one more", not a count.
  auto importadoPor =
      colunaStr(ctx, livro, "SELECT DISTINCT caminho FROM livro_imports WHERE destino IN (?, ?) ORDER BY caminho LIMIT ?",
                {db::Arg(alvo.Pasta), db::Arg(alvo.Caminho), db::Arg(static_cast<int64_t>(kMaxMostradas + 1))});
  if (!importadoPor) return Falha(importadoPor.error());
  if (!importadoPor->empty()) {
    Relacao r{"Importado por (arquivos)", {}, 0, std::move(*importadoPor)};
    if (r.Notas.size() > kMaxMostradas) {
      r.Notas.resize(kMaxMostradas);
      r.Mais = 1;
    }
    rels.push_back(std::move(r));
  }

  // The two pages whose start lines are nearest, then reordered by line so they are listed top to
  // bottom.
  auto vizinhas = lista(ctx, livro, "WHERE ativa = 1 AND caminho = ? AND id <> ? ORDER BY ABS(linha - ?) LIMIT 2",
                        {db::Arg(alvo.Caminho), db::Arg(alvo.ID), db::Arg(alvo.Linha)});
  if (!vizinhas) return Falha(vizinhas.error());
  if (!vizinhas->empty()) {
    std::stable_sort(vizinhas->begin(), vizinhas->end(),
                     [](const Pagina& a, const Pagina& b) { return a.Linha < b.Linha; });
    rels.push_back(Relacao{"Vizinhas no arquivo", std::move(*vizinhas), 0, {}});
  }

  Relacionamento out;
  out.Texto = escrever(alvo, rels);
  out.Relacoes = std::move(rels);
  return out;
}

}  // namespace zelva::rag
