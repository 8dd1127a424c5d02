#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "plataforma/http/http.h"
#include "teste/teste.h"

namespace zelva::http {
namespace {

using namespace std::chrono_literals;
using teste::EsperarAte;

// A burst grows the pool; once idle it shrinks back to its minimum and gives the freed
// memory back, once for the whole shrink, and still runs work afterwards.
TEST(PoolTrabalho, EncolheAoMinimoEDevolveMemoria) {
  PoolTrabalho pool(1, 6, 50ms);
  std::atomic<bool> soltar{false};
  std::atomic<int> rodando{0}, feitas{0};
  for (int i = 0; i < 6; ++i) {
    pool.Enviar([&] {
      ++rodando;
      (void)EsperarAte([&] { return soltar.load(); });
      ++feitas;
    });
  }
  // Six tasks waiting at once: six threads.
  ASSERT_TRUE(EsperarAte([&] { return rodando.load() == 6; }));
  EXPECT_EQ(pool.Threads(), 6u);
  EXPECT_EQ(pool.Devolucoes(), 0u);
  soltar = true;

  ASSERT_TRUE(EsperarAte([&] { return pool.Threads() == 1 && pool.Devolucoes() > 0; }))
      << pool.Threads() << " threads, " << pool.Devolucoes() << " devoluções";
  EXPECT_EQ(feitas.load(), 6);
  EXPECT_EQ(pool.Devolucoes(), 1u);

  // The kept worker never leaves, and takes new work.
  pool.Enviar([&] { ++feitas; });
  ASSERT_TRUE(EsperarAte([&] { return feitas.load() == 7; }));
  EXPECT_EQ(pool.Threads(), 1u);
  EXPECT_EQ(pool.Devolucoes(), 1u);
}

}  // namespace
}  // namespace zelva::http
