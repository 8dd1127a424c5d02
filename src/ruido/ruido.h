#pragma once
// Noise lists and the path filter of one project root.
//
// Every walk of a project tree asks `Pular` for each entry below the root, with the
// folder flag set for folders (a skipped folder is not descended into). The filter
// holds the rules of the root's .gitignore on top of the built-in noise lists.
//
//   auto f = ruido::Novo(raiz);            // never fails; no .gitignore = no rules
//   if (f.Pular("src/gen", true)) ...      // skip the folder
//   ruido::PularSemFiltro("x.o", false);   // the built-in lists alone (absent filter)
//   ruido::Pular(ptrOuNulo, rel, pasta);   // same, with a filter that may be null
//
// A filter never changes once built, so threads may share one without a lock.
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace zelva::ruido {

// The suffix of the code-search index files (lower case); also a noise suffix.
inline constexpr std::string_view kSufixoIndice = ".zvidx";

// Noise folder names, compared exactly (case included) with a folder's own name.
// Hidden folders (name beginning with ".", other than "." and "..") are noise too.
inline constexpr std::array<std::string_view, 13> PastasRuido = {
    ".git", "target", "node_modules", "vendor", ".venv", "venv", "__pycache__",
    "dist", "build", ".next", "antigos", "backups", "snapshots"};

// Noise file suffixes, compared with the end of the lower-cased file name.
inline constexpr std::array<std::string_view, 16> SufixosRuido = {
    ".tar", ".tar.gz", ".tgz", ".zip", kSufixoIndice, ".db", ".db-wal", ".sqlite",
    ".rlib", ".so", ".o", ".a", ".dll", ".exe", ".bin", ".whl"};

// Whether a base name (one path element) is built-in noise. Folders: the folder list
// and hidden names; files: the suffixes only (a hidden file is not noise).
bool Excluido(std::string_view nome, bool pasta);

// One .gitignore rule, stripped of its marks.
struct regra {
  std::string padrao;
  bool apenasDir = false;  // line ended in "/": folders only
  bool ancorada = false;   // matched against the whole relative path
  bool negada = false;     // line began with "!": a match keeps the path

  // Whether the pattern matches the cleaned relative path.
  bool casa(std::string_view rel) const;
};

class Filtro {
 public:
  Filtro() = default;  // no rules: the built-in lists alone
  explicit Filtro(std::vector<regra> regras) : regras_(std::move(regras)) {}

  // Whether the path (relative to the root, "/"-separated) is skipped.
  bool Pular(std::string_view rel, bool pasta) const;

  const std::vector<regra>& Regras() const { return regras_; }

 private:
  std::vector<regra> regras_;
};

// The filter of a root, from the file .gitignore directly inside it. Never fails:
// a missing or unreadable file gives a filter without rules.
Filtro Novo(std::string_view raiz);

// The rules of a .gitignore text (what Novo does with the file's content).
std::vector<regra> LerRegras(std::string_view conteudo);

// The absent filter: the built-in lists alone.
bool PularSemFiltro(std::string_view rel, bool pasta);

// Pular on a filter that may be null (null = the built-in lists alone).
inline bool Pular(const Filtro* f, std::string_view rel, bool pasta) {
  return f ? f->Pular(rel, pasta) : PularSemFiltro(rel, pasta);
}

// Shell pattern matching of slash-separated paths (Go's path.Match): "*" any run of
// non-"/" characters, "?" one non-"/" character, "[...]" a class (ranges, leading "^"
// negates), "\\" quotes the next character. `malformado` (when given) tells a bad
// pattern apart from a plain mismatch; a bad pattern never matches.
bool CasaGlob(std::string_view padrao, std::string_view nome, bool* malformado = nullptr);

}  // namespace zelva::ruido
