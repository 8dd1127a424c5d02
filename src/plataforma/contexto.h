#pragma once
// Cancellation and deadlines, passed first to every operation that reaches a database,
// a process or the network. A context is a cheap handle; children see their parent's
// cancellation and the earliest deadline on their chain. Checking is polling: no thread
// is started.
//
// Usage:
//
//   auto [ctx, cancelar] = Contexto::Fundo().ComTempo(std::chrono::seconds(5));
//   AoSair fim{cancelar};                          // cancelled on every way out
//   auto r = Rodar(ctx, cmd);                      // the callee polls ctx.Feito()
//   if (auto e = ctx.Err(); e && e->EhPrazo()) ... // "context deadline exceeded"
//   auto [filho, parar] = ctx.ComCancelamento();   // parar() ends filho, never ctx
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "plataforma/erro.h"

namespace zelva {

class Contexto {
 public:
  using Relogio = std::chrono::steady_clock;

  // A context that is never cancelled and has no deadline.
  static Contexto Fundo();

  // A child that can be cancelled by calling the returned function (idempotent).
  std::pair<Contexto, std::function<void()>> ComCancelamento() const;
  // A child with a deadline (the earlier of its own and its parent's).
  std::pair<Contexto, std::function<void()>> ComPrazo(Relogio::time_point prazo) const;
  std::pair<Contexto, std::function<void()>> ComTempo(Relogio::duration d) const;

  // True once cancelled or past its deadline.
  bool Feito() const;
  // Null when not done; else "context canceled" (kCancelado) or
  // "context deadline exceeded" (kPrazo).
  std::optional<Erro> Err() const;
  // The effective deadline, if any.
  std::optional<Relogio::time_point> Prazo() const;

  Contexto();

 private:
  struct Estado;
  explicit Contexto(std::shared_ptr<Estado> e) : estado_(std::move(e)) {}
  std::shared_ptr<Estado> estado_;
};

}  // namespace zelva
