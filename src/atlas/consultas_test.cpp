/*
 * Exercises the atlas read queries on a Projeto fixture whose database starts empty. The helpers
 * below write rows straight into atlas_notas, atlas_areas with atlas_membros, and atlas_arestas,
 * while Projeto's own helpers add book files, pages and decisions. Each test calls one query or
 * shared helper and compares its exact text or fields. A change to any answer's wording, order,
 * ceiling or fallback shows up here.
 */
#include "atlas/consultas.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "atlas/interno.h"
#include "atlas/teste_atlas.h"

namespace zelva::atlas {
namespace {

using teste::Projeto;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// This is the same text as kMarcaTruncado. Every cut answer is checked to end with it.
constexpr std::string_view kMarca = "\n\n*(truncado pelo teto de tokens)*\n";

// Builds n lines "prefixo1".."prefixoN" with no trailing newline. linhas(3) is "linha 1\nlinha
// 2\nlinha 3", and each one-digit line is 7 bytes.
std::string linhas(int n, std::string_view prefixo = "linha ") {
  std::string s;
  for (int i = 1; i <= n; ++i) {
    if (i > 1) s += "\n";
    s += std::string(prefixo) + std::to_string(i);
  }
  return s;
}

// Notes get tokens 0 and a fixed source hash. The queries read only id, tipo, titulo and corpo.
void nota(const Projeto& p, const std::string& id, const std::string& tipo, const std::string& titulo,
          const std::string& corpo) {
  p.Exec("INSERT INTO atlas_notas (id, tipo, titulo, corpo, hash_fonte, tokens) VALUES (?, ?, ?, ?, 'v1', 0)",
         {id, tipo, titulo, corpo});
}
// The stored member count is the vector's size. Each member becomes one atlas_membros row, which
// ListarAreasIndice, Explicar and AreaDoArquivo read.
void area(const Projeto& p, const std::string& id, const std::string& titulo,
          const std::vector<std::string>& membros) {
  p.Exec("INSERT INTO atlas_areas (id, titulo, membros, tokens) VALUES (?, ?, ?, 0)",
         {id, titulo, static_cast<int64_t>(membros.size())});
  for (const auto& m : membros)
    p.Exec("INSERT INTO atlas_membros (area, arquivo, grau) VALUES (?, ?, 0)", {id, m});
}
// By default every edge is a "chama" edge in "x.go", as the expected path lines show.
void aresta(const Projeto& p, const std::string& de, const std::string& para, const std::string& certeza,
            int64_t linha, const std::string& tipo = "chama", const std::string& arquivo = "x.go") {
  p.Exec("INSERT INTO atlas_arestas (de, para, tipo, certeza, arquivo, linha) VALUES (?, ?, ?, ?, ?, ?)",
         {de, para, tipo, certeza, arquivo, linha});
}

TEST(TruncarPorTokens, GuardaLinhasDentroDoTetoEMarca) {
  struct Caso {
    std::string texto;
    int64_t teto;
    std::string esperado;
  } casos[] = {
      // Lines of 7 bytes: 5 lines are 39 bytes (10 tokens), 6 are 47 (12 tokens).
      {linhas(6), 10, linhas(5)},
      {linhas(6), 11, linhas(5)},
      {linhas(6), 4, linhas(3)},  // never fewer than 3 lines
      {std::string(100, 'a') + "\n" + std::string(100, 'b'), 1, std::string(100, 'a') + "\n" + std::string(100, 'b')},
      {linhas(10), 1000, linhas(10)},
  };
  // Every case expects the marker, even the last one, which fits. The two-line case stays whole
  // under limit 1 because three lines is the floor.
  for (const auto& c : casos) EXPECT_EQ(truncarPorTokens(c.texto, c.teto), c.esperado + std::string(kMarca));
}

TEST(Areas, NaoConstruidoIndiceECorte) {
  Projeto p;
  auto r = p.atlas->Areas(p.ctx);
  ASSERT_TRUE(r);
  // Without an index note the answer is the not-built text, returned as a success.
  EXPECT_EQ(*r, "Atlas ainda não construído. Execute a construção primeiro.");

  nota(p, "index", "indice", "Atlas — Índice de Áreas", "# Índice\n[[ar-00000001|a]]");
  EXPECT_EQ(*p.atlas->Areas(p.ctx), "# Índice\n[[ar-00000001|a]]");

  // 2000 long lines are far over the 1500-token ceiling. The kept body must fit and come within 20
  // tokens of the ceiling, so no more lines than needed are dropped.
  p.Exec("UPDATE atlas_notas SET corpo = ? WHERE id = 'index'", {linhas(2000, "uma linha longa do indice ")});
  auto c = p.atlas->Areas(p.ctx);
  EXPECT_THAT(*c, EndsWith(kMarca));
  EXPECT_LE(contarTokens(c->substr(0, c->size() - kMarca.size())), 1500);
  EXPECT_GT(contarTokens(c->substr(0, c->size() - kMarca.size())), 1480);
}

class AreaTeste : public ::testing::Test {
 protected:
  void SetUp() override {
    nota(p, "ar-0a1b2c3d", "area", "internal/rag: Livro, Sincronizar", linhas(20));
    nota(p, "ar-11111111", "area", "web: Servidor", "corpo web");
    // This decision note's title contains "12345678". It checks that Area returns only notes of
    // tipo 'area'.
    nota(p, "pedra-12345678", "pedra", "Pedra 12345678 (x.go)", "decisão");
  }
  // Expects a success and returns "" on a failure, so the comparison that follows fails visibly.
  std::string area(std::string_view ref, int64_t desloc = 0) {
    auto r = p.atlas->Area(p.ctx, ref, desloc);
    EXPECT_TRUE(r) << r.error().Mensagem();
    return r.value_or("");
  }
  Projeto p;
};

TEST_F(AreaTeste, ReferenciasEDeslocamentos) {
  EXPECT_EQ(area("  \t "), "id de área obrigatório");
  EXPECT_EQ(area("ar-0a1b2c3d"), linhas(20));
  EXPECT_EQ(area(" 0a1b2c3d "), linhas(20));
  EXPECT_EQ(area("LIVRO"), linhas(20));  // a title word, any case
  EXPECT_EQ(area("servidor"), "corpo web");
  EXPECT_EQ(area("inexistente"), "área \"inexistente\" não encontrada");
  EXPECT_EQ(area("12345678"), "área \"12345678\" não encontrada");  // a decision note is no area

  std::string d5 = area("0a1b2c3d", 5);
  EXPECT_THAT(d5, StartsWith("*(continuação a partir da linha 6)*\n\nlinha 6\nlinha 7"));
  EXPECT_THAT(d5, EndsWith("linha 20"));
  EXPECT_EQ(area("0a1b2c3d", 19), "*(continuação a partir da linha 20)*\n\nlinha 20");
  // An offset equal to or past the line count, or a negative one, gives the whole note with no
  // header.
  EXPECT_EQ(area("0a1b2c3d", 20), linhas(20));
  EXPECT_EQ(area("0a1b2c3d", 99), linhas(20));
  EXPECT_EQ(area("0a1b2c3d", -3), linhas(20));
}

// The agent's text is matched literally in titles: "_", "%" and "\\" are no wildcards.
TEST_F(AreaTeste, TituloCasaTextoLiteral) {
  // Only this title holds a real "_", "%" and "\", so the literal matches below can find only this
  // note.
  nota(p, "ar-22222222", "area", "cmd/tool_x: 100% pronto \\ barra", "corpo literal");
  struct Caso {
    std::string ref, esperado;
  } casos[] = {
      {"tool_x", "corpo literal"},
      {"100%", "corpo literal"},
      {"\\ barra", "corpo literal"},
      {"rag_", "área \"rag_\" não encontrada"},       // "_" would match the ":" after rag
      {"%Livro", "área \"%Livro\" não encontrada"},   // "%" would match anything
      {"_", "corpo literal"},                         // a real "_" in a title
      {"s_r", "área \"s_r\" não encontrada"},         // would match "Servidor"
      {"%", "corpo literal"},                         // a real "%" in a title
  };
  for (const auto& c : casos) EXPECT_EQ(area(c.ref), c.esperado) << c.ref;
}

TEST_F(AreaTeste, CorteNoTetoDe1200) {
  std::string grande;
  while (grande.size() < 10000) grande += "uma linha de texto da nota de area\n";
  p.Exec("UPDATE atlas_notas SET corpo = ? WHERE id = 'ar-11111111'", {grande});
  std::string r = area("ar-11111111");
  ASSERT_THAT(r, EndsWith(kMarca));
  std::string corpo = r.substr(0, r.size() - kMarca.size());
  EXPECT_LE(contarTokens(corpo), 1200);
  EXPECT_THAT(grande, StartsWith(corpo));

  // Three 3000-byte lines exceed the ceiling, but three lines is the floor, so all of them come
  // back with the marker.
  std::string tres = std::string(3000, 'a') + "\n" + std::string(3000, 'b') + "\n" + std::string(3000, 'c');
  p.Exec("UPDATE atlas_notas SET corpo = ? WHERE id = 'ar-11111111'", {tres});
  EXPECT_EQ(area("ar-11111111"), tres + std::string(kMarca));
}

class CaminhoTeste : public ::testing::Test {
 protected:
  void SetUp() override {
    p.ArquivoLivro("a/a.go");
    p.Pagina("pg-000000000a", "a/a.go", "Alfa", 1, 5);
    p.Pagina("pg-000000000b", "b/b.go", "Beta", 1, 5);
    p.Pagina("pg-000000000c", "c/c.go", "Gama", 1, 5);
    // Page d has an empty name, so its label is the bare id.
    p.Pagina("pg-000000000d", "d/d.go", "", 1, 5);
    // a -> b -> c exact; a -> c ambiguous: the one ambiguous hop is the shorter path.
    aresta(p, "pg-000000000a", "pg-000000000b", "exata", 3);
    aresta(p, "pg-000000000b", "pg-000000000c", "exata", 4);
    aresta(p, "pg-000000000a", "pg-000000000c", "ambigua", 9);
    aresta(p, "pg-000000000c", "pg-000000000d", "exata", 2);
  }
  std::string caminho(std::string_view de, std::string_view para, int64_t limite = 6) {
    auto r = p.atlas->Caminho(p.ctx, de, para, limite);
    EXPECT_TRUE(r) << r.error().Mensagem();
    return r.value_or("");
  }
  Projeto p;
};

TEST_F(CaminhoTeste, Textos) {
  EXPECT_EQ(caminho(" ", "Beta"), "de e para são obrigatórios");
  EXPECT_EQ(caminho("Alfa", ""), "de e para são obrigatórios");
  EXPECT_EQ(caminho("Nada", "Nenhum"), "nó de início \"Nada\" não encontrado no grafo");
  EXPECT_EQ(caminho("Alfa", "Nenhum"), "nó de destino \"Nenhum\" não encontrado no grafo");
  // "x/a.go" is neither a known file nor a page, but its ".go" ending makes it "arq:x/a.go". Limit
  // 0 falls back to 6, and that node has no edges.
  EXPECT_EQ(caminho("x/a.go", "Beta", 0), "sem caminho em 6 saltos entre x/a.go e Beta");
  EXPECT_EQ(caminho("Alfa", "pg-000000000a"), "Origem e destino são o mesmo nó (pg-000000000a).");
  // Edges are followed only from de to para.
  EXPECT_EQ(caminho("Beta", "Alfa"), "sem caminho em 6 saltos entre Beta e Alfa");

  EXPECT_EQ(caminho(" Alfa ", "Beta"),
            "Caminho entre Alfa e Beta (1 saltos):\n\n"
            "1. pg-000000000a (Alfa) -> pg-000000000b (Beta) (chama, exata) em x.go:3\n");
  // The ambiguous direct edge wins because it is one hop against two.
  EXPECT_EQ(caminho("Alfa", "Gama"),
            "Caminho entre Alfa e Gama (1 saltos):\n\n"
            "1. pg-000000000a (Alfa) -> pg-000000000c (Gama) (chama, ambigua) em x.go:9\n");
  // A page without a name is labelled by its id; "tabela:" ids are taken as they are.
  EXPECT_EQ(caminho("Gama", "pg-000000000d"),
            "Caminho entre Gama e pg-000000000d (1 saltos):\n\n"
            "1. pg-000000000c (Gama) -> pg-000000000d (chama, exata) em x.go:2\n");
  // d is two hops from Alfa (a->c->d), so limit 1 finds nothing and limit 2 finds it.
  EXPECT_EQ(caminho("Alfa", "pg-000000000d", 1), "sem caminho em 1 saltos entre Alfa e pg-000000000d");
  EXPECT_THAT(caminho("Alfa", "pg-000000000d", 2), HasSubstr("(2 saltos)"));
}

TEST_F(CaminhoTeste, ArquivoDoLivro) {
  // "a/a.go" is a registered file, so it resolves to "arq:a/a.go". File ids get no name in their
  // labels.
  aresta(p, "arq:a/a.go", "arq:b/b.go", "exata", 1, "importa", "a/a.go");
  EXPECT_EQ(caminho("a/a.go", "arq:b/b.go"),
            "Caminho entre a/a.go e arq:b/b.go (1 saltos):\n\n"
            "1. arq:a/a.go -> arq:b/b.go (importa, exata) em a/a.go:1\n");
}

TEST(Explicar, TextosESecoes) {
  Projeto p;
  p.Pagina("pg-00000000e1", "internal/x/x.go", "Fazer", 10, 20);
  p.Pagina("pg-00000000e2", "solto.go", "Solto", 1, 3);
  // The trailing 0 makes this page inactive.
  p.Pagina("pg-00000000e3", "internal/x/y.go", "Velho", 1, 3, 0);
  area(p, "ar-aaaaaaaa", "internal/x: Fazer", {"internal/x/x.go"});
  aresta(p, "pg-00000000e1", "pg-00000000e2", "ambigua", 1);
  aresta(p, "pg-00000000e2", "pg-00000000e1", "exata", 7);
  // The fixture attaches this decision to x.go, and its text "porque sim" appears below.
  p.Memoria("abcdef12", "internal/x/x.go");

  auto e = [&](std::string_view s) {
    auto r = p.atlas->Explicar(p.ctx, s);
    EXPECT_TRUE(r) << r.error().Mensagem();
    return r.value_or("");
  };
  EXPECT_EQ(e("  "), "símbolo obrigatório");
  EXPECT_EQ(e("Nada"), "símbolo \"Nada\" não encontrado no Livro");
  EXPECT_EQ(e("Velho"), "símbolo \"Velho\" não encontrado no Livro");  // inactive page
  EXPECT_EQ(e("pg-00000000e1"),
            "# Explicação: `pg-00000000e1` (`pg-00000000e1`)\n\n"
            "- **Arquivo:** internal/x/x.go:10-20\n"
            "- **Área:** [[ar-aaaaaaaa|internal/x: Fazer]]\n"
            "\n## Vizinhos principais\n"
            "- pg-00000000e2 -> pg-00000000e1 (chama, exata) em x.go:7\n"
            "- pg-00000000e1 -> pg-00000000e2 (chama, ambigua) em x.go:1\n"
            "\n## Decisões da Pedra\n"
            "- [[pedra-abcdef12]]: porque sim\n");
  // With no edges and no area, Solto shows only its file and the directory ".".
  p.Exec("DELETE FROM atlas_arestas");
  EXPECT_EQ(e("Solto"),
            "# Explicação: `Solto` (`pg-00000000e2`)\n\n"
            "- **Arquivo:** solto.go:1-3\n"
            "- **Pasta:** .\n");
}

TEST(ListarAreasIndice, PastaDaArea) {
  Projeto p;
  // Areas are inserted out of id order, and the list comes back sorted by id.
  area(p, "ar-00000003", "cmd/tool: main", {"main.go", "util.go"});
  area(p, "ar-00000001", "internal/rag: Livro", {"internal/rag/a.go", "internal/rag/b.go", "web/x.js"});
  area(p, "ar-00000002", "(raiz): main", {"main2.go"});
  auto r = p.atlas->ListarAreasIndice(p.ctx);
  ASSERT_TRUE(r) << r.error().Mensagem();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].ID, "ar-00000001");
  EXPECT_EQ((*r)[0].Pasta, "internal");
  EXPECT_EQ((*r)[0].Membros, 3);
  // This area's title head is "(raiz)" itself, so the fallback keeps "(raiz)".
  EXPECT_EQ((*r)[1].Pasta, "(raiz)");
  // All of this area's members are at the top level, so the title prefix "cmd" gives the folder.
  EXPECT_EQ((*r)[2].Pasta, "cmd");
  EXPECT_EQ(*jsongo::Codificar(ParaJson((*r)[2])),
            R"({"id":"ar-00000003","titulo":"cmd/tool: main","membros":2,"pasta":"cmd"})");

