/*
 * Decodes and encodes UTF-8 and builds the page store's text and path helpers on top of it.
 * proximaRuna is the one decoder: aparar, contarRunas and minusculas all walk strings through it.
 * Because a bad byte yields U+FFFD and advances exactly one byte, every loop makes progress and
 * malformed input is counted and trimmed byte by byte.
 */
#include "rag/utf8.h"

#include <unicode/uchar.h>

#include <vector>

#include "plataforma/caminho.h"

namespace zelva::rag {

char32_t proximaRuna(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  int n = 0;
  char32_t r = 0, min = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 1, r = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 2, r = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 3, r = b & 0x07, min = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  // A lead byte needs n continuation bytes at i+1..i+n, so i+n must be a valid index; a truncated
  // tail decodes as one U+FFFD byte.
  if (i + n >= s.size()) {  // the sequence runs past the end
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k <= n; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    r = (r << 6) | (c & 0x3F);
  }
  // Rejects overlong forms (for example E0 80 80 gives 0 < 0x800), values above U+10FFFF and
  // surrogates.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += n + 1;
  return r;
}

// Encodes by width. For example, 0xE9 gives C3 A9: the lead byte is 0xC0|(0xE9>>6) and the
// continuation byte is 0x80|0x29.
void anexarRuna(std::string& s, char32_t r) {
  if (r < 0x80) {
    s.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    s.push_back(static_cast<char>(0xC0 | (r >> 6)));
    s.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    s.push_back(static_cast<char>(0xE0 | (r >> 12)));
    s.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xF0 | (r >> 18)));
    s.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

bool ehEspaco(char32_t r) {
  switch (r) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r': case 0x85: case 0xA0:
      return true;
  }
  // The Latin-1 white space is listed above, so ICU is only asked about code points above U+00FF.
  if (r < 0x100) return false;
  return u_isUWhiteSpace(static_cast<UChar32>(r));
}

std::string_view aparar(std::string_view s) {
  std::size_t ini = 0;
  while (ini < s.size()) {
    std::size_t j = ini;
    if (!ehEspaco(proximaRuna(s, j))) break;
    ini = j;
  }
  std::size_t fim = s.size();
  while (fim > ini) {
    // step back to the start of the last code point
    std::size_t k = fim - 1;
    // Backs up over at most three continuation bytes. For example, in "a\x80" it lands on 'a', but
    // the decode ends before fim, so only the last byte is treated as invalid.
    int passos = 0;
    while (k > ini && passos < 3 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k, ++passos;
    std::size_t j = k;
    char32_t r = proximaRuna(s, j);
    if (j != fim) {  // not one whole code point: an invalid byte
      k = fim - 1;
      j = fim;
      r = 0xFFFD;
    }
    if (!ehEspaco(r)) break;
    fim = k;
  }
  return s.substr(ini, fim - ini);
}

std::size_t contarRunas(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) proximaRuna(s, i);
  return n;
}

std::string minusculas(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : static_cast<char>(b));
      ++i;
      continue;
    }
    std::size_t j = i;
    char32_t r = proximaRuna(s, j);
    // A lone invalid byte is copied unchanged rather than replaced, so its bytes survive
    // lower-casing.
    if (r == 0xFFFD && j == i + 1) {
      out.push_back(s[i]);
    } else {
      anexarRuna(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(r))));
    }
    i = j;
  }
  return out;
}

std::string limparCaminho(std::string_view p) { return caminho::Limpar(p); }

std::string pastaCaminho(std::string_view p) {
  auto k = p.rfind('/');
  if (k == std::string_view::npos) return ".";
  // The trailing slash is kept and removed again by cleaning. For example, "a/b/c.go" gives "a/b",
  // and "/x" gives "/".
  return limparCaminho(p.substr(0, k + 1));
}

std::string_view extensao(std::string_view p) {
  for (std::size_t i = p.size(); i > 0; --i) {
    char c = p[i - 1];
    // Stopping at '/' keeps a dot in a folder name out: "d.v/f" gives "".
    if (c == '/') break;
    if (c == '.') return p.substr(i - 1);
  }
  return {};
}

}  // namespace zelva::rag
