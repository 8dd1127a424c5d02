#include "plataforma/erro.h"

namespace zelva {

Erro::Erro(std::string mensagem, std::string tipo)
    : mensagem_(std::move(mensagem)), tipo_(std::move(tipo)) {}

Erro Erro::Embrulhar(std::string_view prefixo, Erro causa) {
  std::string m(prefixo);
  m += ": ";
  m += causa.Mensagem();
  return ComCausa(std::move(m), std::move(causa));
}

Erro Erro::ComCausa(std::string mensagem, Erro causa) {
  Erro e(std::move(mensagem));
  e.causa_ = std::make_shared<const Erro>(std::move(causa));
  return e;
}

bool Erro::Eh(std::string_view tipo) const {
  for (const Erro* e = this; e != nullptr; e = e->Causa()) {
    if (!e->tipo_.empty() && e->tipo_ == tipo) return true;
  }
  return false;
}

}  // namespace zelva
