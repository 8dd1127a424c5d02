/*
 * Tests of the file graph and its helpers. Each test seeds a teste::Projeto with pages, memories,
 * book files and edge rows, then folds the graph through a connection borrowed from the project's
 * pool. The expected maps are checked in their ordered form, so each test also pins the order of
 * pairs and files.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "atlas/grafo_arquivos.h"
#include "atlas/interno.h"
#include "atlas/teste_atlas.h"

namespace zelva::atlas {
namespace {

using teste::Projeto;
using testing::ElementsAre;
using testing::Pair;

// Inserts one edge row whose last column is always 1. The default certainty "exata" weighs 1.0 and
// "ambigua" weighs 0.5.
void aresta(const Projeto& p, const std::string& de, const std::string& para, const std::string& tipo,
            const std::string& certeza = "exata", const std::string& arquivo = "") {
  p.Exec("INSERT INTO atlas_arestas VALUES (?, ?, ?, ?, ?, 1)", {de, para, tipo, certeza, arquivo});
}

// Failures are recorded with EXPECT, not ASSERT, and give an empty result, so the checks after the
// call still run.
GrafoArquivosResultado grafo(const Projeto& p) {
  auto c = p.pool->Obter(p.ctx);
  EXPECT_TRUE(c);
  auto g = extrairGrafoArquivos(*p.atlas, p.ctx, *c);
  EXPECT_TRUE(g) << g.error().Mensagem();
  return g ? *g : GrafoArquivosResultado{};
}

// "./docs/z.json" counts because the path is cleaned first. "src/docs/data.json" does not, because
// docs/ only counts at the root. "docs/x.json.bak" does not, because its extension is ".bak".
// Upper case extensions match.
TEST(ArquivoDados, SoJsonJsonlCsvEmDocsNaRaizOuTestdata) {
  struct Caso {
    const char* caminho;
    bool excluido;
  } casos[] = {
      {"docs/api.JSON", true},       {"a/testdata/x.csv", true}, {"testdata/y.jsonl", true},
      {"./docs/z.json", true},       {"src/docs/data.json", false}, {"docs/readme.md", false},
      {"a/testdata/x.go", false},    {"dados.json", false},      {"docs/x.json.bak", false},
  };
  for (auto c : casos) EXPECT_EQ(ehArquivoDadosExcluido(c.caminho), c.excluido) << c.caminho;
}

// A memory recorded with the "orphaned" status is not active, so its hash finds no file.
TEST(ArquivoDePedra, PorHashOuIdDeNo) {
  Projeto p;
  p.Memoria("1234abcd", "a/x.go");
  p.Memoria("77777777", "b.go", "orphaned");
  EXPECT_EQ(arquivoDePedra(*p.atlas, p.ctx, "pedra:1234abcd"), "a/x.go");
  EXPECT_EQ(arquivoDePedra(*p.atlas, p.ctx, "1234abcd"), "a/x.go");
  EXPECT_EQ(arquivoDePedra(*p.atlas, p.ctx, "77777777"), "");
  // Without a memory store the lookup gives "", even for a recorded hash.
  Projeto semPedra(teste::Opcoes{.livro = true, .pedra = false});
  semPedra.Memoria("1234abcd", "a/x.go");
  EXPECT_EQ(arquivoDePedra(*semPedra.atlas, semPedra.ctx, "1234abcd"), "");
}

// After the second batch, a.go-b.go sums 1+1 = 2.0. b.go has degree 5: a→b, b→a, b→x, b→y and z→b.
// Degree counts weight additions, not distinct pairs.
TEST(GrafoArquivos, ChamadasSomamNoMesmoPar) {
  Projeto p;
  p.Pagina("pg-a", "a.go", "A", 1, 2);
  p.Pagina("pg-b", "b.go", "B", 1, 2);
  p.Pagina("pg-x", "x.go", "G", 1, 2);
  p.Pagina("pg-y", "y.go", "G", 1, 2);
  p.Pagina("pg-a2", "a.go", "A2", 3, 4);
  aresta(p, "pg-a", "pg-b", "chama");
  auto g = grafo(p);
  EXPECT_THAT(g.Pesos, ElementsAre(Pair(ParArquivos{"a.go", "b.go"}, 1.0)));
  EXPECT_THAT(g.GrauArquivo, ElementsAre(Pair("a.go", 1), Pair("b.go", 1)));
  aresta(p, "pg-b", "pg-a", "chama");
  aresta(p, "pg-b", "pg-x", "chama", "ambigua");
  aresta(p, "pg-b", "pg-y", "chama", "ambigua");
  aresta(p, "pg-a", "pg-a2", "chama");        // same file: nothing
  aresta(p, "pg-a", "tabela:t", "tabela");    // nothing
  aresta(p, "pg-a", "rota:/r", "rota");       // nothing
  aresta(p, "pg-a", "pg-sumiu", "chama");     // unknown target page: nothing
  // An unknown source page falls back to the row's own file column, here z.go.
  aresta(p, "pg-sumiu", "pg-b", "chama", "exata", "z.go");  // unknown source: the edge's file
  g = grafo(p);
  EXPECT_THAT(g.Pesos, ElementsAre(Pair(ParArquivos{"a.go", "b.go"}, 2.0), Pair(ParArquivos{"b.go", "x.go"}, 0.5),
                                   Pair(ParArquivos{"b.go", "y.go"}, 0.5), Pair(ParArquivos{"b.go", "z.go"}, 1.0)));
  EXPECT_THAT(g.GrauArquivo,
              ElementsAre(Pair("a.go", 2), Pair("b.go", 5), Pair("x.go", 1), Pair("y.go", 1), Pair("z.go", 1)));
}

// internal/db/ has four Go files that are not tests, so each gets 1/4 = 0.25. main.go's degree is
// 4+1+1 = 6. d_test.go never enters the graph.
TEST(GrafoArquivos, ImportDePastaGoEspalhaOPeso) {
  Projeto p;
  for (auto f : {"internal/db/a.go", "internal/db/b.go", "internal/db/c.go", "internal/db/d.go",
                 "internal/db/d_test.go", "pkg/util/u.go", "main.go"})
    p.ArquivoLivro(f);
  aresta(p, "arq:main.go", "arq:internal/db/", "importa");
  aresta(p, "arq:main.go", "arq:util/", "importa");            // matches pkg/util by suffix
  aresta(p, "arq:main.go", "arq:web/x.js", "importa");         // no folder: the file itself
  // A key that names no folder and ends in "/" is not taken as a file, so the row adds nothing.
  aresta(p, "arq:main.go", "arq:ext/lib/", "importa");         // no folder and a folder: nothing
  aresta(p, "arq:main.go", "arq:main.go", "importa");          // itself: nothing
  auto g = grafo(p);
  EXPECT_THAT(g.Pesos, ElementsAre(Pair(ParArquivos{"internal/db/a.go", "main.go"}, 0.25),
                                   Pair(ParArquivos{"internal/db/b.go", "main.go"}, 0.25),
                                   Pair(ParArquivos{"internal/db/c.go", "main.go"}, 0.25),
                                   Pair(ParArquivos{"internal/db/d.go", "main.go"}, 0.25),
                                   Pair(ParArquivos{"main.go", "pkg/util/u.go"}, 1.0),
                                   Pair(ParArquivos{"main.go", "web/x.js"}, 1.0)));
  EXPECT_EQ(g.GrauArquivo["main.go"], 6);
  EXPECT_EQ(g.GrauArquivo["internal/db/a.go"], 1);
  EXPECT_FALSE(g.GrauArquivo.contains("internal/db/d_test.go"));
}

// "db" ends both keys, and the ordered map yields "a/db" first. Neither "c/dbx" nor any key ends
// with the other.
TEST(GrafoArquivos, SufixoAmbiguoEscolheAPrimeiraPastaEmOrdem) {
  std::map<std::string, std::vector<std::string>> pastas{{"a/db", {"a/db/x.go"}}, {"b/db", {"b/db/y.go"}}};
  auto* l = arquivosGoDaPasta(pastas, "db");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ((*l)[0], "a/db/x.go");
  EXPECT_EQ(arquivosGoDaPasta(pastas, "c/dbx"), nullptr);
}

TEST(GrafoArquivos, MemoriaEArquivosDeDadosNaoEntram) {
  Projeto p;
  p.Memoria("1234abcd", "a.go");
  p.Pagina("pg-d", "docs/api.json", "x", 1, 1);
  p.Pagina("pg-a", "a.go", "A", 1, 1);
  aresta(p, "pedra:1234abcd", "arq:a.go", "pedra", "exata", "a.go");
  aresta(p, "pg-a", "pg-d", "chama");
  aresta(p, "arq:docs/x.json", "arq:a.go", "importa");
  auto g = grafo(p);
  EXPECT_TRUE(g.Pesos.empty());
  EXPECT_TRUE(g.GrauArquivo.empty());
}

// With the edge table gone, the third query fails to start. Its error comes back unwrapped and
// names the table.
TEST(GrafoArquivos, FalhaDeConsultaVolta) {
  Projeto p;
  p.Exec("DROP TABLE atlas_arestas");
  auto c = p.pool->Obter(p.ctx);
  ASSERT_TRUE(c);
  auto g = extrairGrafoArquivos(*p.atlas, p.ctx, *c);
  ASSERT_FALSE(g);
  EXPECT_THAT(g.error().Mensagem(), testing::HasSubstr("atlas_arestas"));
}

}  // namespace
}  // namespace zelva::atlas
