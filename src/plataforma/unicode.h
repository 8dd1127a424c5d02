#pragma once
// Unicode classes and folds as Go's unicode and unicode/utf8 packages see them, over
// ICU's character properties.
//
// Usage:
//
//   for (size_t i = 0; i < s.size();) {
//     auto [r, largura] = unicode::Decodificar(s.substr(i));   // {U+FFFD, 1} on a bad byte
//     if (unicode::EhLetra(r) || unicode::EhDigito(r))
//       unicode::Codificar(palavra, unicode::ParaMinuscula(r));
//     i += largura;
//   }
//   std::string chave = unicode::SemAcentos(unicode::DobrarTexto(nome));   // "Ação" -> "acao"
#include <cstdint>
#include <string>
#include <string_view>

namespace zelva::unicode {

inline constexpr char32_t kRunaErro = 0xFFFD;  // utf8.RuneError
inline constexpr char32_t kRunaMax = 0x10FFFF;

// unicode.IsLetter (L), IsDigit (Nd), IsNumber (N), IsSpace (Go's White_Space list:
// '\t' '\n' '\v' '\f' '\r' ' ' U+0085 U+00A0 and Z* outside Latin-1), IsUpper (Lu),
// IsLower (Ll), IsPunct (P), IsMark (M), IsSymbol (S), IsControl (Cc), IsGraphic.
bool EhLetra(char32_t r);
bool EhDigito(char32_t r);
bool EhNumero(char32_t r);
bool EhEspaco(char32_t r);
bool EhMaiuscula(char32_t r);
bool EhMinuscula(char32_t r);
bool EhPontuacao(char32_t r);
bool EhMarca(char32_t r);
bool EhSimbolo(char32_t r);
bool EhControle(char32_t r);
bool EhGrafico(char32_t r);

// unicode.ToLower / ToUpper (simple mappings).
char32_t ParaMinuscula(char32_t r);
char32_t ParaMaiuscula(char32_t r);
// Simple case folding (the key under which EqualFold compares).
char32_t Dobrar(char32_t r);

struct Runa {
  char32_t r;
  int largura;  // bytes consumed; 0 only for empty input
};
// utf8.DecodeRuneInString: the first rune of s; empty gives {U+FFFD, 0}; an invalid or
// overlong sequence or a surrogate gives {U+FFFD, 1}.
Runa Decodificar(std::string_view s);
// utf8.DecodeLastRuneInString.
Runa DecodificarUltima(std::string_view s);
// utf8.AppendRune: invalid runes (surrogates, > U+10FFFF) append U+FFFD.
void Codificar(std::string& saida, char32_t r);
std::string Codificar(char32_t r);
// utf8.RuneLen (-1 for an invalid rune).
int LarguraRuna(char32_t r);

// Simple case folding of a whole text (invalid bytes become U+FFFD).
std::string DobrarTexto(std::string_view s);
// Accent folding: NFD, then drop the combining marks (Mn), so "ação" gives "acao" and
// "Ç" gives "C". Invalid bytes become U+FFFD.
std::string SemAcentos(std::string_view s);

}  // namespace zelva::unicode
