// The graph report of a build: the theoretical saving of reading area notes instead
// of raw files, the most connected nodes, the rarest links between top-level folders
// and five questions worth asking, stored as the note "relatorio".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "atlas/grafo_arquivos.h"
#include "atlas/interno.h"
#include "plataforma/caminho.h"

namespace zelva::atlas {

namespace {

constexpr size_t kNosCentrais = 10;
constexpr size_t kPontes = 5;
constexpr std::string_view kNaoGerado = "Relatório do grafo ainda não gerado. Execute a construção primeiro.";

struct ArestaReg {
  std::string de, para, tipo, certeza, arquivo;
  int64_t linha = 0;
};

struct NoCentral {
  std::string ID, Nome, Arquivo;
  int64_t GrauIn = 0, GrauOut = 0, GrauTot = 0;
  std::string AreaID;
};

struct Ponte {
  std::string De, Para, NomeDe, NomePara, AreaDe, AreaPara, PastaDe, PastaPara, Arquivo;
  int64_t Linha = 0;
  int64_t PesoArea = 0;
};

struct PaginaReg {
  std::string nome, caminho;
};

// What the report keeps of a node: its degrees and the file and area it resolves to
// (the file points into the page table or into the node's own id).
struct DadosNo {
  int64_t grauIn = 0, grauOut = 0;
  std::string_view arquivo;
  int area = -1;
};

// The nodes of the edges, each id held once under a small number.
class TabelaNos {
 public:
  // The number of id, and whether it was met just now.
  std::pair<int, bool> Numero(std::string_view id) {
    if (auto it = numero_.find(id); it != numero_.end()) return {it->second, false};
    const int n = static_cast<int>(ids_.size());
    auto it = numero_.emplace(std::string(id), n).first;
    ids_.push_back(&it->first);  // the map's nodes stay put
    dados_.emplace_back();
    return {n, true};
  }
  const std::string& Id(int n) const { return *ids_[n]; }
  DadosNo& operator[](int n) { return dados_[n]; }
  const DadosNo& operator[](int n) const { return dados_[n]; }
  int Total() const { return static_cast<int>(ids_.size()); }

 private:
  std::unordered_map<std::string, int, HashTexto, std::equal_to<>> numero_;
  std::vector<const std::string*> ids_;
  std::vector<DadosNo> dados_;
};

// Token count of a file from its size: a file that cannot be opened as a regular file
// counts nothing. Reading every byte would only to learn the length.
int64_t tokensDoArquivo(const std::string& caminho) {
  // Non-blocking and without following a final link: a FIFO or a link to a device in
  // a listed file's place must not hang the build.
  int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) return 0;
  struct stat st {};
  int64_t n = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = (static_cast<int64_t>(st.st_size) + 3) / 4;
  ::close(fd);
  return n;
}

// The top-level folder of a path, "(raiz)" for none: pastaPrimeiroNivel without a copy.
std::string_view primeiraPasta(std::string_view caminho) {
  auto b = caminho.find('/');
  if (b == std::string_view::npos) return "(raiz)";
  std::string_view primeiro = caminho.substr(0, b);
  if (primeiro.empty() || primeiro == ".") return "(raiz)";
  return primeiro;
}

}  // namespace

std::string pastaPrimeiroNivel(std::string_view caminho) { return std::string(primeiraPasta(caminho)); }

namespace {

// Areas by number: the first place of their id in the list, so equal numbers mean
// equal ids.
std::vector<int> numerosDasAreas(const std::vector<Area>& areas) {
  std::vector<int> numero(areas.size());
  std::unordered_map<std::string_view, int> primeiro;
  for (size_t i = 0; i < areas.size(); ++i)
    numero[i] = primeiro.try_emplace(areas[i].ID, static_cast<int>(i)).first->second;
  return numero;
}

// What the id of a node points to: an active page ("pg-"), a file ("arq:"), or nothing
// with a file; and the area of each member file (the later area of a file listed twice
// wins). Views into `areas`, which must outlive the map.
class MapaDosNos {
 public:
  // A failure to read the pages leaves their table empty.
  MapaDosNos(const Contexto& ctx, db::Tx& tx, const std::vector<Area>& areas) {
    const std::vector<int> numeroArea = numerosDasAreas(areas);
    for (size_t i = 0; i < areas.size(); ++i)
      for (const auto& f : areas[i].Membros) areaDoArquivo_[f] = numeroArea[i];
    (void)tx.Consultar(ctx, "SELECT id, nome, caminho FROM livro_paginas WHERE ativa = 1", {},
                       [&](const db::Stmt& l) { paginas_[l.Texto(0)] = {l.Texto(1), l.Texto(2)}; });
  }

