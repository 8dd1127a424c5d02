/*
 * Table and threshold tests for the output helpers, plus a check that the header keeps to platform
 * includes. The table covers command matching in any case, blank and CRLF lines, PASS and
 * no-test-files lines. It also covers the cases that must yield nothing: two lines, a FAIL line,
 * no passing package, another tool and bare "ok" lines.
 */
#include "cerebro/saida.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <string>

namespace zelva::cerebro {
namespace {

TEST(ComprimirSaidaTesteOk, Tabela) {
  struct Caso {
    std::string cmd, saida;
    std::optional<std::string> r;
  };
  // Three passing packages: the trimmed text has three lines, the fewest that can be compressed.
  const std::string tres = "ok  \ta\t0.1s\nok  \tb\t0.2s\nok  \tc\t(cached)\n";
  const Caso casos[] = {
      {"go test ./...", tres, "go test: ok, 3 pacotes passaram"},
      {"cd x && GO TEST ./...", tres, "go test: ok, 3 pacotes passaram"},
      {"go vet ./...", "\n" + tres + "\n\n", "go test: ok, 3 pacotes passaram"},
      {"make check", "ok  a 1s\nPASS\n?   \tb\t[no test files]\nok c 2s\n", "go test: ok, 2 pacotes passaram (1 sem testes)"},
      {"go test ./...", "ok  a 1s\nok  b 1s\n?   \tc\t[no test files]\n", "go test: ok, 2 pacotes passaram (1 sem testes)"},
      {"go test ./...", "ok  a 1s\nok  b 1s\n", std::nullopt},  // two lines
      {"go test ./...", "ok  a 1s\nFAIL\tb 0.1s\nok c 1s\n", std::nullopt},
      {"go test ./...", "?  a [no test files]\n? b [no test files]\nPASS\n", std::nullopt},  // no passing package
      {"npm test", tres, std::nullopt},
      {"go build ./...", "ok  a 1s\r\nok  b 1s\r\nok  c 1s\r\n", "go test: ok, 3 pacotes passaram"},
      {"go test", "ok\nok\nok\n", std::nullopt},
  };
  for (const auto& c : casos) EXPECT_EQ(ComprimirSaidaTesteOk(c.cmd, c.saida), c.r) << c.cmd << "\n" << c.saida;
}

TEST(DevePaginar, Limiares) {
  const nlohmann::json nada;
  std::string l200;
  // Exactly 200 terminated lines, which is at the limit but not over it.
  for (int i = 0; i < 200; ++i) l200 += "x\n";
  EXPECT_FALSE(DevePaginar("Bash", nada, l200, false));
  EXPECT_TRUE(DevePaginar("Bash", nada, l200 + "x", false));  // 201 lines, the last unterminated
  EXPECT_FALSE(DevePaginar("Bash", nada, std::string(8192, 'a'), false));
  EXPECT_TRUE(DevePaginar("Bash", nada, std::string(8193, 'a'), false));
  // 200 lines and 8192 bytes exactly.
  std::string exato;
  // The first line carries 8192 - 200 = 7992 'b' bytes and each of the 200 lines ends in "\n", so
  // the text is exactly 8192 bytes and 200 lines, and neither threshold is passed.
  for (int i = 0; i < 200; ++i) exato += std::string(i == 0 ? 8192 - 200 * 1 - 0 : 0, 'b') + "\n";
  ASSERT_EQ(exato.size(), 8192u);
  EXPECT_FALSE(DevePaginar("bash", nada, exato, false));
  EXPECT_FALSE(DevePaginar("Read", nada, std::string(9000, 'a'), true));  // edited in the session
  // Tools outside the list never page, even with 9000 bytes.
  for (auto f : {"Write", "Edit", "MultiEdit", "", "Task"}) EXPECT_FALSE(DevePaginar(f, nada, std::string(9000, 'a'), false)) << f;
  // The tool name is trimmed and lower-cased before the lookup, so " READ " and "Glob" match.
  for (auto f : {" READ ", "Glob", "grep", "process", "terminal", "read_file", "web_search", "web_extract", "search_files"})
    EXPECT_TRUE(DevePaginar(f, nada, std::string(9000, 'a'), false)) << f;
  // Empty output has zero lines and zero bytes.
  EXPECT_FALSE(DevePaginar("Bash", nada, "", false));
}

// The hook client runs these in its own process: the header must not reach the store.
TEST(Saida, CabecalhoSoPlataforma) {
  // ZELVA_FONTE names the source root. Only quoted includes are checked, so angle-bracket headers
  // are allowed.
  std::ifstream f(std::string(ZELVA_FONTE) + "/src/cerebro/saida.h");
  ASSERT_TRUE(f);
  std::string l;
  while (std::getline(f, l)) {
    if (!l.starts_with("#include \"")) continue;
    EXPECT_TRUE(l.starts_with("#include \"plataforma/")) << l;
  }
}

}  // namespace
}  // namespace zelva::cerebro
