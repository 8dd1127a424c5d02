/*
 * Go-style text helpers: Go's quoting, shortest float formatting, UTF-8 checks, counting and
 * repair, cuts by rune or by byte, whitespace fields, split, join, replace and case mapping. Each
 * walks the input with unicode::Decodificar. For a non-ASCII lead byte, a width of 1 means the
 * byte was not valid UTF-8. Quoting goes through EscapeDeRuna, which uses EhImprimivel and the
 * range tables from the included .inc file. FormatarReal first takes the shortest round-trip
 * digits from Curtos, then lays them out with FormatoE or FormatoF.
 */
#include "plataforma/texto.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "plataforma/unicode.h"

namespace zelva::texto {

namespace {

#include "plataforma/texto_imprimivel.inc"

constexpr char kHex[] = "0123456789abcdef";

template <class T, size_t N>
size_t Busca(const T (&a)[N], T x) {
  // Gives the index of the first element not less than x, or N when every element is smaller.
  return static_cast<size_t>(std::lower_bound(a, a + N, x) - a);
}

void EscapeDeRuna(std::string& out, char32_t r, char aspa) {
  if (r == static_cast<char32_t>(aspa) || r == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(r));
    return;
  }
  if (EhImprimivel(r)) {
    unicode::Codificar(out, r);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < ' ' || r == 0x7f) {
    out += "\\x";
    out.push_back(kHex[(r >> 4) & 0xF]);
    out.push_back(kHex[r & 0xF]);
    return;
  }
  // A rune that LarguraRuna rejects is replaced before the hex escape is written.
  if (unicode::LarguraRuna(r) < 0) r = unicode::kRunaErro;
  if (r < 0x10000) {
    out += "\\u";
    for (int s = 12; s >= 0; s -= 4) out.push_back(kHex[(r >> s) & 0xF]);
  } else {
    out += "\\U";
    for (int s = 28; s >= 0; s -= 4) out.push_back(kHex[(r >> s) & 0xF]);
  }
}

// The shortest decimal digits that read back as f (f finite, not negative):
// digits without a point, and dp, the position of the decimal point (Go's decimalSlice).
struct Digitos {
  std::string d;
  int dp = 0;
};

// to_chars in scientific form gives the shortest digits that read back as f. For 1234.5 that is
// "1.2345e+03": the digits are "12345" and dp is 4. Zero gives no digits and dp 0.
Digitos Curtos(double f) {
  Digitos r;
  if (f == 0) return r;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
  auto e = s.find('e');
  for (char c : s.substr(0, e)) {
    if (c != '.') r.d.push_back(c);
  }
  int exp = 0;
  // The '+' of the exponent is skipped because from_chars does not take a leading plus.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+'), s.data() + s.size(), exp);
  while (r.d.size() > 1 && r.d.back() == '0') r.d.pop_back();
  r.dp = exp + 1;
  return r;
}

void FormatoE(std::string& out, const Digitos& d, int prec) {
  // With no digits (zero) this writes "0", and the exponent below becomes 0.
  out.push_back(d.d.empty() ? '0' : d.d[0]);
  if (prec > 0) {
    out.push_back('.');
    int i = 1;
    int m = std::min(static_cast<int>(d.d.size()), prec + 1);
    if (i < m) {
      out.append(d.d, 1, static_cast<size_t>(m - 1));
      i = m;
    }
    // Pads with zeros when prec asks for more digits than there are.
    for (; i <= prec; i++) out.push_back('0');
  }
  out.push_back('e');
  int exp = d.d.empty() ? 0 : d.dp - 1;
  if (exp < 0) {
    out.push_back('-');
    exp = -exp;
  } else {
    out.push_back('+');
  }
  // The exponent always gets at least two digits, as in "1e+06" and "1.5e-07".
  if (exp < 10) {
    out.push_back('0');
    out.push_back(static_cast<char>('0' + exp));
  } else if (exp < 100) {
    out.push_back(static_cast<char>('0' + exp / 10));
    out.push_back(static_cast<char>('0' + exp % 10));
  } else {
    out.push_back(static_cast<char>('0' + exp / 100));
    out.push_back(static_cast<char>('0' + exp / 10 % 10));
    out.push_back(static_cast<char>('0' + exp % 10));
  }
}

// Integer digits come first, padded with zeros up to dp, or a single "0" when dp <= 0. The
// fraction then takes the digits at positions dp..dp+prec-1, with zeros outside the digit string.
// For 0.0005, the digits are "5" and dp is -3, which with prec 4 gives "0.0005".
void FormatoF(std::string& out, const Digitos& d, int prec) {
  const int nd = static_cast<int>(d.d.size());
  if (d.dp > 0) {
    int m = std::min(nd, d.dp);
    out.append(d.d, 0, static_cast<size_t>(m));
    for (; m < d.dp; m++) out.push_back('0');
  } else {
    out.push_back('0');
  }
  if (prec > 0) {
    out.push_back('.');
    for (int i = 1; i <= prec; i++) {
      int j = d.dp + i - 1;
      out.push_back(j >= 0 && j < nd ? d.d[static_cast<size_t>(j)] : '0');
    }
  }
}

size_t Largura(std::string_view s) {
  // s must not be empty. An invalid byte counts as width 1.
  auto b = static_cast<unsigned char>(s[0]);
  if (b < 0x80) return 1;
  return static_cast<size_t>(unicode::Decodificar(s).largura);
}

}  // namespace

