// One level of the Louvain method (modularity, resolution 1) over the file graph.
//
// Everything here is ordered: nodes are indexed by their names in byte order, the
// links of a node are kept sorted by neighbour index and added up in that order, and
// candidate communities are tried in ascending number. So the same graph always
// gives the same partition, bit for bit, whatever the order of the input.
#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "atlas/interno.h"

namespace zelva::atlas {

namespace {

constexpr int kMaxPassadas = 20;
constexpr double kTolerancia = 1e-9;

struct Ligacao {
  int viz;
  double peso;
};

}  // namespace

std::map<std::string, int> louvainParticionar(const std::vector<std::string>& nomes,
                                              const std::map<ParArquivos, double>& pesos) {
  std::map<std::string, int> res;
  if (nomes.empty()) return res;
  if (nomes.size() == 1) {
    res.emplace(nomes[0], 0);
    return res;
  }

  std::vector<std::string> ord(nomes);
  std::sort(ord.begin(), ord.end());
  ord.erase(std::unique(ord.begin(), ord.end()), ord.end());
  const int n = static_cast<int>(ord.size());
  auto indice = [&](const std::string& s) -> int {
    auto it = std::lower_bound(ord.begin(), ord.end(), s);
    return (it != ord.end() && *it == s) ? static_cast<int>(it - ord.begin()) : -1;
  };

  // Links, degrees and total, added in the map's order (byte order of the pairs).
  std::vector<std::vector<Ligacao>> adj(n);
  std::vector<double> k(n, 0.0);
  double m2 = 0;
  for (const auto& [par, w] : pesos) {
    if (!(w > 0)) continue;
    int i = indice(par.first);
    if (i < 0) continue;
    int j = indice(par.second);
    if (j < 0 || i == j) continue;
    adj[i].push_back({j, w});
    adj[j].push_back({i, w});
    k[i] += w;
    k[j] += w;
    m2 += 2 * w;
  }

  if (!(m2 > 0)) {
    for (int i = 0; i < n; ++i) res.emplace(ord[i], i);
    return res;
  }

  // Neighbours in index order; a pair given in both directions becomes one link whose
  // weight is summed in the order the pairs were met.
  for (auto& lista : adj) {
    std::stable_sort(lista.begin(), lista.end(),
                     [](const Ligacao& a, const Ligacao& b) { return a.viz < b.viz; });
    std::vector<Ligacao> junta;
    junta.reserve(lista.size());
    for (const auto& l : lista) {
      if (!junta.empty() && junta.back().viz == l.viz)
        junta.back().peso += l.peso;
      else
        junta.push_back(l);
    }
    lista = std::move(junta);
  }

  std::vector<int> com(n);
  std::vector<double> tot(n);
  for (int i = 0; i < n; ++i) {
    com[i] = i;
    tot[i] = k[i];
  }

  // Per-node scratch: the sum towards each community, and which ones were touched.
  std::vector<double> wc(n, 0.0);
  std::vector<char> tocada(n, 0);
  std::vector<int> candidatas;
  candidatas.reserve(16);

  for (int passada = 0; passada < kMaxPassadas; ++passada) {
    bool moveu = false;
    for (int i = 0; i < n; ++i) {
      const int ci = com[i];
      const double ki = k[i];
      tot[ci] -= ki;

      candidatas.clear();
      for (const auto& l : adj[i]) {
        int c = com[l.viz];
        if (!tocada[c]) {
          tocada[c] = 1;
          candidatas.push_back(c);
        }
        wc[c] += l.peso;
      }
      if (!tocada[ci]) {
        tocada[ci] = 1;
        candidatas.push_back(ci);
      }
      std::sort(candidatas.begin(), candidatas.end());

      int melhor = ci;
      double melhorGanho = 0;
      for (int c : candidatas) {
        double g = wc[c] - tot[c] * ki / m2;
        if (g > melhorGanho + kTolerancia) {
          melhor = c;
          melhorGanho = g;
        } else if (g > melhorGanho - kTolerancia && g > 0) {
          melhor = std::min(c, melhor);
        }
      }
      for (int c : candidatas) {
        wc[c] = 0;
        tocada[c] = 0;
      }

      tot[melhor] += ki;
      com[i] = melhor;
      if (melhor != ci) moveu = true;
    }
    if (!moveu) break;
  }

  // Renumber from 0 in order of first appearance by node index.
  std::vector<int> novo(n, -1);
  int prox = 0;
  for (int i = 0; i < n; ++i) {
    int c = com[i];
    if (novo[c] < 0) novo[c] = prox++;
    res.emplace(ord[i], novo[c]);
  }
  return res;
}

}  // namespace zelva::atlas
