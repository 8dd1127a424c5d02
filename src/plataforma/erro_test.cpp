#include "plataforma/erro.h"

#include <gtest/gtest.h>

namespace zelva {
namespace {

TEST(Erro, EmbrulharGuardaACausaETipo) {
  Erro base("no such file or directory", std::string(kNaoExiste));
  Erro e = Erro::Embrulhar("ler config", base);
  EXPECT_EQ(e.Mensagem(), "ler config: no such file or directory");
  ASSERT_NE(e.Causa(), nullptr);
  EXPECT_EQ(e.Causa()->Mensagem(), "no such file or directory");
  EXPECT_TRUE(e.Eh(kNaoExiste));
  EXPECT_FALSE(e.Eh(kSemLinhas));
  EXPECT_EQ(e.Tipo(), "");

  Erro duplo = Erro::Embrulhar("servir", e);
  EXPECT_EQ(duplo.Mensagem(), "servir: ler config: no such file or directory");
  EXPECT_TRUE(duplo.Eh(kNaoExiste));

  Erro proprio = Erro::ComCausa("falhou (no such file or directory)", base);
  EXPECT_EQ(proprio.Mensagem(), "falhou (no such file or directory)");
  EXPECT_TRUE(proprio.Eh(kNaoExiste));
}

TEST(Erro, FalhaConstroiResultados) {
  Resultado<int> r = Falha("ruim");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Mensagem(), "ruim");
  Status s = Falha("abrir", Erro("negado"));
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Mensagem(), "abrir: negado");
  Status ok;
  EXPECT_TRUE(ok.has_value());
}

}  // namespace
}  // namespace zelva
