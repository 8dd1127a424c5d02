#pragma once
// Checks one Go package (a list of parsed files under one import path) and reports,
// per identifier, the object it defines and the object it uses — the two maps of
// go/types' Info that the analysis reads — plus which identifiers are called.
//
// The checker is deliberately incomplete: where it cannot tell an expression's type
// it records nothing for what depends on it (the selected name of x.f, the keys of a
// composite literal), so every use it does record is one go/types records too.
#include <functional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "gosimbolos/sintaxe.h"
#include "gosimbolos/tipos.h"

namespace zelva::gosimbolos {

struct ArquivoFonte {
  const Arquivo* ast = nullptr;
  const std::string* rel = nullptr;  // path relative to the analysis root
};

// Import path to package; never null (an empty stand-in for what is not known).
using Importador = std::function<PacoteT*(const std::string& caminho)>;

// An identifier with its object and the file it lies in (index into arquivos).
struct IdentObj {
  const Ident* id;
  Objeto* obj;
  int arq;
};

struct Verificacao {
  PacoteT* pkg = nullptr;
  std::vector<IdentObj> defs;
  std::vector<IdentObj> usos;
  std::vector<const Arquivo*> arquivos;         // the files checked (same package clause)
  std::unordered_set<const Ident*> chamadas;    // identifiers that name a called function
};

// Checks the files as the package at caminho. Files whose package clause differs from
// the first file's are left out, as go/types does.
Verificacao Verificar(Arena& arena, const std::string& caminho,
                      const std::vector<ArquivoFonte>& arquivos, const Importador& importar);

// An empty package that counts as complete, with its name made from the path.
PacoteT* PacoteFalso(Arena& arena, const std::string& caminho);
std::string NomeDoCaminho(std::string_view caminho);

}  // namespace zelva::gosimbolos
