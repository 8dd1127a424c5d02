#pragma once
// The line cache of one edge extraction: each source file is read once and split on
// every "\n" (a final line feed leaves an empty last line; "\r" stays in its line).
// A file that cannot be read has no lines and is tried again at its next use.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zelva::atlas {

class LinhasArquivos {
 public:
  explicit LinhasArquivos(std::string raiz) : raiz_(std::move(raiz)) {}

  // The lines of a path relative to the root (none when unreadable).
  const std::vector<std::string>& linhasDe(const std::string& caminho);
  // The line number clamped to the file: 1 without lines or below 1, the last line
  // when past the end.
  int64_t linhaValida(const std::string& caminho, int64_t linha);
  // The first line in [ini, fim] (clamped to the file) holding texto, else
  // linhaValida(caminho, ini); 1 without lines.
  int64_t linhaDoTexto(const std::string& caminho, int64_t ini, int64_t fim,
                       std::string_view texto);

 private:
  std::string raiz_;
  std::map<std::string, std::vector<std::string>> cache_;
  std::vector<std::string> vazio_;
};

// The last element of an import destination, a trailing "/" ignored:
// "internal/db/" -> "db", "web/app.js" -> "app.js".
std::string ultimoElemento(std::string_view destino);

}  // namespace zelva::atlas
