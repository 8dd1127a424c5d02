#include "plataforma/contexto.h"

#include <gtest/gtest.h>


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
  EXPECT_TRUE(filho.Err()->EhCancelado());
  EXPECT_FALSE(fundo.Feito());
  cancelarFilho();
}

// Deadlines far ahead or already behind us: what the clock does while the test runs
// (a loaded machine) cannot change the outcome.
TEST(Contexto, PrazoMaisCedoVence) {
  using std::chrono::hours;
  using std::chrono::minutes;
  auto agora = Contexto::Relogio::now();
  auto [longo, c1] = Contexto::Fundo().ComPrazo(agora + hours(1));
  auto [curto, c2] = longo.ComPrazo(agora + minutes(30));
  auto [herdado, c3] = curto.ComPrazo(agora + hours(2));
  EXPECT_EQ(*curto.Prazo(), agora + minutes(30));
  EXPECT_EQ(*herdado.Prazo(), *curto.Prazo());
  EXPECT_FALSE(curto.Feito());
  EXPECT_FALSE(herdado.Err().has_value());
  // ComTempo counts from now.
  auto antes = Contexto::Relogio::now();
  auto [relativo, c4] = longo.ComTempo(minutes(10));
  auto depois = Contexto::Relogio::now();
  EXPECT_GE(*relativo.Prazo(), antes + minutes(10));
  EXPECT_LE(*relativo.Prazo(), depois + minutes(10));
  // A deadline that has passed ends its children, whatever deadline they ask for.
  auto [vencido, c5] = longo.ComPrazo(agora - std::chrono::nanoseconds(1));
  auto [filho, c6] = vencido.ComPrazo(agora + hours(2));
  EXPECT_EQ(*filho.Prazo(), *vencido.Prazo());
  EXPECT_TRUE(vencido.Feito());
  ASSERT_TRUE(filho.Err().has_value());
  EXPECT_EQ(filho.Err()->Mensagem(), "context deadline exceeded");
  EXPECT_TRUE(filho.Err()->EhPrazo());
  auto [jaVencido, c7] = longo.ComTempo(-std::chrono::nanoseconds(1));
  EXPECT_TRUE(jaVencido.Feito());
  EXPECT_FALSE(longo.Feito());
  for (auto& c : {c1, c2, c3, c4, c5, c6, c7}) c();
}

}  // namespace
}  // namespace zelva
