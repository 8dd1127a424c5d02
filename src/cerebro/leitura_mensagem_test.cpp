/*
 * Checks the map's label fallbacks, its depth-first order and line cap, and both layouts of the
 * re-read refusal.
 */
#include "cerebro/leitura_mensagem.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zelva::cerebro {
namespace {

using esqueleto::Simbolo;

// Builds a symbol from kind, name, signature, line and children; Fim is not set.
Simbolo S(std::string tipo, std::string nome, std::string assinatura, int linha,
          std::vector<Simbolo> filhos = {}) {
  Simbolo s;
  s.Tipo = std::move(tipo);
  s.Nome = std::move(nome);
  s.Assinatura = std::move(assinatura);
  s.Linha = linha;
  s.Filhos = std::move(filhos);
  return s;
}

TEST(MapaDoEsqueleto, RotulosOrdemELimite) {
  std::vector<Simbolo> simbolos = {
      S("classe", "T", "", 3, {S("metodo", "A", "func (t T) A() int", 5), S("", "", "", 9)}),
      S("funcao", "", "", 12),
      S("", "solto", "", 14),
  };
  // Limit 0 falls back to 15. The child with no fields and the function with only a kind both
  // become "símbolo", while "solto" has only a name and keeps it.
  EXPECT_EQ(FormatarEsqueletoMapa(simbolos, 0),
            "- L3: classe T\n- L5: func (t T) A() int\n- L9: símbolo\n- L12: símbolo\n- L14: solto");
  // The walk stops at the maximum, children included.
  EXPECT_EQ(FormatarEsqueletoMapa(simbolos, 2), "- L3: classe T\n- L5: func (t T) A() int");
  EXPECT_EQ(FormatarEsqueletoMapa({}, 5), "(sem símbolos identificados)");

  std::vector<Simbolo> quarenta;
  for (int i = 1; i <= 40; ++i) quarenta.push_back(S("funcao", "F" + std::to_string(i), "", i));
  std::string mapa = FormatarEsqueletoMapa(quarenta, 0);
  // Forty symbols under the default cap give 15 lines, hence 14 separators, ending at F15. A
  // negative limit yields the same map.
  EXPECT_EQ(std::count(mapa.begin(), mapa.end(), '\n'), 14);
  EXPECT_TRUE(mapa.ends_with("- L15: funcao F15"));
  EXPECT_EQ(FormatarEsqueletoMapa(quarenta, -3), mapa);
}

TEST(MensagemBloqueio, FormasEmBlocoEEmLinha) {
  const std::string fim =
      "Precisa de outra parte? Peça só a faixa nova. Precisa de um detalhe do que já leu? Acione o "
      "subagente zelva-releitor (modelo fraco) em vez de reabrir o arquivo inteiro aqui.";
  // One symbol selects the block form, and an empty range over 120 lines is shown as 1-120.
  EXPECT_EQ(FormatarMensagemBloqueio("/p/a.go", "", 5, 120, {S("funcao", "A", "func A()", 3)}),
            "ZELVANOR (não é erro): você já leu /p/a.go linhas 1-120 na chamada 5 e o arquivo não mudou. "
            "Use o que já tem. Mapa:\n- L3: func A()\n" + fim);
  // No symbols gives the inline form with the placeholder, and range "100-50" over 50 lines is
  // shown as 100-149.
  EXPECT_EQ(FormatarMensagemBloqueio("/p/b.txt", "100-50", 7, 50, {}),
            "ZELVANOR (não é erro): você já leu /p/b.txt linhas 100-149 na chamada 7 e o arquivo não mudou. "
            "Use o que já tem. Mapa: (sem símbolos identificados). " + fim);
}

}  // namespace
}  // namespace zelva::cerebro
