/*
 * Tests GerarGrafoSVG by whole-string comparison of the empty drawing, a full two-node map,
 * selection, the size fallback, dropped edges and escaping of hostile atlas texts, plus golden
 * files for each drawing. No and Dados build fixed inputs so the expected strings can be written
 * out by hand.
 */
#include "web/grafo_svg.h"

#include <gtest/gtest.h>

#include "web/teste_web.h"

namespace zelva::web {
namespace {

// A copy of the empty drawing, so the test pins its exact bytes apart from the generator's own
// constant.
constexpr std::string_view kVazio =
    "<svg viewBox=\"0 0 1200 800\" class=\"grafo-svg palco\" data-w=\"1200\" data-h=\"800\">"
    "<text x=\"600\" y=\"400\" text-anchor=\"middle\" fill=\"var(--sub)\">Grafo vazio</text></svg>";

// The filter block the generator writes after the root element, newline included.
constexpr std::string_view kDefs =
    "<defs><filter id=\"glow\" x=\"-20%\" y=\"-20%\" width=\"140%\" height=\"140%\">"
    "<feGaussianBlur stdDeviation=\"3\" result=\"glow\"/>"
    "<feMerge><feMergeNode in=\"glow\"/><feMergeNode in=\"SourceGraphic\"/></feMerge></filter></defs>\n";

// Every node gets 3 members, radius 7.25 and colour #ff4fa3. Radius 7.25 prints as r="7.2" and the
// label offset as dy="19.2".
atlas::NoGrafo No(std::string id, std::string titulo, double x, double y, std::string rotulo = "",
                  bool grande = false, std::string vizinhos = "") {
  atlas::NoGrafo n;
  n.ID = std::move(id);
  n.Titulo = std::move(titulo);
  n.Membros = 3;
  n.Raio = 7.25;
  n.X = x;
  n.Y = y;
  n.Cor = "#ff4fa3";
  n.Rotulo = std::move(rotulo);
  n.Grande = grande;
  n.Vizinhos = std::move(vizinhos);
  return n;
}

atlas::DadosGrafoAtlas Dados() {
  atlas::DadosGrafoAtlas d;
  d.Construido = true;
  d.Versao = "v1";
  d.Width = 1200;
  d.Height = 800;
  // Coordinates are chosen for the one-decimal rounding: 200.04 prints as 200.0 and 300.25 as
  // 300.2. Only the first node has a label and is large, so the second shows its id in a
  // rot-pequeno label.
  d.Nos = {No("ar-aaaa", "net: http", 100, 200.04, "http", true, "ar-bbbb"),
           No("ar-bbbb", "net: url", 300.25, 400, "", false, "ar-aaaa")};
  d.Arestas = {{"ar-aaaa", "ar-bbbb", 2, false}};
  return d;
}

TEST(GerarGrafoSVG, SemDadosNaoConstruidoOuSemNosDesenhaOGrafoVazio) {
  // Each of the three conditions alone leads to the empty drawing, even when a selection is given.
  atlas::DadosGrafoAtlas naoConstruido = Dados();
  naoConstruido.Construido = false;
  atlas::DadosGrafoAtlas semNos = Dados();
  semNos.Nos.clear();
  EXPECT_EQ(GerarGrafoSVG(nullptr, ""), kVazio);
  EXPECT_EQ(GerarGrafoSVG(&naoConstruido, ""), kVazio);
  EXPECT_EQ(GerarGrafoSVG(&semNos, "ar-aaaa"), kVazio);
}

TEST(GerarGrafoSVG, MapaInteiroNaOrdemDosElementos) {
  auto d = Dados();
  // Order matters here: root, defs, the edge group, then the nodes in input order. Each node has
  // its data and hx- attributes, a circle with a title, and a label.
  std::string esperado =
      "<svg viewBox=\"0 0 1200 800\" class=\"grafo-svg palco\" data-w=\"1200\" data-h=\"800\" "
      "xmlns=\"http://www.w3.org/2000/svg\">\n" +
      std::string(kDefs) +
      "<g class=\"grafo-arestas\">\n"
      "<line class=\"aresta-linha\" data-de=\"ar-aaaa\" data-para=\"ar-bbbb\" x1=\"100.0\" y1=\"200.0\" "
      "x2=\"300.2\" y2=\"400.0\"/>\n"
      "</g>\n<g class=\"grafo-nos\">\n"
      "<g class=\"no-item\" data-id=\"ar-aaaa\" data-vizinhos=\"ar-bbbb\" hx-get=\"/ui/mapa/nota?id=ar-aaaa\" "
      "hx-target=\"#painel-nota\" hx-push-url=\"/mapa?area=ar-aaaa\" tabindex=\"0\">"
      "<circle class=\"no-circle\" cx=\"100.0\" cy=\"200.0\" r=\"7.2\" fill=\"#ff4fa3\">"
      "<title>ar-aaaa (net: http · 3 arquivos)</title></circle>"
      "<text class=\"no-label rot-grande\" x=\"100.0\" y=\"200.0\" text-anchor=\"middle\" dy=\"19.2\">http</text></g>\n"
      "<g class=\"no-item\" data-id=\"ar-bbbb\" data-vizinhos=\"ar-aaaa\" hx-get=\"/ui/mapa/nota?id=ar-bbbb\" "
      "hx-target=\"#painel-nota\" hx-push-url=\"/mapa?area=ar-bbbb\" tabindex=\"0\">"
      "<circle class=\"no-circle\" cx=\"300.2\" cy=\"400.0\" r=\"7.2\" fill=\"#ff4fa3\">"
      "<title>ar-bbbb (net: url · 3 arquivos)</title></circle>"
      "<text class=\"no-label rot-pequeno\" x=\"300.2\" y=\"400.0\" text-anchor=\"middle\" dy=\"19.2\">ar-bbbb</text></g>\n"
      "</g>\n</svg>";
  EXPECT_EQ(GerarGrafoSVG(&d, ""), esperado);
}

TEST(GerarGrafoSVG, SelecaoMarcaSoONoDeIdIgual) {
  auto d = Dados();
  std::string s = GerarGrafoSVG(&d, "ar-bbbb");
  EXPECT_NE(s.find("<g class=\"no-item sel\" data-id=\"ar-bbbb\""), std::string::npos);
  EXPECT_NE(s.find("<g class=\"no-item\" data-id=\"ar-aaaa\""), std::string::npos);
  // Exact comparison: a prefix or another case selects nothing.
  for (std::string_view outro : {"ar-b", "AR-BBBB", "ar-bbbb "})
    EXPECT_EQ(GerarGrafoSVG(&d, outro).find(" sel\""), std::string::npos) << outro;
}

TEST(GerarGrafoSVG, FocoSemTamanhoUsa1200Por800EDimensoesCurtas) {
  auto d = Dados();
  // Zero sizes take the 1200 by 800 fallback. Fractional sizes keep all their decimals, unlike the
  // one-decimal form of coordinates.
  d.Width = 0;
  d.Height = 0;
  EXPECT_TRUE(GerarGrafoSVG(&d, "").starts_with(
      "<svg viewBox=\"0 0 1200 800\" class=\"grafo-svg palco\" data-w=\"1200\" data-h=\"800\" "));
  d.Width = 960.5;
  d.Height = 640.25;
  EXPECT_TRUE(GerarGrafoSVG(&d, "").starts_with(
      "<svg viewBox=\"0 0 960.5 640.25\" class=\"grafo-svg palco\" data-w=\"960.5\" data-h=\"640.25\" "));
}

TEST(GerarGrafoSVG, ArestaComPontaForaDosNosFicaDeFora) {
  auto d = Dados();
  // One edge points to a missing node and one comes from a missing node. Both are dropped, leaving
  // only the original line.
  d.Arestas.push_back({"ar-aaaa", "pasta:sumida", 1, false});
  d.Arestas.push_back({"ar-zzzz", "ar-bbbb", 1, false});
  std::string s = GerarGrafoSVG(&d, "");
  size_t n = 0;
  for (size_t p = s.find("<line "); p != std::string::npos; p = s.find("<line ", p + 1)) ++n;
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(s.find("sumida"), std::string::npos);
  EXPECT_EQ(s.find("ar-zzzz"), std::string::npos);
}

TEST(GerarGrafoSVG, TextosHostisFicamTexto) {
  atlas::DadosGrafoAtlas d;
  d.Construido = true;
  // Hostile text in every field: id, title, label, neighbours and colour. The edge on the hostile
  // id makes its data attributes get written too.
  d.Nos = {No("pasta:<img src=x onerror=alert(1)>", "\"><script>alert(2)</script>", 1, 2,
              "a&b 'c'", false, "x\"onmouseover=\"y"),
           No("ar-1", "</title><svg onload=alert(3)>", 5, 6)};
  d.Nos[0].Cor = "red\" onclick=\"alert(4)";
  d.Arestas = {{"pasta:<img src=x onerror=alert(1)>", "ar-1", 1, false}};
  // None of the raw fragments may survive: each '<', '"' and ''' coming from the atlas must be an
  // entity in the output.
  std::string s = GerarGrafoSVG(&d, "");
  for (std::string_view mau : {"<img", "<script", "</title><svg", "\"onmouseover", "\" onclick", "'c'"})
    EXPECT_EQ(s.find(mau), std::string::npos) << mau;
  EXPECT_NE(s.find("data-id=\"pasta:&lt;img src=x onerror=alert(1)&gt;\""), std::string::npos);
  // Ids in URLs are query-encoded: a folder node's id keeps its ":" and "<" out of the URL.
  EXPECT_NE(s.find("hx-get=\"/ui/mapa/nota?id=pasta%3A%3Cimg%20src%3Dx%20onerror%3Dalert%281%29%3E\""),
            std::string::npos);
  // The label keeps '&' and ''' as entities, so the text shows literally.
  EXPECT_NE(s.find(">a&amp;b &#39;c&#39;</text>"), std::string::npos);
  // A quote in the colour cannot close the fill attribute.
  EXPECT_NE(s.find("fill=\"red&#34; onclick=&#34;alert(4)\""), std::string::npos);
}


// The drawings whole: empty, the whole map, a selection, a folder focus without a
// size, edges with a missing end, and hostile atlas texts.
TEST(GerarGrafoSVG, Golden) {
  // Even with a selection given, a map without nodes gives the empty drawing.
  auto semNos = Dados();
  semNos.Nos.clear();
  CompararGoldenWeb("grafo-vazio.svg", GerarGrafoSVG(&semNos, "ar-aaaa"));

  // inteiro adds a third node of radius 18.25, which prints as r="18.2", a fractional height, and
  // an edge from the new node.
  auto inteiro = Dados();
  inteiro.Width = 1400;
  inteiro.Height = 900.75;
  inteiro.Nos.push_back(No("ar-cccc", "cmd: go", 999.95, 640.44, "go", false, "ar-aaaa"));
  inteiro.Nos.back().Raio = 18.25;
  inteiro.Arestas.push_back({"ar-cccc", "ar-aaaa", 1, true});
  CompararGoldenWeb("grafo-inteiro.svg", GerarGrafoSVG(&inteiro, ""));
  CompararGoldenWeb("grafo-selecao.svg", GerarGrafoSVG(&inteiro, "ar-bbbb"));

  // foco swaps the third node for a folder node and its edge for one from that node, so the edge
  // still resolves. Its zero size takes the 1200 by 800 fallback.
  auto foco = inteiro;
  foco.Width = 0;
  foco.Height = 0;
  foco.Nivel = 2;
  foco.PastaFoco = "net";
  foco.Nos[2] = No("pasta:cmd", "cmd", 600, 400, "cmd/", true, "ar-aaaa");
  foco.Arestas[1] = {"pasta:cmd", "ar-aaaa", 1, false};
  CompararGoldenWeb("grafo-foco-sem-tamanho.svg", GerarGrafoSVG(&foco, "pasta:cmd"));

  // Three extra edges whose ends are not nodes, one of them with empty ids, must all be missing
  // from the output.
  auto solta = inteiro;
  solta.Arestas.push_back({"ar-aaaa", "ar-ffff", 1, false});
  solta.Arestas.push_back({"pasta:sumida", "ar-bbbb", 1, false});
  solta.Arestas.push_back({"", "", 1, false});
  CompararGoldenWeb("grafo-aresta-solta.svg", GerarGrafoSVG(&solta, ""));

  atlas::DadosGrafoAtlas hostil;
  hostil.Construido = true;
  hostil.Width = 640.5;
  hostil.Height = 480;
  // The second id carries a quote, '&', '=' and '<', and is also the selection. So the sel branch,
  // the data attributes and both encoded URLs see it.
  hostil.Nos = {No("pasta:<img src=x onerror=alert(1)>", "\"><script>alert(2)</script>", 1, 2, "a&b 'c'", true,
                   "x\"onmouseover=\"y"),
                No("ar-1\"&x=<", "</title><svg onload=alert(3)>", 5, 6)};
  hostil.Nos[0].Cor = "red\" onclick=\"alert(4)";
  hostil.Arestas = {{"pasta:<img src=x onerror=alert(1)>", "ar-1\"&x=<", 1, false}};
  CompararGoldenWeb("grafo-hostil.svg", GerarGrafoSVG(&hostil, "ar-1\"&x=<"));
}

}  // namespace
}  // namespace zelva::web
