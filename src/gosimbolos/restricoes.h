#pragma once
// Which Go files belong to the build, as the go tool decides it for this host
// (linux/amd64, the values of the toolchain we ship with) with cgo turned off and the
// release tags of Go 1.19: the file-name rules (names beginning with "_" or ".",
// _GOOS, _GOARCH and _GOOS_GOARCH suffixes over the known lists, _test.go) and the
// build-constraint lines of the file's header (//go:build, or the legacy // +build
// lines when there is no //go:build).
#include <string>
#include <string_view>

namespace zelva::gosimbolos {

inline constexpr std::string_view kGOOS = "linux";
inline constexpr std::string_view kGOARCH = "amd64";

// Whether a build tag is satisfied: GOOS, GOARCH, "unix" (linux is a Unix),
// "gc", go1.1 to go1.19. "cgo" is not set, nor any other tag.
bool TagAtiva(std::string_view tag);

// The file-name part of the decision: false for names that do not end with ".go",
// that begin with "_" or ".", or whose _GOOS/_GOARCH suffix (before an optional _test)
// names another system or architecture.
bool NomeCasa(std::string_view nome);

// The header part: the build constraints found before the package clause of the
// content (only the leading comments and blank lines are read). A malformed
// //go:build line rejects the file, as the go tool does.
bool RestricoesCasam(std::string_view conteudo);

// Evaluates one "//go:build" expression (the text after "//go:build"): &&, ||, !,
// parentheses and tags. False on a syntax error.
bool ExpressaoCasa(std::string_view expr);

// Evaluates one "// +build" line (the text after "+build"): blanks OR, commas AND, "!"
// negates a tag.
bool LinhaMaisBuildCasa(std::string_view linha);

// Both parts: whether the file named nome with this content is in the build.
inline bool ArquivoCasa(std::string_view nome, std::string_view conteudo) {
  return NomeCasa(nome) && RestricoesCasam(conteudo);
}

// Whether a file name is a test file (ends with "_test.go").
bool EhTeste(std::string_view nome);

// s without ASCII blanks (space, \t, \n, \v, \f, \r) at either end. Not
// texto::AparaEspacos: that one also trims Unicode white space (U+0085, U+00A0,
// U+2000..., U+3000), which the go tool keeps in a module line or a constraint line,
// and which a symbol or a source line shown here keeps too.
std::string_view AparaBrancos(std::string_view s);

}  // namespace zelva::gosimbolos
