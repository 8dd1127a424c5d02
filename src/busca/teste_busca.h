#pragma once
// Scratch trees for the search tests, on the shared test-support library.
#include <string>

#include "teste/teste.h"

namespace zelva::busca::teste_busca {

// A scratch folder (removed with its contents, rights given back first), its path as `p`.
struct PastaTemp : zelva::teste::PastaTemp {
  const std::string p = str();
};

// Writes raiz/rel, making the folders on the way.
inline void Escrever(const std::string& raiz, const std::string& rel, const std::string& conteudo) {
  zelva::teste::Escrever(raiz + "/" + rel, conteudo);
}

}  // namespace zelva::busca::teste_busca
