/*
 * Builds error chains in which each Erro owns its message and kind and shares an immutable cause,
 * and Eh follows Causa links from the outermost error inward.
 */
#include "plataforma/erro.h"

namespace zelva {

Erro::Erro(std::string mensagem, TipoErro tipo) : mensagem_(std::move(mensagem)), tipo_(tipo) {}

Erro Erro::Embrulhar(std::string_view prefixo, Erro causa) {
  std::string m(prefixo);
  m += ": ";
  m += causa.Mensagem();
  return ComCausa(std::move(m), std::move(causa));
}

Erro Erro::ComCausa(std::string mensagem, Erro causa) {
  // The wrapper gets kind Nenhum; the cause's kind stays reachable through Eh.
  Erro e(std::move(mensagem));
  e.causa_ = std::make_shared<const Erro>(std::move(causa));
  return e;
}

bool Erro::Eh(TipoErro tipo) const {
  if (tipo == TipoErro::Nenhum) return false;
  for (const Erro* e = this; e != nullptr; e = e->Causa()) {
    if (e->tipo_ == tipo) return true;
  }
  return false;
}

}  // namespace zelva
