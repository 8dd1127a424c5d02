#include "rag/identidade_interno.h"

#include <gtest/gtest.h>

#include "plataforma/hash.h"

namespace zelva::rag {
namespace {

TEST(Identidade, IdsEPastas) {
  auto id = idPagina("a/b.go", "funcao", "", "F", 0, Sha256Hex("x"));
  EXPECT_EQ(id.size(), 13u);
  EXPECT_EQ(id.substr(0, 3), "pg-");
  // Pinned: "pg-" and the first ten hex digits of the SHA-256 of "path|kind|parent|name|n|body hash":
  //   printf 'a/b.go|funcao||F|0|%s' "$(printf x | sha256sum | cut -c1-64)" | sha256sum | cut -c1-10
  EXPECT_EQ(id, "pg-f328988262");
  EXPECT_EQ(idPagina("a/b.go", "funcao", "", "F", 1, Sha256Hex("x")), "pg-3d6197c9ef");
  EXPECT_EQ(pastaDe("a/b/c.go"), "a/b/");
  EXPECT_EQ(pastaDe("c.go"), "./");
}

}  // namespace
}  // namespace zelva::rag