  struct Caso {
    std::string titulo;
    std::vector<std::string> membros;
    std::string pasta;
  } casos[] = {
      {"", {}, "(raiz)"},
      {"web: x", {}, "web"},
      {" /abs: x", {}, "(raiz)"},
      {"a", {"./x.go", "/y.go", "b/c/d.go"}, "a"},  // "(raiz)" wins, then the title
      {"x", {"./x.go", "b/c/d.go", "b/e.go"}, "b"},
      {"t", {"a/1", "b/1", "b/2", "a/2"}, "a"},  // a tie keeps the first folder by name
  };
  for (const auto& c : casos) EXPECT_EQ(pastaDaArea(c.titulo, c.membros), c.pasta) << c.titulo;
}

TEST(ObterNota, IdsEErro) {
  Projeto p;
  nota(p, "index", "indice", "Índice", "indice");
  nota(p, "ar-0000abcd", "area", "x", "area abcd");
  EXPECT_EQ(*p.atlas->ObterNota(p.ctx, "index"), "indice");
  EXPECT_EQ(*p.atlas->ObterNota(p.ctx, "0000abcd"), "area abcd");
  EXPECT_EQ(*p.atlas->ObterNota(p.ctx, "ar-0000abcd"), "area abcd");
  // An id that already starts with "ar-" gets no second lookup, so the doubled prefix finds
  // nothing.
  auto r = p.atlas->ObterNota(p.ctx, "ar-ar-0000abcd");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().EhSemLinhas());
  EXPECT_FALSE(p.atlas->ObterNota(p.ctx, " index"));  // used unchanged
}

