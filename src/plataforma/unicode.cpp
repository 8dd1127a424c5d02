/*
 * Classifies, case-maps and folds code points and decodes and encodes UTF-8, answering ASCII
 * directly and asking ICU for the rest. Most class tests go through Mascara, whose empty mask
 * above U+10FFFF makes them false there. Decodificar is the one decoder: DecodificarUltima backs
 * up and reuses it, and DobrarTexto and SemAcentos walk text with it and re-encode each rune
 * through Codificar, so bad bytes become U+FFFD. SemAcentos then decomposes with ICU NFD, drops
 * nonspacing marks and recomposes with NFC.
 */
#include "plataforma/unicode.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace zelva::unicode {

namespace {

uint32_t Mascara(char32_t r) {
  if (r > kRunaMax) return 0;
  return U_GET_GC_MASK(static_cast<UChar32>(r));
}

}  // namespace

bool EhLetra(char32_t r) {
  // OR-ing 0x20 moves 'A'..'Z' onto 'a'..'z' and leaves lowercase in place, so one range test
  // serves both: 'Q' 0x51 gives 0x71 'q', while '@' 0x40 gives 0x60, outside the range.
  if (r < 0x80) return (r | 0x20) >= 'a' && (r | 0x20) <= 'z';
  return (Mascara(r) & U_GC_L_MASK) != 0;
}
bool EhDigito(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  return (Mascara(r) & U_GC_ND_MASK) != 0;
}
bool EhNumero(char32_t r) { return (Mascara(r) & U_GC_N_MASK) != 0; }
bool EhEspaco(char32_t r) {
  // Latin-1 answers from a fixed list; above U+00FF the White_Space property decides, after a
  // range check that keeps values past U+10FFFF away from ICU.
  if (r <= 0xFF) {
    switch (r) {
      case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0:
        return true;
      default:
        return false;
    }
  }
  return r <= kRunaMax && u_hasBinaryProperty(static_cast<UChar32>(r), UCHAR_WHITE_SPACE);
}
bool EhMaiuscula(char32_t r) { return (Mascara(r) & U_GC_LU_MASK) != 0; }
bool EhMinuscula(char32_t r) { return (Mascara(r) & U_GC_LL_MASK) != 0; }
bool EhPontuacao(char32_t r) { return (Mascara(r) & U_GC_P_MASK) != 0; }
bool EhMarca(char32_t r) { return (Mascara(r) & U_GC_M_MASK) != 0; }
bool EhSimbolo(char32_t r) { return (Mascara(r) & U_GC_S_MASK) != 0; }
bool EhControle(char32_t r) { return r <= 0xFF && (Mascara(r) & U_GC_CC_MASK) != 0; }
bool EhGrafico(char32_t r) {
  return (Mascara(r) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK |
                        U_GC_ZS_MASK)) != 0;
}

char32_t ParaMinuscula(char32_t r) {
  // ASCII adds 32 ('A' 0x41 to 'a' 0x61); beyond that ICU's simple mapping returns a single code
  // point, and out-of-range values come back unchanged.
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  if (r > kRunaMax) return r;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(r)));
}
char32_t ParaMaiuscula(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - 32 : r;
  if (r > kRunaMax) return r;
  return static_cast<char32_t>(u_toupper(static_cast<UChar32>(r)));
}
char32_t Dobrar(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  if (r > kRunaMax) return r;
  // Default folding gives one key to letters that lowering keeps apart, such as final ς (U+03C2),
  // which stays itself when lowered but folds like Σ.
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(r), U_FOLD_CASE_DEFAULT));
}

