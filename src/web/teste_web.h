#pragma once
// The dashboard tests' golden files live under src/web/testdata; ZELVA_ATUALIZAR_GOLDEN=1
// rewrites them instead of comparing (review the diff before keeping it).
#include <string>

#include "teste/teste.h"

namespace zelva::web {

inline void CompararGoldenWeb(const std::string& nome, const std::string& obtido) {
  zelva::teste::CompararGolden(std::string(ZELVA_FONTE) + "/src/web/testdata/" + nome, obtido);
}

}  // namespace zelva::web
