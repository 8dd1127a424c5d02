#include "rag/corte_interno.h"

#include <gtest/gtest.h>

#include <string>

namespace zelva::rag {
namespace {

TEST(Cortar, NoFimDeLinhaENuncaNoMeioDeUmCaractere) {
  EXPECT_EQ(cortar("curto", 10), "curto");
  std::string t;
  for (int i = 0; i < 10; ++i) t += "linha" + std::to_string(i) + "\n";  // 7 bytes each
  auto c = cortar(t, 30);
  EXPECT_EQ(c, "linha0\nlinha1\nlinha2\nlinha3\n… (+7 linhas; abra o original só nas linhas que for editar)");
  // no line end past the half: a hard cut, moved back to a character boundary
  std::string u = "ab" + std::string("ããããã");
  auto cu = cortar(u, 5);
  EXPECT_EQ(cu.substr(0, 4), "abã");
  EXPECT_EQ(cu, "abã\n… (+0 linhas; abra o original só nas linhas que for editar)");
}

}  // namespace
}  // namespace zelva::rag
