/*
 * Tests the edge extraction of the atlas. They start with the helpers it relies on: line splitting
 * and line clamping per file, a text search bounded to a run of lines, and the last element of a
 * path. They then run extrairArestas over a teste::Projeto, which writes files and records pages,
 * refs, imports and memories. The tests check call edges (exact or ambiguous), import, table,
 * route and memory-pin edges, the line each edge points to, and how the Go analysis replaces the
 * text guesses for calls.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "atlas/arestas.h"
#include "atlas/interno.h"
#include "atlas/teste_atlas.h"

namespace zelva::atlas {

// Printed in failures.
inline void PrintTo(const Aresta& e, std::ostream* os) {
  *os << e.De << " -> " << e.Para << " " << e.Tipo << " " << e.Certeza << " " << e.Arquivo << ":"
      << e.Linha;
}

namespace {

using teste::Projeto;
using testing::ElementsAre;

// Runs the extraction and records a failure as a non-fatal expectation, then returns an empty list
// so the caller's own assertions still run and report.
std::vector<Aresta> extrair(const Projeto& p) {
  auto r = extrairArestas(*p.atlas, p.ctx);
  EXPECT_TRUE(r) << r.error().Mensagem();
  return r ? *r : std::vector<Aresta>{};
}

// Keeps only the edges of one type, in their original order, so each assertion can look at one
// kind of edge.
std::vector<Aresta> doTipo(const std::vector<Aresta>& es, const std::string& tipo) {
  std::vector<Aresta> out;
  for (const auto& e : es)
    if (e.Tipo == tipo) out.push_back(e);
  return out;
}

// The file is split on '\n' only, so "um\r" keeps its '\r', and the final newline yields an empty
// fourth line. linhaValida clamps to 1..4: -3 and 0 become 1, 99 becomes 4, and an unknown file
// gives 1.
TEST(LinhasArquivos, DivideEmCadaQuebraELimitaNumeros) {
  Projeto p;
  p.Escrever("a.txt", "um\r\ndois\ntres\n");
  LinhasArquivos l(p.raiz);
  EXPECT_THAT(l.linhasDe("a.txt"), ElementsAre("um\r", "dois", "tres", ""));
  EXPECT_TRUE(l.linhasDe("nao-existe").empty());
  struct Caso {
    int64_t pedida, valida;
  } casos[] = {{-3, 1}, {0, 1}, {1, 1}, {3, 3}, {4, 4}, {99, 4}};
  for (auto c : casos) EXPECT_EQ(l.linhaValida("a.txt", c.pedida), c.valida) << c.pedida;
  EXPECT_EQ(l.linhaValida("nao-existe", 7), 1);
  EXPECT_EQ(l.linhaDoTexto("a.txt", 1, 9, "tres"), 3);
  EXPECT_EQ(l.linhaDoTexto("a.txt", 3, 9, "dois"), 3);   // outside the range: its first line
  // A start of 0 comes back as 1, and "Dois" does not match "dois".
  EXPECT_EQ(l.linhaDoTexto("a.txt", 0, 2, "Dois"), 1);   // case-sensitive
  EXPECT_EQ(l.linhaDoTexto("nao-existe", 5, 9, "x"), 1);
  // A file that appears later is read at its next use.
  p.Escrever("b.txt", "x");
  EXPECT_THAT(l.linhasDe("b.txt"), ElementsAre("x"));
}

// The first line holding a text, searched over the bytes of a run of lines: a hit
// never spans two lines nor falls outside the run.
TEST(TextoLinhas, PrimeiraLinhaComOTexto) {
  TextoLinhas t("ab\ncd\nabcd\n\nxy");
  ASSERT_EQ(t.linhas(), 5);
  EXPECT_EQ(t.linha(3), "abcd");
  EXPECT_EQ(t.linha(4), "");
  EXPECT_EQ(t.linha(5), "xy");
  struct Caso {
    int64_t de, ate;
    const char* texto;
    int64_t linha;
  } casos[] = {
      {1, 5, "cd", 2}, {3, 5, "cd", 3}, {1, 1, "cd", 0},   {1, 5, "b\nc", 0}, {1, 5, "", 1},
      {2, 1, "", 0},   {4, 5, "", 4},   {1, 5, "xy", 5},   {1, 4, "xy", 0},    {1, 2, "d\n", 0},
      {5, 5, "y", 5},  {1, 5, "dx", 0}, {2, 3, "cd", 2},
  };
  for (const auto& c : casos)
    EXPECT_EQ(t.primeiraCom(c.de, c.ate, c.texto), c.linha) << c.de << "-" << c.ate << " " << c.texto;
  // An empty text still counts as one line, and a trailing newline adds an empty last line.
  EXPECT_EQ(TextoLinhas("").linhas(), 1);
  EXPECT_EQ(TextoLinhas("a\n").linhas(), 2);
}

TEST(UltimoElemento, PastaComBarraFinal) {
  // A trailing slash is dropped before the last element is taken, so a Go package folder yields
  // its own name.
  EXPECT_EQ(ultimoElemento("internal/db/"), "db");
  EXPECT_EQ(ultimoElemento("web/app.js"), "app.js");
  EXPECT_EQ(ultimoElemento("x"), "x");
}

TEST(ExtrairArestas, ChamadasExatasEAmbiguas) {
  Projeto p;
  p.Escrever("a.go", "package a\n\nfunc A() {\n\t// chama Um aqui\n\tUm()\n\tGet()\n}\n");
  p.Pagina("pg-000000000a", "a.go", "A", 3, 7);
  p.Pagina("pg-0000000001", "b.go", "Um", 1, 3);
  for (auto [id, arq] : {std::pair{"pg-00000000g1", "x/g.go"}, {"pg-00000000g2", "y/g.go"}, {"pg-00000000g3", "z/g.go"}})
    p.Pagina(id, arq, "Get", 1, 2);
  p.Pagina("pg-00000000ff", "c.go", "Velha", 1, 2, 0);
  p.Ref("pg-000000000a", "chama", "Um");
  p.Ref("pg-000000000a", "chama", "Um");        // twice: one edge
  p.Ref("pg-000000000a", "chama", "Get");
  p.Ref("pg-000000000a", "chama", "Nenhum");    // names no page
  p.Ref("pg-000000000a", "chama", "Velha");     // only an inactive page
  p.Ref("pg-00000000ff", "chama", "Um");        // inactive caller
  auto es = extrair(p);
  EXPECT_THAT(es, ElementsAre(Aresta{"pg-000000000a", "pg-0000000001", "chama", "exata", "a.go", 4},
                              Aresta{"pg-000000000a", "pg-00000000g1", "chama", "ambigua", "a.go", 6},
                              Aresta{"pg-000000000a", "pg-00000000g2", "chama", "ambigua", "a.go", 6},
                              Aresta{"pg-000000000a", "pg-00000000g3", "chama", "ambigua", "a.go", 6}));
}

TEST(ExtrairArestas, ArquivoIlegivelDaLinhaUmEAutoChamadaFica) {
  Projeto p;
  p.Pagina("pg-000000000a", "sumiu.go", "A", 10, 20);
  p.Ref("pg-000000000a", "chama", "A");
  EXPECT_THAT(extrair(p), ElementsAre(Aresta{"pg-000000000a", "pg-000000000a", "chama", "exata", "sumiu.go", 1}));
}

TEST(ExtrairArestas, ImportsTabelasERotas) {
  Projeto p;
  p.Escrever("main.go", "package main\n\nimport \"mod/internal/db\"\n");
  p.Escrever("bloco.go", "package main\n\nimport (\n\t\"mod/internal/db\"\n)\n");
  p.Escrever("web/app.js", "// o modulo\nconst x = require('./util');\nimport y from './util.js';\n");
  p.Escrever("sem.js", "nada aqui\n");
  p.Import("main.go", "internal/db/");
  p.Import("bloco.go", "internal/db/");
  p.Import("web/app.js", "web/util.js");
  p.Import("sem.js", "lib/z.js");
  p.Import("sumiu.go", "internal/db/");
  p.Escrever("s.go", "package s\n\nfunc Q() {\n\tq(\"SELECT * FROM usuarios\")\n\tget(\"/api/x\")\n}\n");
  p.Pagina("pg-00000000aa", "s.go", "Q", 3, 6);
  p.Ref("pg-00000000aa", "tabela", "usuarios");
  p.Ref("pg-00000000aa", "rota", "/api/x");
  // This page id has no page, so its ref adds no edge.
  p.Ref("pg-00000000zz", "tabela", "outra");  // inactive page
  auto es = extrair(p);
  EXPECT_THAT(doTipo(es, "importa"),
              ElementsAre(Aresta{"arq:bloco.go", "arq:internal/db/", "importa", "exata", "bloco.go", 1},
                          Aresta{"arq:main.go", "arq:internal/db/", "importa", "exata", "main.go", 3},
                          Aresta{"arq:sem.js", "arq:lib/z.js", "importa", "exata", "sem.js", 1},
                          Aresta{"arq:sumiu.go", "arq:internal/db/", "importa", "exata", "sumiu.go", 1},
                          Aresta{"arq:web/app.js", "arq:web/util.js", "importa", "exata", "web/app.js", 3}));
  EXPECT_THAT(doTipo(es, "tabela"),
              ElementsAre(Aresta{"pg-00000000aa", "tabela:usuarios", "tabela", "exata", "s.go", 4}));
  EXPECT_THAT(doTipo(es, "rota"), ElementsAre(Aresta{"pg-00000000aa", "rota:/api/x", "rota", "exata", "s.go", 5}));
}

TEST(ExtrairArestas, MemoriasApontamParaALinhaDoHash) {
  Projeto p;
  p.Escrever("a.go", "package a\n// ver 1234abcd\n// [zelva-ref: 1234abcd]\n");
  p.Escrever("b.go", "package b\n");
  p.Memoria("1234abcd", "a.go");
  p.Memoria("99999999", "b.go");
  p.Memoria("55555555", "sumiu.go");
  p.Memoria("77777777", "a.go", "orphaned");
  EXPECT_THAT(extrair(p), ElementsAre(Aresta{"pedra:1234abcd", "arq:a.go", "pedra", "exata", "a.go", 2},
                                      Aresta{"pedra:55555555", "arq:sumiu.go", "pedra", "exata", "sumiu.go", 1},
                                      Aresta{"pedra:99999999", "arq:b.go", "pedra", "exata", "b.go", 1}));
}

TEST(ExtrairArestas, SemPedraNaoHaArestaDeMemoria) {
  // This project is built without the memory store, so a recorded memory yields no edge.
  Projeto p(teste::Opcoes{.livro = true, .pedra = false});
  p.Memoria("1234abcd", "a.go");
  EXPECT_TRUE(extrair(p).empty());
}

// Once the page table is gone, extraction stops with an error that names that table instead of
// returning partial edges.
TEST(ExtrairArestas, FalhaDasPaginasEncerra) {
  Projeto p;
  p.Exec("DROP TABLE livro_paginas");
  auto r = extrairArestas(*p.atlas, p.ctx);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Mensagem(), testing::HasSubstr("livro_paginas"));
}

// A small Go module: Get is defined in two packages; main calls one of them.
void moduloGo(const Projeto& p) {
  // The go.mod is what lets the Go analysis run, as the last test shows by removing it.
  p.Escrever("go.mod", "module exemplo\n\ngo 1.19\n");
  p.Escrever("um/um.go", "package um\n\nfunc Get() int {\n\treturn 1\n}\n");
  p.Escrever("dois/dois.go", "package dois\n\nfunc Get() int {\n\treturn 2\n}\n");
  p.Escrever("main.go",
             "package main\n\nimport \"exemplo/um\"\n\nfunc main() {\n\tprintln(um.Get())\n\tAjuda()\n}\n\n"
             "func Ajuda() {}\n");
}

TEST(ExtrairArestas, GoExatoSubstituiOsPalpitesDoTexto) {
  Projeto p;
  moduloGo(p);
  p.Pagina("pg-00000000m0", "main.go", "main", 5, 8);
  p.Pagina("pg-00000000m1", "main.go", "Ajuda", 10, 10);
  p.Pagina("pg-0000000001", "um/um.go", "Get", 3, 5);
  p.Pagina("pg-0000000002", "dois/dois.go", "Get", 3, 5);
  p.Ref("pg-00000000m0", "chama", "Get");
  p.Ref("pg-00000000m0", "chama", "Ajuda");
  auto es = doTipo(extrair(p), "chama");
  // Ajuda: the analysis sees it too, so its text edge gives way to the exact one (same
  // fields, one row); Get: only the definition actually used remains.
  EXPECT_THAT(es, ElementsAre(Aresta{"pg-00000000m0", "pg-0000000001", "chama", "exata", "main.go", 6},
                              Aresta{"pg-00000000m0", "pg-00000000m1", "chama", "exata", "main.go", 7}));
}

// A use lies in the first page of its file, in order of first line, whose range holds
// it, however the pages nest or overlap.
TEST(ExtrairArestas, UsoGoNaPrimeiraPaginaQueOContem) {
  struct Caso {
    const char* nome;
    std::vector<std::tuple<const char*, int64_t, int64_t>> paginas;  // main.go's pages
    const char* de;                                                  // "" = no edge
  } casos[] = {
      {"aninhadas", {{"pg-0000000000a", 1, 3}, {"pg-0000000000b", 2, 9}, {"pg-0000000000c", 5, 7}}, "pg-0000000000b"},
      {"empate na linha", {{"pg-0000000000d", 5, 8}, {"pg-0000000000c", 5, 6}}, "pg-0000000000c"},
      {"longa antes de curtas", {{"pg-0000000000a", 1, 20}, {"pg-0000000000b", 5, 5}, {"pg-0000000000c", 6, 6}},
       "pg-0000000000a"},
      {"curtas antes", {{"pg-0000000000a", 1, 2}, {"pg-0000000000b", 3, 5}, {"pg-0000000000c", 6, 6}},
       "pg-0000000000c"},
      {"nenhuma a contem", {{"pg-0000000000a", 1, 5}, {"pg-0000000000b", 7, 9}}, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Projeto p;
    moduloGo(p);
    for (const auto& [id, linha, fim] : c.paginas) p.Pagina(id, "main.go", "x", linha, fim);
    p.Pagina("pg-0000000001", "um/um.go", "Get", 3, 5);
    // um.Get() is called on line 6 of main.go.
    std::vector<Aresta> esperadas;
    // An empty de means the case expects no call edge at all.
    if (*c.de) esperadas.push_back(Aresta{c.de, "pg-0000000001", "chama", "exata", "main.go", 6});
    EXPECT_EQ(doTipo(extrair(p), "chama"), esperadas);
  }
}

TEST(ExtrairArestas, DefinicaoGoSemPaginaDeMesmoNomeMantemOTexto) {
  Projeto p;
  moduloGo(p);
  p.Pagina("pg-00000000m0", "main.go", "main", 5, 8);
  p.Pagina("pg-0000000001", "um/um.go", "Outro", 3, 5);  // the page of um.Get has another name
  p.Pagina("pg-0000000002", "dois/dois.go", "Get", 3, 5);
  p.Pagina("pg-0000000003", "tres.go", "Get", 1, 1);
  p.Ref("pg-00000000m0", "chama", "Get");
  auto es = doTipo(extrair(p), "chama");
  EXPECT_THAT(es, ElementsAre(Aresta{"pg-00000000m0", "pg-0000000002", "chama", "ambigua", "main.go", 6},
                              Aresta{"pg-00000000m0", "pg-0000000003", "chama", "ambigua", "main.go", 6}));
}

// Without go.mod the analysis does not run, so "Get" keeps one ambiguous edge for each of its two
// pages.
TEST(ExtrairArestas, SemGoModNaoHaAnalise) {
  Projeto p;
  moduloGo(p);
  p.Remover("go.mod");
  p.Pagina("pg-00000000m0", "main.go", "main", 5, 8);
  p.Pagina("pg-0000000001", "um/um.go", "Get", 3, 5);
  p.Pagina("pg-0000000002", "dois/dois.go", "Get", 3, 5);
  p.Ref("pg-00000000m0", "chama", "Get");
  EXPECT_EQ(doTipo(extrair(p), "chama").size(), 2u);
}

}  // namespace
}  // namespace zelva::atlas
