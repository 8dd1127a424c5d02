#pragma once
// Locks whose rules the compiler checks.
//
// `Mutex` and `MutexCompartilhado` are std::mutex and std::shared_mutex marked as
// capabilities, so that clang's thread-safety analysis (scripts/travas.py, a CTest) can
// check the annotations of anotacoes.h against them: a member GUARDADO_POR a lock read
// without it, a function that EXCLUI a lock called with it held, a lock left held at
// the end of a scope. The standard types carry no such mark and clang checks nothing
// about them, so product code takes these and never the standard ones. They cost
// nothing over the standard types: every call is inline.
//
// `Trava` holds a lock for its scope (exclusively; `TravaCompartilhada` for readers of
// a MutexCompartilhado) and may release it early and take it again. `Condicao` waits
// on a Trava of a Mutex: it releases the lock while it sleeps and holds it again when
// it returns.
//
// Usage:
//
//   class Fila {
//    public:
//     void Por(Item i) EXCLUI(mu_) {
//       Trava t(mu_);                             // mu_ held to the end of the scope
//       itens_.push_back(std::move(i));
//       cv_.AvisarUm();
//     }
//     std::optional<Item> Tirar(std::chrono::milliseconds espera) EXCLUI(mu_) {
//       Trava t(mu_);
//       // the predicate runs with mu_ held: say so, or its reads are flagged
//       if (!cv_.EsperarPor(t, espera, [&]() EXIGE(mu_) { return !itens_.empty(); }))
//         return std::nullopt;
//       Item i = std::move(itens_.front());
//       itens_.pop_front();
//       t.Destravar();                            // released before calling out
//       avisar(i);
//       return i;
//     }
//
//    private:
//     void avisar(const Item& i) EXCLUI(mu_);
//     Mutex mu_;
//     Condicao cv_;
//     std::deque<Item> itens_ GUARDADO_POR(mu_);
//   };
//
//   mutable MutexCompartilhado muMapa_;
//   { TravaCompartilhada t(muMapa_); ler(mapa_); }   // readers side by side
//   { Trava t(muMapa_); mapa_.clear(); }              // one writer, alone
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include "plataforma/anotacoes.h"

namespace zelva {

class Condicao;

class CAPACIDADE("mutex") Mutex {
 public:
  constexpr Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Travar() ADQUIRE() { mu_.lock(); }
  void Destravar() LIBERA() { mu_.unlock(); }
  bool TentarTravar() TENTA_ADQUIRIR(true) { return mu_.try_lock(); }
  // Tells the analysis that the lock is held where it cannot see it taken (a callback
  // that its caller runs under the lock).
  void AfirmarTravado() const AFIRMA_TRAVADO(this) {}

 private:
  friend class Condicao;
  std::mutex mu_;
};

class CAPACIDADE("mutex") MutexCompartilhado {
 public:
  MutexCompartilhado() = default;
  MutexCompartilhado(const MutexCompartilhado&) = delete;
  MutexCompartilhado& operator=(const MutexCompartilhado&) = delete;

  void Travar() ADQUIRE() { mu_.lock(); }
  void Destravar() LIBERA() { mu_.unlock(); }
  void TravarCompartilhado() ADQUIRE_COMPARTILHADO() { mu_.lock_shared(); }
  void DestravarCompartilhado() LIBERA_COMPARTILHADO() { mu_.unlock_shared(); }

 private:
  std::shared_mutex mu_;
};

// Holds a lock exclusively from its construction to the end of its scope, unless
// released earlier with Destravar (and perhaps taken again with Travar).
class ESCOPO_DE_TRAVA Trava {
 public:
  explicit Trava(Mutex& mu) ADQUIRE(mu) : mu_(&mu) { mu.Travar(); }
  explicit Trava(MutexCompartilhado& mu) ADQUIRE(mu) : muc_(&mu) { mu.Travar(); }
  ~Trava() LIBERA() {
    if (travada_) liberar();
  }
  Trava(const Trava&) = delete;
  Trava& operator=(const Trava&) = delete;

