/*
 * Table tests pin the range parsers and the normalizer on edge input: separators, signs,
 * whitespace, repeated separators and 64-bit overflow. A scan of the header's source checks that
 * its quoted includes come only from plataforma.
 */
#include "cerebro/faixa.h"

#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

namespace zelva::cerebro {
namespace {

// "1-2-3" is cut at the first hyphen into "1" and "2-3". "2-3" does not read as a number, so the
// count is 0, and (1, 0) normalizes to "". "4-2-3" likewise gives "4-0", and "1 0-2" gives "1-2"
// because "1 0" reads 0.
TEST(Faixa, Normalizar) {
  struct Caso {
    const char* entrada;
    const char* saida;
  } casos[] = {
      {" 10-20 ", "10-20"}, {"10:20", "10-20"}, {"10,20", "10-20"}, {"5", "5-0"},
      {"0", ""},           {"0-0", ""},        {"1-0", ""},        {"abc", ""},
      {"", ""},            {"1", "1-0"},       {"-5", "1-5"},      {"7-0", "7-0"},
      {"\t3 - 4\n", "3-4"}, {"+3-2", "3-2"},   {"1-2-3", ""},       {"4-2-3", "4-0"},
      {"1 0-2", "1-2"},    {"x-y", ""},        {"2-x", "2-0"},
      // 30 digits do not fit in 64 bits: unreadable, read as 0.
      {"123456789012345678901234567890", ""},
      {"123456789012345678901234567890-5", "1-5"},
      {"7-123456789012345678901234567890", "7-0"},
      {"9223372036854775807-9223372036854775807", "9223372036854775807-9223372036854775807"},
      {"9223372036854775808", ""},
      {"5:-3", "1-3"},  // the hyphen is preferred as separator
  };
  for (const auto& c : casos) EXPECT_EQ(NormalizarFaixa(c.entrada), c.saida) << "[" << c.entrada << "]";
}

TEST(Faixa, NormalizarOffsetLimit) {
  struct Caso {
    int64_t o, l;
    const char* saida;
  } casos[] = {
      {0, 0, ""}, {1, 0, ""}, {1, 50, "1-50"}, {-3, 10, "1-10"}, {12, -1, "12-0"}, {2, 0, "2-0"},
      {INT64_MIN, INT64_MIN, ""}, {INT64_MAX, INT64_MAX, "9223372036854775807-9223372036854775807"},
  };
  // INT64_MIN only goes through the clamp to 1 and no arithmetic, and it gives "" because the
  // offset given is below 2.
  for (const auto& c : casos) EXPECT_EQ(NormalizarFaixaOffsetLimit(c.o, c.l), c.saida) << c.o << "," << c.l;
}

TEST(Faixa, ParseOffsetLimit) {
  struct Caso {
    const char* entrada;
    int64_t o, l;
  } casos[] = {
      {"", 1, 0},     {"  ", 1, 0},   {"0-0", 1, 0},  {"30", 30, 0},   {"x-y", 1, 0},
      {"10-20", 10, 20}, {"10:20", 10, 20}, {"-5", 1, 5}, {"0", 1, 0}, {"-", 1, 0},
      {"+7", 7, 0},   {"1 2", 1, 0},  {"5-+2", 5, 2}, {"3,-1", 1, 1},
      {"99999999999999999999999999999-3", 1, 3},
  };
  for (const auto& c : casos) {
    auto [o, l] = AnalisarFaixaOffsetLimit(c.entrada);
    EXPECT_EQ(o, c.o) << "[" << c.entrada << "]";
    EXPECT_EQ(l, c.l) << "[" << c.entrada << "]";
  }
}

// The hook clients run these in their own process: the header stays free of the
// database, the memory and the outline extractor.
TEST(Faixa, CabecalhoSoDependeDaPlataforma) {
  std::ifstream f(std::string(ZELVA_FONTE) + "/src/cerebro/faixa.h");
  ASSERT_TRUE(f);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string texto = ss.str();
  // Captures the bracket kind and the name of each include. Only quoted includes are restricted;
  // angle-bracket includes are not checked.
  std::regex inc(R"(#include\s+([<"])([^>"]+)[>"])");
  int n = 0;
  for (std::sregex_iterator it(texto.begin(), texto.end(), inc), fim; it != fim; ++it, ++n) {
    std::string tipo = (*it)[1], nome = (*it)[2];
    if (tipo == "\"") {
      EXPECT_TRUE(nome.starts_with("plataforma/")) << nome;
    }
  }
  // At least one include must match, so a pattern that matches nothing cannot pass vacuously.
  EXPECT_GT(n, 0);
}

}  // namespace
}  // namespace zelva::cerebro
