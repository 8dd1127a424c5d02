/*
 * Checks RenderizarMarkdownSimples in three ways: against a table of exact input and output pairs,
 * that its four expressions compile, and that invalid UTF-8 neither breaks it nor lets a tag
 * through. The table covers the empty note, escaping done before any markup, headings, front
 * matter, rules, lists, and the three kinds of wiki link: area, pedra and plain tag.
 */
#include "web/markdown_simples.h"

#include <gtest/gtest.h>

namespace zelva::web {
namespace {

// One row of the table: nome labels a failure, entrada is the note fed to the renderer and saida
// its whole expected HTML.
struct Caso {
  const char* nome;
  std::string entrada;
  std::string saida;
};

// Outputs are compared whole, so any change to class names, quoting or the newline after a heading
// breaks these rows. Two traces: "####### fundo" has seven '#', and the level is min(7, 4) = 4, so
// it renders as h4. "--- x" starts with "---" but has no second "---" after offset 3, so the text
// is kept; the line loop then sees the "---" prefix and emits a rule, dropping " x".
TEST(RenderizarMarkdownSimples, Casos) {
  const Caso casos[] = {
      {"vazio", "", "<p style='color:var(--sub);'>Nenhuma área selecionada.</p>"},
      {"paragrafo", "texto", "<p class='nota-p'>texto</p>"},
      {"escapa tudo antes", "<script>a&b \"c\" 'd'</script>",
       "<p class='nota-p'>&lt;script&gt;a&amp;b &#34;c&#34; &#39;d&#39;&lt;/script&gt;</p>"},
      {"nul vira U+FFFD", std::string("a\0b", 3), "<p class='nota-p'>a\xEF\xBF\xBD" "b</p>"},
      {"negrito e codigo", "um **forte** e `cod`", "<p class='nota-p'>um <b>forte</b> e <code>cod</code></p>"},
      {"titulo nivel 2", "## Área", "<h2 class='nota-h2'>Área</h2>\n"},
      {"sete # ficam no nivel 4", "####### fundo", "<h4 class='nota-h4'>fundo</h4>\n"},
      {"tab entre # e texto", "#\tcom tab", "<h1 class='nota-h1'>com tab</h1>\n"},
      // \s also matches the line end: a lone "#" takes the next line as its title.
      {"# sozinho pega a linha seguinte", "#\nseguinte", "<h1 class='nota-h1'>seguinte</h1>\n"},
      {"# colado e paragrafo", "#tag", "<p class='nota-p'>#tag</p>"},
      {"front matter some", "---\ntipo: area\n---\n\n# T\ncorpo", "<h1 class='nota-h1'>T</h1>\n<p class='nota-p'>corpo</p>"},
      {"--- no meio vira regra", "a\n---\nb", "<p class='nota-p'>a</p><hr class='nota-hr'><p class='nota-p'>b</p>"},
      {"--- inicial sem fechamento fica", "--- x", "<hr class='nota-hr'>"},
      {"lista", "- um\n- dois\nfim",
       "<ul class='nota-lista'><li>um</li><li>dois</li></ul><p class='nota-p'>fim</p>"},
      {"lista fechada no fim", "- so", "<ul class='nota-lista'><li>so</li></ul>"},
      {"linhas aparadas e vazias somem", "  a  \n\n\n  - b  ", "<p class='nota-p'>a</p><ul class='nota-lista'><li>b</li></ul>"},
      {"wiki area com rotulo", "[[ar-12ab|Rede]]",
       "<p class='nota-p'><a href=\"/mapa?area=ar-12ab\" hx-get=\"/ui/mapa/nota?id=ar-12ab\" hx-target=\"#painel-nota\" "
       "hx-push-url=\"/mapa?area=ar-12ab\" class=\"wiki-link\">[[Rede]]</a></p>"},
      {"wiki area sem rotulo", "[[ar-12ab]]",
       "<p class='nota-p'><a href=\"/mapa?area=ar-12ab\" hx-get=\"/ui/mapa/nota?id=ar-12ab\" hx-target=\"#painel-nota\" "
       "hx-push-url=\"/mapa?area=ar-12ab\" class=\"wiki-link\">[[ar-12ab]]</a></p>"},
      {"wiki pedra sem push", "[[pedra-00ff|decisão]]",
       "<p class='nota-p'><a href=\"/mapa?area=pedra-00ff\" hx-get=\"/ui/mapa/nota?id=pedra-00ff\" "
       "hx-target=\"#painel-nota\" class=\"wiki-link wiki-link-pedra\">[[decisão]]</a></p>"},
      {"wiki indice e tag", "[[index]]", "<p class='nota-p'><span class=\"wiki-tag\">[[index]]</span></p>"},
      // The target goes into the URL as a query value: "&" and quotes cannot end it.
      {"wiki alvo hostil codificado", "[[ar-x&y=\"z\"]]",
       "<p class='nota-p'><a href=\"/mapa?area=ar-x%26y%3D%22z%22\" hx-get=\"/ui/mapa/nota?id=ar-x%26y%3D%22z%22\" "
       "hx-target=\"#painel-nota\" hx-push-url=\"/mapa?area=ar-x%26y%3D%22z%22\" class=\"wiki-link\">"
       "[[ar-x&amp;y=&#34;z&#34;]]</a></p>"},
      {"titulo com wiki", "# Veja [[ar-1]]",
       "<h1 class='nota-h1'>Veja <a href=\"/mapa?area=ar-1\" hx-get=\"/ui/mapa/nota?id=ar-1\" hx-target=\"#painel-nota\" "
       "hx-push-url=\"/mapa?area=ar-1\" class=\"wiki-link\">[[ar-1]]</a></h1>\n"},
      {"item de lista com marca", "- **b** `c`", "<ul class='nota-lista'><li><b>b</b> <code>c</code></li></ul>"},
  };
  // EXPECT_EQ lets every row run even after one fails, and the streamed nome tells which rows
  // failed.
  for (const auto& c : casos) EXPECT_EQ(RenderizarMarkdownSimples(c.entrada), c.saida) << c.nome;
}

// PrepararMarkdownSimples returns false when any of the negrito, codigo, titulo or wiki
// expressions fails to compile.
TEST(RenderizarMarkdownSimples, ExpressoesCompilam) { EXPECT_TRUE(PrepararMarkdownSimples()); }

// The bytes 0xff, 0xfe and a lone 0xc3 are not valid UTF-8. The test asks only that the literal
// tag comes out escaped as &lt;b&gt; and never raw.
TEST(RenderizarMarkdownSimples, UTF8InvalidoNaoQuebraNemInjeta) {
  std::string s = RenderizarMarkdownSimples("\xff\xfe<b>\xc3");
  EXPECT_EQ(s.find("<b>"), std::string::npos);
  EXPECT_NE(s.find("&lt;b&gt;"), std::string::npos);
}

}  // namespace
}  // namespace zelva::web
