#include "rag/identidade_interno.h"

#include <fmt/format.h>

#include "plataforma/caminho.h"
#include "plataforma/hash.h"

namespace zelva::rag {

std::string idPagina(std::string_view caminho, std::string_view tipo, std::string_view pai, std::string_view nome,
                     int contador, std::string_view hash) {
  auto h = Sha256Hex(fmt::format("{}|{}|{}|{}|{}|{}", caminho, tipo, pai, nome, contador, hash));
  return "pg-" + h.substr(0, 10);
}

std::string pastaDe(std::string_view caminho) {
  auto d = caminho::Dir(caminho);
  return d == "." ? std::string("./") : d + "/";
}

}  // namespace zelva::rag