// cont yields a continuation byte's low six bits, or -1 when the byte is missing or not of the
// form 10xxxxxx. Every failure consumes exactly one byte, so a caller stepping by largura resumes
// at the next byte.
Runa Decodificar(std::string_view s) {
  if (s.empty()) return {kRunaErro, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  auto cont = [&](size_t i) -> int {
    if (i >= s.size()) return -1;
    auto b = static_cast<unsigned char>(s[i]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  // The accepted ranges of the second byte follow utf8.DecodeRuneInString, which
  // rejects overlong forms, surrogates and values above U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    // Leads C0 and C1 are left out above because they could only encode values below 0x80.
    // Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    int c1 = cont(1);
    if (c1 < 0) return {kRunaErro, 1};
    return {static_cast<char32_t>(((b0 & 0x1F) << 6) | c1), 2};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (s.size() < 2) return {kRunaErro, 1};
    auto b1 = static_cast<unsigned char>(s[1]);
    // Narrowed second-byte windows reject two cases with width 1: after E0 a byte below A0 would
    // encode a value under 0x800, and after ED one above 9F would give a surrogate, as ED A0 80
    // does.
    unsigned lo = 0x80, hi = 0xBF;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
    if (b1 < lo || b1 > hi) return {kRunaErro, 1};
    int c2 = cont(2);
    if (c2 < 0) return {kRunaErro, 1};
    return {static_cast<char32_t>(((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | c2), 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (s.size() < 2) return {kRunaErro, 1};
    auto b1 = static_cast<unsigned char>(s[1]);
    unsigned lo = 0x80, hi = 0xBF;
    // F0 needs 90..BF, since lower would be below 0x10000, and F4 needs 80..8F, since higher would
    // pass U+10FFFF, as F4 90 80 80 does.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
    if (b1 < lo || b1 > hi) return {kRunaErro, 1};
    int c2 = cont(2);
    if (c2 < 0) return {kRunaErro, 1};
    int c3 = cont(3);
    if (c3 < 0) return {kRunaErro, 1};
    return {static_cast<char32_t>(((b0 & 0x07) << 18) | ((b1 & 0x3F) << 12) | (c2 << 6) | c3), 4};
  }
  return {kRunaErro, 1};
}

// Backs up over at most three continuation bytes to a candidate start, decodes forward from there,
// and accepts only a rune ending exactly at the end of s. For "a\xA9" the back-up reaches 'a',
// whose one-byte decode stops short of the end, so the result is {U+FFFD, 1}.
Runa DecodificarUltima(std::string_view s) {
  if (s.empty()) return {kRunaErro, 0};
  const size_t fim = s.size();
  auto ult = static_cast<unsigned char>(s[fim - 1]);
  if (ult < 0x80) return {ult, 1};
  // Back up to the start byte of the last rune (at most 4 bytes).
  size_t lim = fim >= 4 ? fim - 4 : 0;
  size_t inicio = fim - 1;
  while (inicio > lim && (static_cast<unsigned char>(s[inicio]) & 0xC0) == 0x80) inicio--;
  Runa r = Decodificar(s.substr(inicio));
  if (inicio + static_cast<size_t>(r.largura) != fim) return {kRunaErro, 1};
  return r;
}

int LarguraRuna(char32_t r) {
  if (r < 0x80) return 1;
  if (r < 0x800) return 2;
  if (r >= 0xD800 && r <= 0xDFFF) return -1;
  if (r < 0x10000) return 3;
  if (r <= kRunaMax) return 4;
  return -1;
}

void Codificar(std::string& out, char32_t r) {
  // Replacing unencodable values first means the last branch sees only 0x10000..0x10FFFF; U+1F600
  // there gives F0 9F 98 80.
  if (LarguraRuna(r) < 0) r = kRunaErro;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

std::string Codificar(char32_t r) {
  std::string s;
  Codificar(s, r);
  return s;
}

// Each pass consumes at least one byte, so the loop ends; an invalid byte becomes three bytes of
// U+FFFD, which can outgrow the reservation.
std::string DobrarTexto(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    Runa r = Decodificar(s);
    Codificar(out, Dobrar(r.r));
    s.remove_prefix(static_cast<size_t>(r.largura));
  }
  return out;
}

// The first pass turns invalid bytes into U+FFFD before ICU reads the UTF-8 and notes any
// non-ASCII rune; pure ASCII has no marks to strip and skips ICU.
std::string SemAcentos(std::string_view s) {
  // Repair first so that ICU sees the same runes Go's decoder would.
  std::string valido;
  valido.reserve(s.size());
  bool ascii = true;
  for (std::string_view resto = s; !resto.empty();) {
    Runa r = Decodificar(resto);
    if (r.r >= 0x80) ascii = false;
    Codificar(valido, r.r);
    resto.remove_prefix(static_cast<size_t>(r.largura));
  }
  if (ascii) return valido;
  UErrorCode st = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(st);
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(st);
  // A failure fetching either instance, or decomposing, returns the repaired text with its accents
  // intact.
  if (U_FAILURE(st)) return valido;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(valido);
  icu::UnicodeString d = nfd->normalize(u, st);
  if (U_FAILURE(st)) return valido;
  icu::UnicodeString sem;
  // Steps by code point over the UTF-16 units and drops only Mn, so "ç" (c plus U+0327) keeps c,
  // while spacing and enclosing marks stay.
  for (int32_t i = 0; i < d.length();) {
    UChar32 c = d.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) sem.append(c);
    i += U16_LENGTH(c);
  }
  // Recompose what stays (a base letter with a spacing mark, Hangul) as it was.
  icu::UnicodeString c = nfc->normalize(sem, st);
  // If recomposition fails, the mark-free decomposed text is returned as it is.
  if (U_FAILURE(st)) c = sem;
  std::string out;
  c.toUTF8String(out);
  return out;
}

}  // namespace zelva::unicode
