#pragma once
// Records that the page splitters produce (internal to the page store).
#include <string>

namespace zelva::rag {

// One outline symbol flattened out of the outline tree.
struct pedaco {
  std::string nome;
  std::string tipo;  // the outline kind word
  std::string pai;   // nome of the immediate parent; "" at the top level
  std::string assinatura;
  std::string doc;
  int linha = 0;
  int fim = 0;

  bool operator==(const pedaco&) const = default;
};

// One Markdown heading while a file is split.
struct sec {
  int nivel = 0;  // number of "#", 1 to 6
  std::string nome;
  int linha = 0;
  std::string pai;  // enclosing headings, outermost first, joined by " > "
};

// One page as produced by splitting, before it is stored.
struct novaPagina {
  std::string tipo;
  std::string pai;
  std::string nome;
  std::string titulo;
  int linha = 0;
  int fim = 0;
  std::string corpo;  // normalised body

  bool operator==(const novaPagina&) const = default;
};

}  // namespace zelva::rag
