#include <deque>
#include <thread>

#include "plataforma/http/http.h"
#include "plataforma/mutex.h"

namespace zelva::http {

struct PoolTrabalho::Estado {
  size_t minimo, maximo;
  std::chrono::milliseconds ocioso;
  Mutex mu;
  Condicao cv, fim;
  std::deque<std::function<void()>> fila GUARDADO_POR(mu);
  size_t threads GUARDADO_POR(mu) = 0;
  size_t livres GUARDADO_POR(mu) = 0;
  bool parar GUARDADO_POR(mu) = false;
};

namespace {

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
  e_->cv.AvisarTodos();
  e_->fim.Esperar(lk, [&]() EXIGE(e_->mu) { return e_->threads == 0; });
}

size_t PoolTrabalho::Threads() const {
  Trava lk(e_->mu);
  return e_->threads;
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
  e_->cv.AvisarUm();
}

std::shared_ptr<PoolTrabalho> PoolTrabalho::Global() {
  // Never destroyed: at exit a handler may still be waiting on its client.
  static auto* p = new std::shared_ptr<PoolTrabalho>(
      std::make_shared<PoolTrabalho>(4, 256, std::chrono::milliseconds(30'000)));
  return *p;
}

namespace {

void Trabalhar(std::shared_ptr<PoolTrabalho::Estado> e) {
  Trava lk(e->mu);
  while (true) {
    if (e->fila.empty()) {
      if (e->parar) break;
      bool veio = e->cv.EsperarPor(lk, e->ocioso, [&]() EXIGE(e->mu) { return !e->fila.empty() || e->parar; });
      if (!veio && e->threads > e->minimo) break;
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
}

}  // namespace

}  // namespace zelva::http
