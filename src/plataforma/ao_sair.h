#pragma once
// Runs an action on every way out of a scope: the early returns, the last line and an
// exception alike. The one scope guard of the tree, so that "close this, cancel that
// when we leave" reads the same everywhere.
//
// Usage:
//
//   auto [ctx, cancelar] = Contexto::Fundo().ComTempo(prazo);
//   AoSair fim{cancelar};                       // copies the callable
//   AoSair fechar{[&] { lojas->Fechar(); }};    // or a lambda, declared where it acts
#include <utility>

namespace zelva {

template <class F>
class [[nodiscard]] AoSair {
 public:
  explicit AoSair(F f) : f_(std::move(f)) {}
  ~AoSair() { f_(); }
  AoSair(const AoSair&) = delete;
  AoSair& operator=(const AoSair&) = delete;

 private:
  F f_;
};

template <class F>
AoSair(F) -> AoSair<F>;

}  // namespace zelva