  std::pair<std::string, std::string> NomeEArquivo(const std::string& id) const {
    if (id.starts_with("pg-")) {
      if (auto it = paginas_.find(id); it != paginas_.end()) return {it->second.nome, it->second.caminho};
      return {id, ""};
    }
    if (id.starts_with("arq:")) {
      std::string f = id.substr(4);
      return {caminho::Base(f), f};
    }
    return {id, ""};
  }

  // The file of a node alone, without copies: what NomeEArquivo(id).second says.
  std::string_view ArquivoDe(const std::string& id) const {
    if (id.starts_with("pg-")) {
      if (auto it = paginas_.find(id); it != paginas_.end()) return it->second.caminho;
      return {};
    }
    if (id.starts_with("arq:")) return std::string_view(id).substr(4);
    return {};
  }

  // The area number of a file; -1 for none.
  int AreaDe(std::string_view f) const {
    if (f.empty()) return -1;
    auto it = areaDoArquivo_.find(f);
    return it == areaDoArquivo_.end() ? -1 : it->second;
  }

 private:
  std::unordered_map<std::string_view, int> areaDoArquivo_;
  std::unordered_map<std::string, PaginaReg> paginas_;
};

uint64_t parAreas(int ad, int ap) { return static_cast<uint64_t>(ad) << 32 | static_cast<uint32_t>(ap); }

// What one pass over the edges keeps: the degrees of every node, the edge counts
// between areas (any certainty, in the edge's direction) and the edges that can be
// bridges (exact, between files of different top-level folders and areas).
struct GrafoLido {
  TabelaNos nos;
  std::unordered_map<uint64_t, int64_t> entreAreas;
  std::vector<ArestaReg> candidatas;
};

// Fills `g` in place (its node table points into itself) without holding the
// millions of rows. Each node is resolved to its file and area once, when first met.
Status lerArestas(const Contexto& ctx, db::Tx& tx, const MapaDosNos& mapa, GrafoLido& g) {
  auto numero = [&](std::string_view id) {
    auto [n, novo] = g.nos.Numero(id);
    if (novo) {
      DadosNo& d = g.nos[n];
      d.arquivo = mapa.ArquivoDe(g.nos.Id(n));
      d.area = mapa.AreaDe(d.arquivo);
    }
    return n;
  };
  int ultimaOrigem = -1;  // the rows come grouped by source: one lookup per group
  // No ORDER BY: nothing below depends on the order the rows come in.
  auto s = tx.Consultar(ctx, "SELECT de, para, tipo, certeza, arquivo, linha FROM atlas_arestas", {},
                        [&](const db::Stmt& l) {
                          const std::string_view de = l.TextoView(0);
                          if (ultimaOrigem < 0 || g.nos.Id(ultimaOrigem) != de) ultimaOrigem = numero(de);
                          const int d = ultimaOrigem;
                          const int p = numero(l.TextoView(1));
                          ++g.nos[d].grauOut;
                          ++g.nos[p].grauIn;
                          const int ad = g.nos[d].area, ap = g.nos[p].area;
                          if (ad < 0 || ap < 0 || ad == ap) return;
                          ++g.entreAreas[parAreas(ad, ap)];
                          if (l.TextoView(3) != "exata") return;
                          if (primeiraPasta(g.nos[d].arquivo) == primeiraPasta(g.nos[p].arquivo)) return;
                          g.candidatas.push_back(
                              {l.Texto(0), l.Texto(1), l.Texto(2), l.Texto(3), l.Texto(4), l.Int64(5)});
                        });
  if (!s) return Falha(s.error());
  return {};
}

// Central nodes: the first ten by total degree, then in-degree, then id.
std::vector<NoCentral> nosCentrais(const TabelaNos& grafo, const MapaDosNos& mapa, const std::vector<Area>& areas) {
  std::vector<int> ordemNos(static_cast<size_t>(grafo.Total()));
  for (int n = 0; n < grafo.Total(); ++n) ordemNos[n] = n;
  const size_t centrais = std::min(kNosCentrais, ordemNos.size());
  std::partial_sort(ordemNos.begin(), ordemNos.begin() + static_cast<std::ptrdiff_t>(centrais), ordemNos.end(),
                    [&](int x, int y) {
                      const DadosNo &dx = grafo[x], &dy = grafo[y];
                      if (dx.grauIn + dx.grauOut != dy.grauIn + dy.grauOut)
                        return dx.grauIn + dx.grauOut > dy.grauIn + dy.grauOut;
                      if (dx.grauIn != dy.grauIn) return dx.grauIn > dy.grauIn;
                      return grafo.Id(x) < grafo.Id(y);
                    });
  std::vector<NoCentral> nos;
  nos.reserve(centrais);
  for (size_t i = 0; i < centrais; ++i) {
    const DadosNo& d = grafo[ordemNos[i]];
    NoCentral n;
    n.ID = grafo.Id(ordemNos[i]);
    std::tie(n.Nome, n.Arquivo) = mapa.NomeEArquivo(n.ID);
    n.GrauIn = d.grauIn;
    n.GrauOut = d.grauOut;
    n.GrauTot = n.GrauIn + n.GrauOut;
    n.AreaID = d.area < 0 ? std::string() : areas[d.area].ID;
    nos.push_back(std::move(n));
  }
  return nos;
}

// The bridge of a candidate edge, weighed by the edges between its two areas in its
// direction (at least one).
Ponte ponteDe(const ArestaReg& e, const GrafoLido& g, const MapaDosNos& mapa, const std::vector<Area>& areas) {
  const int nad = mapa.AreaDe(mapa.ArquivoDe(e.de)), nap = mapa.AreaDe(mapa.ArquivoDe(e.para));
  auto [nomeDe, arqDe] = mapa.NomeEArquivo(e.de);
  auto [nomePara, arqPara] = mapa.NomeEArquivo(e.para);
  Ponte p;
  p.De = e.de;
  p.Para = e.para;
  p.NomeDe = std::move(nomeDe);
  p.NomePara = std::move(nomePara);
  p.AreaDe = areas[nad].ID;
  p.AreaPara = areas[nap].ID;
  p.PastaDe = pastaPrimeiroNivel(arqDe);
  p.PastaPara = pastaPrimeiroNivel(arqPara);
  p.Arquivo = e.arquivo;
  p.Linha = e.linha;
  auto it = g.entreAreas.find(parAreas(nad, nap));
  p.PesoArea = std::max<int64_t>(1, it == g.entreAreas.end() ? 0 : it->second);
  return p;
}

// Bridges: of the edges sharing a place and target, the first in the order of every
// column; the five rarest area links first.
std::vector<Ponte> pontesMaisRaras(const GrafoLido& g, const MapaDosNos& mapa, const std::vector<Area>& areas) {
  std::vector<const ArestaReg*> ordem;
  ordem.reserve(g.candidatas.size());
  for (const auto& e : g.candidatas) ordem.push_back(&e);
  std::stable_sort(ordem.begin(), ordem.end(), [](const ArestaReg* x, const ArestaReg* y) {
    return std::tie(x->de, x->para, x->linha, x->tipo, x->certeza, x->arquivo) <
           std::tie(y->de, y->para, y->linha, y->tipo, y->certeza, y->arquivo);
  });
  std::vector<Ponte> pontes;
  std::set<std::string> chaves;
  for (const ArestaReg* e : ordem) {
    if (!chaves.insert(fmt::format("{}:{}->{}", e->arquivo, e->linha, e->para)).second) continue;
    pontes.push_back(ponteDe(*e, g, mapa, areas));
  }
  std::sort(pontes.begin(), pontes.end(), [](const Ponte& x, const Ponte& y) {
    return std::tie(x.PesoArea, x.Arquivo, x.Linha, x.Para, x.De) <
           std::tie(y.PesoArea, y.Arquivo, y.Linha, y.Para, y.De);
  });
  if (pontes.size() > kPontes) pontes.resize(kPontes);
  return pontes;
}

// Theoretical saving: the tokens of the raw member files against those of the
// area notes, as a percentage (0 when the notes cost more).
struct Economia {
  int64_t crus = 0;
  int64_t notas = 0;
  double percentual = 0;
};

Economia economiaTeorica(const Atlas& a, const Contexto& ctx, db::Tx& tx, const std::vector<Area>& areas) {
  int64_t crus = 0;
  for (const auto& ar : areas)
    for (const auto& f : ar.Membros) crus += tokensDoArquivo(caminho::Juntar(a.Raiz(), f));
  std::map<std::string, int64_t> tokensDaArea;
  (void)tx.Consultar(ctx, "SELECT id, tokens FROM atlas_areas", {},
                     [&](const db::Stmt& l) { tokensDaArea[l.Texto(0)] = l.Int64(1); });
  int64_t notas = 0;
  for (const auto& ar : areas)
    if (auto it = tokensDaArea.find(ar.ID); it != tokensDaArea.end()) notas += it->second;
  double economia = 0;
  if (crus >= 1) {
    economia = static_cast<double>(crus - notas) / static_cast<double>(crus) * 100;
    if (economia < 0) economia = 0;
  }
  return {crus, notas, economia};
}

// Questions: five, from the first bridges, central nodes and areas when there are any.
std::vector<std::string> perguntasSugeridas(const std::vector<Ponte>& pontes, const std::vector<NoCentral>& nos,
                                            const std::vector<Area>& areas) {
  std::vector<std::string> perguntas;
  if (!pontes.empty())
    perguntas.push_back(fmt::format("Como {} chega em {}?", pontes[0].NomeDe, pontes[0].NomePara));
  else if (nos.size() >= 2)
    perguntas.push_back(fmt::format("Como {} chega em {}?", nos[0].Nome, nos[1].Nome));
  else
    perguntas.push_back("Como os módulos principais se comunicam?");
  if (!nos.empty())
    perguntas.push_back(fmt::format("O que quebra se mudar {}?", nos[0].Nome));
  else
    perguntas.push_back("O que quebra se mudar a estrutura de dados?");
  if (areas.size() >= 2)
    perguntas.push_back(fmt::format("Como a área {} se comunica com {}?", areas[0].ID, areas[1].ID));
  else
    perguntas.push_back("Como os módulos secundários se integram?");
  if (nos.size() >= 2)
    perguntas.push_back(fmt::format("Quais são as dependências críticas de {}?", nos[1].Nome));
  else
    perguntas.push_back("Quais são as dependências centrais do projeto?");
  if (pontes.size() >= 2)
    perguntas.push_back(fmt::format("Qual o impacto de refatorar a ponte entre {} e {}?", pontes[1].NomeDe, pontes[1].NomePara));
  else if (pontes.size() == 1)
    perguntas.push_back(fmt::format("Qual o impacto de desacoplar {} da área {}?", pontes[0].NomeDe, pontes[0].AreaPara));
  else
    perguntas.push_back("Quais chamadas cruzam as fronteiras de pacotes?");
  return perguntas;
}

// The text, section by section.
std::string cabecalhoRelatorio(std::string_view versao) {
  std::string t;
  t += fmt::format("---\nid: relatorio\nhash_fonte: {}\n---\n", versao);
  t += "# Relatório do Grafo do Projeto (GRAPH_REPORT)\n\n";
  t += "> **Aviso:** Métricas de economia são teóricas e baseadas na diferença de tokens entre arquivos crus e notas "
       "compactadas. A economia real só é comprovada em benchmark.\n\n";
  return t;
}

std::string secaoEconomia(const Economia& e) {
  std::string t = "## Economia Teórica por Construção\n";
  t += fmt::format("- **Tokens dos arquivos crus:** ~{} tokens\n", e.crus);
  t += fmt::format("- **Tokens das notas de áreas:** ~{} tokens\n", e.notas);
  t += fmt::format("- **Economia teórica de contexto:** {:.1f}%\n\n", e.percentual);
  return t;
}

std::string secaoNosCentrais(const std::vector<NoCentral>& nos) {
  std::string t = "## Nós Centrais (Top 10 mais conectados)\n";
  if (nos.empty()) t += "*(nenhum nó registrado no grafo)*\n";
  for (size_t i = 0; i < nos.size(); ++i) {
    const auto& n = nos[i];
    t += paraMd(fmt::format("{}. `{}` ({}) — Grau total: {} (in: {}, out: {}) em `{}`", i + 1, n.Nome, n.ID,
                            n.GrauTot, n.GrauIn, n.GrauOut, n.Arquivo)) +
         "\n";
  }
  return t + "\n";
}

std::string secaoPontes(const std::vector<Ponte>& pontes) {
  std::string t = "## Pontes (Conexões Surpreendentes entre Pastas)\n";
  if (pontes.empty()) t += "*(nenhuma conexão cruzada entre pastas de 1º nível detectada)*\n";
  for (size_t i = 0; i < pontes.size(); ++i) {
    const auto& p = pontes[i];
    t += paraMd(fmt::format("{}. {} (área {}, pasta {}) usa {} (área {}, pasta {}) em `{}:{}` (raridade: {} "
                            "ligação/ões)",
                            i + 1, p.NomeDe, p.AreaDe, p.PastaDe, p.NomePara, p.AreaPara, p.PastaPara, p.Arquivo,
                            p.Linha, p.PesoArea)) +
         "\n";
  }
  return t + "\n";
}

std::string secaoPerguntas(const std::vector<std::string>& perguntas) {
  std::string t = "## Perguntas Sugeridas\n";
  for (size_t i = 0; i < perguntas.size(); ++i) t += paraMd(fmt::format("{}. {}", i + 1, perguntas[i])) + "\n";
  return t + "\n";
}

std::string textoRelatorio(std::string_view versao, const Economia& e, const std::vector<NoCentral>& nos,
                           const std::vector<Ponte>& pontes, const std::vector<std::string>& perguntas) {
  return cabecalhoRelatorio(versao) + secaoEconomia(e) + secaoNosCentrais(nos) + secaoPontes(pontes) +
         secaoPerguntas(perguntas);
}

// The note "relatorio", made or replaced.
Status guardarRelatorio(const Contexto& ctx, db::Tx& tx, std::string_view versao, const std::string& t) {
  auto r = tx.Exec(ctx,
                   "INSERT INTO atlas_notas (id, tipo, titulo, corpo, hash_fonte, tokens) "
                   "VALUES ('relatorio', 'indice', 'Relatório do Grafo (GRAPH_REPORT)', ?, ?, ?) "
                   "ON CONFLICT(id) DO UPDATE SET titulo = excluded.titulo, corpo = excluded.corpo, "
                   "hash_fonte = excluded.hash_fonte, tokens = excluded.tokens",
                   {t, versao, contarTokens(t)});
  if (!r) return Falha(r.error());
  return {};
}

}  // namespace

