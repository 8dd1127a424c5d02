#include <malloc.h>

#include <algorithm>
#include <deque>
#include <thread>
#include <vector>

#include "plataforma/http/http.h"
#include "plataforma/mutex.h"

namespace zelva::http {

// A worker waiting for work, woken on its own.
struct Espera {
  Condicao cv;
  bool acordado = false;  // under the pool's mu
};

struct PoolTrabalho::Estado {
  size_t minimo, maximo;
  std::chrono::milliseconds ocioso;
  Mutex mu;
  Condicao fim;
  std::deque<std::function<void()>> fila GUARDADO_POR(mu);
  // The waiting workers, the one that began waiting last at the back. New work goes to
  // it: handing work to the one that waited longest (as a shared condition variable
  // does) would give every worker of a past burst a task now and then under light
  // steady load, and none would ever be idle long enough to leave.
  std::vector<Espera*> esperando GUARDADO_POR(mu);
  size_t threads GUARDADO_POR(mu) = 0;
  size_t livres GUARDADO_POR(mu) = 0;
  size_t devolucoes GUARDADO_POR(mu) = 0;
  bool parar GUARDADO_POR(mu) = false;
};

namespace {

// glibc gives threads their own malloc arenas, up to eight per core, and an arena gives
// back to the system only the free memory at its very top: after a burst of a couple
// of hundred workers, the freed request and reply buffers, JSON trees and SQLite pages
// stayed behind in dozens of arenas (hundreds of megabytes while idle). A few arenas
// are plenty for workers that mostly wait on SQLite and on their clients.
constexpr int kArenasMalloc = 4;

void Trabalhar(std::shared_ptr<PoolTrabalho::Estado> e);

}  // namespace

PoolTrabalho::PoolTrabalho(size_t minimo, size_t maximo, std::chrono::milliseconds ocioso)
    : e_(std::make_shared<Estado>()) {
  e_->minimo = minimo;
  e_->maximo = std::max<size_t>(maximo, std::max<size_t>(minimo, 1));
  e_->ocioso = ocioso;
}

PoolTrabalho::~PoolTrabalho() {
  Trava lk(e_->mu);
  e_->parar = true;
  for (Espera* w : e_->esperando) {
    w->acordado = true;
    w->cv.AvisarUm();
  }
  e_->esperando.clear();
  e_->fim.Esperar(lk, [&]() EXIGE(e_->mu) { return e_->threads == 0; });
}

size_t PoolTrabalho::Threads() const {
  Trava lk(e_->mu);
  return e_->threads;
}

size_t PoolTrabalho::Devolucoes() const {
  Trava lk(e_->mu);
  return e_->devolucoes;
}

void PoolTrabalho::Enviar(std::function<void()> tarefa) {
  Trava lk(e_->mu);
  e_->fila.push_back(std::move(tarefa));
  // Start a thread only when nobody is free to take the work: a handler that waits
  // for a minute must not delay the next request.
  if (e_->livres < e_->fila.size() && e_->threads < e_->maximo) {
    ++e_->threads;
    ++e_->livres;
    std::thread(Trabalhar, e_).detach();
  }
  if (!e_->esperando.empty()) {
    Espera* w = e_->esperando.back();
    e_->esperando.pop_back();
    w->acordado = true;
    w->cv.AvisarUm();
  }
}

std::shared_ptr<PoolTrabalho> PoolTrabalho::Global() {
  // Never destroyed: at exit a handler may still be waiting on its client.
  static auto* p = [] {
    // Only the service creates this pool (a hook client never serves), and before its
    // workers and I/O threads exist, which is when glibc still honours the bound: it
    // fixes its arena limit once more than eight arenas were needed.
    mallopt(M_ARENA_MAX, kArenasMalloc);
    return new std::shared_ptr<PoolTrabalho>(
        std::make_shared<PoolTrabalho>(4, 256, std::chrono::milliseconds(30'000)));
  }();
  return *p;
}

namespace {

void Trabalhar(std::shared_ptr<PoolTrabalho::Estado> e) {
  Trava lk(e->mu);
  bool ocioso = false;
  while (true) {
    if (e->fila.empty()) {
      if (e->parar) break;
      Espera eu;
      e->esperando.push_back(&eu);
      bool veio = eu.cv.EsperarPor(lk, e->ocioso, [&]() EXIGE(e->mu) { return eu.acordado || e->parar; });
      if (!eu.acordado) std::erase(e->esperando, &eu);  // still listed: nobody woke it
      if (!veio && e->threads > e->minimo) {
        ocioso = true;
        break;
      }
      continue;
    }
    auto tarefa = std::move(e->fila.front());
    e->fila.pop_front();
    --e->livres;
    lk.Destravar();
    try {
      tarefa();
    } catch (...) {
      // a task's own failure must not take the worker down
    }
    tarefa = nullptr;
    lk.Travar();
    ++e->livres;
  }
  --e->livres;
  --e->threads;
  if (e->threads == 0) e->fim.AvisarTodos();
  // The worker that brings an idle pool back to its minimum hands what the burst freed
  // (in every arena) back to the system: once per burst, never on a task's path.
  if (ocioso && e->threads <= e->minimo) {
    ++e->devolucoes;
    lk.Destravar();
    malloc_trim(0);
  }
}

}  // namespace

}  // namespace zelva::http
