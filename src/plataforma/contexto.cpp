/*
 * Each handle shares an Estado that points to its parent's, so cancelling sets a flag on one
 * Estado only. Err walks up the pai chain, which lets a parent's cancel reach every descendant
 * while a child's cancel never reaches upward. Deadlines are folded in when a child is made, so
 * each Estado stores the earliest deadline on its chain.
 */
#include "plataforma/contexto.h"

#include <atomic>

namespace zelva {

struct Contexto::Estado {
  std::shared_ptr<Estado> pai;
  std::atomic<bool> cancelado{false};
  std::optional<Relogio::time_point> prazo;  // effective: already min'd with the parent
};

Contexto::Contexto() : estado_(std::make_shared<Estado>()) {}

Contexto Contexto::Fundo() { return Contexto(); }

std::pair<Contexto, std::function<void()>> Contexto::ComCancelamento() const {
  auto e = std::make_shared<Estado>();
  e->pai = estado_;
  e->prazo = estado_->prazo;
  // The canceller holds only a weak reference, so it does not keep the state alive and does
  // nothing once every handle is gone.
  std::weak_ptr<Estado> fraco = e;
  return {Contexto(e), [fraco] {
            if (auto s = fraco.lock()) s->cancelado.store(true);
          }};
}

std::pair<Contexto, std::function<void()>> Contexto::ComPrazo(Relogio::time_point prazo) const {
  auto par = ComCancelamento();
  auto& p = par.first.estado_->prazo;
  // Keeps the earlier deadline: a parent at 30 minutes asked for 2 hours stays at 30.
  if (!p || prazo < *p) p = prazo;
  return par;
}

std::pair<Contexto, std::function<void()>> Contexto::ComTempo(Relogio::duration d) const {
  return ComPrazo(Relogio::now() + d);
}

std::optional<Erro> Contexto::Err() const {
  for (const Estado* e = estado_.get(); e != nullptr; e = e->pai.get()) {
    if (e->cancelado.load(std::memory_order_relaxed)) {
      return Erro("context canceled", kCancelado);
    }
  }
  if (estado_->prazo && Relogio::now() >= *estado_->prazo) {
    return Erro("context deadline exceeded", kPrazo);
  }
  return std::nullopt;
}

bool Contexto::Feito() const { return Err().has_value(); }

std::optional<Contexto::Relogio::time_point> Contexto::Prazo() const { return estado_->prazo; }

}  // namespace zelva
