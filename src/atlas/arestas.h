#pragma once
// The line cache of one edge extraction: each source file is read once and split on
// every "\n" (a final line feed leaves an empty last line; "\r" stays in its line).
// A file that cannot be read has no lines and is tried again at its next use.
// Each file is kept as its bytes and the offsets where its lines start, so a large
// tree costs its size plus four bytes a line, not a string per line.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zelva::atlas {

// The bytes of one file and where its lines start (never empty: one line at least).
class TextoLinhas {
 public:
  explicit TextoLinhas(std::string conteudo);
  int64_t linhas() const { return static_cast<int64_t>(inicios_.size()); }
  // Line n, 1-based, without its "\n".
  std::string_view linha(int64_t n) const;
  // The first line in [de, ate] (1-based, within the file) holding texto; 0 when none.
  int64_t primeiraCom(int64_t de, int64_t ate, std::string_view texto) const;

 private:
  std::string conteudo_;
  std::vector<uint32_t> inicios_;
};

class LinhasArquivos {
 public:
  explicit LinhasArquivos(std::string raiz) : raiz_(std::move(raiz)) {}

  // The file of a path relative to the root, or null when unreadable.
  const TextoLinhas* texto(std::string_view caminho);
  // The lines of a path relative to the root (none when unreadable).
  std::vector<std::string_view> linhasDe(std::string_view caminho);
  // The line number clamped to the file: 1 without lines or below 1, the last line
  // when past the end.
  int64_t linhaValida(std::string_view caminho, int64_t linha);
  // The first line in [ini, fim] (clamped to the file) holding texto, else
  // linhaValida(caminho, ini); 1 without lines.
  int64_t linhaDoTexto(std::string_view caminho, int64_t ini, int64_t fim, std::string_view texto);
  // Forgets every file read so far (their memory goes back).
  void esquecer() { Cache().swap(cache_); }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Cache = std::unordered_map<std::string, TextoLinhas, Hash, std::equal_to<>>;
  std::string raiz_;
  Cache cache_;
};

// The line number clamped to a file of n lines (n = 0: unreadable), as
// LinhasArquivos::linhaValida.
inline int64_t linhaValidaEm(int64_t n, int64_t linha) {
  if (n <= 0 || linha < 1) return 1;
  return linha > n ? n : linha;
}

// The last element of an import destination, a trailing "/" ignored:
// "internal/db/" -> "db", "web/app.js" -> "app.js".
std::string ultimoElemento(std::string_view destino);

}  // namespace zelva::atlas