TEST(AreaDoArquivo, AreaOuAreaDe) {
  Projeto p;
  area(p, "ar-00000001", "internal/rag: Livro", {"internal/rag/a.go"});
  area(p, "ar-00000002", "", {"b.go"});
  EXPECT_EQ(p.atlas->AreaDoArquivo(p.ctx, "internal/rag/a.go"), "ar-00000001 (internal/rag: Livro)");
  EXPECT_EQ(p.atlas->AreaDoArquivo(p.ctx, "b.go"), "ar-00000002");
  // Files in no area fall back to mapa::AreaDe.
  EXPECT_EQ(p.atlas->AreaDoArquivo(p.ctx, "c.go"), "(raiz)");
  EXPECT_EQ(p.atlas->AreaDoArquivo(p.ctx, "internal/db/x.go"), "internal/db");
}

TEST(BuscarArea, PalavrasCitadasETrecho) {
  Projeto p;
  nota(p, "ar-00000001", "area", "Zebra", linhas(9, "zebra listrada "));
  nota(p, "ar-00000002", "area", "Curta", "girafa\nalta");
  // The index note contains both words, but only notes whose id starts with "ar-" can be found.
  nota(p, "index", "indice", "Índice", "zebra girafa");

  // Quotes are removed and each word is quoted, so "NOT" is a plain word. Text made only of quotes
  // gives no expression.
  EXPECT_EQ(expressaoBuscaArea("  zebra \"girafa\"  NOT "), R"("zebra" OR "girafa" OR "NOT")");
  EXPECT_EQ(expressaoBuscaArea("\"\"\""), "");

  EXPECT_FALSE(p.atlas->BuscarArea(p.ctx, "\"\"").Achou);
  EXPECT_FALSE(p.atlas->BuscarArea(p.ctx, "   ").Achou);
  EXPECT_FALSE(p.atlas->BuscarArea(p.ctx, "hipopotamo").Achou);

  auto a = p.atlas->BuscarArea(p.ctx, "Zebra");
  ASSERT_TRUE(a.Achou);
  EXPECT_EQ(a.ID, "ar-00000001");
  EXPECT_EQ(a.Titulo, "Zebra");
  // Nine lines are more than eight, so the excerpt is the first eight plus "\n...".
  EXPECT_EQ(a.Trecho, linhas(8, "zebra listrada ") + "\n...");

  auto g = p.atlas->BuscarArea(p.ctx, "girafa");
  ASSERT_TRUE(g.Achou);
  EXPECT_EQ(g.ID, "ar-00000002");
  // A two-line body is returned whole.
  EXPECT_EQ(g.Trecho, "girafa\nalta");

  // Words that FTS5 would read as operators, columns or syntax are plain words here.
  for (std::string_view t : {"zebra NOT", "zebra (", "corpo: zebra", "zebra*) AND", "NEAR( zebra"}) {
    // The words are joined by OR, so "zebra" alone is enough for each of these to match.
    auto r = p.atlas->BuscarArea(p.ctx, t);
    EXPECT_TRUE(r.Achou) << t;
    EXPECT_EQ(r.ID, "ar-00000001") << t;
  }
}

}  // namespace
}  // namespace zelva::atlas
