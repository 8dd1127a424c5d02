#include "plataforma/paralelo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace zelva::paralelo {
namespace {

TEST(Paralelo, ParaCadaFazCadaItemUmaVez) {
  for (size_t n : {0u, 1u, 7u, 1000u}) {
    std::vector<std::atomic<int>> vezes(n);
    ParaCada(n, 4, [&](size_t i) { vezes[i]++; });
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(vezes[i].load(), 1) << n << " " << i;
  }
}

// Runs come in index order, cover every item once, are at least `lote` long but the
// last, and only ever hold finished items; no item starts more than 4 runs ahead.
TEST(Paralelo, EmOrdemConsomeCorridasInteirasEmOrdem) {
  struct Caso {
    size_t n, lote;
  } casos[] = {{1, 1}, {10, 3}, {1000, 16}, {257, 256}};
  for (const auto& c : casos) {
    std::vector<std::atomic<int>> feito(c.n);
    std::atomic<size_t> consumido{0}, adiante{0};
    std::vector<std::pair<size_t, size_t>> corridas;
    ParaCadaEmOrdem(
        c.n, 4, c.lote,
        [&](size_t i) {
          size_t a = i - std::min(i, consumido.load());
          for (size_t v = adiante.load(); a > v && !adiante.compare_exchange_weak(v, a);) {
          }
          feito[i] = 1;
        },
        [&](size_t de, size_t ate) {
          for (size_t i = de; i < ate; ++i) EXPECT_EQ(feito[i].load(), 1) << i;
          corridas.emplace_back(de, ate);
          consumido = ate;
          return true;
        });
    ASSERT_FALSE(corridas.empty()) << c.n;
    EXPECT_EQ(corridas.front().first, 0u);
    EXPECT_EQ(corridas.back().second, c.n);
    for (size_t k = 0; k < corridas.size(); ++k) {
      if (k > 0) {
        EXPECT_EQ(corridas[k].first, corridas[k - 1].second);
      }
      if (k + 1 < corridas.size()) {
        EXPECT_GE(corridas[k].second - corridas[k].first, c.lote);
      }
    }
    EXPECT_LT(adiante.load(), 4 * c.lote) << c.n;
  }
}

TEST(Paralelo, EmOrdemParaQuandoOConsumidorRecusa) {
  std::atomic<size_t> feitos{0};
  int chamadas = 0;
  ParaCadaEmOrdem(
      100000, 4, 10, [&](size_t) { feitos++; },
      [&](size_t, size_t) {
        ++chamadas;
        return false;
      });
  EXPECT_EQ(chamadas, 1);
  EXPECT_LE(feitos.load(), 40u + 4u);  // at most the window and the items already started
}

}  // namespace
}  // namespace zelva::paralelo
