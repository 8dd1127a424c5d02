#include "plataforma/ao_sair.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace zelva {
namespace {

int saidaCedo(int& vezes, bool cedo) {
  AoSair fim{[&vezes] { ++vezes; }};
  if (cedo) return 1;
  return 2;
}

TEST(AoSair, RodaUmaVezEmCadaSaida) {
  int vezes = 0;
  EXPECT_EQ(saidaCedo(vezes, true), 1);
  EXPECT_EQ(saidaCedo(vezes, false), 2);
  EXPECT_EQ(vezes, 2);
  try {
    AoSair fim{[&vezes] { ++vezes; }};
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(vezes, 3) << "an exception is a way out too";
}

TEST(AoSair, CopiaOChamavel) {
  // A cancel function from Contexto is copied: reassigning the original later does not
  // change what runs.
  int vezes = 0;
  std::function<void()> cancelar = [&vezes] { ++vezes; };
  {
    AoSair fim{cancelar};
    cancelar = [] {};
  }
  EXPECT_EQ(vezes, 1);
}

}  // namespace
}  // namespace zelva
