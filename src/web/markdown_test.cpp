/*
 * Tests RenderizarMarkdown in three ways: exact outputs for each block and inline form, a per-line
 * length limit, and a golden comparison of a full agent report. The table and golden tests assert
 * PrepararMarkdown first, because the renderer's expressions must compile before any rendering.
 */
#include "web/markdown.h"

#include <gtest/gtest.h>

#include "web/teste_web.h"

namespace zelva::web {
namespace {

// The rows fix edge cases: whitespace-only input gives an empty string, six '#' is h6 but seven is
// a paragraph, and a separator row with nothing before it gives no output. A lone "|---|" is a
// header row, a separator after a header becomes a body row, and CRLF line ends give the same
// paragraphs as LF.
TEST(RenderizarMarkdown, Tabela) {
  ASSERT_TRUE(PrepararMarkdown());
  struct Caso {
    std::string md, html;
  };
  const Caso casos[] = {
      {" \n\t\n", ""},
      {"<b>x</b>", "<p>&lt;b&gt;x&lt;/b&gt;</p>\n"},
      {"# T\n###### Seis\n####### Sete\n#x", "<h1 class=\"md-h1\">T</h1>\n<h6 class=\"md-h6\">Seis</h6>\n<p>####### Sete</p>\n<p>#x</p>\n"},
      {"- a\n* b\n\nc", "<ul class=\"md-lista\">\n  <li>a</li>\n  <li>b</li>\n</ul>\n<p>c</p>\n"},
      {"| a | \"b\" |\n|---|---|\n| 1 | 2 |",
       "<table class=\"md-tabela\">\n  <thead>\n    <tr>\n      <th>a</th>\n      <th>&#34;b&#34;</th>\n    </tr>\n  </thead>\n"
       "  <tbody>\n    <tr>\n      <td>1</td>\n      <td>2</td>\n    </tr>\n  </tbody>\n</table>\n"},
      // A header alone: no closing body tag without the opening one.
      {"| a |", "<table class=\"md-tabela\">\n  <thead>\n    <tr>\n      <th>a</th>\n    </tr>\n  </thead>\n</table>\n"},
      {"|---|---|", ""},  // a separator with no row before it
      {"|---|", "<table class=\"md-tabela\">\n  <thead>\n    <tr>\n      <th>---</th>\n    </tr>\n  </thead>\n</table>\n"},
      {"| a |\n|---|", "<table class=\"md-tabela\">\n  <thead>\n    <tr>\n      <th>a</th>\n    </tr>\n  </thead>\n"
                       "  <tbody>\n    <tr>\n      <td>---</td>\n    </tr>\n  </tbody>\n</table>\n"},
      {"| a\nb", "<p>| a</p>\n<p>b</p>\n"},
      {"```go\n  x <y>\n**z**", "<pre class=\"md-codigo\"><code>  x &lt;y&gt;\n**z**\n</code></pre>\n"},
      {"---\n──\n───", "<hr class=\"md-divisor\">\n<p>──</p>\n<hr class=\"md-divisor\">\n"},
      {"a\r\nb\r\n", "<p>a</p>\n<p>b</p>\n"},
      {"**n** *e* `*c*`", "<p><strong>n</strong> <em>e</em> <code><em>c</em></code></p>\n"},
  };
  // The input itself is streamed as the failure label, since the rows have no names.
  for (const auto& c : casos) EXPECT_EQ(RenderizarMarkdown(c.md), c.html) << c.md;
}

// A 65535-byte line still renders as a paragraph. A 65536-byte line ends the output right after
// the list, so neither that line nor the "fim" after it appears.
TEST(RenderizarMarkdown, LimiteDeLinha) {
  const std::string ok(65535, 'a'), longa(65536, 'a');
  EXPECT_EQ(RenderizarMarkdown("- x\n" + ok), "<ul class=\"md-lista\">\n  <li>x</li>\n</ul>\n<p>" + ok + "</p>\n");
  EXPECT_EQ(RenderizarMarkdown("- x\n" + longa + "\nfim"), "<ul class=\"md-lista\">\n  <li>x</li>\n</ul>\n");
}


// A report as agents write them, every block form and the malformed ones, whole.
constexpr std::string_view kRelatorio =
    "# Relatório da sessão\n"
    "\n"
    "Resumo com **negrito**, *ênfase* e `código`; um <script>alert(1)</script> fica texto.\n"
    "## Tarefas & \"provas\"\n"
    "| # | Tarefa | Feito | Prova |\n"
    "|---|:---|:---:|---:|\n"
    "| 1 | parser `a|b` | sim | go test ./... |\n"
    "| 2 | 'aspas' | **não** |\n"
    "\n"
    "| só cabeçalho |\n"
    "texto logo após a tabela\n"
    "- item um\n"
    "* item *dois*\n"
    "### Código\n"
    "```go\n"
    "  func main() { fmt.Println(\"<oi>\") } // **sem marcas**\n"
    "\n"
    "```\n"
    "───────\n"
    "---\n"
    "***\n"
    "#sem espaço\n"
    "####### sete\n"
    "###### seis\n"
    "| começa mas não fecha\n"
    "- lista antes do fim\n"
    "```\n"
    "bloco nunca fechado\n";

// kRelatorio mixes every block form with malformed ones; its whole rendering is compared by
// CompararGoldenWeb with the golden file relatorio.html.
TEST(RenderizarMarkdown, RelatorioGolden) {
  ASSERT_TRUE(PrepararMarkdown());
  CompararGoldenWeb("relatorio.html", RenderizarMarkdown(kRelatorio));
}

}  // namespace
}  // namespace zelva::web
