#pragma once
// Small UTF-8 and white-space helpers of the page store (internal to the package).
// Invalid bytes decode as U+FFFD one byte at a time, as Go's range over a string does.
#include <cstddef>
#include <string>
#include <string_view>

namespace zelva::rag {

// Decodes the code point at s[i], advancing i; an invalid byte gives U+FFFD and
// advances by one.
char32_t proximaRuna(std::string_view s, std::size_t& i);
void anexarRuna(std::string& s, char32_t r);
// Unicode White_Space (what Go's unicode.IsSpace answers).
bool ehEspaco(char32_t r);
// Trimmed of Unicode white space at both ends.
std::string_view aparar(std::string_view s);
// Code points of s (each invalid byte counts as one).
std::size_t contarRunas(std::string_view s);
// Lower-cased rune by rune (simple case mapping); invalid bytes stay as they are.
std::string minusculas(std::string_view s);
// Lexical cleaning of a "/"-separated path (Go's path.Clean).
std::string limparCaminho(std::string_view p);
// The folder part of a path, cleaned (Go's path.Dir): "." for a bare name.
std::string pastaCaminho(std::string_view p);
// The extension: from the last "." of the last element ("" when none).
std::string_view extensao(std::string_view p);

}  // namespace zelva::rag
