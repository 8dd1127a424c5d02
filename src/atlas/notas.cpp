// The note step of a build: one decision note per memory, one note per area and the
// index of areas, as Markdown with front matter and Obsidian wiki links, each held
// under a token ceiling by dropping whole lines from its end.
#include "atlas/notas.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "atlas/grafo_arquivos.h"
#include "atlas/interno.h"
#include "mapa/mapa.h"
#include "memoria/memoria.h"
#include "plataforma/caminho.h"
#include "plataforma/tempo.h"

namespace zelva::atlas {

namespace {

// Ceilings are in tokens, as counted by contarTokens; each floor is the fewest lines cortarLinhas
// keeps, even when the text is still over its ceiling.
constexpr int64_t kTetoPedra = 400, kPisoPedra = 5;
constexpr int64_t kTetoArea = 1200, kPisoArea = 10;
constexpr int64_t kTetoIndice = 1500, kPisoIndice = 5;
// The folder-grouped index stops adding folders once it passes this count, which sits below
// kTetoIndice so the omission marker still fits before the final cut.
constexpr int64_t kTetoPastasIndice = 1400;
// Limits on how many symbols an area note lists, how many non-reconfirmation events a decision
// note shows, and how many areas the grouped index lists under one folder.
constexpr size_t kMaxSimbolos = 15;
constexpr size_t kMaxEventos = 10;
constexpr size_t kAreasPorPasta = 3;

// Added to an area note only after it was cut, so the marker itself is not counted against
// kTetoArea.
constexpr std::string_view kMarcaTeto = "\n\n*(conteúdo restante truncado pelo teto)*\n";
constexpr std::string_view kMarcaIndice = "\n*(demais áreas agrupadas omitidas pelo teto)*\n";
constexpr std::string_view kTituloIndice = "Atlas — Índice de Áreas";

// One symbol of an area; `membro` keeps member order as a tie-break so the listing does not depend
// on row order.
struct SimbItem {
  std::string nome;
  std::string id;
  std::string arq;
  int64_t linha = 0;
  int64_t grau = 0;
  size_t membro = 0;  // place of arq among the area's members
};

struct VizItem {
  std::string areaID;
  double peso = 0;
};

// The status reads "órfã" only when Status is exactly "orphaned"; any other value shows as active.
// The note is cut to 400 tokens from its end, keeping at least five lines.
std::string notaPedra(const memoria::Pedra& pedra, const Contexto& ctx, const memoria::Memoria& m,
                      std::string_view versao, db::Executor* via) {
  const std::string status = m.Status == "orphaned" ? "órfã" : "ativa";
  std::string t;
  t += "---\n";
  t += fmt::format("id: pedra-{}\n", m.Hash);
  t += fmt::format("arquivo: {}\n", paraMd(m.FilePath));
  t += fmt::format("status: {}\n", status);
  t += fmt::format("origem: {}\n", m.Origem);
  t += fmt::format("reconfirmacoes: {}\n", m.Reconfirmacoes);
  t += fmt::format("hash_fonte: {}\n", versao);
  t += "---\n";
  t += fmt::format("# Decisão [[{}]] ({})\n\n", paraMd(m.FilePath), m.Hash);
  t += fmt::format("- **Status:** {}\n", status);
  t += fmt::format("- **Arquivo:** [[{}]]\n", paraMd(m.FilePath));
  t += fmt::format("- **Origem:** {}\n", m.Origem);
  t += fmt::format("- **Reconfirmações:** {}\n", m.Reconfirmacoes);
  t += fmt::format("- **Justificativa:** {}\n", m.Justificativa);
  t += fmt::format("- **Palavras-chave:** {}\n", m.Keywords);
  if (!m.Abordagem.empty()) t += fmt::format("\n## Abordagem\n{}\n", m.Abordagem);
  if (!m.Padroes.empty()) t += fmt::format("\n## Padrões\n{}\n", m.Padroes);

  // A history that cannot be read only costs the note its history section.
  auto hist = pedra.Historico(ctx, m.Hash, via);
  // An empty history, like an unreadable one, adds no section at all.
  if (hist && !hist->empty()) {
    t += "\n## Histórico\n";
    // The reconfirmation line appears only for at least one reconfirmation; the date stays
    // "desconhecida" unless UltimaValidacao is present and positive.
    if (m.Reconfirmacoes >= 1) {
      std::string quando = "desconhecida";
      if (m.UltimaValidacao && *m.UltimaValidacao > 0) quando = tempo::DataHoraUTC(*m.UltimaValidacao);
      t += fmt::format("- reconfirmada {} vezes; última em {}\n", m.Reconfirmacoes, quando);
    }
    std::vector<const memoria::EventoHistoria*> outros;
    for (const auto& e : *hist)
      if (e.Evento != "reconfirmada") outros.push_back(&e);
    // Only the last kMaxEventos other events in history order are kept: with 13 of them, ini is 3
    // and entries 3 to 12 are written.
    size_t ini = outros.size() > kMaxEventos ? outros.size() - kMaxEventos : 0;
    for (size_t i = ini; i < outros.size(); ++i)
      t += fmt::format("- evento `{}` em [[{}]] (ts {})\n", outros[i]->Evento, paraMd(outros[i]->Arquivo), outros[i]->TS);
  }
  return cortarLinhas(t, kTetoPedra, kPisoPedra);
}

std::string linhaIndice(const Area& ar, int64_t tokens) {
  // The id goes into the link unchanged; only the title shown after the bar passes through paraMd.
  return fmt::format("- [[{}|{}]] — {} arquivos, ~{} tokens\n", ar.ID, paraMd(ar.Titulo), ar.Membros.size(), tokens);
}

std::string cabecalhoIndice(std::string_view versao) {
  return fmt::format("---\nid: index\nhash_fonte: {}\n---\n# {}\n\n", versao, kTituloIndice);
}

// `tokens` runs parallel to `areas` and must be at least as long. A flat list is returned when it
// fits kTetoIndice; otherwise the list is rebuilt grouped by folder.
std::string notaIndice(std::string_view versao, const std::vector<Area>& areas,
                       const std::vector<int64_t>& tokens) {
  std::string t = cabecalhoIndice(versao);
  for (size_t i = 0; i < areas.size(); ++i) t += linhaIndice(areas[i], tokens[i]);
  if (contarTokens(t) <= kTetoIndice) return t;

  // Too long: the areas regrouped by folder, three per folder.
  std::map<std::string, std::vector<size_t>> porPasta;
  for (size_t i = 0; i < areas.size(); ++i) {
    // An area with no members groups under the folder derived from an empty path.
    const std::string primeiro = areas[i].Membros.empty() ? std::string() : areas[i].Membros.front();
    std::string pasta = mapa::AreaDe(primeiro);
    // When mapa::AreaDe gives nothing useful, the plain directory of the first member is used
    // instead.
    if (pasta.empty() || pasta == ".") pasta = caminho::Dir(primeiro);
    porPasta[pasta].push_back(i);
  }
  t = cabecalhoIndice(versao);
  // Folders come out in the map's key order. The size check runs after each whole folder, so a
  // folder is never split by it; the final cortarLinhas still applies the hard ceiling.
  for (const auto& [pasta, idx] : porPasta) {
    t += fmt::format("## {}/\n", paraMd(pasta));
    for (size_t j = 0; j < idx.size() && j < kAreasPorPasta; ++j) t += linhaIndice(areas[idx[j]], tokens[idx[j]]);
    if (idx.size() > kAreasPorPasta) t += fmt::format("- ... mais {} áreas\n", idx.size() - kAreasPorPasta);
    if (contarTokens(t) > kTetoPastasIndice) {
      t += kMarcaIndice;
      break;
    }
  }
  return cortarLinhas(t, kTetoIndice, kPisoIndice);
}

// Tokens are counted on the body only, the same figure stored per area and shown in the index.
Nota novaNota(std::string id, std::string tipo, std::string titulo, std::string corpo, std::string_view versao) {
  Nota n;
  n.ID = std::move(id);
  n.Tipo = std::move(tipo);
  n.Titulo = std::move(titulo);
  n.Corpo = std::move(corpo);
  n.HashFonte = std::string(versao);
  n.Tokens = contarTokens(n.Corpo);
  return n;
}

// The ids of the decision notes about each file.
using PedrasDoArquivo = std::map<std::string, std::set<std::string>>;

// Appends one decision note per memory, by ascending hash, to `notas`.
PedrasDoArquivo notasDecisao(const Atlas& a, const Contexto& ctx, db::Tx& tx, std::string_view versao,
                             std::vector<Nota>& notas) {
  PedrasDoArquivo pedrasDoArquivo;
  memoria::Pedra* pedra = a.pedra();
  // Without a page store there are no decision notes, and area notes get no decision section.
  if (!pedra) return pedrasDoArquivo;
  // Read on the build's own transaction (see ViaDaPedra).
  db::Executor* via = ViaDaPedra(a, tx);
  // A failure to list memories is not an error: the build simply carries no decision notes.
  if (auto ms = memoria::TodasMemorias(pedra, ctx, via)) {
    for (const auto& m : *ms) {
      notas.push_back(novaNota("pedra-" + m.Hash, "pedra", fmt::format("Pedra {} ({})", m.Hash, m.FilePath),
                               notaPedra(*pedra, ctx, m, versao, via), versao));
      // The file-to-ids map is what lets each area note link the decisions about its members.
      pedrasDoArquivo[m.FilePath].insert(notas.back().ID);
    }
  }
  return pedrasDoArquivo;
}

// Each area's neighbours: the areas its files have edges with, heaviest first, then by id.
using Vizinhos = std::map<std::string, std::vector<VizItem>>;

Vizinhos vizinhosDasAreas(const Atlas& a, const Contexto& ctx, db::Tx& tx, const std::vector<Area>& areas) {
  // A file listed in two areas counts for the last one in list order.
  std::map<std::string, const Area*> areaDoArquivo;
  for (const auto& ar : areas)
    for (const auto& f : ar.Membros) areaDoArquivo[f] = &ar;
  Vizinhos vizinhos;
  auto g = extrairGrafoArquivos(a, ctx, tx);
  // If the file graph cannot be read, every area is left without neighbours.
  if (!g) return vizinhos;
  std::map<std::pair<std::string, std::string>, double> entreAreas;
  for (const auto& [par, w] : g->Pesos) {
    auto x = areaDoArquivo.find(par.first);
    auto y = areaDoArquivo.find(par.second);
    // Edges touching a file outside every area, or inside one area, add nothing between areas.
    if (x == areaDoArquivo.end() || y == areaDoArquivo.end()) continue;
    const std::string& ix = x->second->ID;
    const std::string& iy = y->second->ID;
    if (ix == iy) continue;
    // The pair key is ordered, so an edge x→y and an edge y→x add up into one weight, which is
    // then given to both areas.
    entreAreas[ix < iy ? std::pair(ix, iy) : std::pair(iy, ix)] += w;
  }
  for (const auto& [par, w] : entreAreas) {
    vizinhos[par.first].push_back({par.second, w});
    vizinhos[par.second].push_back({par.first, w});
  }
  for (auto& [_, lista] : vizinhos) {
    std::sort(lista.begin(), lista.end(), [](const VizItem& p, const VizItem& q) {
      if (p.peso != q.peso) return p.peso > q.peso;
      return p.areaID < q.areaID;
    });
  }
  return vizinhos;
}

// Degrees of every node in this build's edges (an edge from a page to itself counts
// once), read in one pass instead of one count per page. A failure leaves them 0.
ContagemNos grausDasArestas(const Contexto& ctx, db::Tx& tx) {
  // ContadorOrigens counts each `de` as it is met; `para` is counted separately only when it
  // differs, so a self-edge adds one, not two. The query's result is discarded, leaving degrees at
  // 0 on failure.
  ContagemNos grau;
  ContadorOrigens origens(grau);
  (void)tx.Consultar(ctx, "SELECT de, para FROM atlas_arestas", {}, [&](const db::Stmt& l) {
    auto de = l.TextoView(0);
    auto para = l.TextoView(1);
    origens.Contar(de);
    if (para != de) contarNo(grau, para);
  });
  return grau;
}

// What the area notes read besides the areas themselves.
struct LeiturasArea {
  // Read once per build and shared by every area note.
  PedrasDoArquivo pedrasDoArquivo;
  std::map<std::string, const Area*> areaPorID;
  Vizinhos vizinhos;
  ContagemNos grau;
  PaginasPorArquivo paginas;
};

// Files with no active pages contribute nothing; a page absent from `grau` has degree 0. With 20
// symbols, 15 are listed and the last line reads "e mais 5 símbolos".
std::string secaoSimbolos(const Area& ar, const PaginasPorArquivo& paginas, const ContagemNos& grau) {
  std::vector<SimbItem> simbolos;
  for (size_t mi = 0; mi < ar.Membros.size(); ++mi) {
    const std::string& f = ar.Membros[mi];
    auto pf = paginas.find(f);
    if (pf == paginas.end()) continue;
    for (const auto& pg : pf->second) {
      SimbItem s{pg.nome, pg.id, f, pg.linha, 0, mi};
      if (auto it = grau.find(s.id); it != grau.end()) s.grau = it->second;
      simbolos.push_back(std::move(s));
    }
  }
  // Equal degree and name: member order, then line, then id, so notes never change
  // with the order the database returns rows in.
  std::sort(simbolos.begin(), simbolos.end(), [](const SimbItem& p, const SimbItem& q) {
    if (p.grau != q.grau) return p.grau > q.grau;
    if (p.nome != q.nome) return p.nome < q.nome;
    if (p.membro != q.membro) return p.membro < q.membro;
    if (p.linha != q.linha) return p.linha < q.linha;
    return p.id < q.id;
  });
  std::string t = "## Símbolos principais\n";
  for (size_t i = 0; i < simbolos.size() && i < kMaxSimbolos; ++i) {
    const auto& s = simbolos[i];
    t += fmt::format("- `{}` (`{}`) em {}:{} (grau {})\n", paraMd(s.nome), paraMd(s.id), paraMd(s.arq), s.linha, s.grau);
  }
  if (simbolos.size() > kMaxSimbolos) t += fmt::format("- ... e mais {} símbolos\n", simbolos.size() - kMaxSimbolos);
  t += "\n";
  return t;
}

std::string secaoVizinhas(const Area& ar, const LeiturasArea& l) {
  auto it = l.vizinhos.find(ar.ID);
  // An area with no neighbours gets no section heading at all.
  if (it == l.vizinhos.end() || it->second.empty()) return {};
  std::string t = "## Áreas vizinhas\n";
  for (const auto& v : it->second) {
    // Every neighbour id comes from the same area list that fills areaPorID, so at() finds it.
    const Area* outra = l.areaPorID.at(v.areaID);
    t += fmt::format("- [[{}|{}]] ({} ligações)\n", v.areaID, paraMd(outra->Titulo), pesoLigacoes(v.peso));
  }
  t += "\n";
  return t;
}

std::string secaoDecisoes(const Area& ar, const PedrasDoArquivo& pedrasDoArquivo) {
  // A set merges decisions shared by several members and lists them in id order.
  std::set<std::string> decisoes;
  for (const auto& f : ar.Membros)
    if (auto it = pedrasDoArquivo.find(f); it != pedrasDoArquivo.end())
      decisoes.insert(it->second.begin(), it->second.end());
  if (decisoes.empty()) return {};
  std::string t = "## Decisões da Pedra\n";
  for (const auto& d : decisoes) t += fmt::format("- [[{}]]\n", d);
  t += "\n";
  return t;
}

// The sections come in a fixed order; the cut happens only over kTetoArea, and trailing sections,
// decisions first, are the ones lost.
std::string notaArea(const Area& ar, std::string_view versao, const LeiturasArea& l) {
  std::string t;
  t += fmt::format("---\nid: {}\nhash_fonte: {}\n---\n", ar.ID, versao);
  t += fmt::format("# {}\n\n", paraMd(ar.Titulo));
  if (ar.AgrupadaPorPasta) t += "*(agrupada por pasta)*\n\n";
  t += "## Arquivos\n";
  for (const auto& f : ar.Membros) t += fmt::format("- [[{}]]\n", paraMd(f));
  t += "\n";
  t += secaoSimbolos(ar, l.paginas, l.grau);
  t += secaoVizinhas(ar, l);
  t += secaoDecisoes(ar, l.pedrasDoArquivo);
  if (contarTokens(t) > kTetoArea) {
    t = cortarLinhas(t, kTetoArea, kPisoArea);
    t += kMarcaTeto;
  }
  return t;
}

Status gravarNotas(const Contexto& ctx, db::Tx& tx, const std::vector<Area>& areas,
                   const std::vector<int64_t>& tokensArea, const std::vector<Nota>& notas) {
  // tokensArea is indexed with areas, so both vectors must match in length.
  for (size_t i = 0; i < areas.size(); ++i) {
    if (auto r = tx.Exec(ctx, "UPDATE atlas_areas SET tokens = ? WHERE id = ?", {tokensArea[i], areas[i].ID}); !r)
      return Falha(r.error());
  }
  // Every note is deleted and written again, so no note from an earlier build survives; the first
  // failing statement returns its error and leaves the transaction to the caller.
  if (auto r = tx.Exec(ctx, "DELETE FROM atlas_notas"); !r) return Falha(r.error());
  auto ins = tx.Preparar(ctx, "INSERT INTO atlas_notas (id, tipo, titulo, corpo, hash_fonte, tokens) VALUES (?, ?, ?, ?, ?, ?)");
  if (!ins) return Falha(ins.error());
  for (const auto& n : notas) {
    // The prepared insert is reset before each binding so it can run once per note.
    ins->Reiniciar();
    if (auto r = ins->LigarTodos({n.ID, n.Tipo, n.Titulo, n.Corpo, n.HashFonte, n.Tokens}); !r) return Falha(r.error());
    if (auto r = ins->Executar(); !r) return Falha(r.error());
  }
  return {};
}

}  // namespace

std::string paraMd(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    // Control bytes and DEL become U+FFFD, so a newline or tab in a path or title cannot break a
    // Markdown line or a wiki link; bytes from 0x80 pass through, keeping UTF-8 names intact.
    if (b < 0x20 || b == 0x7f) {
      r += "\uFFFD";
    } else {
      r += c;
    }
  }
  return r;
}

