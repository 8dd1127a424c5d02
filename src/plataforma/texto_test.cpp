/*
 * Checks the texto functions against fixed tables, each pairing an input with what Go's strconv,
 * strings or utf8 packages give for it. Each test walks its table with EXPECT_EQ, so one failing
 * case does not stop the rest, and streams the input into the failure message. All tests but the
 * last are pure computations; CitarShellVoltaPeloShell starts a real sh through Rodar, so it needs
 * a POSIX shell wherever the tests run.
 */
#include "plataforma/texto.h"

#include <gtest/gtest.h>

#include "plataforma/processo.h"

#include <limits>
#include <tuple>

namespace zelva::texto {
namespace {

using namespace std::string_view_literals;

// Expected values in this file were printed by Go 1.19 (strconv, strings).

TEST(Texto, QuoteComoGo) {
  // The hex escapes are split into adjacent literals so that a letter or digit after one is not
  // read as part of the escape, and the sv suffix keeps any embedded NUL inside the view's length.
  const std::pair<std::string_view, std::string_view> casos[] = {
      {""sv, "\x22""\x22"""sv},
      {"abc"sv, "\x22""abc\x22"""sv},
      {"a\x22""b\x5c""c"sv, "\x22""a\x5c""\x22""b\x5c""\x5c""c\x22"""sv},
      {"\x07""\x08""\x0c""\x0a""\x0d""\x09""\x0b"""sv, "\x22""\x5c""a\x5c""b\x5c""f\x5c""n\x5c""r\x5c""t\x5c""v\x22"""sv},
      {"\x00""\x1f""\x7f"""sv, "\x22""\x5c""x00\x5c""x1f\x5c""x7f\x22"""sv},
      {"a\xc3""\xa7""\xc3""\xa3""o \xe2""\x98""\xba"""sv, "\x22""a\xc3""\xa7""\xc3""\xa3""o \xe2""\x98""\xba""\x22"""sv},
      {"\xff""\xfe"""sv, "\x22""\x5c""xff\x5c""xfe\x22"""sv},
      {"a\xc3"""sv, "\x22""a\x5c""xc3\x22"""sv},
      {"\xc2""\xad""\xc2""\xa0""\xe2""\x80""\xa8""\xef""\xbb""\xbf"""sv, "\x22""\x5c""u00ad\x5c""u00a0\x5c""u2028\x5c""ufeff\x22"""sv},
      {"\xf0""\x9f""\x98""\x80"""sv, "\x22""\xf0""\x9f""\x98""\x80""\x22"""sv},
      {"\xf3""\xa0""\x80""\x81"""sv, "\x22""\x5c""U000e0001\x22"""sv},
      {"\xcd""\xb8"""sv, "\x22""\x5c""u0378\x22"""sv},
      {"\xef""\xbf""\xbd"""sv, "\x22""\xef""\xbf""\xbd""\x22"""sv},
      {"'"sv, "\x22""'\x22"""sv},
  };
  // Lengths matter: some inputs hold NUL bytes.
  for (const auto& [entrada, esperado] : casos) {
    EXPECT_EQ(Quote(entrada), esperado) << entrada;
  }
  // A string_view built from a plain pointer would stop at the NUL, so the length 3 is given
  // explicitly. This checks that a NUL in the middle is escaped rather than ending the input.
  EXPECT_EQ(Quote(std::string_view("a\0b", 3)), "\"a\\x00b\"");
}

TEST(Texto, QuoteRuneComoGo) {
  // 0xd800 (a surrogate) and 0x110000 (past the last code point) expect the same output, as Go
  // writes any invalid rune.
  const std::pair<char32_t, const char*> casos[] = {
      {0x61, "'a'"},
      {0x27, "'\x5c""''"},
      {0x22, "'\x22""'"},
      {0xa, "'\x5c""n'"},
      {0x7f, "'\x5c""x7f'"},
      {0xe9, "'\xc3""\xa9""'"},
      {0x2028, "'\x5c""u2028'"},
      {0x1f600, "'\xf0""\x9f""\x98""\x80""'"},
      {0xd800, "'\xef""\xbf""\xbd""'"},
      {0x110000, "'\xef""\xbf""\xbd""'"},
      {0x0, "'\x5c""x00'"},
  };
  // The cast is needed because streaming a char32_t into an ostream is deleted since C++20.
  for (const auto& [r, esperado] : casos) EXPECT_EQ(QuoteRune(r), esperado) << static_cast<uint32_t>(r);
}

TEST(Texto, FormatarRealComoGo) {
  struct Caso {
    double f;
    const char *g, *fixo, *e, *json;
  };
  const Caso casos[] = {
      {0, "0", "0", "0e+00", "0"},
      {-0.0, "-0", "-0", "-0e+00", "-0"},
      {1, "1", "1", "1e+00", "1"},
      {-1, "-1", "-1", "-1e+00", "-1"},
      {0.1, "0.1", "0.1", "1e-01", "0.1"},
      {1.5, "1.5", "1.5", "1.5e+00", "1.5"},
      {100, "100", "100", "1e+02", "100"},
      {123456, "123456", "123456", "1.23456e+05", "123456"},
      {1.234567e+06, "1.234567e+06", "1234567", "1.234567e+06", "1234567"},
      {1e+06, "1e+06", "1000000", "1e+06", "1000000"},
      {1e+20, "1e+20", "100000000000000000000", "1e+20", "100000000000000000000"},
      {1e+21, "1e+21", "1000000000000000000000", "1e+21", "1e+21"},
      {1e-06, "1e-06", "0.000001", "1e-06", "0.000001"},
      {1e-07, "1e-07", "0.0000001", "1e-07", "1e-7"},
      {0.000123, "0.000123", "0.000123", "1.23e-04", "0.000123"},
      {1e-05, "1e-05", "0.00001", "1e-05", "0.00001"},
      {1.2345678901234568e+20, "1.2345678901234568e+20", "123456789012345680000", "1.2345678901234568e+20", "123456789012345680000"},
      {0.3333333333333333, "0.3333333333333333", "0.3333333333333333", "3.333333333333333e-01", "0.3333333333333333"},
      {2.5e-300, "2.5e-300", "0.0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000025", "2.5e-300", "2.5e-300"},
      {1.7976931348623157e+308, "1.7976931348623157e+308", "179769313486231570000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000", "1.7976931348623157e+308", "1.7976931348623157e+308"},
      {5e-324, "5e-324", "0.000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000005", "5e-324", "5e-324"},
      {12345.678, "12345.678", "12345.678", "1.2345678e+04", "12345.678"},
      {-1.2345e-06, "-1.2345e-06", "-0.0000012345", "-1.2345e-06", "-0.0000012345"},
      {3e+100, "3e+100", "30000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000", "3e+100", "3e+100"},
      {999999.5, "999999.5", "999999.5", "9.999995e+05", "999999.5"},
      {1e+22, "1e+22", "10000000000000000000000", "1e+22", "1e+22"},
  };
  // With the shortest digits, 'g' switches to exponent form when the decimal exponent is below -4
  // or at least 6. 123456 (exponent 5) stays plain, while 1e+06 (exponent 6) and 1e-05 (exponent
  // -5) do not. Valor must always agree with 'g'.
  for (const auto& c : casos) {
    EXPECT_EQ(FormatarReal(c.f, 'g'), c.g) << c.g;
    EXPECT_EQ(Valor(c.f), c.g) << c.g;
    EXPECT_EQ(FormatarReal(c.f, 'f'), c.fixo) << c.g;
    EXPECT_EQ(FormatarReal(c.f, 'e'), c.e) << c.g;
  }
  // The special values are checked only with the default 'g' format.
  EXPECT_EQ(FormatarReal(std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(FormatarReal(std::numeric_limits<double>::infinity()), "+Inf");
  EXPECT_EQ(FormatarReal(-std::numeric_limits<double>::infinity()), "-Inf");
}

TEST(Texto, FormatarRealComPrecisao) {
  struct Caso {
    double f;
    const char *f2, *e3, *f1;
  };
  const Caso casos[] = {
      {2.675, "2.67", "2.675e+00", "2.7"},
      {1.005, "1.00", "1.005e+00", "1.0"},
      {0.125, "0.12", "1.250e-01", "0.1"},
      {1234.5, "1234.50", "1.234e+03", "1234.5"},
      {-3.14159, "-3.14", "-3.142e+00", "-3.1"},
  };
  // Rounding works on the stored binary value. 2.675 and 1.005 are held slightly below those
  // decimals, so they round down to 2.67 and 1.00. 0.125 is exact, and its tie rounds to even:
  // 0.12, and 1.234e+03 for 1234.5.
  for (const auto& c : casos) {
    EXPECT_EQ(FormatarRealPrec(c.f, 'f', 2), c.f2);
    EXPECT_EQ(FormatarRealPrec(c.f, 'e', 3), c.e3);
    EXPECT_EQ(FormatarRealPrec(c.f, 'f', 1), c.f1);
  }
}

TEST(Texto, Cortes) {
  struct Caso {
    const char* s;
    int n;
    const char *runas, *limitar, *semMarca;
  };
  const Caso casos[] = {
      {"", 3, "", "", ""},
      {"abc", 3, "abc", "abc", "abc"},
      {"abcd", 3, "abc…", "ab…", "abc"},
      {"ação!", 2, "aç…", "a…", "aç"},
      {"ação", 4, "ação", "ação", "ação"},
      {"ab", 0, "…", "…", ""},
  };
  // For "abcd" with n=3, CortarRunas keeps 3 runes plus the mark (4 in all), LimitarRunas keeps
  // n-1=2 plus the mark (3 in all), and the unmarked cut keeps 3. With n=0 on "ab", both marked
  // cuts give the mark alone and the unmarked cut is empty.
  for (const auto& c : casos) {
    EXPECT_EQ(CortarRunas(c.s, c.n), c.runas) << c.s << " " << c.n;
    EXPECT_EQ(LimitarRunas(c.s, c.n), c.limitar) << c.s << " " << c.n;
    EXPECT_EQ(CortarRunasSemMarca(c.s, c.n), c.semMarca) << c.s << " " << c.n;
  }
  // Invalid bytes (each one rune): copied by default, written as U+FFFD on request; a
  // text within the limit comes back unchanged either way.
  const std::tuple<std::string, int, std::string, std::string> invalidos[] = {
      {"a\xff" "b\xc3(cd", 5, "a\xff" "b\xc3…", "a\uFFFDb\uFFFD…"},
      {"\xe2\x82x\xffy", 4, "\xe2\x82x…", "\uFFFD\uFFFDx…"},
      {"\xed\xa0\x80é", 3, "\xed\xa0…", "\uFFFD\uFFFD…"},  // a surrogate: three runes
      {"a\xff" "b", 3, "a\xff" "b", "a\xff" "b"},
      {"\xff\xfe", 0, "…", "…"},
  };
  // Each case runs three times, so the default is pinned to Invalidos::Manter. In the third case
  // the surrogate's three bytes plus é make 4 runes over a limit of 3, so 2 runes are kept.
  for (const auto& [s, n, manter, substituir] : invalidos) {
    EXPECT_EQ(LimitarRunas(s, n), manter) << s << " " << n;
    EXPECT_EQ(LimitarRunas(s, n, Invalidos::Manter), manter) << s << " " << n;
    EXPECT_EQ(LimitarRunas(s, n, Invalidos::Substituir), substituir) << s << " " << n;
  }

  // A 41-rune text limited to 40 keeps 39 runes and the mark: 40 in all.
  std::string longo;
  // Each é is two bytes, so this checks that the limit counts runes, not bytes.
  for (int i = 0; i < 41; i++) longo += "é";
  EXPECT_EQ(ContarRunas(LimitarRunas(longo, 40)), 40);
  EXPECT_EQ(LimitarRunas(longo, 41), longo);

  // Byte cuts do not care for characters: "é" is two bytes.
  EXPECT_EQ(CortarBytes("abcdef", 3), "abc...");
  // A text exactly n bytes long is not over the limit and gets no mark.
  EXPECT_EQ(CortarBytes("abc", 3), "abc");
  EXPECT_EQ(CortarBytes("éé", 1), "\xc3...");
  EXPECT_EQ(CortarBytesSemMarca("abcdef", 4), "abcd");
  EXPECT_EQ(CortarBytesSemMarca("ab", 4), "ab");
  std::string t130(130, 'x'), t120(120, 'y');
  // 130 bytes limited to 120 keep 117 plus the three-byte mark, 120 in all. A text of exactly 120
  // bytes comes back as it is.
  EXPECT_EQ(LimitarBytes(t130, 120), std::string(117, 'x') + "...");
  EXPECT_EQ(LimitarBytes(t120, 120), t120);
}

TEST(Texto, UTF8) {
  EXPECT_TRUE(UTF8Valido("ação ☺ \U0001F600"));
  EXPECT_FALSE(UTF8Valido("a\xff"));
  EXPECT_FALSE(UTF8Valido("\xed\xa0\x80"));  // a surrogate
  EXPECT_FALSE(UTF8Valido("\xc0\xaf"));      // overlong
  EXPECT_EQ(ContarRunas("ação"), 4);
  // One valid rune plus two invalid bytes, each counted as one rune: 3.
  EXPECT_EQ(ContarRunas("a\xff\xfe"), 3);
  // strings.ToValidUTF8(s, "\uFFFD"): one replacement per run of invalid bytes.
  EXPECT_EQ(RepararUTF8("a\xff\xfe" "b\xc3\xa9\xc3"), "a\xef\xbf\xbd" "b\xc3\xa9\xef\xbf\xbd");
  EXPECT_EQ(RepararUTF8("ok"), "ok");
  // n is zero-based. a takes byte 0 and ç takes bytes 1-2, so rune 2 begins at byte 3.
  EXPECT_EQ(OffsetDaRuna("ação", 2), 3u);
  // Asking past the last rune gives the text's size rather than failing.
  EXPECT_EQ(OffsetDaRuna("ab", 5), 2u);
}

TEST(Texto, PacoteStringsComoGo) {
  struct Caso {
    const char *s, *aparado;
    std::vector<std::string_view> campos;
    const char *minusculas, *maiusculas;
  };
  // The second case mixes non-ASCII white space. U+3000 between x and y survives trimming but
  // still splits the fields. An invalid byte is kept by trimming and splitting, but case mapping
  // writes it as U+FFFD. Simple mappings leave ß unchanged, lower İ to plain i, lower the Kelvin
  // sign to k, and give no final-sigma form.
  const Caso casos[] = {
      {"  a b \t", "a b", {"a", "b"}, "  a b \t", "  A B \t"},
      {"\u00a0\u2003x\u3000y\u0085", "x\u3000y", {"x", "y"}, "\u00a0\u2003x\u3000y\u0085",
       "\u00a0\u2003X\u3000Y\u0085"},
      {"\xff  ", "\xff", {"\xff"}, "\xef\xbf\xbd  ", "\xef\xbf\xbd  "},
      {"", "", {}, "", ""},
      {"ÀÉÎõÇ İ ß ΣΑΣ", "ÀÉÎõÇ İ ß ΣΑΣ", {"ÀÉÎõÇ", "İ", "ß", "ΣΑΣ"}, "àéîõç i ß σασ",
       "ÀÉÎÕÇ İ ß ΣΑΣ"},
      {"KELVIN \u212a", "KELVIN \u212a", {"KELVIN", "\u212a"}, "kelvin k", "KELVIN \u212a"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(AparaEspacos(c.s), c.aparado) << c.s;
    EXPECT_EQ(Campos(c.s), c.campos) << c.s;
    EXPECT_EQ(Minusculas(c.s), c.minusculas) << c.s;
    EXPECT_EQ(Maiusculas(c.s), c.maiusculas) << c.s;
  }
  EXPECT_EQ(ColapsarEspacos("  um\t\tdois \n tres "), "um dois tres");
  // Lower-casing that keeps invalid bytes as they are (a valid U+FFFD stays one).
  const std::tuple<std::string, std::string, std::string> minusculas[] = {
      {"\xff" "AÇ\xc3", "\uFFFDaç\uFFFD", "\xff" "aç\xc3"},
      {"X\xe2\x82\xacY\xe2\x82Z", "x€y\uFFFD\uFFFDz", "x€y\xe2\x82z"},
      {"\xed\xa0\x80\uFFFDÉ", "\uFFFD\uFFFD\uFFFD\uFFFDé", "\xed\xa0\x80\uFFFDé"},
      {"ÀÉ İ ΣΑΣ", "àé i σασ", "àé i σασ"},
  };
  // Under Substituir each byte of the surrogate is invalid on its own, giving three replacements.
  // A valid U+FFFD in the input stays as one.
  for (const auto& [s, substituir, manter] : minusculas) {
    EXPECT_EQ(Minusculas(s), substituir) << s;
    EXPECT_EQ(Minusculas(s, Invalidos::Substituir), substituir) << s;
    EXPECT_EQ(Minusculas(s, Invalidos::Manter), manter) << s;
  }

  // Simple folding never expands ß to SS, so Straße and STRASSE differ. Two different invalid
  // bytes compare equal because both decode as the same error rune. Micro sign and capital mu
  // share a fold orbit.
  const std::tuple<const char*, const char*, bool> dobras[] = {
      {"Straße", "STRASSE", false}, {"k", "\u212a", true},  {"ΣΑΣ", "σας", true},
      {"\xff", "\xfe", true},       {"İ", "i", false},      {"µ", "Μ", true},
      {"Go", "GO", true},           {"abc", "abcd", false},
  };
  for (const auto& [a, b, igual] : dobras) EXPECT_EQ(IguaisSemCaixa(a, b), igual) << a << " " << b;

  // With an empty separator the invalid byte becomes its own piece holding U+FFFD, not the raw
  // byte.
  EXPECT_EQ(Dividir("a\xffé", ""), (std::vector<std::string_view>{"a", "\ufffd", "é"}));
  EXPECT_EQ(Dividir("", ","), (std::vector<std::string_view>{""}));
  // Adjacent separators yield an empty piece between them.
  EXPECT_EQ(Dividir("a,,b", ","), (std::vector<std::string_view>{"a", "", "b"}));
  EXPECT_EQ(Juntar(std::vector<std::string>{"a", "b"}, ", "), "a, b");
  EXPECT_EQ(SubstituirTodos("aXbXc", "X", "--"), "a--b--c");
  // An empty old string inserts the new one before each rune and once at the end.
  EXPECT_EQ(SubstituirTodos("ab", "", "-"), "-a-b-");
  EXPECT_TRUE(ContemSemCaixa("Olá MUNDO", "mundo"));
}

// A quoted word reads back as itself in a real POSIX shell, and only words that need
// it are quoted.
TEST(Texto, CitarShellVoltaPeloShell) {
  // ação is quoted because its non-ASCII bytes fall outside the allowed set. The metacharacter
  // case would be expanded or split by the shell if left bare, so an exact round trip shows the
  // quoting holds.
  const std::pair<std::string_view, std::string_view> casos[] = {
      {"zelvanor-2.0", "zelvanor-2.0"},
      {"/var/lib/zelvanor2", "/var/lib/zelvanor2"},
      {"", "''"},
      {"meu projeto", "'meu projeto'"},
      {"it's", "'it'\\''s'"},
      {"$(rm -rf x) `id` ; & | > * ~ \"\\", "'$(rm -rf x) `id` ; & | > * ~ \"\\'"},
      {"a\nb", "'a\nb'"},
      {"ação", "'ação'"},
  };
  for (const auto& [palavra, esperado] : casos) {
    EXPECT_EQ(CitarShell(palavra), esperado);
    // The quoted word is appended to a single sh -c script. printf %s adds no newline, so saida
    // must equal the word byte for byte, including the embedded newline case.
    auto r = Rodar(Contexto::Fundo(), {.programa = "sh", .args = {"-c", "printf %s " + CitarShell(palavra)}});
    // ASSERT stops here when the process cannot be run at all, since r holds no result to read
    // below.
    ASSERT_TRUE(r) << r.error().Mensagem();
    EXPECT_EQ(r->status, 0) << r->erro;
    EXPECT_EQ(r->saida, palavra);
  }
}

}  // namespace
}  // namespace zelva::texto
