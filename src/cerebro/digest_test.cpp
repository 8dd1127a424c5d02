#include "cerebro/digest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plataforma/texto.h"

namespace zelva::cerebro {
namespace {

// n lines "linha i", with the given lines (from 1) replaced.
std::string texto(int n, std::vector<std::pair<int, std::string>> trocas) {
  std::string s;
  for (int i = 1; i <= n; ++i) {
    std::string l = "linha " + std::to_string(i);
    for (auto& [k, v] : trocas) {
      if (k == i) l = v;
    }
    s += l + "\n";
  }
  return s;
}

TEST(Classificadores, Tabela) {
  struct Caso {
    std::string linha;
    bool critica, erro;
  };
  const Caso casos[] = {
      {"tudo certo", false, false},
      {"errors: 0", false, true},
      {"terror no cinema", false, true},
      {"ERROR: disk full", true, true},
      {"erro ao abrir", true, false},
      {"erro: ao abrir", true, true},
      {"Fatal: x", true, true},
      {"goroutine panic", true, false},
      {"panic: boom", true, true},
      {"test failed", true, true},
      {"FAILURE here", true, true},
      {"Traceback (most recent call last):", true, true},
      {"java.lang.Exception", true, true},
      {"--- FAIL: TestX (0.00s)", true, true},
      {"--- fail: lower", true, true},
      {"=== RUN   TestDecodeError", false, true},
      {"127.0.0.1 - - \"GET / HTTP/1.1\" 404 12", true, false},
      {"GET /x HTTP/2 503", true, false},
      {"HTTP/1.1 200 OK", false, false},
      {"status=503", true, false},
      {"code: 404", true, false},
      {"http 500", true, false},
      {"status=5030", false, false},
      {"status=200", false, false},
      {"undefined: foo", false, true},
      {"segmentation fault (core dumped)", false, true},
      {"file not found", false, true},
      {"", false, false},
      {std::string("err\0or", 6), false, false},
      {"\xff\xfe error \xc3", true, true},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(EhLinhaCritica(c.linha), c.critica) << c.linha;
    EXPECT_EQ(EhLinhaErro(c.linha), c.erro) << c.linha;
  }
}

TEST(MascararLinha, Tabela) {
  const std::pair<std::string, std::string> casos[] = {
      {"  req 550e8400-e29b-41d4-a716-446655440000 falhou ", "req <UUID> falhou"},
      {"2024-01-02T03:04:05.123Z erro", "<TIME> erro"},
      {"2024-01-02 03:04:05+03:00 x", "<TIME> x"},
      {"às 12:34:56 caiu", "às <TIME> caiu"},
      {"conn 10.0.0.1:8080 recusada", "conn <IP> recusada"},
      {"sha deadbeefcafe e 1234", "sha <HEX> e <NUM>"},
      {"abcdefab", "<HEX>"},
      {"linha 42 de 100", "linha <NUM> de <NUM>"},
      {"x42 não é número", "x42 não é número"},
      {"Erro", "Erro"},
      {"", ""},
  };
  for (const auto& [in, out] : casos) EXPECT_EQ(MascararLinha(in), out) << in;
  EXPECT_NE(MascararLinha("ERRO 1"), MascararLinha("erro 2"));  // case is kept
}

TEST(CortarLinha, RunasECR) {
  EXPECT_EQ(cortarLinha("abc\r\r"), "abc");
  std::string l(300, 'a');
  EXPECT_EQ(cortarLinha(l), std::string(219, 'a') + "…");
  std::string u;
  for (int i = 0; i < 300; ++i) u += "é";
  std::string c = cortarLinha(u);
  EXPECT_EQ(texto::ContarRunas(c), 220);
  EXPECT_TRUE(texto::UTF8Valido(c));
  EXPECT_EQ(cortarLinha(std::string(220, 'b')), std::string(220, 'b'));
}

TEST(Digest, SemCriticas) {
  for (std::string t : std::vector<std::string>{"", "\n\n\n", "a\nb\r\nc", "errors: 0\n", std::string("x\0y", 3)}) {
    auto [d, achou] = DigestCriticasInfo(t);
    EXPECT_FALSE(achou) << t;
    EXPECT_EQ(d, InfoDigest{});
  }
}

TEST(Digest, Janelas) {
  struct Caso {
    std::string nome, entrada, texto;
  };
  const Caso casos[] = {
      {"meio", texto(10, {{5, "panic: x"}}),
       "10 linhas, 1 crítica(s):\nL3: linha 3\nL4: linha 4\nL5: panic: x\nL6: linha 6\nL7: linha 7"},
      {"primeira", texto(10, {{1, "panic: x"}}), "10 linhas, 1 crítica(s):\nL1: panic: x\nL2: linha 2\nL3: linha 3"},
      {"ultima", texto(10, {{10, "panic: x"}}),
       "10 linhas, 1 crítica(s):\nL8: linha 8\nL9: linha 9\nL10: panic: x"},
      {"mesmo padrão", texto(60, {{10, "erro em 10"}, {50, "erro em 50"}}),
       "60 linhas, 2 crítica(s) em 1 padrão(ões):\nL8: linha 8\nL9: linha 9\nL10: erro em 10\nL11: linha 11\nL12: "
       "linha 12\n(padrão acima ×2, última em L50)"},
      {"sobrepostas", texto(12, {{3, "panic: a"}, {6, "fatal b"}}),
       "12 linhas, 2 crítica(s):\nL1: linha 1\nL2: linha 2\nL3: panic: a\nL4: linha 4\nL5: linha 5\nL6: fatal b\nL7: "
       "linha 7\nL8: linha 8"},
      {"separadas", texto(12, {{3, "panic: a"}, {9, "fatal b"}}),
       "12 linhas, 2 crítica(s):\nL1: linha 1\nL2: linha 2\nL3: panic: a\nL4: linha 4\nL5: linha 5\n…\nL7: linha "
       "7\nL8: linha 8\nL9: fatal b\nL10: linha 10\nL11: linha 11"},
      {"adjacentes", texto(12, {{3, "panic: a"}, {8, "fatal b"}}),
       "12 linhas, 2 crítica(s):\nL1: linha 1\nL2: linha 2\nL3: panic: a\nL4: linha 4\nL5: linha 5\n…\nL6: linha "
       "6\nL7: linha 7\nL8: fatal b\nL9: linha 9\nL10: linha 10"},
      {"dentro do impresso", texto(12, {{3, "panic: a"}, {4, "fatal b"}, {5, "panic: a"}}),
       "12 linhas, 3 crítica(s) em 2 padrão(ões):\nL1: linha 1\nL2: linha 2\nL3: panic: a\nL4: fatal b\nL5: panic: "
       "a\n(padrão acima ×2, última em L5)\nL6: linha 6"},
      {"CRLF", "a\r\nerror x\r\nb\r\n", "3 linhas, 1 crítica(s):\nL1: a\nL2: error x\nL3: b"},
      {"linha única sem LF", "fatal", "1 linhas, 1 crítica(s):\nL1: fatal"},
  };
  for (const auto& c : casos) {
    auto [d, achou] = DigestCriticasInfo(c.entrada);
    ASSERT_TRUE(achou) << c.nome;
    EXPECT_EQ(d.Texto, c.texto) << c.nome;
    EXPECT_TRUE(d.Completo) << c.nome;
  }
}

TEST(Digest, CamposEOmitidos) {
  std::vector<std::pair<int, std::string>> t;
  const char* tipos[] = {"panic: a", "fatal b", "erro c", "failure d", "exception e", "traceback f", "failed g", "error h"};
  for (int i = 0; i < 8; ++i) t.push_back({10 * (i + 1), tipos[i]});
  auto [d, achou] = DigestCriticasInfo(texto(100, t) + "\n\n\n");
  ASSERT_TRUE(achou);
  EXPECT_EQ(d.Linhas, 100);  // trailing line feeds not counted
  EXPECT_EQ(d.Criticas, 8);
  EXPECT_FALSE(d.Completo);
  EXPECT_EQ(d.Primeira, 10);
  EXPECT_EQ(d.PrimeiraL, "panic: a");
  EXPECT_TRUE(d.Texto.ends_with("\nL62: linha 62\n(+2 padrões críticos omitidos)")) << d.Texto;
  EXPECT_EQ(d.Texto.find("failed g"), std::string::npos);
}

TEST(Digest, LinhaLongaEUTF8Invalido) {
  std::string longa = "error " + std::string(300, 'x');
  auto [d, achou] = DigestCriticasInfo("a\n" + longa + "\n");
  ASSERT_TRUE(achou);
  EXPECT_EQ(d.PrimeiraL, cortarLinha(longa));
  EXPECT_EQ(texto::ContarRunas(d.PrimeiraL), 220);

  // A 5 MB line: one critical line, the digest stays small.
  std::string enorme = std::string(5 << 20, 'y') + " fatal";
  auto [e, achou2] = DigestCriticasInfo(enorme);
  ASSERT_TRUE(achou2);
  EXPECT_LT(e.Texto.size(), 1000u);

  std::string ruim = "\xe2\x82 error \xe2";
  for (int i = 0; i < 100; ++i) ruim += "\xc3\xa9";
  auto [f, achou3] = DigestCriticasInfo(ruim);
  ASSERT_TRUE(achou3);
  EXPECT_EQ(f.Linhas, 1);
}

TEST(Digest, BlancosAtravessandoLinhas) {
  // "HTTP/1.1" and a status on the next line: the blank run crosses the line feed, but
  // neither line is critical alone.
  auto [d, achou] = DigestCriticasInfo("GET HTTP/1.1\n404 x\nok\n");
  EXPECT_FALSE(achou) << d.Texto;
  auto [e, achou2] = DigestCriticasInfo("GET HTTP/1.1\n404 x\nstatus=500\n");
  ASSERT_TRUE(achou2);
  EXPECT_EQ(e.Criticas, 1);
  EXPECT_EQ(e.Primeira, 3);
}

TEST(Digest, CemMilPadroesDistintos) {
  std::string t;
  for (int i = 0; i < 100000; ++i) t += "error em x" + std::string(1, static_cast<char>('a' + i % 26)) + "k" +
                                        std::to_string(i % 7) + "q" + std::string(static_cast<size_t>(i % 13), 'z') +
                                        std::to_string(i) + "w\n";
  auto [d, achou] = DigestCriticasInfo(t);
  ASSERT_TRUE(achou);
  EXPECT_EQ(d.Criticas, 100000);
  EXPECT_FALSE(d.Completo);
  EXPECT_LT(d.Texto.size(), 6 * 5 * 300u);
}

TEST(CompactarAviso, Casos) {
  EXPECT_EQ(CompactarAviso("  \n ", 2, 240), "");
  EXPECT_EQ(CompactarAviso(" a\nb\nc\n", 2, 240), "a\nb");
  std::string l(300, 'r');
  EXPECT_EQ(CompactarAviso(l + "\nsegunda\nterceira", 2, 240), std::string(239, 'r') + "…");
  EXPECT_EQ(CompactarAviso("a\nb", 0, 10), "");
}

}  // namespace
}  // namespace zelva::cerebro