std::string cortarLinhas(std::string_view texto, int64_t teto, int64_t piso) {
  if (contarTokens(texto) <= teto) return std::string(texto);
  // Line ends: the joined length of the first k lines is fim[k-1].
  std::vector<size_t> fim;
  for (size_t i = 0; i < texto.size(); ++i)
    if (texto[i] == '\n') fim.push_back(i);
  fim.push_back(texto.size());
  int64_t k = static_cast<int64_t>(fim.size());
  while (k > piso && contarTokens(texto.substr(0, fim[k - 1])) > teto) --k;
  return std::string(texto.substr(0, fim[k - 1]));
}

std::string pesoLigacoes(double w) {
  // Whole weights print without decimals (3.0 gives "3"), others with one decimal (2.5 gives
  // "2.5").
  if (std::isfinite(w) && w == std::floor(w)) return fmt::format("{}", static_cast<int64_t>(w));
  return fmt::format("{:.1f}", w);
}

// Decision notes come first because area notes link to their ids, and area notes are built before
// the index because its lines show their token counts. Notes are stored in the order decisions,
// areas, index.
Status gerarNotas(const Atlas& a, const Contexto& ctx, db::Tx& tx, std::string_view versao,
                  const std::vector<Area>& areas) {
  std::vector<Nota> notas;

  // 1. Decision notes, by ascending hash; their ids are remembered by file.
  LeiturasArea l;
  l.pedrasDoArquivo = notasDecisao(a, ctx, tx, versao, notas);

  // 2. Which area each file belongs to, and the weight between areas.
  for (const auto& ar : areas) l.areaPorID[ar.ID] = &ar;
  // Neighbours, degrees and pages are read on the build's transaction before any area note is
  // written.
  l.vizinhos = vizinhosDasAreas(a, ctx, tx, areas);
  l.grau = grausDasArestas(ctx, tx);
  // The active pages of the files, in one read (a failure only costs notes symbols).
  l.paginas = lerPaginasPorArquivo(ctx, tx);

  // 3. Area notes, in list order.
  std::vector<int64_t> tokensArea;
  tokensArea.reserve(areas.size());
  for (const auto& ar : areas) {
    notas.push_back(novaNota(ar.ID, "area", ar.Titulo, notaArea(ar, versao, l), versao));
    tokensArea.push_back(notas.back().Tokens);
  }

  // 4. The index.
  notas.push_back(novaNota("index", "indice", std::string(kTituloIndice), notaIndice(versao, areas, tokensArea), versao));

  // 5. Store: area token counts, then the whole set of notes anew.
  return gravarNotas(ctx, tx, areas, tokensArea, notas);
}

}  // namespace zelva::atlas
