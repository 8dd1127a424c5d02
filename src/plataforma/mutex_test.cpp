#include "plataforma/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "teste/teste.h"

namespace zelva {
namespace {

using namespace std::chrono_literals;

// Many threads adding under one lock lose no increment; a Trava released early and
// taken again still excludes the others.
TEST(Mutex, TravaExcluiOsOutros) {
  struct Contador {
    Mutex mu;
    int64_t n GUARDADO_POR(mu) = 0;
    int64_t m GUARDADO_POR(mu) = 0;
  } c;
  constexpr int kFios = 8, kVoltas = 20000;
  std::vector<std::thread> fios;
  for (int f = 0; f < kFios; ++f) {
    fios.emplace_back([&] {
      for (int i = 0; i < kVoltas; ++i) {
        Trava t(c.mu);
        ++c.n;
        t.Destravar();
        t.Travar();
        ++c.m;
      }
    });
  }
  for (auto& f : fios) f.join();
  Trava t(c.mu);
  EXPECT_EQ(c.n, int64_t{kFios} * kVoltas);
  EXPECT_EQ(c.m, int64_t{kFios} * kVoltas);
}

TEST(Mutex, TentarTravarFalhaComOutroDono) {
  Mutex mu;
  Trava t(mu);
  std::atomic<int> conseguiu{-1};
  std::thread([&] {
    bool ok = mu.TentarTravar();
    if (ok) mu.Destravar();
    conseguiu = ok;
  }).join();
  EXPECT_EQ(conseguiu.load(), 0);
}

// Two readers hold a MutexCompartilhado at once (each waits, holding it, for the other
// to come in); a writer waits until both left.
TEST(Mutex, CompartilhadoAdmiteLeitoresJuntosEEscritorSozinho) {
  MutexCompartilhado mu;
  std::atomic<int> dentro{0};
  std::atomic<bool> escreveu{false};
  auto leitor = [&] {
    TravaCompartilhada t(mu);
    ++dentro;
    EXPECT_TRUE(teste::EsperarAte([&] { return dentro.load() == 2; })) << "the other reader never got in";
    EXPECT_FALSE(escreveu.load());
  };
  std::thread a(leitor), b(leitor);
  ASSERT_TRUE(teste::EsperarAte([&] { return dentro.load() == 2; }));
  std::thread escritor([&] {
    Trava t(mu);
    escreveu = true;
  });
  a.join();
  b.join();
  escritor.join();
  EXPECT_TRUE(escreveu.load());
}

// A waiter wakes on the change it waits for, made under the lock by another thread;
// the lock is released while it sleeps (or the other thread could never make it).
TEST(Condicao, EsperarAcordaComAviso) {
  struct Caixa {
    Mutex mu;
    Condicao cv;
    int valor GUARDADO_POR(mu) = 0;
  } c;
  std::thread produtor([&] {
    for (int i = 1; i <= 3; ++i) {
      Trava t(c.mu);
      c.valor = i;
      c.cv.AvisarTodos();
    }
  });
  {
    Trava t(c.mu);
    c.cv.Esperar(t, [&]() EXIGE(c.mu) { return c.valor == 3; });
    EXPECT_EQ(c.valor, 3);
  }
  produtor.join();
}

// The timed waits: false when the time ran out with the predicate false (the lock held
// again on return), true as soon as it holds.
TEST(Condicao, EsperasComPrazo) {
  struct Caixa {
    Mutex mu;
    Condicao cv;
    bool pronto GUARDADO_POR(mu) = false;
  } c;
  {
    Trava t(c.mu);
    EXPECT_FALSE(c.cv.EsperarPor(t, 1ms, [&]() EXIGE(c.mu) { return c.pronto; }));
    EXPECT_FALSE(c.cv.EsperarAte(t, std::chrono::steady_clock::now() + 1ms, [&]() EXIGE(c.mu) { return c.pronto; }));
  }
  std::thread avisa([&] {
    Trava t(c.mu);
    c.pronto = true;
    c.cv.AvisarUm();
  });
  {
    Trava t(c.mu);
    EXPECT_TRUE(c.cv.EsperarPor(t, teste::kPrazoFolgado, [&]() EXIGE(c.mu) { return c.pronto; }));
    EXPECT_TRUE(c.cv.EsperarAte(t, std::chrono::steady_clock::now() + teste::kPrazoFolgado,
                                [&]() EXIGE(c.mu) { return c.pronto; }));
  }
  avisa.join();
}

}  // namespace
}  // namespace zelva
