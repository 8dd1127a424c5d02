#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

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

// Light steady work after a burst is done by the workers that were idle last, so the
// others stay idle, leave, and the memory goes back while the trickle goes on. (Handing
// each task to the worker that waited longest would keep every one of them alive.)
TEST(PoolTrabalho, TrabalhoLeveNaoSeguraOsOciosos) {
  PoolTrabalho pool(1, 8, 300ms);
  std::atomic<bool> soltar{false};
  std::atomic<int> rodando{0};
  for (int i = 0; i < 8; ++i) {
    pool.Enviar([&] {
      ++rodando;
      (void)EsperarAte([&] { return soltar.load(); });
    });
  }
  ASSERT_TRUE(EsperarAte([&] { return rodando.load() == 8; }));
  soltar = true;
  // A task every 20 ms: each of the eight would get one within its 300 ms.
  std::atomic<bool> fim{false};
  std::atomic<int> feitas{0};
  std::thread gotejar([&] {
    while (!fim) {
      pool.Enviar([&] { ++feitas; });
      std::this_thread::sleep_for(20ms);
    }
  });
  EXPECT_TRUE(EsperarAte([&] { return pool.Threads() == 1 && pool.Devolucoes() > 0; }))
      << pool.Threads() << " threads, " << pool.Devolucoes() << " devoluções";
  const int antes = feitas.load();
  EXPECT_TRUE(EsperarAte([&] { return feitas.load() > antes + 5; }));
  fim = true;
  gotejar.join();
}

}  // namespace
}  // namespace zelva::http
