/*
 * Table tests of the quadro command's parsing and formatting helpers. They pin overflow at the
 * int64 limit, the dropping of non-decimal pieces, kept order and repeats, and a 140-character
 * cut.
 */
#include "app/quadro_cmd.h"

#include <gtest/gtest.h>

#include <string>

namespace zelva::app {
namespace {

TEST(QuadroCmd, ListaIDs) {
  struct Caso {
    std::string entrada;
    std::vector<int64_t> ids;
  } casos[] = {
      {"", {}},
      {"1,,x, 2", {1, 2}},
      {" 7 ,7,-3", {7, 7, -3}},
      {"9223372036854775807,9223372036854775808,99999999999999999999", {9223372036854775807LL}},
      {"1.5,0x10,3a, 4 ", {4}},
  };
  for (const auto& c : casos) EXPECT_EQ(listaIDs(c.entrada), c.ids) << c.entrada;
}

TEST(QuadroCmd, FormatarIDs) {
  EXPECT_EQ(formatarIDs({}), "[]");
  EXPECT_EQ(formatarIDs({1, 2}), "[1 2]");
}

TEST(QuadroCmd, LinhaRelatorioCortaEm140Runas) {
  const std::string r140(140, 'a');
  std::string u141;
  // "ç" is two UTF-8 bytes, so 141 of them are 282 bytes; the expected 139 plus "…" shows that the
  // cut counts characters, not bytes.
  for (int i = 0; i < 141; ++i) u141 += "\u00e7";
  EXPECT_EQ(linhaRelatorio("\n  " + r140 + "  \nresto"), r140);
  EXPECT_EQ(linhaRelatorio(r140 + "b"), std::string(139, 'a') + "\u2026");
  std::string u139;
  for (int i = 0; i < 139; ++i) u139 += "\u00e7";
  EXPECT_EQ(linhaRelatorio(u141), u139 + "\u2026");
}

}  // namespace
}  // namespace zelva::app
