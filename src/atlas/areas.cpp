// The area step of a build: partitions the file graph into areas (Louvain communities
// of linked files, folders of unlinked ones), titles them and rewrites atlas_areas and
// atlas_membros inside the build's transaction.
#include "atlas/areas.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "atlas/grafo_arquivos.h"
#include "atlas/interno.h"
#include "mapa/mapa.h"
#include "plataforma/caminho.h"
#include "plataforma/hash.h"
#include "plataforma/texto.h"

namespace zelva::atlas {

namespace {

// Above this a community is partitioned again, then split by area name.
constexpr size_t kMaxArquivosArea = 40;
constexpr size_t kNomesTitulo = 3;

struct SimbGrau {
  std::string nome;
  int64_t grau = 0;
};

// The most common area name of the files; ties go to the smallest in byte order.
std::string nomeDaArea(const std::vector<std::string>& membros) {
  std::map<std::string, int> conta;
  for (const auto& f : membros) {
    std::string n = mapa::AreaDe(f);
    if (n.empty() || n == ".") n = caminho::Dir(f);
    ++conta[n];
  }
  std::string melhor;
  int max = -1;
  for (const auto& [n, c] : conta) {  // byte order: the first of the highest count wins
    if (c > max) {
      max = c;
      melhor = n;
    }
  }
  if (melhor.empty() || melhor == ".") return "raiz";
  return melhor;
}

// "<area name>: <three most called symbols>", or the member file names when the
// members have no active page.
std::string tituloDaArea(const std::vector<std::string>& membros, const PaginasPorArquivo& paginas,
                         const ContagemNos& grauChamada) {
  std::vector<SimbGrau> simbolos;
  bool temPagina = false;
  for (const auto& f : membros) {
    auto pf = paginas.find(f);
    if (pf == paginas.end()) continue;
    for (const auto& pg : pf->second) {
      temPagina = true;
      auto it = grauChamada.find(pg.id);
      simbolos.push_back({pg.nome, it == grauChamada.end() ? 0 : it->second});
    }
  }
  std::string nome = nomeDaArea(membros);
  std::vector<std::string> partes;
  if (temPagina) {
    std::sort(simbolos.begin(), simbolos.end(), [](const SimbGrau& a, const SimbGrau& b) {
      if (a.grau != b.grau) return a.grau > b.grau;
      return a.nome < b.nome;
    });
    std::set<std::string> vistos;
    for (const auto& s : simbolos) {
      if (partes.size() >= kNomesTitulo) break;
      if (!vistos.insert(s.nome).second) continue;
      partes.push_back(s.nome);
    }
  } else {
    for (size_t i = 0; i < membros.size() && i < kNomesTitulo; ++i)
      partes.push_back(caminho::Base(membros[i]));
  }
  return nome + ": " + texto::Juntar(partes, ", ");
}

Area novaArea(std::vector<std::string> membros) {
  std::sort(membros.begin(), membros.end());
  Area a;
  a.ID = idArea(membros);
  a.Membros = std::move(membros);
  return a;
}

// The groups of linked files: one level of Louvain, one-file communities merged into
// their heaviest neighbour, large communities partitioned again and then split by
// area name.
std::vector<std::vector<std::string>> agruparLigados(const std::vector<std::string>& ligados,
                                                     const std::map<ParArquivos, double>& pesos) {
  auto part = louvainParticionar(ligados, pesos);
  int ncom = 0;
  for (const auto& [_, c] : part) ncom = std::max(ncom, c + 1);
  std::vector<std::vector<std::string>> coms(ncom);
  for (const auto& f : ligados) coms[part[f]].push_back(f);

  coms = unirUnitarias(std::move(coms), pesos);
  ncom = static_cast<int>(coms.size());

  // The pairs inside each large community, in the map's order, found in one pass: the
  // partition of a community ignores every pair with a file outside it, so giving it
  // only its own pairs changes nothing and spares a scan of all pairs per community.
  std::unordered_map<std::string_view, int> grandeDe;
  for (int c = 0; c < ncom; ++c)
    if (coms[c].size() > kMaxArquivosArea)
      for (const auto& f : coms[c]) grandeDe.emplace(f, c);
  std::unordered_map<int, std::map<ParArquivos, double>> paresDe;
  if (!grandeDe.empty()) {
    for (const auto& [par, w] : pesos) {
      auto x = grandeDe.find(par.first);
      if (x == grandeDe.end()) continue;
      auto y = grandeDe.find(par.second);
      if (y == grandeDe.end() || y->second != x->second) continue;
      auto& m = paresDe[x->second];
      m.emplace_hint(m.end(), par, w);
    }
  }

  std::vector<std::vector<std::string>> grupos;
  for (int c = 0; c < ncom; ++c) {
    if (coms[c].size() <= kMaxArquivosArea) {
      grupos.push_back(std::move(coms[c]));
      continue;
    }
    auto sub = louvainParticionar(coms[c], paresDe[c]);
    int nsub = 0;
    for (const auto& [_, s] : sub) nsub = std::max(nsub, s + 1);
    std::vector<std::vector<std::string>> subs(nsub);
    for (const auto& f : coms[c]) subs[sub[f]].push_back(f);
    for (auto& s : subs) {
      if (s.size() <= kMaxArquivosArea) {
        grupos.push_back(std::move(s));
        continue;
      }
      std::map<std::string, std::vector<std::string>> porArea;
      for (auto& f : s) porArea[mapa::AreaDe(f)].push_back(std::move(f));
      for (auto& [_, g] : porArea) grupos.push_back(std::move(g));
    }
  }
  return grupos;
}

}  // namespace

std::string idArea(const std::vector<std::string>& membrosOrdenados) {
  return "ar-" + Sha256Hex(texto::Juntar(membrosOrdenados, "\n")).substr(0, 8);
}

std::vector<std::vector<std::string>> unirUnitarias(std::vector<std::vector<std::string>> coms,
                                                    const std::map<ParArquivos, double>& pesos) {
  const int ncom = static_cast<int>(coms.size());
  std::map<std::string, int> comDe;
  for (int c = 0; c < ncom; ++c)
    for (const auto& f : coms[c]) comDe[f] = c;

  // The neighbours of each file among the communities' files.
  std::map<std::string, std::vector<std::pair<const std::string*, double>>> viz;
  for (const auto& [par, w] : pesos) {
    auto a = comDe.find(par.first);
    auto b = comDe.find(par.second);
    if (a == comDe.end() || b == comDe.end() || a == b) continue;
    viz[par.first].push_back({&b->first, w});
    viz[par.second].push_back({&a->first, w});
  }

  // Communities are visited in ascending number and see the earlier merges; among
  // equal largest sums the lowest-numbered community wins.
  std::vector<bool> removida(ncom, false);
  for (int c = 0; c < ncom; ++c) {
    if (removida[c] || coms[c].size() != 1) continue;
    const std::string f = coms[c][0];
    std::map<int, double> soma;
    if (auto it = viz.find(f); it != viz.end()) {
      for (const auto& [g, w] : it->second) {
        int d = comDe[*g];
        if (d != c) soma[d] += w;
      }
    }
    int melhor = -1;
    double melhorSoma = 0;
    for (const auto& [d, sm] : soma) {
      if (melhor < 0 || sm > melhorSoma) {
        melhor = d;
        melhorSoma = sm;
      }
    }
    if (melhor >= 0 && melhorSoma > 0) {
      coms[melhor].push_back(f);
      comDe[f] = melhor;
      coms[c].clear();
      removida[c] = true;
    }
  }
  std::vector<std::vector<std::string>> res;
  for (int c = 0; c < ncom; ++c)
    if (!removida[c]) res.push_back(std::move(coms[c]));
  return res;
}

Resultado<std::vector<Area>> construirAreas(const Atlas& a, const Contexto& ctx, db::Tx& tx) {
  // 1. The files of the page store, without data files.
  std::vector<std::string> arquivos;
  auto s = tx.Consultar(ctx, "SELECT caminho FROM livro_arquivos ORDER BY caminho", {},
                        [&](const db::Stmt& l) {
                          std::string c = l.Texto(0);
                          if (!ehArquivoDadosExcluido(c)) arquivos.push_back(std::move(c));
                        });
  if (!s) return Falha(s.error());

  // 2. The file graph of the edges this build has just written.
  auto g = extrairGrafoArquivos(a, ctx, tx);
  if (!g) return Falha(g.error());

  // 3. Without page-store files, the files the graph knows.
  if (arquivos.empty()) {
    for (const auto& [f, _] : g->GrauArquivo)
      if (!ehArquivoDadosExcluido(f)) arquivos.push_back(f);
  }
  if (arquivos.empty()) return std::vector<Area>{};

  // 4. Linked and unlinked files, in byte order.
  std::vector<std::string> ligados, soltos;
  for (const auto& f : arquivos) {
    auto it = g->GrauArquivo.find(f);
    if (it != g->GrauArquivo.end() && it->second >= 1)
      ligados.push_back(f);
    else
      soltos.push_back(f);
  }

  // 5. Groups of linked files.
  std::vector<std::vector<std::string>> grupos;
  if (!ligados.empty()) grupos = agruparLigados(ligados, g->Pesos);

  // 6. Call degrees of the pages, for titles; a failure only weakens them.
  ContagemNos grauChamada;
  ContadorOrigens origens(grauChamada);
  (void)tx.Consultar(ctx, "SELECT de, para FROM atlas_arestas WHERE tipo = 'chama'", {},
                     [&](const db::Stmt& l) {
                       origens.Contar(l.TextoView(0));
                       contarNo(grauChamada, l.TextoView(1));
                     });
  // The active pages of the files, for titles (a failure only costs them their symbols).
  const PaginasPorArquivo paginas = lerPaginasPorArquivo(ctx, tx);

  // 7. One area per group.
  std::vector<Area> areas;
  areas.reserve(grupos.size());
  for (auto& grupo : grupos) {
    Area ar = novaArea(std::move(grupo));
    ar.Titulo = tituloDaArea(ar.Membros, paginas, grauChamada);
    areas.push_back(std::move(ar));
  }

  // 8. Unlinked files, one area per folder.
  std::map<std::string, std::vector<std::string>> porPasta;
  for (auto& f : soltos) {
    std::string pasta = caminho::Dir(f);
    if (pasta == ".") pasta = "(raiz)";
    porPasta[pasta].push_back(std::move(f));
  }
  for (auto& [pasta, membros] : porPasta) {
    Area ar = novaArea(std::move(membros));
    ar.Titulo = pasta + " (agrupada por pasta)";
    ar.AgrupadaPorPasta = true;
    areas.push_back(std::move(ar));
  }

  // 9.
  std::sort(areas.begin(), areas.end(), [](const Area& x, const Area& y) { return x.ID < y.ID; });

  // 10. Rewrite the two tables.
  if (auto r = tx.Exec(ctx, "DELETE FROM atlas_membros"); !r) return Falha(r.error());
  if (auto r = tx.Exec(ctx, "DELETE FROM atlas_areas"); !r) return Falha(r.error());
  auto insArea = tx.Preparar(ctx, "INSERT INTO atlas_areas (id, titulo, membros, tokens) VALUES (?, ?, ?, ?)");
  if (!insArea) return Falha(insArea.error());
  auto insMembro = tx.Preparar(ctx, "INSERT INTO atlas_membros (area, arquivo, grau) VALUES (?, ?, ?)");
  if (!insMembro) return Falha(insMembro.error());
  for (const auto& ar : areas) {
    insArea->Reiniciar();
    if (auto r = insArea->LigarTodos({ar.ID, ar.Titulo, static_cast<int64_t>(ar.Membros.size()), ar.Tokens}); !r)
      return Falha(r.error());
    if (auto r = insArea->Executar(); !r) return Falha(r.error());
    for (const auto& f : ar.Membros) {
      auto it = g->GrauArquivo.find(f);
      int64_t grau = it == g->GrauArquivo.end() ? 0 : it->second;
      insMembro->Reiniciar();
      if (auto r = insMembro->LigarTodos({ar.ID, f, grau}); !r) return Falha(r.error());
      if (auto r = insMembro->Executar(); !r) return Falha(r.error());
    }
  }

  // 11.
  return areas;
}

}  // namespace zelva::atlas
