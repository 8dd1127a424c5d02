#pragma once
// A throw-away Go module written file by file in a scratch folder, for the tests.
#include <map>
#include <string>

#include "teste/teste.h"

namespace zelva::gosimbolos {

class ModuloTeste {
 public:
  explicit ModuloTeste(const std::map<std::string, std::string>& arquivos) {
    for (auto& [p, c] : arquivos) Escrever(p, c);
  }
  void Escrever(const std::string& p, const std::string& c) { zelva::teste::Escrever(pasta_ / p, c); }
  const std::string& Raiz() const { return pasta_.str(); }

 private:
  zelva::teste::PastaTemp pasta_{"zelva-gotipos"};
};

}  // namespace zelva::gosimbolos
