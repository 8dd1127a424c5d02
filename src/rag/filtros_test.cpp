#include "rag/filtros_interno.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelva::rag {
namespace {

TEST(Testes, ArquivosDaPaginacao) {
  struct Caso {
    std::string rel;
    bool naoIdx, seg, oc, txt;
  };
  std::vector<Caso> casos = {
      {"config/.env.example", false, true, true, false},
      {"certs/site.PEM", false, true, false, false},
      {"notes/senhas.txt", false, true, false, true},
      {"src/tokenizer.go", false, true, false, false},
      {"src/testdata/x.json", true, false, false, true},
      {"a/.hidden/b.md", false, false, true, true},
      {"README.MD", false, false, false, true},
      {"Dockerfile", false, false, false, true},
      {"deploy/Makefile", false, false, false, true},
      {"Dockerfile.dev", false, false, false, false},
      {"makefile", false, false, false, false},
      {"deploy/app.service", false, false, false, true},
      {"config/secrets.yml", false, true, false, true},
      {"x/id_rsa.pub", false, true, false, false},
      {"main.go", false, false, false, false},
      {"a.bak/x.md", false, true, false, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.rel);
    EXPECT_EQ(naoIndexar(c.rel), c.naoIdx);
    EXPECT_EQ(segredo(c.rel), c.seg);
    EXPECT_EQ(oculto(c.rel), c.oc);
    EXPECT_EQ(ehTexto(c.rel), c.txt);
  }
}

TEST(Testes, ConteudoSecreto) {
  EXPECT_TRUE(conteudoSecreto("x\n-----BEGIN RSA PRIVATE KEY-----\nabc"));
  EXPECT_TRUE(conteudoSecreto("-----BEGIN PRIVATE KEY-----"));
  EXPECT_TRUE(conteudoSecreto("-----BEGIN OPENSSH PRIVATE KEY-----"));
  EXPECT_TRUE(conteudoSecreto("-----BEGIN PGP PRIVATE KEY BLOCK-----"));
  EXPECT_TRUE(conteudoSecreto("key = \"sk-abcdefghijklmnopqrstu_-9\""));
  EXPECT_TRUE(conteudoSecreto("tok: ghp_" + std::string(30, 'a')));
  EXPECT_TRUE(conteudoSecreto("id=AKIAABCDEFGHIJKLMNOP;"));
  EXPECT_FALSE(conteudoSecreto("-----BEGIN PUBLIC KEY-----"));
  EXPECT_FALSE(conteudoSecreto("sk-short"));
  EXPECT_FALSE(conteudoSecreto("task-abcdefghijklmnopqrstuvwxyz"));  // no word boundary before sk
  EXPECT_FALSE(conteudoSecreto("ghp_" + std::string(29, 'a')));
  EXPECT_FALSE(conteudoSecreto("AKIAABCDEFGHIJKLMNOPQ"));  // 17 characters after the prefix
  EXPECT_FALSE(conteudoSecreto("AKIAabcdefghijklmnop"));
  std::string binario("\xff\xfe\x00\x80-----BEGIN EC PRIVATE KEY-----", 34);
  EXPECT_TRUE(conteudoSecreto(binario));
}

}  // namespace
}  // namespace zelva::rag