// ---------------------------------------------------------------- Go formatting

bool EhImprimivel(char32_t r) {
  // Below 0x100 the answer is fixed here: 0x20..0x7E, and 0xA1..0xFF except 0xAD.
  if (r <= 0xFF) {
    if (r >= 0x20 && r <= 0x7E) return true;
    if (r >= 0xA1 && r <= 0xFF) return r != 0xAD;
    return false;
  }
  if (r < 0x10000) {
    auto rr = static_cast<uint16_t>(r);
    size_t i = Busca(kIsPrint16, rr);
    constexpr size_t n = std::size(kIsPrint16);
    // kIsPrint16 holds [low, high] pairs. i & ~1 and i | 1 pick the pair around the search
    // position, and the rune is printable only inside it and not listed in kIsNotPrint16.
    if (i >= n || rr < kIsPrint16[i & ~size_t{1}] || kIsPrint16[i | 1] < rr) return false;
    size_t j = Busca(kIsNotPrint16, rr);
    return j >= std::size(kIsNotPrint16) || kIsNotPrint16[j] != rr;
  }
  auto rr = static_cast<uint32_t>(r);
  size_t i = Busca(kIsPrint32, rr);
  constexpr size_t n = std::size(kIsPrint32);
  if (i >= n || rr < kIsPrint32[i & ~size_t{1}] || kIsPrint32[i | 1] < rr) return false;
  // kIsNotPrint32 holds 16-bit offsets from 0x10000, so runes from 0x20000 up are decided by the
  // ranges alone.
  if (r >= 0x20000) return true;
  auto r16 = static_cast<uint16_t>(r - 0x10000);
  size_t j = Busca(kIsNotPrint32, r16);
  return j >= std::size(kIsNotPrint32) || kIsNotPrint32[j] != r16;
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  while (!s.empty()) {
    auto b = static_cast<unsigned char>(s[0]);
    char32_t r = b;
    size_t w = 1;
    if (b >= 0x80) {
      auto d = unicode::Decodificar(s);
      r = d.r;
      w = static_cast<size_t>(d.largura);
      // An invalid byte is written as \xNN of the raw byte, so it stays distinct from a real
      // U+FFFD, which decodes with width 3.
      if (w == 1 && r == unicode::kRunaErro) {
        out += "\\x";
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
        s.remove_prefix(1);
        continue;
      }
    }
    EscapeDeRuna(out, r, '"');
    s.remove_prefix(w);
  }
  out.push_back('"');
  return out;
}

