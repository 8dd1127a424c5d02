#include "plataforma/contexto.h"

#include <gtest/gtest.h>

#include <thread>

namespace zelva {
namespace {

TEST(Contexto, CancelamentoChegaAosFilhos) {
  Contexto fundo = Contexto::Fundo();
  EXPECT_FALSE(fundo.Feito());
  EXPECT_FALSE(fundo.Prazo().has_value());
  auto [pai, cancelar] = fundo.ComCancelamento();
  auto [filho, cancelarFilho] = pai.ComCancelamento();
  EXPECT_FALSE(filho.Feito());
  cancelar();
  cancelar();  // idempotent
  EXPECT_TRUE(pai.Feito());
  ASSERT_TRUE(filho.Err().has_value());
  EXPECT_EQ(filho.Err()->Mensagem(), "context canceled");
  EXPECT_TRUE(filho.Err()->Eh(kCancelado));
  EXPECT_FALSE(fundo.Feito());
  cancelarFilho();
}

TEST(Contexto, PrazoMaisCedoVence) {
  auto agora = Contexto::Relogio::now();
  auto [longo, c1] = Contexto::Fundo().ComPrazo(agora + std::chrono::hours(1));
  auto [curto, c2] = longo.ComTempo(std::chrono::milliseconds(20));
  auto [herdado, c3] = curto.ComPrazo(agora + std::chrono::hours(2));
  EXPECT_EQ(*herdado.Prazo(), *curto.Prazo());
  EXPECT_FALSE(curto.Feito());
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  ASSERT_TRUE(herdado.Err().has_value());
  EXPECT_EQ(herdado.Err()->Mensagem(), "context deadline exceeded");
  EXPECT_TRUE(herdado.Err()->Eh(kPrazo));
  EXPECT_FALSE(longo.Feito());
  c1();
  c2();
  c3();
}

}  // namespace
}  // namespace zelva
