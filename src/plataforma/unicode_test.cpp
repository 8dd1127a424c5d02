/*
 * Table-driven checks that the classifiers, decoder, encoder, case maps and accent folding give
 * the expected answers for ASCII, Latin-1, other BMP and four-byte code points and for malformed
 * UTF-8. Each row pairs a rune or byte string with its expected outcome, and each failure streams
 * the offending value so the row can be found.
 */
#include "plataforma/unicode.h"

#include <gtest/gtest.h>

namespace zelva::unicode {
namespace {

// Classes as Go 1.19's unicode package reports them.
TEST(Unicode, ClassesComoGo) {
  struct Caso {
    char32_t r;
    bool letra, digito, numero, espaco, maiuscula, minuscula, pontuacao;
  };
  // Rows pick edge cases: U+0085 and U+00A0 from the Latin-1 list, U+2003 a space and U+200B not
  // one, U+216B a number but not a digit, U+01C5 a letter neither upper nor lower, '$' a symbol
  // rather than punctuation, and U+0300 a mark that is not a letter.
  const Caso casos[] = {
      {0x61, true, false, false, false, false, true, false},
      {0x5a, true, false, false, false, true, false, false},
      {0x35, false, true, true, false, false, false, false},
      {0x663, false, true, true, false, false, false, false},
      {0x216b, false, false, true, false, false, false, false},
      {0x20, false, false, false, true, false, false, false},
      {0x85, false, false, false, true, false, false, false},
      {0xa0, false, false, false, true, false, false, false},
      {0x2003, false, false, false, true, false, false, false},
      {0x200b, false, false, false, false, false, false, false},
      {0x21, false, false, false, false, false, false, true},
      {0xbf, false, false, false, false, false, false, true},
      {0x24, false, false, false, false, false, false, false},
      {0xe9, true, false, false, false, false, true, false},
      {0x1c5, true, false, false, false, false, false, false},
      {0x300, false, false, false, false, false, false, false},
  };
  for (const auto& c : casos) {
    const auto r = static_cast<uint32_t>(c.r);
    EXPECT_EQ(EhLetra(c.r), c.letra) << r;
    EXPECT_EQ(EhDigito(c.r), c.digito) << r;
    EXPECT_EQ(EhNumero(c.r), c.numero) << r;
    EXPECT_EQ(EhEspaco(c.r), c.espaco) << r;
    EXPECT_EQ(EhMaiuscula(c.r), c.maiuscula) << r;
    EXPECT_EQ(EhMinuscula(c.r), c.minuscula) << r;
    EXPECT_EQ(EhPontuacao(c.r), c.pontuacao) << r;
  }
  EXPECT_TRUE(EhMarca(0x301));
  EXPECT_TRUE(EhSimbolo('$'));
  EXPECT_TRUE(EhControle('\n'));
  EXPECT_FALSE(EhLetra(0x110000));
}

TEST(Unicode, DecodificarComoGo) {
  struct Caso {
    std::string_view s;
    char32_t r;
    int largura;
  };
  using namespace std::string_view_literals;
  // Each malformed row consumes one byte; the last row is a valid encoding of U+FFFD itself, told
  // apart from an error only by its width of 3.
  const Caso casos[] = {
      {""sv, kRunaErro, 0},
      {"a"sv, 'a', 1},
      {"\0"sv, 0, 1},
      {"é"sv, 0xE9, 2},
      {"☺x"sv, 0x263A, 3},
      {"\U0001F600"sv, 0x1F600, 4},
      {"\xff"sv, kRunaErro, 1},
      {"\xc3"sv, kRunaErro, 1},          // truncated
      {"\xc0\x80"sv, kRunaErro, 1},      // overlong
      {"\xe0\x80\x80"sv, kRunaErro, 1},  // overlong
      {"\xed\xa0\x80"sv, kRunaErro, 1},  // surrogate
      {"\xf4\x90\x80\x80"sv, kRunaErro, 1},  // above U+10FFFF
      {"\xef\xbf\xbd"sv, kRunaErro, 3},  // a real U+FFFD
  };
  for (const auto& c : casos) {
    auto r = Decodificar(c.s);
    EXPECT_EQ(static_cast<uint32_t>(r.r), static_cast<uint32_t>(c.r)) << c.s;
    EXPECT_EQ(r.largura, c.largura) << c.s;
  }
  // For "aé" the back-up stops at C3 and decodes a whole two-byte rune; for "a\xA9" it reaches
  // 'a', whose one-byte decode ends short, giving an error of width 1.
  auto u = DecodificarUltima("aé");
  EXPECT_EQ(u.r, 0xE9u);
  EXPECT_EQ(u.largura, 2);
  EXPECT_EQ(DecodificarUltima("a\xa9").largura, 1);
  EXPECT_EQ(DecodificarUltima("a\xa9").r, kRunaErro);
}

TEST(Unicode, CodificarEDobras) {
  EXPECT_EQ(Codificar(0x41), "A");
  EXPECT_EQ(Codificar(0xE9), "é");
  EXPECT_EQ(Codificar(0x1F600), "\U0001F600");
  // Surrogates and values past U+10FFFF encode as U+FFFD, and LarguraRuna marks the same values
  // with -1.
  EXPECT_EQ(Codificar(0xD800), "\ufffd");
  EXPECT_EQ(Codificar(0x110000), "\ufffd");
  EXPECT_EQ(LarguraRuna(0x800), 3);
  EXPECT_EQ(LarguraRuna(0xDFFF), -1);
  EXPECT_EQ(ParaMinuscula(0x130), 0x69u);  // İ -> i, as Go
  EXPECT_EQ(ParaMaiuscula(0xDF), 0xDFu);   // ß has no simple upper case
  EXPECT_EQ(Dobrar(0x212A), static_cast<char32_t>('k'));
  EXPECT_EQ(Dobrar(0x3A3), Dobrar(0x3C2));  // Σ and final ς
  EXPECT_EQ(DobrarTexto("AçÃO \xff"), "ação \ufffd");
}

TEST(Unicode, SemAcentos) {
  // Cases cover precomposed accents, input already decomposed, ASCII taking the early return,
  // Hangul surviving decomposition and recomposition, and an invalid byte repaired before ICU.
  const std::pair<const char*, const char*> casos[] = {
      {"ação", "acao"},
      {"ÁÉÍÓÚ àèìòù âêô ãõ ç Ç ñ ü", "AEIOU aeiou aeo ao c C n u"},
      {"e\u0301", "e"},  // already decomposed
      {"plain", "plain"},
      {"한국", "한국"},  // Hangul recomposes
      {"x\xffy", "x\ufffdy"},
  };
  for (const auto& [s, esperado] : casos) EXPECT_EQ(SemAcentos(s), esperado) << s;
}

}  // namespace
}  // namespace zelva::unicode
