#pragma once
// The Go token stream as go/scanner produces it: automatic semicolons, comments as
// tokens, and the scanner's own errors for malformed literals and characters. The
// syntax layer uses it for what tree-sitter does not check (literal validity, where a
// newline ends a statement) and to group comments the way go/parser does.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelva::gosimbolos::lexico {

enum class T : uint8_t {
  Outro,       // identifier, keyword, literal or operator
  Comentario,  // a // or /* */ comment
  PV,          // an explicit ";"
  PVAuto,      // a semicolon inserted at a newline, before a comment that ends the line, or at EOF
  Fim,         // end of file
};

struct Token {
  T tipo;
  uint32_t de;      // first byte (for PVAuto: the newline, the comment or EOF)
  uint32_t ate;     // just past the last byte
  int32_t linha;    // line of de, from 1
  int32_t linhaFim; // line of the last byte (comments may span lines)
};

struct ErroLexico {
  uint32_t off;
  std::string msg;
};

struct Varredura {
  std::vector<Token> tokens;  // ends with one Fim token
  std::vector<ErroLexico> erros;
  std::vector<uint32_t> inicioLinhas;  // byte offset where each line begins

  // Line (from 1) and column (byte offset in the line + 1) of a byte offset.
  std::pair<int32_t, int32_t> LinhaCol(uint32_t off) const;
};

Varredura Varrer(std::string_view src);

// Decodes one UTF-8 sequence at s[i] as Go's utf8.DecodeRune does: returns the rune
// and its width; an invalid sequence gives (0xFFFD, 1).
std::pair<char32_t, int> DecodificarRuna(std::string_view s, size_t i);

}  // namespace zelva::gosimbolos::lexico