std::string CitarShell(std::string_view s) {
  auto seguro = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
           c == '_' || c == '+' || c == '-';
  };
  // Safe-only text passes through as it is. Empty text still gets quoted as ''.
  if (!s.empty() && std::all_of(s.begin(), s.end(), seguro)) return std::string(s);
  // Each single quote closes the quoting, adds an escaped quote and reopens: "it's" becomes
  // 'it'\''s'.
  return "'" + SubstituirTodos(s, "'", "'\\''") + "'";
}

std::string QuoteRune(char32_t r) {
  if (unicode::LarguraRuna(r) < 0) r = unicode::kRunaErro;
  std::string out = "'";
  EscapeDeRuna(out, r, '\'');
  out.push_back('\'');
  return out;
}

std::string FormatarReal(double f, char formato) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  std::string out;
  // signbit also catches -0.0, which is written "-0".
  if (std::signbit(f)) out.push_back('-');
  Digitos d = Curtos(std::fabs(f));
  const int nd = static_cast<int>(d.d.size());
  switch (formato) {
    case 'e':
      FormatoE(out, d, std::max(nd - 1, 0));
      break;
    case 'f':
      FormatoF(out, d, std::max(nd - d.dp, 0));
      break;
    default: {
      // Go's 'g' with the shortest digits decides the form with a precision of 6.
      const int exp = d.dp - 1;
      // Uses the E form when the decimal exponent is below -4 or is 6 and above. 1e6 (dp 7) gives
      // "1e+06", and 123456 stays "123456".
      if (exp < -4 || exp >= 6) {
        FormatoE(out, d, nd - 1);
      } else {
        FormatoF(out, d, std::max(nd - d.dp, 0));
      }
      break;
    }
  }
  return out;
}

std::string FormatarRealPrec(double f, char formato, int prec) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  // A negative precision means the shortest digits, as FormatarReal gives them.
  if (prec < 0) return FormatarReal(f, formato);
  // Any letter other than 'e' or 'g' is formatted as 'f'.
  char fmt[8] = {'%', '.', '*', formato == 'e' ? 'e' : formato == 'g' ? 'g' : 'f', 0};
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, fmt, prec, f);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
  // Output over 512 bytes, such as a huge number with %f, is formatted a second time into a string
  // sized from the first call's count.
  std::string grande(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(grande.data(), grande.size(), fmt, prec, f);
  grande.resize(static_cast<size_t>(n));
  return grande;
}

// ---------------------------------------------------------------- UTF-8

bool UTF8Valido(std::string_view s) {
  while (!s.empty()) {
    auto b = static_cast<unsigned char>(s[0]);
    if (b < 0x80) {
      s.remove_prefix(1);
      continue;
    }
    auto r = unicode::Decodificar(s);
    // A non-ASCII lead that decodes with width 1 is an invalid sequence.
    if (r.largura == 1) return false;
    s.remove_prefix(static_cast<size_t>(r.largura));
  }
  return true;
}

int64_t ContarRunas(std::string_view s) {
  int64_t n = 0;
  while (!s.empty()) {
    // Each invalid byte counts as one rune.
    s.remove_prefix(Largura(s));
    n++;
  }
  return n;
}

size_t OffsetDaRuna(std::string_view s, int64_t n) {
  size_t off = 0;
  // Stops at the end of s, so asking for more runes than s holds gives s.size().
  for (int64_t i = 0; i < n && off < s.size(); i++) off += Largura(s.substr(off));
  return off;
}

std::string RepararUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool emErro = false;
  while (!s.empty()) {
    auto b = static_cast<unsigned char>(s[0]);
    size_t w = 1;
    bool invalido = false;
    if (b >= 0x80) {
      auto r = unicode::Decodificar(s);
      w = static_cast<size_t>(r.largura);
      invalido = (w == 1);
    }
    if (invalido) {
      // A run of invalid bytes gives one replacement sequence. The next valid rune clears emErro,
      // so two bad runs separated by a valid rune give two.
      if (!emErro) out += "\xEF\xBF\xBD";
      emErro = true;
    } else {
      out.append(s.substr(0, w));
      emErro = false;
    }
    s.remove_prefix(w);
  }
  return out;
}

// ---------------------------------------------------------------- cuts

