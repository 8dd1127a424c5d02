/*
 * Table tests for the dashboard formats and for the site helpers HoraDeTexto, HostPermitido and
 * CookieProjeto, each case checked against its expected text or value.
 */
#include "web/formato.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "web/site.h"

namespace zelva::web {
namespace {

TEST(FormatarNumeroSite, Tabela) {
  struct Caso {
    int64_t n;
    const char* texto;
  };
  // Edge cases of the scale: the 999/1000 and 999999/1000000 boundaries, ties and near-ties of the
  // one-decimal rounding, and both ends of int64.
  const Caso casos[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,0K"},
      {1234, "1,2K"},
      {1250, "1,2K"},  // an exact tie rounds to even, as the page's script does
      {1750, "1,8K"},
      {1150, "1,1K"},  // 1.15 is below the tie in binary
      {999999, "1000,0K"},
      {1260000, "1,3M"},
      {2500000, "2,5M"},
      {999999999, "1000,0M"},
      {2500000000, "2,5B"},
      {3000000000, "3,0B"},
      {-1500, "-1,5K"},
      {-1, "-1"},
      {std::numeric_limits<int64_t>::max(), "9223372036,9B"},
      {std::numeric_limits<int64_t>::min(), "-9223372036,9B"},
  };
  for (const auto& c : casos) EXPECT_EQ(FormatarNumeroSite(c.n), c.texto) << c.n;
  EXPECT_EQ(Milhar(1234), Num(1234));
  EXPECT_EQ(Add(2, 3), 5);
}

TEST(Pct, Tabela) {
  // Unlike FormatarNumeroSite, the percentage keeps a decimal point.
  EXPECT_EQ(Pct(1, 3), "33.3%");
  EXPECT_EQ(Pct(5, 0), "0%");
  EXPECT_EQ(Pct(5, -2), "0%");
  EXPECT_EQ(Pct(1, 1), "100.0%");
}

TEST(Componente, CodificaEDecodifica) {
  EXPECT_EQ(CodificarComponente("Zelvanor 2.0"), "Zelvanor%202.0");
  EXPECT_EQ(CodificarComponente("a;b\r\n"), "a%3Bb%0D%0A");
  // Round trip: decoding the encoding gives the input back, including multi-byte UTF-8, CR LF,
  // quotes and markup.
  for (std::string s : {"Integração", "Zelvanor 2.0", "a;b c\r\n\"x\"", "<b>&amp;</b>"}) {
    auto d = DecodificarComponente(CodificarComponente(s));
    ASSERT_TRUE(d) << s;
    EXPECT_EQ(*d, s);
  }
  EXPECT_FALSE(DecodificarComponente("%"));
  EXPECT_FALSE(DecodificarComponente("%zz"));
  EXPECT_FALSE(DecodificarComponente("%FF"));  // not UTF-8
  EXPECT_EQ(*DecodificarComponente("a+b"), "a+b");
}

TEST(EscaparHTML, NadaViraMarcacao) {
  EXPECT_EQ(EscaparHTML("<a href='x'>\"&\"</a>"), "&lt;a href=&#39;x&#39;&gt;&#34;&amp;&#34;&lt;/a&gt;");
  // NUL, a lone 0xFF byte and the controls 0x01 and 0x7F each become one U+FFFD, while tab, LF and
  // CR pass unchanged.
  EXPECT_EQ(EscaparHTML(std::string("a\0b", 3)), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(EscaparHTML("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(EscaparHTML("a\tb\nc\r"), "a\tb\nc\r");
  EXPECT_EQ(EscaparHTML("\x01\x7f"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(HoraDeTexto, Tabela) {
  struct Caso {
    const char* s;
    int hora;
  };
  // Only plain decimal hours 0 to 23 are accepted, with an optional leading '+'. Out of range
  // values, a sign alone, leading or trailing junk, empty text and overlong digit runs give -1.
  const Caso casos[] = {{"7", 7},   {"23", 23}, {"0", 0},  {"+7", 7},  {"24", -1}, {"-1", -1},
                        {"7x", -1}, {"", -1},   {" 7", -1}, {"+", -1}, {"123456789012345678901234567890", -1}};
  for (const auto& c : casos) EXPECT_EQ(HoraDeTexto(c.s), c.hora) << c.s;
}

TEST(HostPermitido, Tabela) {
  struct Caso {
    const char* host;
    const char* servico;
    bool ok;
  };
  // These hosts are expected to pass: loopback names in any case and with any port, subdomains of
  // localhost, IP literals, bracketed IPv6, and a host equal to the service name in any case.
  // Look-alike domains, unbracketed IPv6, partial IPv4 and an empty service are expected to fail.
  const Caso casos[] = {
      {"", "127.0.0.1", true},
      {"localhost", "127.0.0.1", true},
      {"LOCALHOST:8421", "127.0.0.1", true},
      {"painel.localhost:8421", "127.0.0.1", true},
      {"127.0.0.1:8421", "127.0.0.1", true},
      {"10.1.2.3", "127.0.0.1", true},
      {"[::1]:8421", "127.0.0.1", true},
      {"[::1]", "127.0.0.1", true},
      {"[nada]:8421", "127.0.0.1", false},
      {"evil.example:8421", "127.0.0.1", false},
      {"localhost.evil.example", "127.0.0.1", false},
      {"meuhost:8421", "MeuHost", true},
      {"meuhost:8421", "", false},
      {"::1", "127.0.0.1", false},
      {"1.2.3", "127.0.0.1", false},
  };
  for (const auto& c : casos) EXPECT_EQ(HostPermitido(c.host, c.servico), c.ok) << c.host;
}

TEST(Cookie, ValorCodificado) {
  // The cookie value goes through CodificarComponente: the space and the UTF-8 bytes of ç and ã
  // come out as %XX.
  EXPECT_EQ(CookieProjeto("Zelvanor 2.0"), "zv_projeto=Zelvanor%202.0; Path=/; Max-Age=31536000");
  EXPECT_EQ(CookieProjeto("Integração"), "zv_projeto=Integra%C3%A7%C3%A3o; Path=/; Max-Age=31536000");
}

}  // namespace
}  // namespace zelva::web
