/*
 * Formats counts, percentages, URL components and HTML-bound text for the dashboard.
 * FormatarNumeroSite scales a magnitude through formatarMagnitude. CodificarComponente and
 * DecodificarComponente are a matching %XX pair, and the decoder also requires UTF-8. EscaparHTML
 * and TextoSeguro both walk the text with percorrer, which hands over each code point with its
 * bytes, and both swap proibido code points for U+FFFD.
 */
#include "web/formato.h"

#include <fmt/format.h>

#include "plataforma/texto.h"
#include "plataforma/unicode.h"

namespace zelva::web {

namespace {

std::string formatarMagnitude(uint64_t n) {
  // Divides and prints one decimal with fmt, then turns the point into a comma. An exact tie such
  // as 1.25 goes to even, giving 1,2.
  const auto unidade = [n](double divisor, std::string_view sufixo) {
    std::string s = fmt::format("{:.1f}", static_cast<double>(n) / divisor);
    if (auto p = s.find('.'); p != std::string::npos) s[p] = ',';
    s += sufixo;
    return s;
  };
  // Thresholds test the exact count, not the rounded quotient, so 999999 stays in K and prints
  // 1000,0K.
  if (n >= 1'000'000'000u) return unidade(1e9, "B");
  if (n >= 1'000'000u) return unidade(1e6, "M");
  if (n < 1000u) return fmt::format("{}", n);
  return unidade(1e3, "K");
}

bool proibido(char32_t r) {
  if (r == '\t' || r == '\n' || r == '\f' || r == '\r') return false;
  if (r < 0x20 || (r >= 0x7f && r <= 0x9f)) return true;
  if (r >= 0xfdd0 && r <= 0xfdef) return true;
  // Matches any code point whose low 16 bits are FFFE or FFFF, such as U+FFFE, U+FFFF and U+1FFFF.
  return (r & 0xfffe) == 0xfffe;
}

template <class F>
void percorrer(std::string_view s, F&& f) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      f(static_cast<char32_t>(c), s.substr(i, 1));
      ++i;
      continue;
    }
    const auto runa = unicode::Decodificar(s.substr(i));
    // A one-byte U+FFFD result is taken as an undecodable byte: the callback gets U+FFFD with its
    // three UTF-8 bytes and the walk moves on one byte. A real U+FFFD in the input is three bytes
    // wide and passes as is.
    const bool invalida = runa.r == 0xfffd && runa.largura == 1;
    f(invalida ? char32_t(0xfffd) : runa.r, invalida ? std::string_view("\xEF\xBF\xBD") : s.substr(i, runa.largura));
    i += runa.largura;
  }
}

}  // namespace

std::string FormatarNumeroSite(int64_t n) {
  // The magnitude as unsigned: the least int64 has no positive counterpart.
  if (n < 0) return "-" + formatarMagnitude(static_cast<uint64_t>(-(n + 1)) + 1);
  return formatarMagnitude(static_cast<uint64_t>(n));
}

std::string Pct(int64_t parte, int64_t todo) {
  if (todo <= 0) return "0%";
  return fmt::format("{:.1f}%", static_cast<double>(parte) * 100 / static_cast<double>(todo));
}

std::string CodificarComponente(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string r;
  r.reserve(s.size());
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      r.push_back(static_cast<char>(c));
    } else {
      r.push_back('%');
      r.push_back(hex[c >> 4]);
      r.push_back(hex[c & 15]);
    }
  }
  return r;
}

std::optional<std::string> DecodificarComponente(std::string_view s) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      r.push_back(s[i]);
      continue;
    }
    // Two characters must follow the '%'. For "%4" at i = 0, i + 2 equals the size, so the result
    // is none.
    if (i + 2 >= s.size()) return std::nullopt;
    const int a = hex(s[i + 1]), b = hex(s[i + 2]);
    if (a < 0 || b < 0) return std::nullopt;
    r.push_back(static_cast<char>(a * 16 + b));
    i += 2;
  }
  // Checked after unescaping, so "%FF" fails even though its escape is well formed.
  if (!texto::UTF8Valido(r)) return std::nullopt;
  return r;
}

std::string TextoSeguro(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  percorrer(s, [&](char32_t c, std::string_view b) {
    if (proibido(c)) {
      r += "\xEF\xBF\xBD";
    } else {
      r.append(b);
    }
  });
  return r;
}

std::string EscaparHTML(std::string_view s) {
  std::string r;
  // One eighth of headroom for the entities, which are longer than the characters they replace.
  r.reserve(s.size() + s.size() / 8);
  percorrer(s, [&](char32_t c, std::string_view b) {
    switch (c) {
      case '&': r += "&amp;"; break;
      case '\'': r += "&#39;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      case '"': r += "&#34;"; break;
      default:
        if (proibido(c)) {
          r += "\xEF\xBF\xBD";
        } else {
          r.append(b);
        }
    }
  });
  return r;
}

}  // namespace zelva::web
