/*
 * Turns Go source text into one flat token vector (Varredura) by go/scanner's rules, collecting
 * every lexical error instead of stopping at the first. Scanner decodes one rune at a time through
 * proximo, so ch_ is always the rune at byte off_ and rd_ is the byte after it. Each varrer call
 * skips blanks, classifies one token and updates inserir_, the pending automatic semicolon that
 * the next newline, line-ending comment or end of input turns into a zero-width or one-byte
 * SEMICOLON. Rodar repeats varrer until the Fim token and moves the result out, so a Scanner
 * serves one run only; LinhaCol later maps byte offsets back through the recorded line starts.
 */
#include "gosimbolos/sintaxe_lexico.h"

#include <unicode/uchar.h>

#include <algorithm>

#include <fmt/format.h>

#include "plataforma/unicode.h"

namespace zelva::gosimbolos::lexico {

namespace {

// Casting -1 gives 0xFFFFFFFF, above any code point, so this end marker never equals a real rune.
constexpr char32_t kEOF = static_cast<char32_t>(-1);
constexpr char32_t kBOM = 0xFEFF;
constexpr char32_t kErroRuna = 0xFFFD;

// Go's letters (unicode.IsLetter, and "_") and digits (unicode.IsDigit); the end of
// input (kEOF) is above every code point, so neither.
bool ehLetra(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  return unicode::EhLetra(c);
}
bool ehDigito(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return unicode::EhDigito(c);
}
bool ehDecimal(char32_t c) { return c >= '0' && c <= '9'; }
bool ehHex(char32_t c) {
  return ehDecimal(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Setting bit 0x20 lowercases only ASCII letters; callers compare the result with lowercase
// letters only, so other characters cannot match by accident.
char32_t minuscula(char32_t c) { return c | 0x20; }
int valorDigito(char32_t c) {
  if (ehDecimal(c)) return int(c - '0');
  if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
  // 16 is above every base used here, so any non-hex character fails the "d >= base" test in
  // escape.
  return 16;
}

// fmt's %#U of Go: U+0023 '#', or just U+0000 for a rune that is not printable.
std::string runaU(char32_t c) {
  std::string s = fmt::format("U+{:04X}", uint32_t(c));
  if (c != kEOF && c >= 0x20 && c != 0x7F && u_isprint(static_cast<UChar32>(c))) {
    s += " '";
    unicode::Codificar(s, c);
    s += "'";
  }
  return s;
}

// Prefix '0' marks the legacy octal form with a bare leading zero, as opposed to the explicit
// "0o".
std::string_view nomeLiteral(char32_t prefixo) {
  switch (prefixo) {
    case 'x': return "hexadecimal literal";
    case 'o':
    case '0': return "octal literal";
    case 'b': return "binary literal";
  }
  return "decimal literal";
}

// Index of the first misplaced '_' in a number literal, or -1 (go/scanner invalidSep).
int separadorInvalido(std::string_view x) {
  // d holds the class of the previous character: '0' for a digit, '_' for a separator, '.' for
  // anything else. A 0x/0o/0b prefix counts as a digit, so "0x_1" is accepted. Examples: "1__2"
  // returns 2, "1_" returns 1 and "1_.5" returns 1.
  char x1 = ' ';
  char d = '.';
  size_t i = 0;
  if (x.size() >= 2 && x[0] == '0') {
    x1 = char(x[1] | 0x20);
    if (x1 == 'x' || x1 == 'o' || x1 == 'b') {
      d = '0';
      i = 2;
    }
  }
  for (; i < x.size(); i++) {
    char p = d;
    d = x[i];
    if (d == '_') {
      if (p != '0') return int(i);
    } else if (ehDecimal(char32_t(d)) || (x1 == 'x' && ehHex(char32_t(d)))) {
      d = '0';
    } else {
      if (p == '_') return int(i) - 1;
      d = '.';
    }
  }
  if (d == '_') return int(x.size()) - 1;
  return -1;
}

class Scanner {
 public:
  // inicioLinhas must begin with offset 0 for LinhaCol. A byte order mark at offset 0 is skipped
  // silently; proximo reports one found anywhere else.
  explicit Scanner(std::string_view src) : src_(src) {
    v_.tokens.reserve(src.size() / 3 + 16);
    v_.inicioLinhas.reserve(src.size() / 24 + 16);
    v_.inicioLinhas.push_back(0);
    proximo();
    if (ch_ == kBOM) proximo();
  }

  Varredura Rodar() {
    for (;;) {
      Token t = varrer();
      v_.tokens.push_back(t);
      if (t.tipo == TipoToken::Fim) break;
    }
    return std::move(v_);
  }

 private:
  void erro(size_t off, std::string msg) { v_.erros.push_back({uint32_t(off), std::move(msg)}); }

  // When leaving a '\n', off_ is already the next rune's offset, which is the start of the new
  // line. Undecodable bytes advance by one byte, so scanning always makes progress. At the end,
  // off_ becomes the source size and stays there.
  void proximo() {
    if (rd_ < src_.size()) {
      off_ = rd_;
      if (ch_ == '\n') novaLinha(off_);
      unsigned char b = static_cast<unsigned char>(src_[rd_]);
      char32_t r = b;
      int w = 1;
      if (b == 0) {
        erro(off_, "illegal character NUL");
      } else if (b >= 0x80) {
        auto ru = unicode::Decodificar(src_.substr(rd_));
        r = ru.r;
        w = ru.largura;
        if (r == kErroRuna && w == 1) {
          erro(off_, "illegal UTF-8 encoding");
        } else if (r == kBOM && off_ > 0) {
          erro(off_, "illegal byte order mark");
        }
      }
      rd_ += size_t(w);
      ch_ = r;
    } else {
      off_ = src_.size();
      if (ch_ == '\n') novaLinha(off_);
      ch_ = kEOF;
    }
  }

  void novaLinha(size_t off) {
    // The guard keeps inicioLinhas strictly increasing, which the binary search in LinhaCol needs;
    // linha_ still advances on every newline.
    if (v_.inicioLinhas.back() < off) v_.inicioLinhas.push_back(uint32_t(off));
    linha_++;
  }

  // Raw byte after ch_, or '\0' past the end; used only for ASCII look-ahead such as ".5" and
  // "...".
  char espiar() const { return rd_ < src_.size() ? src_[rd_] : '\0'; }

  // A newline is skipped only when no semicolon is pending; otherwise varrer turns it into one.
  void pularBrancos() {
    while (ch_ == ' ' || ch_ == '\t' || (ch_ == '\n' && !inserir_) || ch_ == '\r') proximo();
  }

  // linha_ is still the line of the token's last byte: it moves on only past a newline.
  Token fazer(TipoToken tipo, Classe c, size_t de, size_t ate, int32_t linha) {
    return Token{tipo, c, uint32_t(de), uint32_t(ate), linha, linha_};
  }

  // Whether the comment(s) starting at the '/' at byte `de` reach the end of the line
  // (or of the file) before any other token. Pure look-ahead over the bytes.
  bool acabaLinha(size_t de) const {
    size_t i = de;
    for (;;) {
      // A lone '/' (not starting a comment) means some other token follows on the line.
      if (i + 1 >= src_.size() || src_[i] != '/') return false;
      char c = src_[i + 1];
      if (c == '/') return true;
      if (c != '*') return false;
      i += 2;
      bool fechou = false;
      while (i < src_.size()) {
        if (src_[i] == '\n') return true;
        if (src_[i] == '*' && i + 1 < src_.size() && src_[i + 1] == '/') {
          i += 2;
          fechou = true;
          break;
        }
        i++;
      }
      // A block comment left open swallows the rest of the file, so the line ends with it.
      if (!fechou) return true;  // unterminated: runs to EOF
      while (i < src_.size() && (src_[i] == ' ' || src_[i] == '\t' || src_[i] == '\r')) i++;
      if (i >= src_.size() || src_[i] == '\n') return true;
      if (src_[i] != '/') return false;
    }
  }

  void comentario(size_t de) {
    // initial '/' consumed; ch_ is '/' or '*'
    if (ch_ == '/') {
      // A line comment stops before its '\n', leaving the newline to the next varrer call.
      proximo();
      while (ch_ != '\n' && ch_ != kEOF) proximo();
      return;
    }
    proximo();
    while (ch_ != kEOF) {
      char32_t c = ch_;
      proximo();
      if (c == '*' && ch_ == '/') {
        proximo();
        return;
      }
    }
    erro(de, "comment not terminated");
  }

  // sep collects bit 1 for each digit seen and bit 2 for each '_'. Below base 11 every decimal
  // digit is consumed so a literal is not split, and only the first digit too large for the base
  // is kept in invalido.
  void digitos(int base, long* invalido, int& sep) {
    if (base <= 10) {
      char32_t max = char32_t('0' + base);
      while (ehDecimal(ch_) || ch_ == '_') {
        int ds = 1;
        if (ch_ == '_') {
          ds = 2;
        } else if (ch_ >= max && invalido != nullptr && *invalido < 0) {
          *invalido = long(off_);
        }
        sep |= ds;
        proximo();
      }
    } else {
      while (ehHex(ch_) || ch_ == '_') {
        sep |= ch_ == '_' ? 2 : 1;
        proximo();
      }
    }
  }

  Classe numero() {
    size_t de = off_;
    enum { INT, FLOAT, IMAG, ILLEGAL } tok = ILLEGAL;
    int base = 10;
    char32_t prefixo = 0;
    int sep = 0;
    long invalido = -1;
    if (ch_ != '.') {
      tok = INT;
      if (ch_ == '0') {
        proximo();
        switch (minuscula(ch_)) {
          case 'x': proximo(); base = 16; prefixo = 'x'; break;
          case 'o': proximo(); base = 8; prefixo = 'o'; break;
          case 'b': proximo(); base = 2; prefixo = 'b'; break;
          // The leading zero of a legacy octal literal is itself a digit, hence sep = 1: "0" alone
          // is a valid literal.
          default: base = 8; prefixo = '0'; sep = 1;
        }
      }
      digitos(base, &invalido, sep);
    }
    if (ch_ == '.') {
      tok = FLOAT;
      if (prefixo == 'o' || prefixo == 'b') {
        erro(off_, "invalid radix point in " + std::string(nomeLiteral(prefixo)));
      }
      proximo();
      digitos(base, &invalido, sep);
    }
    // Checked before any exponent, so "0x.p1" reports missing mantissa digits.
    if ((sep & 1) == 0) erro(off_, std::string(nomeLiteral(prefixo)) + " has no digits");
    char32_t e = minuscula(ch_);
    if (ch_ != kEOF && (e == 'e' || e == 'p')) {
      if (e == 'e' && prefixo != 0 && prefixo != '0') {
        erro(off_, fmt::format("'{}' exponent requires decimal mantissa", char(ch_)));
      } else if (e == 'p' && prefixo != 'x') {
        erro(off_, fmt::format("'{}' exponent requires hexadecimal mantissa", char(ch_)));
      }
      proximo();
      tok = FLOAT;
      if (ch_ == '+' || ch_ == '-') proximo();
      int ds = 0;
      // Exponent digits are always decimal, and nullptr keeps them out of the invalid-digit check.
      digitos(10, nullptr, ds);
      sep |= ds;
      if ((ds & 1) == 0) erro(off_, "exponent has no digits");
    } else if (prefixo == 'x' && tok == FLOAT) {
      erro(off_, "hexadecimal mantissa requires a 'p' exponent");
    }
    // Any literal, of any base, becomes imaginary with an 'i' suffix.
    if (ch_ == 'i') {
      tok = IMAG;
      proximo();
    }
    std::string_view lit = src_.substr(de, off_ - de);
    // Only integers report a digit too large for the base; "09.5" is a valid float.
    if (tok == INT && invalido >= 0) {
      erro(size_t(invalido), fmt::format("invalid digit '{}' in {}", lit[size_t(invalido) - de],
                                         nomeLiteral(prefixo)));
    }
    if (sep & 2) {
      int i = separadorInvalido(lit);
      if (i >= 0) erro(de + size_t(i), "'_' must separate successive digits");
    }
    return tok == INT ? Classe::INT : tok == FLOAT ? Classe::FLOAT : tok == IMAG ? Classe::IMAG : Classe::ILLEGAL;
  }

  // Called with the backslash consumed and ch_ on the escape letter. An octal escape's first digit
  // is one of its three digits, so that case does not advance. On failure it returns false after
  // one error, and the caller keeps scanning the literal.
  bool escape(char32_t aspa) {
    size_t de = off_;
    int n = 0;
    uint32_t base = 0, max = 0;
    switch (ch_) {
      case 'a': case 'b': case 'f': case 'n': case 'r': case 't': case 'v': case '\\':
        proximo();
        return true;
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7':
        n = 3; base = 8; max = 255;
        break;
      case 'x': proximo(); n = 2; base = 16; max = 255; break;
      case 'u': proximo(); n = 4; base = 16; max = 0x10FFFF; break;
      case 'U': proximo(); n = 8; base = 16; max = 0x10FFFF; break;
      default:
        if (ch_ == aspa) {
          proximo();
          return true;
        }
        erro(de, ch_ == kEOF ? "escape sequence not terminated" : "unknown escape sequence");
        return false;
    }
    uint32_t x = 0;
    for (; n > 0; n--) {
      uint32_t d = uint32_t(valorDigito(ch_));
      if (ch_ == kEOF || d >= base) {
        erro(off_, ch_ == kEOF ? std::string("escape sequence not terminated")
                               : fmt::format("illegal character {} in escape sequence", runaU(ch_)));
        return false;
      }
      x = x * base + d;
      proximo();
    }
    // Beyond the range or in the surrogate range 0xD800–0xDFFF: for example, "\400" gives 256,
    // over 255.
    if (x > max || (x >= 0xD800 && x < 0xE000)) {
      erro(de, "escape sequence is invalid Unicode code point");
      return false;
    }
    return true;
  }

  void runa(size_t de) {
    bool valido = true;
    int n = 0;
    for (;;) {
      char32_t c = ch_;
      if (c == '\n' || c == kEOF) {
        if (valido) {
          erro(de, "rune literal not terminated");
          valido = false;
        }
        break;
      }
      proximo();
      if (c == '\'') break;
      // An escape sequence counts as one rune, because escape consumes the rest of it; "''" (n =
      // 0) and "'ab'" (n = 2) are both illegal.
      n++;
      if (c == '\\' && !escape('\'')) valido = false;
    }
    if (valido && n != 1) erro(de, "illegal rune literal");
  }

  void texto(size_t de) {
    for (;;) {
      char32_t c = ch_;
      // A newline ends an unterminated literal without being consumed, so it can still produce a
      // semicolon.
      if (c == '\n' || c == kEOF) {
        erro(de, "string literal not terminated");
        break;
      }
      proximo();
      if (c == '"') break;
      if (c == '\\') escape('"');
    }
  }

  // Raw strings may span lines; proximo still records each line start inside them.
  void textoCru(size_t de) {
    for (;;) {
      char32_t c = ch_;
      if (c == kEOF) {
        erro(de, "raw string literal not terminated");
        break;
      }
      proximo();
      if (c == '`') break;
    }
  }

  // The two- and three-way choices of go/scanner: the longer operator when the next
  // character extends it.
  Classe se(char32_t c, Classe com, Classe sem) {
    if (ch_ != c) return sem;
    proximo();
    return com;
  }

  Token varrer() {
    pularBrancos();
    size_t de = off_;
    // Start offset and line are taken after blanks, before the token's first rune is consumed.
    int32_t linha = linha_;
    bool inserir = false;
    char32_t ch = ch_;
    if (ehLetra(ch)) {
      while (ehLetra(ch_) || ehDigito(ch_)) proximo();
      Classe c = palavra(src_.substr(de, off_ - de));
      // Only identifiers and these four keywords leave a semicolon pending; any other keyword
      // clears it.
      inserir_ = c == Classe::IDENT || c == Classe::BREAK || c == Classe::CONTINUE ||
                 c == Classe::FALLTHROUGH || c == Classe::RETURN;
      return fazer(TipoToken::Outro, c, de, off_, linha);
    }
    if (ehDecimal(ch) || (ch == '.' && ehDecimal(char32_t(espiar())))) {
      Classe c = numero();
      inserir_ = true;
      return fazer(TipoToken::Outro, c, de, off_, linha);
    }
    proximo();
    TipoToken tipo = TipoToken::Outro;
    Classe c = Classe::ILLEGAL;
    switch (ch) {
      case kEOF:
        if (inserir_) {
          inserir_ = false;
          // The pending semicolon is emitted first at end of input; the following call returns
          // Fim.
          return fazer(TipoToken::PontoEVirgulaAuto, Classe::SEMICOLON, de, de, linha);
        }
        return fazer(TipoToken::Fim, Classe::EOF_, de, de, linha);
      case '\n':
        inserir_ = false;
        return fazer(TipoToken::PontoEVirgulaAuto, Classe::SEMICOLON, de, de + 1, linha);
      case '"': inserir = true; texto(de); c = Classe::STRING; break;
      case '\'': inserir = true; runa(de); c = Classe::CHAR; break;
      case '`': inserir = true; textoCru(de); c = Classe::STRING; break;
      case ':': c = se('=', Classe::DEFINE, Classe::COLON); break;
      case '.':
        c = Classe::PERIOD;
        // ch_ is the second '.', espiar the third; ".." therefore scans as two PERIOD tokens.
        if (ch_ == '.' && espiar() == '.') {
          proximo();
          proximo();
          c = Classe::ELLIPSIS;
        }
        break;
      case ',': c = Classe::COMMA; break;
      case ';': tipo = TipoToken::PontoEVirgula; c = Classe::SEMICOLON; break;
      case '(': c = Classe::LPAREN; break;
      case '[': c = Classe::LBRACK; break;
      case '{': c = Classe::LBRACE; break;
      case ')': inserir = true; c = Classe::RPAREN; break;
      case ']': inserir = true; c = Classe::RBRACK; break;
      case '}': inserir = true; c = Classe::RBRACE; break;
      case '+':
        if (ch_ == '+') { proximo(); inserir = true; c = Classe::INC; }
        else c = se('=', Classe::ADD_ASSIGN, Classe::ADD);
        break;
      case '-':
        if (ch_ == '-') { proximo(); inserir = true; c = Classe::DEC; }
        else c = se('=', Classe::SUB_ASSIGN, Classe::SUB);
        break;
      case '*': c = se('=', Classe::MUL_ASSIGN, Classe::MUL); break;
      case '%': c = se('=', Classe::REM_ASSIGN, Classe::REM); break;
      case '^': c = se('=', Classe::XOR_ASSIGN, Classe::XOR); break;
      case '=': c = se('=', Classe::EQL, Classe::ASSIGN); break;
      case '!': c = se('=', Classe::NEQ, Classe::NOT); break;
      case '/':
        if (ch_ == '/' || ch_ == '*') {
          if (inserir_ && acabaLinha(de)) {
            // The newline is consumed by the comment: the semicolon stands at the
            // comment's start, and the comment is scanned next.
            ch_ = '/';
            off_ = de;
            rd_ = de + 1;
            inserir_ = false;
            return fazer(TipoToken::PontoEVirgulaAuto, Classe::SEMICOLON, de, de, linha);
          }
          comentario(de);
          inserir_ = false;
          return fazer(TipoToken::Comentario, Classe::COMMENT, de, off_, linha);
        }
        c = se('=', Classe::QUO_ASSIGN, Classe::QUO);
        break;
      case '<':
        if (ch_ == '-') { proximo(); c = Classe::ARROW; }
        else if (ch_ == '<') { proximo(); c = se('=', Classe::SHL_ASSIGN, Classe::SHL); }
        else c = se('=', Classe::LEQ, Classe::LSS);
        break;
      case '>':
        if (ch_ == '>') { proximo(); c = se('=', Classe::SHR_ASSIGN, Classe::SHR); }
        else c = se('=', Classe::GEQ, Classe::GTR);
        break;
      case '&':
        if (ch_ == '^') { proximo(); c = se('=', Classe::AND_NOT_ASSIGN, Classe::AND_NOT); }
        else if (ch_ == '&') { proximo(); c = Classe::LAND; }
        else c = se('=', Classe::AND_ASSIGN, Classe::AND);
        break;
      case '|':
        if (ch_ == '|') { proximo(); c = Classe::LOR; }
        else c = se('=', Classe::OR_ASSIGN, Classe::OR);
        break;
      case '~': c = Classe::TILDE; break;
      default:
        // A stray byte order mark was already reported by proximo, so it is not reported twice.
        // Keeping the old inserir_ stops an illegal character from changing semicolon insertion.
        if (ch != kBOM) erro(de, "illegal character " + runaU(ch));
        inserir = inserir_;
        break;
    }
    inserir_ = inserir;
    return fazer(tipo, c, de, off_, linha);
  }

  // The keyword spelled p, or IDENT.
  static Classe palavra(std::string_view p) {
    // Every keyword is 2 to 11 bytes long and starts with a letter from 'b' to 'v', so other words
    // skip the table.
    if (p.size() < 2 || p.size() > 11 || p[0] < 'b' || p[0] > 'v') return Classe::IDENT;
    struct P {
      std::string_view s;
      Classe c;
    };
    static constexpr P kPalavras[] = {
        {"break", Classe::BREAK},   {"case", Classe::CASE},     {"chan", Classe::CHAN},
        {"const", Classe::CONST},   {"continue", Classe::CONTINUE}, {"default", Classe::DEFAULT},
        {"defer", Classe::DEFER},   {"else", Classe::ELSE},     {"fallthrough", Classe::FALLTHROUGH},
        {"for", Classe::FOR},       {"func", Classe::FUNC},     {"go", Classe::GO},
        {"goto", Classe::GOTO},     {"if", Classe::IF},         {"import", Classe::IMPORT},
        {"interface", Classe::INTERFACE}, {"map", Classe::MAP}, {"package", Classe::PACKAGE},
        {"range", Classe::RANGE},   {"return", Classe::RETURN}, {"select", Classe::SELECT},
        {"struct", Classe::STRUCT}, {"switch", Classe::SWITCH}, {"type", Classe::TYPE},
        {"var", Classe::VAR}};
    for (const auto& k : kPalavras) {
      // The first-byte test is done first and rejects most entries before the full string
      // comparison.
      if (k.s[0] == p[0] && k.s == p) return k.c;
    }
    return Classe::IDENT;
  }

  std::string_view src_;
  // Byte offset of ch_.
  size_t off_ = 0;
  // Byte offset where the next rune will be read.
  size_t rd_ = 0;
  // Starts as a blank so the first proximo call records no line start.
  char32_t ch_ = ' ';
  // Whether a newline or comment reaching the line's end would now produce an automatic semicolon.
  bool inserir_ = false;
  // Lines count from 1.
  int32_t linha_ = 1;
  Varredura v_;
};

}  // namespace

std::pair<int32_t, int32_t> Varredura::LinhaCol(uint32_t off) const {
  auto it = std::upper_bound(inicioLinhas.begin(), inicioLinhas.end(), off);
  size_t l = size_t(it - inicioLinhas.begin());  // >= 1 since inicioLinhas[0] == 0
  return {int32_t(l), int32_t(off - inicioLinhas[l - 1] + 1)};
}

Varredura Varrer(std::string_view src) { return Scanner(src).Rodar(); }

}  // namespace zelva::gosimbolos::lexico
