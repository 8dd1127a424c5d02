/*
 * Checks the page-splitting helpers with gtest. It covers line splitting and normalising, title
 * cutting, symbol pages, Markdown sections and fixed blocks. Inputs are built inline and the
 * resulting page fields are compared one by one.
 */
#include "rag/paginacao_interno.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "esqueleto/esqueleto.h"

namespace zelva::rag {
namespace {

using esqueleto::Arquivo;
using esqueleto::Simbolo;

// Each line ends in "\n", so linhasDe sees n+1 lines, the last one empty.
std::string numeradas(int n, int de = 1) {
  std::string s;
  for (int i = de; i < de + n; ++i) s += "linha " + std::to_string(i) + "\n";
  return s;
}

TEST(Linhas, FinalDeLinhaDaUmaLinhaVazia) {
  EXPECT_EQ(linhasDe(""), std::vector<std::string_view>{""});
  EXPECT_EQ(linhasDe("a\nb"), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(linhasDe("a\n"), (std::vector<std::string_view>{"a", ""}));
  // The empty third element still costs a separator, giving a trailing "\n".
  EXPECT_EQ(normalizar({"a \t\r", "  b", ""}), "a\n  b\n");
}

TEST(Textos, ResumirEPrimeiraNaoVazia) {
  // The tab pair and the double blank each collapse to one blank, and the trailing blank is
  // trimmed.
  EXPECT_EQ(resumir("a\t\tb  c ", 110), "a b c");
  std::string longo(200, 'x');
  auto c = resumir(longo, 110);
  // 200 runes exceed 110, so 109 are kept and the mark makes 110.
  EXPECT_EQ(c, std::string(109, 'x') + "…");
  // Three runes over a limit of 2 keep one rune plus the mark.
  EXPECT_EQ(resumir("ããã", 2), "ã…");
  // Stored titles: an invalid byte is copied while the text fits, and written as U+FFFD
  // among the runes kept when it is cut.
  EXPECT_EQ(resumir(" a\xff  b\xc3 ", 5), "a\xff b\xc3");
  // The collapsed text has 7 runes (a, \xff, blank, b, \xc3, blank, c). Limit 5 keeps 4 of them,
  // and the kept \xff becomes U+FFFD.
  EXPECT_EQ(resumir(" a\xff  b\xc3 c", 5), "a\uFFFD b…");
  // Limit 6 keeps 5 runes, so the dangling \xc3 is kept too and is also replaced.
  EXPECT_EQ(resumir(" a\xff  b\xc3 c", 6), "a\uFFFD b\uFFFD…");
  // One line of 104 bytes fits in a single window; its collapsed text has 104 runes, above the 90
  // allowed.
  auto blocos = paginasDeBlocos("x.txt", {std::string_view("\xff" "a\tb" + std::string(100, 'c'))});
  ASSERT_EQ(blocos.size(), 1u);
  EXPECT_EQ(blocos[0].titulo, "x.txt#1 — \uFFFD" "a b" + std::string(85, 'c') + "…");  // 89 runes and the mark
  EXPECT_EQ(primeiraLinhaDoc("  \n  Faz X.  \n depois"), "Faz X.");
  // "" and "  ## " come out empty, "```go" is a fence line, and "  -->item  " loses the "-->" run.
  EXPECT_EQ(primeiraNaoVazia({"", "  ## ", "```go", "  -->item  "}), "item");
  EXPECT_EQ(primeiraNaoVazia({"-- > item"}), "> item");  // the run stops at the blank
  EXPECT_EQ(primeiraNaoVazia({"", "  "}), "");
}

// A class with two child methods, plus a top-level symbol whose end line comes before its start.
TEST(Codigo, TipoComDoisMetodos) {
  Arquivo a;
  Simbolo t{"classe", "Loja", "type Loja struct", 3, 5, "Loja guarda coisas.\nMais.", {}};
  t.Filhos.push_back({"metodo", "Abrir", "func (l *Loja) Abrir() error", 7, 9, "", {}});
  t.Filhos.push_back({"metodo", "Fechar", "func (l *Loja) Fechar()", 11, 13, "", {}});
  a.Simbolos.push_back(t);
  a.Simbolos.push_back({"funcao", "semFim", "", 10, 0, "", {}});
  std::string src = "package x\n\ntype Loja struct {\n  n int   \n}\n\nfunc (l *Loja) Abrir() error {\n\treturn nil\n}\n\nfunc (l *Loja) Fechar() {\n}\n\n";
  auto ps = paginasDeCodigo(linhasDe(src), a);
  // Preorder yields Loja, Abrir, Fechar and then semFim.
  ASSERT_EQ(ps.size(), 4u);
  EXPECT_EQ(ps[0].tipo, "classe");
  // Only the doc's first line joins the title.
  EXPECT_EQ(ps[0].titulo, "type Loja struct — Loja guarda coisas.");
  EXPECT_EQ(ps[0].corpo, "type Loja struct {\n  n int\n}");
  EXPECT_EQ(ps[1].pai, "Loja");
  EXPECT_EQ(ps[1].nome, "Abrir");
  EXPECT_EQ(ps[1].corpo, "func (l *Loja) Abrir() error {\n\treturn nil\n}");
  EXPECT_EQ(ps[2].pai, "Loja");
  EXPECT_EQ(ps[3].titulo, "semFim");  // empty signature: the name
  // fim 0 < linha 10, so the body is empty while both numbers are kept.
  EXPECT_EQ(ps[3].corpo, "");
  EXPECT_EQ(ps[3].linha, 10);
  EXPECT_EQ(ps[3].fim, 0);
  // an end past the last line is clamped for the body only
  Arquivo b;
  b.Simbolos.push_back({"funcao", "F", "func F()", 0, 99, "", {}});
  auto pb = paginasDeCodigo(linhasDe("a\nb"), b);
  EXPECT_EQ(pb[0].corpo, "a\nb");
  EXPECT_EQ(pb[0].linha, 0);
  EXPECT_EQ(pb[0].fim, 99);
}

TEST(Markdown, IntroHierarquiaEFences) {
  std::string md =
      "Um parágrafo.\n"      // 1
      "# A\n"                // 2
      "texto de A\n"         // 3
      "## B\n"               // 4
      "### C\n"              // 5
      "```\n"                // 6
      "# não é título\n"     // 7
      "```\n"                // 8
      "## D ##\n"            // 9
      "  # indentado\n"      // 10
      "#semespaco\n"         // 11
      "## Notes on C#\n"     // 12
      "####### sete\n";      // 13
  auto ps = paginasDeMarkdown(linhasDe(md));
  // An intro followed by A, B, C, D and "Notes on C".
  ASSERT_EQ(ps.size(), 6u);
  EXPECT_EQ(ps[0].nome, "(início)");
  EXPECT_EQ(ps[0].titulo, "(início) — Um parágrafo.");
  EXPECT_EQ(ps[0].linha, 1);
  EXPECT_EQ(ps[0].fim, 1);
  EXPECT_EQ(ps[1].nome, "A");
  EXPECT_EQ(ps[1].pai, "");
  EXPECT_EQ(ps[1].titulo, "A — texto de A");
  EXPECT_EQ(ps[1].fim, 3);
  EXPECT_EQ(ps[1].corpo, "# A\ntexto de A");
  EXPECT_EQ(ps[2].nome, "B");
  EXPECT_EQ(ps[2].pai, "A");
  // B spans only its own heading line, so the title gets no " — " suffix.
  EXPECT_EQ(ps[2].titulo, "B");
  EXPECT_EQ(ps[3].nome, "C");
  EXPECT_EQ(ps[3].pai, "A > B");
  // C runs up to the line before D, so it includes the whole fenced block.
  EXPECT_EQ(ps[3].fim, 8);
  EXPECT_EQ(ps[4].nome, "D");
  EXPECT_EQ(ps[4].pai, "A");
  EXPECT_EQ(ps[4].fim, 11);
  EXPECT_EQ(ps[5].nome, "Notes on C");
  EXPECT_EQ(ps[5].fim, 14);  // the final line end gives an empty last line
  for (auto& p : ps) EXPECT_EQ(p.tipo, "secao");
}

TEST(Markdown, SemIntroSemTitulosEMuitosTitulos) {
  auto ps = paginasDeMarkdown(linhasDe("# Só\n"));
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(ps[0].nome, "Só");
  // blank lines before the first heading give no intro
  EXPECT_EQ(paginasDeMarkdown(linhasDe("\n  \n# T\n")).size(), 1u);
  auto sem = paginasDeMarkdown(linhasDe("a\nb\n"));
  ASSERT_EQ(sem.size(), 1u);
  EXPECT_EQ(sem[0].nome, "(início)");
  // "a\nb\n" splits into three lines, the last empty.
  EXPECT_EQ(sem[0].fim, 3);
  EXPECT_TRUE(paginasDeMarkdown(linhasDe("")).empty());
  std::string muitos;
  for (int i = 0; i < 5000; ++i) muitos += "## t" + std::to_string(i) + "\n";
  auto pm = paginasDeMarkdown(linhasDe(muitos));
  ASSERT_EQ(pm.size(), 5000u);
  // With no intro, page k is the heading on line k.
  EXPECT_EQ(pm[4999].linha, 5000);
  // an intro of blank-only meaningful text ends its title in " — "
  auto so = paginasDeMarkdown(linhasDe("```\n```\n# x"));
  ASSERT_EQ(so.size(), 2u);
  EXPECT_EQ(so[0].titulo, "(início) — ");
}

TEST(Blocos, JanelasDeCemLinhas) {
  // 250 numbered lines plus the empty last line make 251 lines and three windows.
  auto ps = paginasDeBlocos("dir/notas.txt", linhasDe(numeradas(250)));
  ASSERT_EQ(ps.size(), 3u);
  EXPECT_EQ(ps[0].nome, "notas.txt#1");
  EXPECT_EQ(ps[0].titulo, "notas.txt#1 — linha 1");
  EXPECT_EQ(ps[0].linha, 1);
  EXPECT_EQ(ps[0].fim, 100);
  EXPECT_EQ(ps[2].linha, 201);
  EXPECT_EQ(ps[2].fim, 251);  // 250 lines and a line end: 251 lines
  EXPECT_EQ(ps[2].tipo, "bloco");
  std::string buraco = numeradas(100) + std::string(100, '\n') + numeradas(50, 201);
  auto pb = paginasDeBlocos("b", linhasDe(buraco));
  ASSERT_EQ(pb.size(), 2u);
  EXPECT_EQ(pb[0].nome, "b#1");
  EXPECT_EQ(pb[1].nome, "b#3");
  // 100 lines with a final line end: the second window is blank
  EXPECT_EQ(paginasDeBlocos("c", linhasDe(numeradas(100))).size(), 1u);
  // Three lines, all blank or whitespace, give no windows.
  EXPECT_TRUE(paginasDeBlocos("d", linhasDe(" \n\t\n")).empty());
}

}  // namespace
}  // namespace zelva::rag
