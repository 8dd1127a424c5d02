/*
 * Tests error wrapping and kind lookup. It checks that Embrulhar prefixes the message and keeps
 * the cause, and that ComCausa keeps the caller's text unchanged. It also checks that each kind
 * predicate matches only its own kind through one level of wrapping, and that Falha converts into
 * both Resultado and Status.
 */
#include "plataforma/erro.h"

#include <gtest/gtest.h>

#include <utility>

namespace zelva {
namespace {

TEST(Erro, EmbrulharGuardaACausaETipo) {
  Erro base("no such file or directory", kNaoExiste);
  Erro e = Erro::Embrulhar("ler config", base);
  EXPECT_EQ(e.Mensagem(), "ler config: no such file or directory");
  ASSERT_NE(e.Causa(), nullptr);
  EXPECT_EQ(e.Causa()->Mensagem(), "no such file or directory");
  EXPECT_TRUE(e.EhNaoExiste());
  EXPECT_FALSE(e.EhSemLinhas());
  // The wrapper itself has no kind, so EhNaoExiste above is true only through the cause.
  EXPECT_EQ(e.Tipo(), TipoErro::Nenhum);
  EXPECT_EQ(e.Causa()->Tipo(), TipoErro::NaoExiste);

  // Two levels deep: prefixes stack outermost first, and the kind is still found two links down.
  Erro duplo = Erro::Embrulhar("servir", e);
  EXPECT_EQ(duplo.Mensagem(), "servir: ler config: no such file or directory");
  EXPECT_TRUE(duplo.EhNaoExiste());

  Erro proprio = Erro::ComCausa("falhou (no such file or directory)", base);
  EXPECT_EQ(proprio.Mensagem(), "falhou (no such file or directory)");
  EXPECT_TRUE(proprio.EhNaoExiste());
}

// Each predicate answers for its own kind only, anywhere in the chain; an error without
// a kind matches none, not even Nenhum.
TEST(Erro, CadaPredicadoReconheceSoOSeuTipo) {
  using Predicado = bool (Erro::*)() const;
  // Pairs each kind with its predicate through member pointers, so one loop checks every kind
  // against every predicate; a kind added to TipoErro without a row here goes unchecked.
  const std::pair<TipoErro, Predicado> tipos[] = {
      {TipoErro::Cancelado, &Erro::EhCancelado},
      {TipoErro::Prazo, &Erro::EhPrazo},
      {TipoErro::NaoExiste, &Erro::EhNaoExiste},
      {TipoErro::SemLinhas, &Erro::EhSemLinhas},
      {TipoErro::ProgramaAusente, &Erro::EhProgramaAusente},
      {TipoErro::Ajuda, &Erro::EhAjuda},
      {TipoErro::MuitoGrande, &Erro::EhMuitoGrande},
      {TipoErro::ForaDaRaiz, &Erro::EhForaDaRaiz},
      {TipoErro::NaoRegular, &Erro::EhNaoRegular},
      {TipoErro::CorpoGrande, &Erro::EhCorpoGrande},
      {TipoErro::ConexaoFechada, &Erro::EhConexaoFechada},
      {TipoErro::Sqlite, &Erro::EhSqlite},
      {TipoErro::Restricao, &Erro::EhRestricao},
      {TipoErro::Ocupado, &Erro::EhOcupado},
      {TipoErro::GrandeDemais, &Erro::EhGrandeDemais},
      {TipoErro::CaminhoInvalido, &Erro::EhCaminhoInvalido},
      {TipoErro::FaixaGrande, &Erro::EhFaixaGrande},
  };
  const Erro semTipo("sem tipo");
  EXPECT_FALSE(semTipo.Eh(TipoErro::Nenhum));
  for (const auto& [tipo, _] : tipos) {
    const Erro e = Erro::Embrulhar("fora", Erro("dentro", tipo));
    EXPECT_TRUE(e.Eh(tipo));
    EXPECT_FALSE(e.Eh(TipoErro::Nenhum));
    for (const auto& [outro, predicado] : tipos) {
      // For kind Prazo only EhPrazo may be true; the streamed numbers identify the failing pair.
      EXPECT_EQ((e.*predicado)(), outro == tipo) << static_cast<int>(tipo) << " / " << static_cast<int>(outro);
      EXPECT_FALSE((semTipo.*predicado)());
    }
  }
}

TEST(Erro, FalhaConstroiResultados) {
  Resultado<int> r = Falha("ruim");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Mensagem(), "ruim");
  Status s = Falha("abrir", Erro("negado"));
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Mensagem(), "abrir: negado");
  // A default-constructed Status holds success.
  Status ok;
  EXPECT_TRUE(ok.has_value());
}

}  // namespace
}  // namespace zelva