std::string CortarRunasSemMarca(std::string_view s, int64_t n) {
  if (n < 0) n = 0;
  size_t off = OffsetDaRuna(s, n);
  return std::string(s.substr(0, off));
}

std::string CortarRunas(std::string_view s, int64_t n) {
  if (n < 0) n = 0;
  size_t off = OffsetDaRuna(s, n);
  // The "…" is added only when runes were actually cut.
  if (off >= s.size()) return std::string(s);
  return std::string(s.substr(0, off)) + "…";
}

std::string LimitarRunas(std::string_view s, int64_t n, Invalidos invalidos) {
  if (n < 0) n = 0;
  size_t off = OffsetDaRuna(s, n);
  if (off >= s.size()) return std::string(s);
  // The result holds at most n runes, the mark included: n-1 runes plus "…". For n of 0 or 1 that
  // is the mark alone.
  if (invalidos == Invalidos::Manter) return CortarRunasSemMarca(s, n - 1) + "…";
  std::string out;
  // In Substituir mode each of the first n-1 runes is decoded and re-encoded, so invalid bytes
  // come out replaced.
  for (int64_t k = 0; k + 1 < n; ++k) {
    auto r = unicode::Decodificar(s);
    unicode::Codificar(out, r.r);  // an invalid byte decodes as U+FFFD
    s.remove_prefix(static_cast<size_t>(r.largura));
  }
  return out + "…";
}

std::string CortarBytes(std::string_view s, int64_t n) {
  if (n < 0) n = 0;
  if (s.size() <= static_cast<size_t>(n)) return std::string(s);
  // The "..." is added after n bytes, so a cut result is n+3 bytes long.
  return std::string(s.substr(0, static_cast<size_t>(n))) + "...";
}

std::string LimitarBytes(std::string_view s, int64_t n) {
  if (n < 0) n = 0;
  if (s.size() <= static_cast<size_t>(n)) return std::string(s);
  // Keeps the whole result within n bytes by taking n-3 bytes before "...". When n is below 3 the
  // result is "..." alone, which is 3 bytes.
  return std::string(s.substr(0, static_cast<size_t>(std::max<int64_t>(n - 3, 0)))) + "...";
}

std::string CortarBytesSemMarca(std::string_view s, int64_t n) {
  if (n < 0) n = 0;
  return std::string(s.substr(0, std::min(s.size(), static_cast<size_t>(n))));
}

// ---------------------------------------------------------------- strings

std::string_view AparaEspacos(std::string_view s) {
  while (!s.empty()) {
    auto r = unicode::Decodificar(s);
    if (!unicode::EhEspaco(r.r) || r.largura == 0) break;
    if (r.r == unicode::kRunaErro && r.largura == 1) break;
    s.remove_prefix(static_cast<size_t>(r.largura));
  }
  while (!s.empty()) {
    // The trailing side decodes backwards from the end of the string.
    auto r = unicode::DecodificarUltima(s);
    if (!unicode::EhEspaco(r.r)) break;
    s.remove_suffix(static_cast<size_t>(r.largura));
  }
  return s;
}

// Returns views into s, so they are valid only while s's storage lives. Runs of spaces split the
// fields, and text that is empty or all spaces gives no fields.
std::vector<std::string_view> Campos(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0, inicio = 0;
  bool dentro = false;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    char32_t r = b;
    size_t w = 1;
    if (b >= 0x80) {
      auto d = unicode::Decodificar(s.substr(i));
      r = d.r;
      w = static_cast<size_t>(d.largura);
      // An invalid byte is tested as kRunaErro.
      if (w == 1) r = unicode::kRunaErro;
    }
    const bool espaco = unicode::EhEspaco(r);
    if (espaco && dentro) {
      out.push_back(s.substr(inicio, i - inicio));
      dentro = false;
    } else if (!espaco && !dentro) {
      inicio = i;
      dentro = true;
    }
    i += w;
  }
  if (dentro) out.push_back(s.substr(inicio));
  return out;
}

std::string ColapsarEspacos(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Leading and trailing spaces vanish, and each inner run becomes one ASCII space.
  for (auto c : Campos(s)) {
    if (!out.empty()) out.push_back(' ');
    out.append(c);
  }
  return out;
}

