#pragma once
// The Go token stream as go/scanner produces it: automatic semicolons, comments as
// tokens, each token's class (go/token's kinds), and the scanner's own errors for
// malformed literals and characters. The parser reads it, and groups comments from it
// the way go/parser does.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelva::gosimbolos::lexico {

enum class TipoToken : uint8_t {
  Outro,              // identifier, keyword, literal or operator
  Comentario,         // a // or /* */ comment
  PontoEVirgula,      // an explicit ";"
  PontoEVirgulaAuto,  // a semicolon inserted at a newline, before a comment that ends the line, or at EOF
  Fim,                // end of file
};

// go/token's kinds, with the same names. An automatic or explicit semicolon is
// SEMICOLON; a comment is COMMENT; the end of the file is EOF_.
enum class Classe : uint8_t {
  ILLEGAL, EOF_, COMMENT,
  IDENT, INT, FLOAT, IMAG, CHAR, STRING,
  ADD, SUB, MUL, QUO, REM, AND, OR, XOR, SHL, SHR, AND_NOT,
  ADD_ASSIGN, SUB_ASSIGN, MUL_ASSIGN, QUO_ASSIGN, REM_ASSIGN, AND_ASSIGN, OR_ASSIGN,
  XOR_ASSIGN, SHL_ASSIGN, SHR_ASSIGN, AND_NOT_ASSIGN,
  LAND, LOR, ARROW, INC, DEC, EQL, LSS, GTR, ASSIGN, NOT, NEQ, LEQ, GEQ, DEFINE, ELLIPSIS,
  LPAREN, LBRACK, LBRACE, COMMA, PERIOD, RPAREN, RBRACK, RBRACE, SEMICOLON, COLON, TILDE,
  BREAK, CASE, CHAN, CONST, CONTINUE, DEFAULT, DEFER, ELSE, FALLTHROUGH, FOR, FUNC, GO, GOTO,
  IF, IMPORT, INTERFACE, MAP, PACKAGE, RANGE, RETURN, SELECT, STRUCT, SWITCH, TYPE, VAR,
};

struct Token {
  TipoToken tipo;
  Classe classe;
  uint32_t de;      // first byte (for PontoEVirgulaAuto: the newline, the comment or EOF)
  uint32_t ate;     // just past the last byte
  int32_t linha;    // line of de, from 1
  int32_t linhaFim; // line of the last byte (comments and raw strings may span lines)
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


}  // namespace zelva::gosimbolos::lexico
