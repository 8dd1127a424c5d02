#pragma once
// References and search terms of a page (internal to the package).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelva::rag {

inline constexpr int kMaxChamadas = 60;
inline constexpr std::size_t kMaxBytesCorpoFTS = 4000;

struct Ref {
  std::string tipo;  // "chama", "cria", "tabela", "rota"
  std::string valor;
  bool operator==(const Ref&) const = default;
};

// The reference rows of one page, in the order they are written.
std::vector<Ref> referencias(std::string_view tipo, std::string_view nome, std::string_view corpo);

struct Termo {
  std::string termo;
  int peso = 0;
  bool operator==(const Termo&) const = default;
};

// Distinct words of the path (1), the title (2) and "pai nome" (3), each with the
// highest weight it reached, in order of first appearance.
std::vector<Termo> termosDe(std::string_view caminho, std::string_view titulo, std::string_view pai,
                            std::string_view nome);

// The three full-text texts of a page: words joined by single blanks.
struct TextosFTS {
  std::string nome, titulo, corpo;
};
TextosFTS textosFTS(std::string_view caminho, std::string_view titulo, std::string_view pai,
                    std::string_view nome, std::string_view corpo);

// The raw specifiers of a file's imports by its extension: Go import paths, Python
// relative modules (dots included), JavaScript/TypeScript relative specifiers.
std::vector<std::string> especificadoresImport(std::string_view ext, std::string_view conteudo);

}  // namespace zelva::rag
