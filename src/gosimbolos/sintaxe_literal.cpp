// Literal decoding: the unquoted text of a string literal and the validity of an
// import path, as strconv and go/parser define them.
#include <unicode/uchar.h>

#include "gosimbolos/sintaxe_interno.h"
#include "plataforma/unicode.h"

namespace zelva::gosimbolos::interno {

namespace {

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// strconv.Unquote of a string literal the scanner has already validated.
std::string Desaspar(std::string_view s) {
  if (s.size() >= 2 && s.front() == '`') {
    std::string r;
    for (char c : s.substr(1, s.size() - 2)) {
      if (c != '\r') r.push_back(c);
    }
    return r;
  }
  std::string r;
  if (s.size() < 2) return r;
  s = s.substr(1, s.size() - 2);
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      r.push_back(s[i]);
      continue;
    }
    char c = s[++i];
    auto num = [&](int n, int base) {
      uint32_t v = 0;
      for (int k = 0; k < n && i + 1 < s.size() + 1; k++) {
        int d = hexval(s[i]);
        if (d < 0 || d >= base) break;
        v = v * uint32_t(base) + uint32_t(d);
        i++;
      }
      i--;
      return v;
    };
    switch (c) {
      case 'a': r.push_back('\a'); break;
      case 'b': r.push_back('\b'); break;
      case 'f': r.push_back('\f'); break;
      case 'n': r.push_back('\n'); break;
      case 'r': r.push_back('\r'); break;
      case 't': r.push_back('\t'); break;
      case 'v': r.push_back('\v'); break;
      case 'x': i++; r.push_back(char(num(2, 16))); break;
      case 'u': i++; unicode::Codificar(r, num(4, 16)); break;
      case 'U': i++; unicode::Codificar(r, num(8, 16)); break;
      default:
        if (c >= '0' && c <= '7') {
          r.push_back(char(num(3, 8)));
        } else {
          r.push_back(c);
        }
    }
  }
  return r;
}

// go/parser's check of an import path: graphic, no spaces, none of the reserved
// punctuation, valid UTF-8, not empty.
bool ImportValido(std::string_view s) {
  if (s.empty()) return false;
  static constexpr std::string_view kIlegais = "!\"#$%&'()*,:;<=>?[\\]^{|}`";
  for (size_t i = 0; i < s.size();) {
    auto [r, w] = unicode::Decodificar(s.substr(i));
    i += size_t(w);
    if (r == 0xFFFD) return false;
    if (r < 0x80 && kIlegais.find(char(r)) != std::string_view::npos) return false;
    UChar32 u = static_cast<UChar32>(r);
    int8_t t = u_charType(u);
    if (!u_isgraph(u) || u_isUWhiteSpace(u) || t == U_FORMAT_CHAR || t == U_PRIVATE_USE_CHAR) {
      return false;
    }
  }
  return true;
}

}  // namespace zelva::gosimbolos::interno
