#pragma once
// Text helpers shared by the outline extractors (Go, tree-sitter and line rules).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zelva::esqueleto {

// White space (Unicode) collapsed to single blanks, trimmed; when longer than n code
// points, its first n-1 followed by "…".
std::string enxugar(std::string_view s, std::size_t n);
// Trimmed (Unicode white space) and cut before its first line feed.
std::string primeiraLinha(std::string_view s);
// primeiraLinha, then enxugar to 120.
std::string cortarDoc(std::string_view s);
// The line, trimmed, is not empty and begins with "@".
bool ehDecorador(std::string_view linha);
// The line, trimmed, begins with "//", "#", "/*" or "*", and not with "#[".
bool ehComentario(std::string_view linha);
// Comment markers removed from one line.
std::string limparComentario(std::string_view linha);
// The content split at every line feed (a carriage return stays in its line).
std::vector<std::string_view> linhas(std::string_view conteudo);
// The documentation comment above the definition on line `linha` (from 1).
std::string docAcima(const std::vector<std::string_view>& linhas, int linha);

}  // namespace zelva::esqueleto
