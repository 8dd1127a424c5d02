// The acceptance criterion cut from a subagent's prompt. A function of the text alone,
// apart from the briefing and return code, so that the hook clients link it without
// the brain's stores.
#include <re2/re2.h>

#include <string>
#include <string_view>
#include <vector>

#include "cerebro/subagentes.h"
#include "plataforma/texto.h"
#include "quadro/quadro.h"

namespace zelva::cerebro {

std::string CriterioSubagente(std::string_view prompt) {
  static const RE2 re("(?i)crit[eé]rio|pronto quando|aceite|done when|acceptance");
  std::vector<std::string_view> mantidas;
  bool bloco = false;
  size_t ini = 0;
  while (ini <= prompt.size()) {
    size_t fim = prompt.find('\n', ini);
    if (fim == std::string_view::npos) fim = prompt.size();
    std::string_view l = texto::AparaEspacos(prompt.substr(ini, fim - ini));
    ini = fim + 1;
    if (RE2::PartialMatch(re2::StringPiece(l.data(), l.size()), re)) {
      mantidas.push_back(l);
      bloco = true;
    } else if (bloco && !l.empty() && (l[0] == '-' || l[0] == '*' || (l[0] >= '0' && l[0] <= '9'))) {
      mantidas.push_back(l);
    } else {
      bloco = false;
    }
    if (fim == prompt.size()) break;
  }
  if (mantidas.empty()) return "";
  std::string c(texto::AparaEspacos(quadro::LimparSegredos(texto::Juntar(mantidas, "\n"))));
  return texto::CortarRunasSemMarca(c, 600);
}

}  // namespace zelva::cerebro