Resultado<std::string> gerarRelatorioGrafo(const Atlas& a, const Contexto& ctx, db::Tx& tx,
                                           std::string_view versao, const std::vector<Area>& areas) {
  const MapaDosNos mapa(ctx, tx, areas);
  GrafoLido grafo;
  if (auto s = lerArestas(ctx, tx, mapa, grafo); !s) return Falha(s.error());
  const std::vector<NoCentral> nos = nosCentrais(grafo.nos, mapa, areas);
  const std::vector<Ponte> pontes = pontesMaisRaras(grafo, mapa, areas);
  const Economia economia = economiaTeorica(a, ctx, tx, areas);
  std::string t = textoRelatorio(versao, economia, nos, pontes, perguntasSugeridas(pontes, nos, areas));
  if (auto s = guardarRelatorio(ctx, tx, versao, t); !s) return Falha(s.error());
  return t;
}

Resultado<std::string> Atlas::RelatorioGrafo(const Contexto& ctx) const {
  std::string corpo;
  bool achou = false;
  auto s = db_->Consultar(ctx, "SELECT corpo FROM atlas_notas WHERE id = 'relatorio'", {}, [&](const db::Stmt& l) {
    corpo = l.Texto(0);
    achou = true;
  });
  if (!s) return Falha(s.error());
  if (!achou) return std::string(kNaoGerado);
  return corpo;
}

}  // namespace zelva::atlas
