// The tests that a change reaches: from the definitions whose extent a changed range
// touches, breadth-first through the enclosing functions of their uses, at most 8
// steps.
#include <algorithm>
#include <deque>
#include <set>
#include <unordered_map>

#include "gosimbolos/gosimbolos.h"

namespace zelva::gosimbolos {

namespace {

// Ends the last definition of a file, so a range far past the end (5000-6000) still touches it.
constexpr int kFimExtensao = 1 << 30;
// A test 8 steps from a touched definition is found; one 9 steps away is not.
constexpr int kProfundidade = 8;

bool comeca(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

// Only funcs and methods from test files count. Benchmark is not among the prefixes, while the
// bare "test" prefix admits helpers such as testdataPath.
bool ehTeste(const Def& d) {
  if (!d.Teste || (d.Tipo != "func" && d.Tipo != "metodo")) return false;
  for (std::string_view p : {"Test", "Fuzz", "Example", "test_", "test"})
    if (comeca(d.Nome, p)) return true;
  return false;
}

}  // namespace

// Distinct files of the found tests, sorted in byte order.
std::vector<std::string> Afetados::Arquivos() const {
  std::vector<std::string> r;
  std::set<std::string> vistos;
  for (auto& t : Testes)
    if (vistos.insert(t.Arquivo).second) r.push_back(t.Arquivo);
  std::sort(r.begin(), r.end());
  return r;
}

Afetados Analise::TestesAfetados(const std::vector<std::string>& arquivos) const {
  Mudancas m;
  // Each file gets an empty range list, which touches all of its definitions.
  for (auto& a : arquivos) m[a];
  return TestesAfetadosEm(m);
}

Afetados Analise::TestesAfetadosEm(const Mudancas& mudancas) const {
  std::unordered_map<std::string, std::vector<const Def*>> porArquivo;
  for (auto& d : Defs)
    if (d->Tipo != "campo") porArquivo[d->Pos.Arquivo].push_back(d.get());
  Afetados r;
  std::map<std::string, TesteRef> testes;  // by key, each once
  for (auto& [arquivo, faixas] : mudancas) {  // std::map: byte order
    std::vector<const Def*> defs;
    if (auto it = porArquivo.find(arquivo); it != porArquivo.end()) defs = it->second;
    // Each extent runs to the line before the next definition. Two definitions on one line keep
    // insertion order, and the earlier gets fim < ini, so only the later can be touched.
    std::stable_sort(defs.begin(), defs.end(), [](const Def* a, const Def* b) { return a->Pos.Linha < b->Pos.Linha; });
    std::vector<const Def*> tocados;
    for (size_t i = 0; i < defs.size(); ++i) {
      int ini = defs[i]->Pos.Linha;
      int fim = i + 1 < defs.size() ? defs[i + 1]->Pos.Linha - 1 : kFimExtensao;
      // Ranges are inclusive; an empty list touches everything.
      bool toca = faixas.empty();
      for (auto& [de, ate] : faixas)
        if (ate >= ini && de <= fim) toca = true;
      if (toca) tocados.push_back(defs[i]);
    }
    // Files with nothing touched, unknown files included, go to Sem.
    if (tocados.empty()) {
      r.Sem.push_back(arquivo);
      continue;
    }
    std::unordered_map<std::string, int> dist;
    std::deque<std::pair<const Def*, int>> fila;
    for (const Def* d : tocados) {
      // Each starting definition is noted at distance 0 so that it is not queued again.
      dist.emplace(d->Chave, 0);
      fila.push_back({d, 0});
    }
    while (!fila.empty()) {
      auto [d, n] = fila.front();
      fila.pop_front();
      // Recorded before the depth stop, so a test at depth 8 still counts.
      if (ehTeste(*d)) testes.emplace(d->Chave, TesteRef{d->Nome, d->Pos.Arquivo});
      if (n >= kProfundidade) continue;
      for (const Uso& u : usosDe(*d)) {
        // A use outside every function declaration has no enclosing key to follow.
        if (u.Quem.empty()) continue;
        const Def* q = PorChave(u.Quem);
        // Breadth-first order means the first, shortest distance is kept, and a key is never
        // queued twice within one changed file.
        if (!q || dist.count(q->Chave)) continue;
        dist.emplace(q->Chave, n + 1);
        fila.push_back({q, n + 1});
      }
    }
  }
  for (auto& [k, t] : testes) r.Testes.push_back(t);
  std::sort(r.Testes.begin(), r.Testes.end(), [](const TesteRef& a, const TesteRef& b) {
    if (a.Arquivo != b.Arquivo) return a.Arquivo < b.Arquivo;
    return a.Nome < b.Nome;
  });
  return r;
}

}  // namespace zelva::gosimbolos
