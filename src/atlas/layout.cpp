// The data of the web map: one circle per area, coloured by folder, with lines between
// areas whose files reference each other. The full view is a force-directed layout that
// pulls each folder's areas towards the folder's point on an ellipse; it is quadratic in
// the number of areas, so it is cached per atlas version. The focus view of one folder
// is a plain circle and is computed on each request.
#include "atlas/layout.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "atlas/consultas.h"
#include "atlas/interno.h"
#include "db/db.h"
#include "plataforma/texto.h"

namespace zelva::atlas {

namespace {

constexpr std::string_view kPaleta[] = {"var(--rosa)",  "var(--branco)", "var(--rosa-claro)",
                                        "var(--ciano)", "var(--amarelo)", "var(--lilas)",
                                        "var(--verde)", "var(--creme)"};
constexpr double kPi = std::numbers::pi;

// An edge candidate for the full view: two area ids and their summed link weight, sorted heaviest
// first before the degree cap picks edges.
struct parCandidato {
  std::string u, v;
  double peso = 0;
};

// A link that crosses the focused folder's border, oriented so that areaID is always the area
// inside the folder and pastaDest the folder outside.
struct conexaoExt {
  std::string areaID;
  std::string pastaDest;
  double peso = 0;
};

// Returned when there is no version or no area; the tests expect a default record to have
// Construido false and empty lists.
std::shared_ptr<const DadosGrafoAtlas> vazio() { return std::make_shared<const DadosGrafoAtlas>(); }

// Places P's areas on a circle around (450, 320) and each folder linked to P as one node on an
// outer circle of radius 260. Edges inside P stay area to area, and edges out of P are summed per
// (area, folder). Every folder must be a key of cores, because cores.at throws. Grupos, Width and
// TotalAreas are left at their defaults.
DadosGrafoAtlas focoPasta(std::string_view versao, const std::string& P,
                          const std::vector<areaInfo>& areas, const std::map<std::string, size_t>& indice,
                          const PesosAreas& pesos, const std::map<std::string, std::string>& cores,
                          size_t totalPastas) {
  std::vector<const areaInfo*> foco;
  for (const auto& a : areas)
    if (a.pasta == P) foco.push_back(&a);

  std::vector<ArestaGrafo> internas;
  std::map<std::pair<std::string, std::string>, double> externas;  // (area, folder) -> weight
  std::map<std::string, double> totalExterno;
  // Pairs with an unknown id are skipped, and pairs with no end in P are dropped.
  for (const auto& [par, w] : pesos) {
    auto iu = indice.find(par.first), iv = indice.find(par.second);
    if (iu == indice.end() || iv == indice.end()) continue;
    const areaInfo& u = areas[iu->second];
    const areaInfo& v = areas[iv->second];
    bool uIn = u.pasta == P, vIn = v.pasta == P;
    if (uIn && vIn) {
      internas.push_back({par.first, par.second, w, false});
    } else if (uIn != vIn) {
      // Example: with P = "web", the pair (api area b, web area a) becomes {a, "api", w}.
      conexaoExt c = uIn ? conexaoExt{u.id, v.pasta, w} : conexaoExt{v.id, u.pasta, w};
      // Summing per (area, folder) merges an area's links to several areas of one folder: the
      // test's 2 + 1 gives a single edge of weight 3.
      externas[{c.areaID, c.pastaDest}] += c.peso;
      totalExterno[c.pastaDest] += c.peso;
    }
  }

  DadosGrafoAtlas d;
  d.Construido = true;
  d.Versao = std::string(versao);
  d.Nivel = 2;
  d.PastaFoco = P;
  d.TotalPastas = static_cast<int64_t>(totalPastas);

  const size_t m = foco.size();
  // The radius is 140 for fewer than 16 areas and 160 otherwise.
  const double raio = m < 16 ? 140 : 160;
  for (size_t r = 0; r < m; ++r) {
    // Angles start at -π/2, so the first node is at the top, and a lone area sits at the centre.
    // With m = 2 the nodes land at y = 320 - 140 = 180 and y = 320 + 140 = 460.
    double ang = m == 1 ? 0 : static_cast<double>(r) * 2 * kPi / static_cast<double>(m) - kPi / 2;
    double rr = m == 1 ? 0 : raio;
    NoGrafo n;
    n.ID = foco[r]->id;
    n.Titulo = foco[r]->titulo;
    n.Pasta = P;
    n.Membros = foco[r]->membros;
    // The radius grows by 1.5 per member and is capped at 35: one member gives 12.5, two give 14.
    n.Raio = std::min(11 + 1.5 * static_cast<double>(foco[r]->membros), 35.0);
    n.X = 450 + rr * std::cos(ang);
    n.Y = 320 + rr * std::sin(ang);
    n.Cor = cores.at(P);
    d.Nos.push_back(std::move(n));
  }
  const size_t e = totalExterno.size();
  size_t u = 0;
  // totalExterno is a std::map, so outside folders go round in name order. The loop runs only when
  // e ≥ 1, so the division never has a zero divisor, and the first folder lands at (450, 60).
  for (const auto& [pasta, total] : totalExterno) {
    double ang = static_cast<double>(u++) * 2 * kPi / static_cast<double>(e) - kPi / 2;
    NoGrafo n;
    n.ID = "pasta:" + pasta;
    n.Titulo = "📁 " + pasta;
    n.Pasta = pasta;
    // Here Membros holds the folder's total linked weight, truncated to an integer, not an area
    // count.
    n.Membros = static_cast<int64_t>(total);
    n.Raio = 20;
    n.X = 450 + 260 * std::cos(ang);
    n.Y = 320 + 260 * std::sin(ang);
    n.Cor = cores.at(pasta);
    n.Externo = true;
    d.Nos.push_back(std::move(n));
  }

  d.Arestas = std::move(internas);
  // External edges point to the node id "pasta:<folder>" and set Seta.
  for (const auto& [chave, w] : externas) d.Arestas.push_back({chave.first, "pasta:" + chave.second, w, true});
  // The sort puts the heaviest edge first and breaks ties by De, then Para, so equal inputs give
  // identical edge lists.
  std::stable_sort(d.Arestas.begin(), d.Arestas.end(), [](const ArestaGrafo& a, const ArestaGrafo& b) {
    if (a.Peso != b.Peso) return a.Peso > b.Peso;
    if (a.De != b.De) return a.De < b.De;
    return a.Para < b.Para;
  });
  return d;
}

}  // namespace

// One splitmix64 step. The top 53 bits of the mixed word times 2^-53 give an exactly representable
// double in [0, 1).
double GeradorLayout::Proximo() {
  uint64_t z = (estado_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  return static_cast<double>(z >> 11) * 0x1.0p-53;
}

std::string rotuloArea(std::string_view id, std::string_view titulo) {
  if (titulo.empty()) return std::string(id);
  auto partes = texto::Dividir(titulo, ":");
  std::string_view r;
  if (partes.size() >= 2 && !texto::AparaEspacos(partes[1]).empty())
    r = texto::AparaEspacos(partes[1]);
  else
    r = texto::AparaEspacos(partes[0]);
  constexpr size_t kMax = 18;
  if (r.size() > kMax) {
    // Never inside a UTF-8 sequence: step back over continuation bytes.
    size_t p = kMax;
    while (p > 0 && (static_cast<unsigned char>(r[p]) & 0xC0) == 0x80) --p;
    r = r.substr(0, p);
  }
  return std::string(r);
}

// An empty areas list returns the default record (Construido false). Every area's folder must
// appear in pastas and in cores, or at() throws.
DadosGrafoAtlas layoutObsidian(std::string_view versao, const std::vector<areaInfo>& areas,
                               const PesosAreas& pesos, const std::map<std::string, std::string>& cores,
                               const std::vector<std::string>& pastas) {
  DadosGrafoAtlas d;
  const size_t n = areas.size();
  if (n == 0) return d;
  const size_t f = pastas.size();

  std::map<std::string, size_t> indice;
  for (size_t i = 0; i < n; ++i) indice[areas[i].id] = i;
  std::map<std::string, size_t> posPasta;
  for (size_t i = 0; i < f; ++i) posPasta[pastas[i]] = i;

  // For each folder in sorted order, counts its areas, which costs folders × areas.
  for (const auto& p : pastas) {
    int64_t total = 0;
    for (const auto& a : areas) total += a.pasta == p;
    d.Grupos.push_back({p, cores.at(p), total});
  }

  std::vector<parCandidato> cand;
  // Only positive weights whose two ids are both known become candidates.
  for (const auto& [par, w] : pesos)
    if (w > 0 && indice.count(par.first) && indice.count(par.second)) cand.push_back({par.first, par.second, w});
  std::stable_sort(cand.begin(), cand.end(), [](const parCandidato& a, const parCandidato& b) {
    if (a.peso != b.peso) return a.peso > b.peso;
    if (a.u != b.u) return a.u < b.u;
    return a.v < b.v;
  });
  std::vector<int> grau(n, 0);
  std::vector<std::vector<std::string>> vizinhos(n);
  std::vector<std::pair<size_t, size_t>> ligadas;
  // Greedy cap: an edge is kept only while both ends hold fewer than 3 edges. In the test, area 0
  // keeps its links of weight 15, 14 and 13; its 11 link to area 1 is refused, and area 1 fills
  // its three slots before its weight-1 link to area 6.
  for (const auto& c : cand) {
    size_t i = indice[c.u], j = indice[c.v];
    if (grau[i] >= 3 || grau[j] >= 3) continue;
    d.Arestas.push_back({c.u, c.v, c.peso, false});
    ligadas.emplace_back(i, j);
    ++grau[i];
    ++grau[j];
    // Neighbours are kept in the order their edges were accepted and later joined with commas into
    // Vizinhos.
    vizinhos[i].push_back(c.v);
    vizinhos[j].push_back(c.u);
  }

  // The fixed seed and the fixed draw order (two draws per area, in area order) make equal inputs
  // give equal coordinates.
  GeradorLayout g(42);
  std::vector<double> cx(f), cy(f);
  // Folder anchors lie on an ellipse centred at (600, 400) with semi-axes 280 and 220; the first
  // folder sits at the top.
  for (size_t i = 0; i < f; ++i) {
    double ang = static_cast<double>(i) * 2 * kPi / static_cast<double>(f) - kPi / 2;
    cx[i] = 600 + 280 * std::cos(ang);
    cy[i] = 400 + 220 * std::sin(ang);
  }
  std::vector<double> x(n), y(n), ax(n), ay(n);
  for (size_t i = 0; i < n; ++i) {
    size_t p = posPasta.at(areas[i].pasta);
    ax[i] = cx[p];
    ay[i] = cy[p];
    double r1 = g.Proximo();
    double r2 = g.Proximo();
    x[i] = ax[i] + 140 * (r1 - 0.5);
    y[i] = ay[i] + 140 * (r2 - 0.5);
  }

  // k is the ideal spacing, 0.75·√(960000/n). For n = 100 that is 0.75·√9600 ≈ 73.5.
  const double k = 0.75 * std::sqrt(960000.0 / static_cast<double>(std::max<size_t>(1, n)));
  const double k2 = k * k;
  // t caps each node's move. It starts at 120 and shrinks by 5% per iteration, ending near
  // 120·0.95^89 ≈ 1.25.
  double t = 120;
  std::vector<double> dx(n), dy(n);
  for (int it = 0; it < 90; ++it) {
    std::fill(dx.begin(), dx.end(), 0.0);
    std::fill(dy.begin(), dy.end(), 0.0);
    // Repulsion k²/dist over every pair is O(n²) per iteration, which is why the full view is
    // cached.
    for (size_t i = 0; i < n; ++i)
      for (size_t j = i + 1; j < n; ++j) {
        double ddx = x[i] - x[j], ddy = y[i] - y[j];
        double dist = std::sqrt(ddx * ddx + ddy * ddy);
        // Coincident points get a small x offset, so the division has a nonzero distance and the
        // pair is pushed apart along x.
        if (dist < 0.01) {
          dist = 0.01;
          ddx = 0.01;
        }
        double F = k2 / dist;
        dx[i] += ddx / dist * F;
        dy[i] += ddy / dist * F;
        dx[j] -= ddx / dist * F;
        dy[j] -= ddy / dist * F;
      }
    for (auto [i, j] : ligadas) {
      double ddx = x[i] - x[j], ddy = y[i] - y[j];
      double dist = std::sqrt(ddx * ddx + ddy * ddy);
      // The attraction dist²/k acts only along kept edges. The negated test also skips a NaN
      // distance.
      if (!(dist > 0.01)) continue;
      double F = dist * dist / k;
      dx[i] -= ddx / dist * F;
      dy[i] -= ddy / dist * F;
      dx[j] += ddx / dist * F;
      dy[j] += ddy / dist * F;
    }
    for (size_t i = 0; i < n; ++i) {
      // A spring of strength 0.06 towards the folder anchor keeps each folder's areas clustered.
      dx[i] -= 0.06 * (x[i] - ax[i]);
      dy[i] -= 0.06 * (y[i] - ay[i]);
    }
    for (size_t i = 0; i < n; ++i) {
      double L = std::sqrt(dx[i] * dx[i] + dy[i] * dy[i]);
      if (L > 0) {
        double passo = std::min(L, t);
        x[i] += dx[i] / L * passo;
        y[i] += dy[i] / L * passo;
      }
    }
    t *= 0.95;
  }

  double minX = *std::min_element(x.begin(), x.end()), maxX = *std::max_element(x.begin(), x.end());
  double minY = *std::min_element(y.begin(), y.end()), maxY = *std::max_element(y.begin(), y.end());
  double w = maxX - minX, h = maxY - minY;
  // A single area, or areas all on one line, gives a zero extent; setting it to 1 avoids dividing
  // by zero.
  if (!(w > 0)) w = 1;
  if (!(h > 0)) h = 1;
  // One scale for both axes fits the drawing into 960×640 and keeps its proportions.
  double s = std::min(960 / w, 640 / h);

  for (size_t i = 0; i < n; ++i) {
    const areaInfo& a = areas[i];
    NoGrafo no;
    no.ID = a.id;
    no.Titulo = a.titulo;
    no.Pasta = a.pasta;
    no.Membros = a.membros;
    // The radius is 2√members + 4.5, clamped to [5, 22]: one member gives 6.5, and 100 members
    // would give 24.5, so 22.
    no.Raio = std::clamp(2 * std::sqrt(static_cast<double>(a.membros)) + 4.5, 5.0, 22.0);
    // The drawing is centred in the 960×640 box, then offset by (120, 80). For a single area, w =
    // h = 1 and s = 640, so X = 160 + 120 = 280 and Y = 0 + 80 = 80.
    no.X = (960 - w * s) / 2 + (x[i] - minX) * s + 120;
    no.Y = (640 - h * s) / 2 + (y[i] - minY) * s + 80;
    no.Cor = cores.at(a.pasta);
    no.Rotulo = rotuloArea(a.id, a.titulo);
    // A node is marked Grande when it has more than 3 members or the whole map has fewer than 16
    // areas.
    no.Grande = a.membros > 3 || n < 16;
    no.Vizinhos = texto::Juntar(vizinhos[i], ",");
    d.Nos.push_back(std::move(no));
  }
  d.Construido = true;
  d.Versao = std::string(versao);
  d.Width = 1200;
  d.Height = 800;
  d.TotalAreas = static_cast<int64_t>(n);
  d.TotalPastas = static_cast<int64_t>(f);
  return d;
}

// The full view comes from the cache when the cached version matches, and otherwise is rebuilt and
// stored. A focus view is computed on every call. A folder with no areas falls back to the full
// view.
Resultado<std::shared_ptr<const DadosGrafoAtlas>> Atlas::ObterDadosGrafo(const Contexto& ctx,
                                                                         std::string_view pastaArg) const {
  // A folder of only spaces trims to empty and so asks for the full view.
  std::string foco(texto::AparaEspacos(pastaArg));

  std::string versao;
  bool temVersao = false;
  auto sv = DB().Consultar(ctx, "SELECT valor FROM atlas_meta WHERE chave = 'versao' LIMIT 1", {},
                           [&](const db::Stmt& l) {
                             versao = l.Texto(0);
                             temVersao = true;
                           });
  // A failed query, a missing row or an empty version all give the empty record rather than an
  // error.
  if (!sv || !temVersao || versao.empty()) return vazio();

  auto doCache = [&]() -> std::shared_ptr<const DadosGrafoAtlas> {
    auto c = lerCacheGrafo();
    return c && c->Versao == versao ? c : nullptr;
  };
  // Full-view requests try the cache before any area query; focus requests skip it.
  if (foco.empty())
    if (auto c = doCache()) return c;

  std::vector<areaInfo> areas;
  auto sa = DB().Consultar(ctx, "SELECT id, titulo, membros FROM atlas_areas ORDER BY id", {},
                           [&](const db::Stmt& l) { areas.push_back({l.Texto(0), l.Texto(1), l.Int64(2), ""}); });
  if (!sa) return Falha(sa.error());
  if (areas.empty()) return vazio();

  // Every membership row at once: it gives both the areas' folders and the file -> area
  // map. A failed query leaves both empty: folders then come from the titles alone and
  // the map has no edges.
  auto membrosDe = membrosPorArea(*this, ctx);
  std::map<std::string, std::string> areaDoArquivo;
  for (const auto& [area, arquivos] : membrosDe)
    for (const auto& arq : arquivos) areaDoArquivo[arq] = area;
  static const std::vector<std::string> kNenhum;
  std::map<std::string, size_t> indice;
  for (size_t i = 0; i < areas.size(); ++i) {
    auto it = membrosDe.find(areas[i].id);
    areas[i].pasta = pastaDaArea(areas[i].titulo, it == membrosDe.end() ? kNenhum : it->second);
    indice[areas[i].id] = i;
  }

  std::map<std::string, std::string> cores;
  std::vector<std::string> pastas;
  // Colours follow first appearance in id order, but pastas is then sorted by name for the legend
  // and anchors. In the test, web gets the first colour while api comes first in Grupos.
  for (const auto& a : areas)
    if (!cores.count(a.pasta)) {
      cores[a.pasta] = std::string(kPaleta[pastas.size() % std::size(kPaleta)]);
      pastas.push_back(a.pasta);
    }
  std::sort(pastas.begin(), pastas.end());

  GrafoArquivosResultado grafo;
  {
    // The connection lives only inside this block, so it is held for the graph extraction alone.
    auto conn = pool()->Obter(ctx);
    if (!conn) return Falha(conn.error());
    auto g = extrairGrafoArquivos(*this, ctx, *conn);
    if (!g) return Falha(g.error());
    grafo = std::move(*g);
  }
  PesosAreas pesos;
  // File links become area links: files with no area and links within one area are dropped. The
  // key is ordered so that (a, b) and (b, a) add into one entry.
  for (const auto& [par, w] : grafo.Pesos) {
    auto a = areaDoArquivo.find(par.first), b = areaDoArquivo.find(par.second);
    if (a == areaDoArquivo.end() || b == areaDoArquivo.end() || a->second == b->second) continue;
    auto chave = a->second < b->second ? std::pair(a->second, b->second) : std::pair(b->second, a->second);
    pesos[chave] += w;
  }

  if (!foco.empty()) {
    bool temFoco = std::any_of(areas.begin(), areas.end(), [&](const areaInfo& a) { return a.pasta == foco; });
    if (temFoco)
      return std::make_shared<const DadosGrafoAtlas>(
          focoPasta(versao, foco, areas, indice, pesos, cores, pastas.size()));
    if (auto c = doCache()) return c;
  }
  auto d = std::make_shared<const DadosGrafoAtlas>(layoutObsidian(versao, areas, pesos, cores, pastas));
  // Only the full view is stored; focus views never are.
  guardarCacheGrafo(d);
  return d;
}

// Fields added through AdicionarSeNaoVazio vanish when empty. In the tests, the empty record and
// the focus views omit width, height and grupos.
jsongo::Valor ParaJson(const DadosGrafoAtlas& d) {
  using jsongo::Valor;
  Valor grupos = Valor::Lista();
  for (const auto& g : d.Grupos) {
    Valor o = Valor::Objeto();
    o.Adicionar("pasta", g.Pasta).Adicionar("cor", g.Cor).Adicionar("total_areas", g.TotalAreas);
    grupos.Acrescentar(std::move(o));
  }
  Valor nos = Valor::Lista();
  for (const auto& n : d.Nos) {
    Valor o = Valor::Objeto();
    o.Adicionar("id", n.ID)
        .Adicionar("titulo", n.Titulo)
        .Adicionar("pasta", n.Pasta)
        .Adicionar("membros", n.Membros)
        .Adicionar("raio", n.Raio)
        .Adicionar("x", n.X)
        .Adicionar("y", n.Y)
        .Adicionar("cor", n.Cor)
        .AdicionarSeNaoVazio("rotulo", n.Rotulo)
        .AdicionarSeNaoVazio("grande", n.Grande)
        .AdicionarSeNaoVazio("vizinhos", n.Vizinhos)
        .AdicionarSeNaoVazio("externo", n.Externo);
    nos.Acrescentar(std::move(o));
  }
  Valor arestas = Valor::Lista();
  for (const auto& a : d.Arestas) {
    Valor o = Valor::Objeto();
    o.Adicionar("de", a.De).Adicionar("para", a.Para).Adicionar("peso", a.Peso).AdicionarSeNaoVazio("seta", a.Seta);
    arestas.Acrescentar(std::move(o));
  }
  Valor o = Valor::Objeto();
  o.Adicionar("construido", d.Construido)
      .Adicionar("versao", d.Versao)
      .AdicionarSeNaoVazio("width", d.Width)
      .AdicionarSeNaoVazio("height", d.Height)
      .Adicionar("total_areas", d.TotalAreas)
      .Adicionar("total_pastas", d.TotalPastas)
      .AdicionarSeNaoVazio("grupos", std::move(grupos))
      .Adicionar("nos", std::move(nos))
      .Adicionar("arestas", std::move(arestas))
      .AdicionarSeNaoVazio("nivel", d.Nivel)
      .AdicionarSeNaoVazio("pasta_foco", d.PastaFoco);
  return o;
}

}  // namespace zelva::atlas
