/*
 * Tests the meter's drawing helpers and the template set they feed. The hour chart and the donut
 * arcs are checked by exact text fragments, then again as whole output against golden files
 * through CompararGoldenWeb. The template test renders the full meter page with hostile values to
 * show that `{{x}}` escapes them and that project URLs come out encoded. It also shows that Montar
 * rejects a template set with an unknown partial or an unclosed section.
 */
#include "web/medidor.h"

#include <gtest/gtest.h>

#include "web/formato.h"
#include "web/teste_web.h"

namespace zelva::web {
namespace {

TEST(GerarHorasSVGSel, EscalaPicosEHoraEscolhida) {
  std::vector<int64_t> v(24, 0);
  // With normal 1000, these two values sit on either side of the peak threshold: 2000 counts as a
  // peak and 1999 does not, so the threshold is inclusive.
  v[3] = 2000;
  v[4] = 1999;
  // Hour 5 is the current hour and hour 23 the chosen one, so each gets its own marking in the
  // checks below.
  const std::string s = GerarHorasSVGSel(1000, 5, 23, v);
  // Scale top 2.2 × normal: the normal line at 160 - 1000/2200*140.
  EXPECT_NE(s.find("y1=\"96.4\""), std::string::npos);
  EXPECT_NE(s.find("<title>3h: 2000 tokens</title>"), std::string::npos);
  // A peak bar is filled with the "gp" gradient and gets the glow filter, while an ordinary bar
  // such as hour 4 uses "gb" without a filter.
  EXPECT_NE(s.find("fill=\"url(#gp)\" filter=\"url(#glow)\"><title>3h"), std::string::npos);
  EXPECT_NE(s.find("fill=\"url(#gb)\"><title>4h"), std::string::npos);
  EXPECT_NE(s.find("stroke=\"var(--amarelo)\" stroke-width=\"2\"><title>5h"), std::string::npos);
  EXPECT_NE(s.find("x=\"693.0\" y=\"18\""), std::string::npos);
  // The chosen hour's clickable zone is a keyboard-reachable button whose aria-pressed is true.
  EXPECT_NE(s.find("data-hora=\"23\" role=\"button\" tabindex=\"0\" aria-label=\"gasto das 23h\" aria-pressed=\"true\""),
            std::string::npos);
  EXPECT_NE(s.find("var(--sub-rosa)"), std::string::npos);
  // Normal 0 and no chosen hour: the normal line's label is left out and no zone is pressed.
  const std::string vazio = GerarHorasSVGSel(0, 0, -1, std::vector<int64_t>(24, 0));
  EXPECT_EQ(vazio.find("Média normal"), std::string::npos);
  EXPECT_EQ(vazio.find("aria-pressed=\"true\""), std::string::npos);
}

TEST(CalcularRosca, Formas) {
  MedidorDados d;
  // An untouched record takes the two-part form: Entrada gets an empty arc plus the full
  // circumference, rounded to 99.9, and the five-part fields stay empty.
  CalcularRosca(d);
  EXPECT_EQ(d.RoscaDashEntrada, "0.0 99.9");
  EXPECT_EQ(d.RoscaOffsetEntrada, "0");
  EXPECT_TRUE(d.RoscaDashLido.empty());
  MedidorDados duas;
  duas.Entrada = 300;
  duas.Saida = 100;
  duas.TemEventos = true;  // events without tokens: still the two-part form
  CalcularRosca(duas);
  // 300 of 400 tokens is 0.75 × 99.9026 = 74.93, which prints as "74.9". Saida's 0.25 gives 24.98,
  // which prints as "25.0".
  EXPECT_EQ(duas.RoscaDashEntrada, "74.9 99.9");
  EXPECT_EQ(duas.RoscaDashSaida, "25.0 99.9");
  // Saida's arc starts where Entrada's ends, so its offset is minus Entrada's length.
  EXPECT_EQ(duas.RoscaDashOffsetSaida, "-74.9");
  MedidorDados cinco;
  cinco.Entrada = 100;
  cinco.Saida = 100;
  cinco.LidoTokens = 100;
  cinco.RelidoTokens = 100;
  cinco.OutrosTokens = 100;
  cinco.TemEventos = true;
  CalcularRosca(cinco);
  // Five equal parts each take 0.2 × 99.9026 = 19.98, which prints as "20.0".
  EXPECT_EQ(cinco.RoscaDashLido, "20.0 99.9");
  EXPECT_EQ(cinco.RoscaOffsetLido, "0.0");
  EXPECT_EQ(cinco.RoscaOffsetRelido, "-20.0");
  // Three arcs of 19.98 come before Saida, giving 59.94, so its offset prints as "-59.9".
  EXPECT_EQ(cinco.RoscaDashOffsetSaida, "-59.9");
}

TEST(Modelos, EmbutidosValidosEEscapados) {
  auto m = Modelos::Embutidos();
  ASSERT_TRUE(m) << m.error().Mensagem();
  EXPECT_TRUE((*m)->Tem("medidor.html"));
  EXPECT_TRUE((*m)->Tem("medidor_frag.html"));
  MedidorDados d;
  d.HoraDica = "<script>alert(1)</script>";
  d.HorasSVG = GerarHorasSVGSel(0, 0, -1, std::vector<int64_t>(24, 0));
  Visao v = VisaoMedidor(d);
  ProjetosDaPagina pj{"<i>x</i>", {"a b", "<i>x</i>"}};
  PreencherMoldura(v, pj, "medidor", "/medidor");
  const std::string html = (*m)->Renderizar("medidor.html", v);
  EXPECT_EQ(html.find("<script>alert"), std::string::npos);
  // The hour hint must come out entity-escaped, never as a live script element.
  EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  // The project "a b" appears in the selector's option value with its space encoded.
  EXPECT_NE(html.find("value=\"/medidor?projeto=a%20b\""), std::string::npos);
  EXPECT_NE(html.find("<title>Zelvanor 2.0 · Medidor</title>"), std::string::npos);
  EXPECT_NE(html.find("Nenhum consumo registrado por CLI."), std::string::npos);
  EXPECT_NE(html.find("Nenhuma interação registrada"), std::string::npos);
  EXPECT_NE(html.find("aria-label=\"tokens por hora\""), std::string::npos);
  // Montar fails on a partial naming a template that is not in the set.
  auto ruim = Modelos::Montar({{"a.html", "{{> falta.html}}"}});
  EXPECT_FALSE(ruim);
  // It also fails on a section opened and never closed, which the Mustache parser reports.
  auto aberto = Modelos::Montar({{"a.html", "{{#x}}"}});
  EXPECT_FALSE(aberto);
}


TEST(GoldenMedidor, GraficoDeHoras) {
  // Normal 1000: 2000 is a peak, 1999 is not; hour 5 is now, 23 is chosen; the tallest
  // bar (3500) sets the scale above 2.2 × the normal.
  std::vector<int64_t> v(24, 0);
  v[0] = 120;
  v[3] = 2000;
  v[4] = 1999;
  v[5] = 3500;
  v[9] = 1;
  v[23] = 777;
  CompararGoldenWeb("horas.svg", GerarHorasSVGSel(1000, 5, 23, v));
  // No history and no usage: scale 100, every bar flat, no normal line, nothing pressed.
  CompararGoldenWeb("horas-vazio.svg", GerarHorasSVGSel(0, 0, -1, std::vector<int64_t>(24, 0)));
}

// The donut and its legend as the fragment template draws them, for each form.
TEST(GoldenMedidor, Rosca) {
  auto modelos = Modelos::Embutidos();
  ASSERT_TRUE(modelos) << modelos.error().Mensagem();
  struct Caso {
    const char* nome;
    int64_t entrada, saida, lido, relido, outros;
    bool eventos;
  };
  const Caso casos[] = {
      {"vazia", 0, 0, 0, 0, 0, false},
      {"duas partes", 300, 100, 0, 0, 0, true},  // events without tokens: still two parts
      {"cinco partes", 8900, 2100, 1234, 567, 45, true},
      {"cinco partes sem entrada", 0, 0, 10, 0, 0, true},
  };
  std::string saida;
  // Each case fills only the donut's inputs, so the fragment shows the donut and legend for that
  // form alone.
  for (const auto& c : casos) {
    MedidorDados d;
    d.Entrada = c.entrada;
    d.Saida = c.saida;
    d.LidoTokens = c.lido;
    d.RelidoTokens = c.relido;
    d.OutrosTokens = c.outros;
    d.TemEventos = c.eventos;
    d.TemRelido = c.relido > 0;
    CalcularRosca(d);
    const std::string html = (*modelos)->Renderizar("medidor_frag.html", VisaoMedidor(d));
    const size_t ini = html.find("<svg class=\"rosca\"");
    // The legend list closes the cut; the "+ 5" keeps the "</ul>" tag in the snippet.
    const size_t fim = html.find("</ul>", ini);
    ASSERT_NE(ini, std::string::npos) << c.nome;
    ASSERT_NE(fim, std::string::npos) << c.nome;
    saida += "<!-- " + std::string(c.nome) + " -->\n" + html.substr(ini, fim + 5 - ini) + "\n";
  }
  CompararGoldenWeb("rosca.html", saida);
}

}  // namespace
}  // namespace zelva::web
