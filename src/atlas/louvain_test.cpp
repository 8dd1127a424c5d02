#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>
#include <set>

#include "atlas/interno.h"
#include "teste/teste.h"

namespace zelva::atlas {
namespace {

using Pesos = std::map<ParArquivos, double>;

ParArquivos P(const std::string& a, const std::string& b) { return a < b ? ParArquivos{a, b} : ParArquivos{b, a}; }

TEST(Louvain, VazioEUmSo) {
  EXPECT_TRUE(louvainParticionar({}, {}).empty());
  EXPECT_EQ(louvainParticionar({"x.go"}, {{P("x.go", "y.go"), 3}}), (std::map<std::string, int>{{"x.go", 0}}));
}

TEST(Louvain, DoisTriangulosLigadosPorUmaPonteFraca) {
  Pesos w{{P("a", "b"), 1}, {P("a", "c"), 1}, {P("b", "c"), 1},
          {P("d", "e"), 1}, {P("d", "f"), 1}, {P("e", "f"), 1},
          {P("c", "d"), 0.5}};
  auto r = louvainParticionar({"f", "e", "d", "c", "b", "a"}, w);
  EXPECT_EQ(r, (std::map<std::string, int>{{"a", 0}, {"b", 0}, {"c", 0}, {"d", 1}, {"e", 1}, {"f", 1}}));
}

TEST(Louvain, SemPesoPositivoCadaNoFicaSozinhoNaOrdemDosNomes) {
  Pesos w{{P("a", "b"), 0}, {P("b", "c"), -1}};
  auto r = louvainParticionar({"c", "a", "b"}, w);
  EXPECT_EQ(r, (std::map<std::string, int>{{"a", 0}, {"b", 1}, {"c", 2}}));
}

TEST(Louvain, IgnoraLacosParesDeForaEPesosNaoPositivos) {
  // Self-loops, pairs with an unknown name and non-positive weights add nothing:
  // without them there is no link at all.
  Pesos w{{P("a", "a"), 5}, {P("a", "zzz"), 5}, {P("b", "fora"), 2}, {P("a", "b"), -3}};
  auto r = louvainParticionar({"b", "a"}, w);
  EXPECT_EQ(r, (std::map<std::string, int>{{"a", 0}, {"b", 1}}));
}

TEST(Louvain, EmpateVaiParaAComunidadeDeMenorNumero) {
  // x is linked equally to two tight pairs: it joins the pair met first in byte order,
  // whether it is visited after the pairs formed ("x") or before them ("0x").
  for (std::string x : {"x", "0x"}) {
    Pesos w{{P("a1", "a2"), 10}, {P("b1", "b2"), 10}, {P(x, "a1"), 1}, {P(x, "b1"), 1}};
    auto r = louvainParticionar({x, "b2", "b1", "a2", "a1"}, w);
    EXPECT_EQ(r[x], r["a1"]) << x;
    EXPECT_NE(r[x], r["b1"]) << x;
    EXPECT_EQ(r["a1"], r["a2"]) << x;
    EXPECT_EQ(r["b1"], r["b2"]) << x;
  }
}

TEST(Louvain, GanhoZeroOuNegativoFicaOndeEsta) {
  // Two isolated links: a node never moves to a community it has no link to (its
  // gain there is negative), so the two pairs stay apart.
  Pesos w{{P("a", "b"), 1}, {P("c", "d"), 1}};
  auto r = louvainParticionar({"a", "b", "c", "d"}, w);
  EXPECT_EQ(r, (std::map<std::string, int>{{"a", 0}, {"b", 0}, {"c", 1}, {"d", 1}}));
}

TEST(Louvain, ParNosDoisSentidosSomaOsPesos) {
  // (b, a) and (a, b) both count: the link weighs 2, the same as one pair of weight 2.
  Pesos dois{{{"a", "b"}, 1}, {{"b", "a"}, 1}, {P("b", "c"), 1.5}};
  Pesos um{{P("a", "b"), 2}, {P("b", "c"), 1.5}};
  EXPECT_EQ(louvainParticionar({"a", "b", "c"}, dois), louvainParticionar({"a", "b", "c"}, um));
}

TEST(Louvain, NumeracaoSemLacunasEIndependenteDaOrdemDeEntrada) {
  // Ten groups of five files in a ring, weakly chained.
  std::vector<std::string> nomes;
  Pesos w;
  for (int g = 0; g < 10; ++g) {
    for (int i = 0; i < 5; ++i) {
      nomes.push_back("g" + std::to_string(g) + "/f" + std::to_string(i) + ".go");
      for (int j = 0; j < i; ++j)
        w[P("g" + std::to_string(g) + "/f" + std::to_string(i) + ".go", "g" + std::to_string(g) + "/f" + std::to_string(j) + ".go")] = 1;
    }
    w[P("g" + std::to_string(g) + "/f0.go", "g" + std::to_string((g + 1) % 10) + "/f4.go")] = 0.25;
  }
  auto ref = louvainParticionar(nomes, w);
  std::mt19937 rng(7);
  for (int k = 0; k < 5; ++k) {
    std::shuffle(nomes.begin(), nomes.end(), rng);
    EXPECT_EQ(louvainParticionar(nomes, w), ref);
  }
  std::set<int> usados;
  for (const auto& [_, c] : ref) usados.insert(c);
  EXPECT_EQ(usados.size(), 10u);
  EXPECT_EQ(*usados.rbegin(), 9);
  EXPECT_EQ(ref.at("g0/f0.go"), 0);  // the first name opens community 0
  for (int g = 0; g < 10; ++g)
    for (int i = 1; i < 5; ++i)
      EXPECT_EQ(ref.at("g" + std::to_string(g) + "/f" + std::to_string(i) + ".go"),
                ref.at("g" + std::to_string(g) + "/f0.go"));
}

// A chain of n files in one folder, each tied to the next.
std::string NomeNaCadeia(int i) {
  char b[32];
  std::snprintf(b, sizeof b, "pasta/arq%04d.py", i);
  return std::string(b);
}

void Cadeia(int n, std::vector<std::string>& nomes, Pesos& w) {
  for (int i = 0; i < n; ++i) {
    nomes.push_back(NomeNaCadeia(i));
    if (i) w[P(NomeNaCadeia(i - 1), NomeNaCadeia(i))] = 1;
  }
}

TEST(Louvain, MilArquivosNumaPastaEmCadeia) {
  // A chain of a thousand files: one level gives contiguous groups.
  std::vector<std::string> nomes;
  Pesos w;
  Cadeia(1000, nomes, w);
  auto r = louvainParticionar(nomes, w);
  ASSERT_EQ(r.size(), 1000u);
  // Communities of a chain are runs: numbers never go back.
  int ultimo = 0;
  for (int i = 0; i < 1000; ++i) {
    int c = r[NomeNaCadeia(i)];
    EXPECT_TRUE(c == ultimo || c == ultimo + 1) << i;
    ultimo = c;
  }
  EXPECT_GT(ultimo, 1);
}

// One level stays near linear in the files: eight times the chain costs far less than
// the sixty-four times a pass over every pair would.
TEST(Louvain, CadeiaCresceQuaseLinear) {
  const double r = zelva::teste::CrescimentoDoTempo(
      [](int n) {
        std::vector<std::string> nomes;
        Pesos w;
        Cadeia(n, nomes, w);
        EXPECT_EQ(louvainParticionar(nomes, w).size(), static_cast<std::size_t>(n));
      },
      500, 8);
  std::cout << "cadeia de 4000 / de 500: " << r << "x\n";
  EXPECT_LT(r, 32.0);
}

TEST(Louvain, NomesNaoAscii) {
  Pesos w{{P("pkg/ação.go", "pkg/über.go"), 1}, {P("pkg/zz.go", "pkg/ñ.go"), 1}};
  auto r = louvainParticionar({"pkg/über.go", "pkg/ação.go", "pkg/zz.go", "pkg/ñ.go"}, w);
  // Byte order: "pkg/a" < "pkg/z" < "pkg/\xc3\xb1" < "pkg/\xc3\xbc".
  EXPECT_EQ(r, (std::map<std::string, int>{{"pkg/ação.go", 0}, {"pkg/über.go", 0}, {"pkg/zz.go", 1}, {"pkg/ñ.go", 1}}));
}

}  // namespace
}  // namespace zelva::atlas