// The pieces are views into s, except the one built for an invalid byte.
std::vector<std::string_view> Dividir(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  if (sep.empty()) {
    while (!s.empty()) {
      auto r = unicode::Decodificar(s);
      // As Go's explode: an invalid byte becomes a piece holding U+FFFD.
      if (r.largura == 1 && r.r == unicode::kRunaErro) {
        out.push_back(std::string_view("\xEF\xBF\xBD"));
      } else {
        out.push_back(s.substr(0, static_cast<size_t>(r.largura)));
      }
      s.remove_prefix(static_cast<size_t>(r.largura));
    }
    return out;
  }
  for (;;) {
    auto i = s.find(sep);
    if (i == std::string_view::npos) break;
    out.push_back(s.substr(0, i));
    s.remove_prefix(i + sep.size());
  }
  // The tail is always pushed: "a,b," gives "a", "b" and "", and an empty s gives one empty piece.
  out.push_back(s);
  return out;
}

template <class T>
static std::string JuntarT(const std::vector<T>& partes, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < partes.size(); i++) {
    // The separator goes only between parts, so an empty vector gives "".
    if (i) out.append(sep);
    out.append(partes[i]);
  }
  return out;
}

std::string Juntar(const std::vector<std::string>& p, std::string_view sep) { return JuntarT(p, sep); }
std::string Juntar(const std::vector<std::string_view>& p, std::string_view sep) {
  return JuntarT(p, sep);
}

std::string SubstituirTodos(std::string_view s, std::string_view velho, std::string_view novo) {
  std::string out;
  // With an empty old value, novo goes before each rune and after the last: "ab" with "-" gives
  // "-a-b-".
  if (velho.empty()) {
    out.append(novo);
    while (!s.empty()) {
      size_t w = Largura(s);
      out.append(s.substr(0, w));
      out.append(novo);
      s.remove_prefix(w);
    }
    return out;
  }
  for (;;) {
    auto i = s.find(velho);
    if (i == std::string_view::npos) break;
    out.append(s.substr(0, i));
    out.append(novo);
    // Matches are found left to right without overlap: "aaa" with "aa" replaced by "b" gives "ba".
    s.remove_prefix(i + velho.size());
  }
  out.append(s);
  return out;
}

namespace {

template <class F>
std::string Mapear(std::string_view s, F f, Invalidos invalidos = Invalidos::Substituir) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    auto b = static_cast<unsigned char>(s[0]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(f(b)));
      s.remove_prefix(1);
      continue;
    }
    auto r = unicode::Decodificar(s);
    // In Manter mode an invalid byte is copied as it is. Otherwise it decodes as kRunaErro and is
    // mapped and encoded like any rune.
    if (invalidos == Invalidos::Manter && r.r == unicode::kRunaErro && r.largura == 1)
      out.push_back(s[0]);
    else
      unicode::Codificar(out, f(r.r));
    s.remove_prefix(static_cast<size_t>(r.largura));
  }
  return out;
}

}  // namespace

std::string Minusculas(std::string_view s, Invalidos invalidos) { return Mapear(s, unicode::ParaMinuscula, invalidos); }
std::string Maiusculas(std::string_view s) { return Mapear(s, unicode::ParaMaiuscula); }

bool IguaisSemCaixa(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    auto ra = unicode::Decodificar(a);
    auto rb = unicode::Decodificar(b);
    a.remove_prefix(static_cast<size_t>(ra.largura));
    b.remove_prefix(static_cast<size_t>(rb.largura));
    if (ra.r == rb.r) continue;
    // Runes that differ match only when Dobrar maps them to the same value. Both strings must run
    // out together.
    if (unicode::Dobrar(ra.r) != unicode::Dobrar(rb.r)) return false;
  }
  return a.empty() && b.empty();
}

bool ContemSemCaixa(std::string_view s, std::string_view sub) {
  // Both sides are lowercased with invalid bytes replaced before the search. An empty sub is
  // always found.
  return Minusculas(s).find(Minusculas(sub)) != std::string::npos;
}

}  // namespace zelva::texto