  void Destravar() LIBERA() {
    assert(travada_);
    liberar();
    travada_ = false;
  }
  void Travar() ADQUIRE() {
    assert(!travada_);
    if (mu_) mu_->Travar();
    else muc_->Travar();
    travada_ = true;
  }

 private:
  friend class Condicao;
  void liberar() SEM_ANALISE_DE_TRAVAS {  // the analysis tracks the Trava, not this pointer
    if (mu_) mu_->Destravar();
    else muc_->Destravar();
  }
  Mutex* mu_ = nullptr;
  MutexCompartilhado* muc_ = nullptr;
  bool travada_ = true;
};

// Holds a MutexCompartilhado shared (beside other readers) for its scope, unless
// released earlier with Destravar.
class ESCOPO_DE_TRAVA TravaCompartilhada {
 public:
  explicit TravaCompartilhada(MutexCompartilhado& mu) ADQUIRE_COMPARTILHADO(mu) : mu_(mu) {
    mu.TravarCompartilhado();
  }
  ~TravaCompartilhada() LIBERA() {
    if (travada_) liberar();
  }
  TravaCompartilhada(const TravaCompartilhada&) = delete;
  TravaCompartilhada& operator=(const TravaCompartilhada&) = delete;

  void Destravar() LIBERA() {
    assert(travada_);
    liberar();
    travada_ = false;
  }

 private:
  void liberar() SEM_ANALISE_DE_TRAVAS { mu_.DestravarCompartilhado(); }  // as in Trava
  MutexCompartilhado& mu_;
  bool travada_ = true;
};

// A condition waited on with a Trava of a Mutex held. Each wait releases the lock while
// it sleeps and holds it again on return, so to the analysis the lock stays held. A
// predicate is called with the lock held: annotate the lambda EXIGE(the mutex).
class Condicao {
 public:
  void AvisarUm() { cv_.notify_one(); }
  void AvisarTodos() { cv_.notify_all(); }

  // One wait: returns on a notification or spuriously.
  void Esperar(Trava& t) {
    std::unique_lock<std::mutex> lk(padrao(t), std::adopt_lock);
    cv_.wait(lk);
    lk.release();
  }
  // One wait of at most `d`: false when it timed out.
  template <class Rep, class Periodo>
  bool EsperarPor(Trava& t, std::chrono::duration<Rep, Periodo> d) {
    std::unique_lock<std::mutex> lk(padrao(t), std::adopt_lock);
    bool avisado = cv_.wait_for(lk, d) == std::cv_status::no_timeout;
    lk.release();
    return avisado;
  }

  // Until `pronto()` holds.
  template <class Pred>
  void Esperar(Trava& t, Pred pronto) SEM_ANALISE_DE_TRAVAS {  // pronto says what it needs
    std::unique_lock<std::mutex> lk(padrao(t), std::adopt_lock);
    cv_.wait(lk, std::move(pronto));
    lk.release();
  }
  // Until `pronto()` holds or `d` has passed: pronto()'s last value.
  template <class Rep, class Periodo, class Pred>
  bool EsperarPor(Trava& t, std::chrono::duration<Rep, Periodo> d, Pred pronto) SEM_ANALISE_DE_TRAVAS {
    std::unique_lock<std::mutex> lk(padrao(t), std::adopt_lock);
    bool ok = cv_.wait_for(lk, d, std::move(pronto));
    lk.release();
    return ok;
  }
  // Until `pronto()` holds or the clock reaches `ate`: pronto()'s last value.
  template <class Relogio, class Duracao, class Pred>
  bool EsperarAte(Trava& t, std::chrono::time_point<Relogio, Duracao> ate, Pred pronto) SEM_ANALISE_DE_TRAVAS {
    std::unique_lock<std::mutex> lk(padrao(t), std::adopt_lock);
    bool ok = cv_.wait_until(lk, ate, std::move(pronto));
    lk.release();
    return ok;
  }

 private:
  static std::mutex& padrao(Trava& t) {
    assert(t.mu_ && t.travada_);  // a held Trava of a Mutex
    return t.mu_->mu_;
  }
  std::condition_variable cv_;
};

}  // namespace zelva
