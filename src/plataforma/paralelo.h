#pragma once
// Work over many independent items on every core: a tree's files are read, hashed,
// outlined or paged one by one, and a whole tree is thousands of them.
//
// The work function runs on several threads at once and must not throw; each call
// writes only its own item's slot.
//
// Usage:
//
//   std::vector<std::string> hashes(arquivos.size());
//   paralelo::ParaCada(arquivos.size(), paralelo::FiosPara(arquivos.size()),
//                      [&](size_t i) { hashes[i] = Sha256Hex(lidos[i]); });
//
//   // made on every core, stored in index order, one transaction per run of kLote items
//   paralelo::ParaCadaEmOrdem(n, paralelo::FiosPara(n), kLote,
//                             [&](size_t i) { feitos[i] = extrair(i); },
//                             [&](size_t de, size_t ate) { return gravar(de, ate).has_value(); });
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

#include "plataforma/mutex.h"

namespace zelva::paralelo {

// Threads worth starting for n independent items: one per core, never more than items.
inline unsigned FiosPara(size_t n) {
  unsigned nucleos = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::min<size_t>(n, nucleos));
}

// Calls f(i) for every i in [0, n), each exactly once, on up to `fios` threads (the
// calling one among them), handing out the indices in increasing order; returns when
// every call has returned. f must be safe to call from several threads at once and
// must not throw. When no thread can be started the calls run here.
template <class F>
void ParaCada(size_t n, unsigned fios, F&& f) {
  if (n == 0) return;
  std::atomic<size_t> proximo{0};
  auto trabalhar = [&] {
    for (size_t i; (i = proximo.fetch_add(1, std::memory_order_relaxed)) < n;) f(i);
  };
  std::vector<std::thread> ts;
  for (unsigned k = 1; k < std::min<size_t>(fios, n); ++k) {
    try {
      ts.emplace_back(trabalhar);
    } catch (const std::system_error&) {
      break;  // fewer threads: the ones running take the rest
    }
  }
  trabalhar();
  for (auto& t : ts) t.join();
}

// ParaCada(n, fios, fazer) on other threads while this one calls consumir(de, ate) for
// consecutive runs [de, ate) of finished items, in index order, each at least `lote`
// long but the last: results are stored in order (one write transaction per run)
// while the next ones are still being made. No item is started more than 4 runs ahead
// of what was consumed, so that a slow consumer does not make every result wait in
// memory at once. When consumir returns false it is not called again and the items
// not yet started are not made either.
template <class F, class G>
void ParaCadaEmOrdem(size_t n, unsigned fios, size_t lote, F&& fazer, G&& consumir) {
  if (n == 0) return;
  Mutex mu;
  Condicao cv;
  std::vector<char> pronto(n, 0);  // under mu
  std::atomic<bool> parar{false};
  Condicao cvFolga;
  size_t janela = 4 * std::max<size_t>(lote, 1);  // under mu
  size_t consumidos = 0;  // under mu: items before it were handed to consumir
  auto um = [&](size_t i) {
    {
      Trava trava(mu);
      cvFolga.Esperar(trava, [&] { return i < consumidos + janela || parar.load(); });
    }
    if (!parar.load(std::memory_order_relaxed)) fazer(i);
    Trava trava(mu);
    pronto[i] = 1;
    cv.AvisarUm();
  };
  std::thread trabalho;
  try {
    trabalho = std::thread([&] { ParaCada(n, fios, um); });
  } catch (const std::system_error&) {
    {
      Trava trava(mu);
      janela = n;  // everything is made before anything is consumed
    }
    ParaCada(n, fios, um);
  }
  size_t de = 0, ate = 0;  // ate: the first item not known to be finished
  while (de < n) {
    {
      Trava trava(mu);
      cv.Esperar(trava, [&] {
        while (ate < n && pronto[ate]) ++ate;
        return ate == n || ate - de >= lote;
      });
    }
    if (!parar.load() && !consumir(de, ate)) parar = true;
    de = ate;
    {
      Trava trava(mu);
      consumidos = de;
    }
    cvFolga.AvisarTodos();
  }
  if (trabalho.joinable()) trabalho.join();
}

}  // namespace zelva::paralelo
