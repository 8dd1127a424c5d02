#include "mapa/mapa.h"

#include <array>

#include "plataforma/caminho.h"

namespace zelva::mapa {

namespace {
// Folders that only group code: their area is the first two levels.
constexpr std::array<std::string_view, 8> kRaizesDeCodigo = {"app", "apps", "cmd", "internal",
                                                            "lib", "packages", "pkg", "src"};
}  // namespace

std::string AreaDe(std::string_view caminho) {
  // As Go's path.Dir: the part before the last "/", that slash kept, cleaned.
  std::string pasta = caminho::Dir(caminho);
  if (pasta == ".") return "(raiz)";
  std::string_view p = pasta;
  auto b1 = p.find('/');
  std::string_view primeiro = p.substr(0, b1);
  if (b1 != std::string_view::npos) {
    for (auto r : kRaizesDeCodigo) {
      if (primeiro == r) {
        auto b2 = p.find('/', b1 + 1);
        return std::string(p.substr(0, b2));
      }
    }
  }
  return std::string(primeiro);
}

}  // namespace zelva::mapa
