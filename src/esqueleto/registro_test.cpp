/*
 * Checks the outline record's pieces: extension-to-language mapping, tag scanning with its line
 * numbers, the text helpers that build signatures and docs, symbol counting with the
 * missing-end-line flag, and the JSON round trip with its rejections.
 */
#include <gtest/gtest.h>

#include "esqueleto/comum.h"
#include "esqueleto/esqueleto.h"

namespace zelva::esqueleto {
namespace {

TEST(Linguagem, PorExtensao) {
  struct Caso {
    const char* caminho;
    const char* ling;
  } casos[] = {
      {"a.go", "go"},         {"x/y.py", "python"},     {"lib.rs", "rust"},
      {"a.js", "javascript"}, {"a.cjs", "javascript"},  {"a.mjs", "javascript"},
      {"a.jsx", "javascript"}, {"A.TS", "typescript"},  {"a.cts", "typescript"},
      {"a.mts", "typescript"}, {"a.tsx", "tsx"},        {"a.php", "php"},
      {"app.min.js", ""},     {"APP.MIN.JS", ""},       {"app.min.mjs", "javascript"},
      {"Makefile", ""},       {"stub.pyi", ""},         {"dir.py/arquivo", ""},
      {"", ""},               {"a.Py", "python"},
  };
  // Includes cases that check case-insensitive extensions, the minified-file exclusion, unknown
  // extensions and a dot that belongs to a folder name.
  for (const auto& c : casos) EXPECT_EQ(Linguagem(c.caminho), c.ling) << c.caminho;
}

TEST(Tags, LinhasEPosicoes) {
  std::string c =
      "x\n"
      "// [zelva-ref: 0123abcd] e [zelva-ref: deadbeef]\n"
      "[zelva-ref: DEADBEEF] [zelva-ref:  01234567] [zelva-ref:0123abcd] [zelva-ref: 0123abc]\n"
      "\r\n[[zelva-ref: 89abcdef]]";
  auto ts = tags(c);
  ASSERT_EQ(ts.size(), 3u);
  EXPECT_EQ(ts[0], (Tag{"0123abcd", 2}));
  EXPECT_EQ(ts[1], (Tag{"deadbeef", 2}));
  EXPECT_EQ(ts[2], (Tag{"89abcdef", 5}));
  EXPECT_TRUE(tags("").empty());
}

TEST(Texto, Enxugar) {
  // Runs of spaces, tabs and line feeds collapse to one space, and the ends are trimmed.
  EXPECT_EQ(enxugar("  def   f(\n a,\t b):  ", 200), "def f( a, b):");
  std::string longa(250, 'x');
  std::string r = enxugar(longa, 200);
  // 250 characters are cut to 199 plus "…", while exactly 200 characters stay untouched.
  EXPECT_EQ(r, std::string(199, 'x') + "…");
  EXPECT_EQ(enxugar(std::string(200, 'y'), 200), std::string(200, 'y'));
  // Cuts count characters, not bytes.
  std::string acentos;
  // Each "ç" is two bytes in UTF-8, so 130 of them are 260 bytes. The cut at 120 still keeps 119
  // characters plus "…".
  for (int i = 0; i < 130; ++i) acentos += "ç";
  std::string cortado = enxugar(acentos, 120);
  std::string esperado;
  for (int i = 0; i < 119; ++i) esperado += "ç";
  EXPECT_EQ(cortado, esperado + "…");
  // Only the first line is kept, with its spaces trimmed.
  EXPECT_EQ(cortarDoc("  primeira\nsegunda"), "primeira");
}

TEST(Texto, LimparComentario) {
  struct Caso {
    const char* linha;
    const char* limpo;
  } casos[] = {
      {"/** doc */", "doc"},      {"/// três", "/ três"}, {"  # py", "py"},
      {" * meio", "meio"},        {"*/", ""},             {"// x */", "x"},
      {"/* a */", "a"},           {"#", ""},
  };
  // "/// três" keeps one slash, so only two are stripped. A Rust attribute such as
  // "#[derive(Debug)]" is not a comment.
  for (const auto& c : casos) EXPECT_EQ(limparComentario(c.linha), c.limpo) << c.linha;
  EXPECT_TRUE(ehComentario("  // x"));
  EXPECT_TRUE(ehComentario("# x"));
  EXPECT_FALSE(ehComentario("#[derive(Debug)]"));
  EXPECT_TRUE(ehDecorador("  @decorador"));
  EXPECT_FALSE(ehDecorador(""));
}

TEST(Texto, DocAcima) {
  auto ls = linhas(
      "// primeira\n"      // 1
      "// segunda\n"       // 2
      "@decorador\n"       // 3
      "def f():\n"         // 4
      "// solta\n"         // 5
      "\n"                 // 6
      "def g():\n"         // 7
      "/// doc\n"          // 8
      "#[derive(Debug)]\n" // 9
      "struct S;\n"        // 10
      "/*\n"               // 11
      " * texto\n"         // 12
      " */\n"              // 13
      "def h():\n");       // 14
  EXPECT_EQ(docAcima(ls, 4), "primeira");
  EXPECT_EQ(docAcima(ls, 7), "");
  EXPECT_EQ(docAcima(ls, 10), "");
  EXPECT_EQ(docAcima(ls, 14), "texto");
  EXPECT_EQ(docAcima(ls, 1), "");
}

TEST(Arquivo, ContarESemFim) {
  Arquivo a;
  // The Simbolo fields in order are Tipo, Nome, Assinatura, Linha, Fim, Doc and Filhos.
  Simbolo classe{"classe", "C", "class C", 1, 9, "", {}};
  classe.Filhos = {{"metodo", "a", "a()", 2, 3, "", {}},
                   {"metodo", "b", "b()", 4, 5, "", {}},
                   {"metodo", "c", "c()", 6, 7, "", {}}};
  a.Simbolos = {classe, {"funcao", "f", "f()", 10, 11, "", {}}};
  EXPECT_EQ(a.Contar(), 5);
  EXPECT_FALSE(a.SemFim());
  // A missing end line on a grandchild is enough to set SemFim, and setting Aproximado clears the
  // flag again.
  a.Simbolos[0].Filhos[2].Fim = 0;
  EXPECT_TRUE(a.SemFim());
  a.Aproximado = true;
  EXPECT_FALSE(a.SemFim());
}

TEST(Arquivo, JSON) {
  Arquivo a;
  a.Caminho = "src/a.py";
  a.Linguagem = "python";
  // An empty record writes only the path and the language.
  EXPECT_EQ(ParaJson(a), R"({"caminho":"src/a.py","linguagem":"python"})");
  Simbolo s{"classe", "C", "class C<T> & x", 1, 3, "doc", {{"metodo", "m", "def m()", 2, 3, "", {}}}};
  a.Simbolos = {s};
  a.Tags = {{"0123abcd", 2}};
  a.Ignorado = "x";
  a.Aproximado = true;
  a.Bytes = 10;
  a.SHA = "abc";
  std::string j = ParaJson(a);
  EXPECT_EQ(j,
            R"j({"caminho":"src/a.py","linguagem":"python","aproximado":true,"simbolos":[{"tipo":"classe",)j"
            R"j("nome":"C","assinatura":"class C\u003cT\u003e \u0026 x","linha":1,"fim":3,"doc":"doc",)j"
            R"j("filhos":[{"tipo":"metodo","nome":"m","assinatura":"def m()","linha":2,"fim":3}]}],)j"
            R"j("tags":[{"hash":"0123abcd","linha":2}],"ignorado":"x"})j");
  auto volta = ArquivoDeJson(j);
  ASSERT_TRUE(volta) << volta.error().Mensagem();
  Arquivo esperado = a;
  // Bytes and SHA are not in the JSON, so the round trip matches only once they are reset.
  esperado.Bytes = 0;
  esperado.SHA.clear();
  EXPECT_EQ(*volta, esperado);
  // A non-text path, invalid JSON and a non-object top level must each fail.
  EXPECT_FALSE(ArquivoDeJson("{\"caminho\": 3}"));
  EXPECT_FALSE(ArquivoDeJson("não é json"));
  EXPECT_FALSE(ArquivoDeJson("[]"));
}

}  // namespace
}  // namespace zelva::esqueleto
