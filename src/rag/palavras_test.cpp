/*
 * Checks word splitting, reference extraction, weighted terms, full-text texts and import
 * specifiers with gtest and gmock. Each test feeds literal text and compares the results in order.
 */
#include "rag/palavras.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rag/rag.h"

namespace zelva::rag {
namespace {

using V = std::vector<std::string>;

}  // namespace
// Lets gtest print a Ref as "tipo:valor" in failure messages. It sits in zelva::rag, where
// argument-dependent lookup finds it.
void PrintTo(const Ref& r, std::ostream* os) { *os << r.tipo << ":" << r.valor; }
namespace {

TEST(Palavras, Casos) {
  struct Caso {
    std::string in;
    V out;
  };
  // Covers acronyms, underscores, accents, digits, scripts without case, empty input, punctuation
  // only, and invalid bytes.
  std::vector<Caso> casos = {
      {"parseHTTPRequest2Fast", {"parse", "http", "request", "2", "fast"}},
      {"livro_paginas", {"livro", "paginas"}},
      {"São Paulo", {"são", "paulo"}},
      {"x86_64", {"x", "86", "64"}},
      {"ÁrvoreÉLinda", {"árvore", "é", "linda"}},
      {"a a", {"a", "a"}},
      {"日本語テキスト", {"日本語テキスト"}},
      {"", {}},
      {"...!", {}},
      {std::string("ab\xff" "cd\xe2\x82", 7), {"ab", "cd"}},
  };
  for (auto& c : casos) EXPECT_EQ(Palavras(c.in), c.out) << c.in;
}

std::vector<Ref> chamas(std::vector<std::string> ns) {
  std::vector<Ref> out;
  for (auto& n : ns) out.push_back({"chama", n});
  return out;
}

TEST(Referencias, Chamadas) {
  // "Run" on the signature line, the keywords "func", "if" and "for", and the one-letter "f" are
  // skipped. The "Run" on the return line is kept.
  std::string corpo = "func (s *S) Run() error {\n\tfmt.Println(\"x\")\n\tif (a) { s.load() }\n\tfor (;;) {}\n\tf(1)\n\treturn Run()\n}";
  EXPECT_EQ(referencias("metodo", "Run", corpo), chamas({"Println", "load", "Run"}));
  std::string muitas;
  // Seventy lines, each with a new name plus a repeated fn0. The cap of 60 distinct names keeps
  // fn0 through fn59.
  for (int i = 0; i < 70; ++i) muitas += "fn" + std::to_string(i) + "(); fn0();\n";
  auto r = referencias("funcao", "x", muitas);
  ASSERT_EQ(r.size(), 60u);
  EXPECT_EQ(r.front().valor, "fn0");
  EXPECT_EQ(r.back().valor, "fn59");
}

TEST(Referencias, TabelasERotas) {
  // The cria pattern ignores case; the tabela pattern rejects "Users" because of its capital.
  auto r = referencias("funcao", "f", "db.Exec(`CREATE TABLE IF NOT EXISTS Users (id INT)`)");
  EXPECT_THAT(r, testing::Contains(Ref{"cria", "users"}));
  EXPECT_THAT(r, testing::Not(testing::Contains(testing::Field(&Ref::tipo, "tabela"))));

  // Text in the trailing line comment is scanned too. Its second livro_paginas is dropped as a
  // repeat.
  auto t = referencias("funcao", "f", "q := `SELECT x FROM livro_paginas JOIN livro_refs ON 1` // FROM livro_paginas");
  EXPECT_EQ(t, (std::vector<Ref>{{"tabela", "livro_paginas"}, {"tabela", "livro_refs"}}));
  EXPECT_TRUE(referencias("funcao", "f", "select x from a join b").empty());

  auto c = referencias("funcao", "f", "CREATE TABLE livro_x (a)");
  // "livro_x (" is also a call by the call pattern
  EXPECT_EQ(c, (std::vector<Ref>{{"chama", "livro_x"}, {"cria", "livro_x"}, {"tabela", "livro_x"}}));

  // "GET " is dropped from the first path. "sem-barra" lacks a leading "/", so it gives a call but
  // no route.
  auto rt = referencias("funcao", "f", "mux.HandleFunc(\"GET /api/x\", h)\nr.Get( \"/Users/{id}\", h)\nHandle(\"sem-barra\")");
  EXPECT_EQ(rt, (std::vector<Ref>{{"chama", "HandleFunc"}, {"chama", "Get"}, {"chama", "Handle"},
                                  {"rota", "/api/x"}, {"rota", "/Users/{id}"}}));
}

TEST(Referencias, BlocosESecoes) {
  std::string sql = "CREATE TABLE t (a);\nCREATE TABLE t (a);\nSELECT f(x) FROM t;";
  // A block keeps both identical cria rows and ignores calls and FROM.
  EXPECT_EQ(referencias("bloco", "a.sql#1", sql), (std::vector<Ref>{{"cria", "t"}, {"cria", "t"}}));
  EXPECT_TRUE(referencias("secao", "S", sql).empty());
}

TEST(Termos, PesosEFTS) {
  // "livro" appears in the path, the title and the name; "go" only in the path.
  auto t = termosDe("internal/rag/livro.go", "func (l *Livro) Sincronizar(ctx) — Traz o livro", "Livro", "Sincronizar");
  auto peso = [&](std::string w) {
    for (auto& x : t)
      if (x.termo == w) return x.peso;
    return 0;
  };
  EXPECT_EQ(peso("internal"), 1);
  EXPECT_EQ(peso("go"), 1);
  EXPECT_EQ(peso("func"), 2);
  EXPECT_EQ(peso("traz"), 2);
  EXPECT_EQ(peso("livro"), 3);
  EXPECT_EQ(peso("sincronizar"), 3);
  int livros = 0;
  for (auto& x : t) livros += x.termo == "livro";
  EXPECT_EQ(livros, 1);

  auto f = textosFTS("a/b.go", "Título X", "Pai", "nomeDaFuncao", std::string(5000, 'a') + " fim");
  EXPECT_EQ(f.nome, "pai nome da funcao");
  // Title words come first, then path words.
  EXPECT_EQ(f.titulo, "título x a b go");
  EXPECT_EQ(f.corpo, std::string(4000, 'a'));
}

TEST(Imports, Especificadores) {
  // Covers a single import, block lines, and the aliases "w" and "_".
  std::string go = "package x\n\nimport \"fmt\"\nimport (\n\t\"example.com/app/internal/db\"\n\tw \"example.com/app/web\"\n\t_ \"embed\"\n)\n";
  EXPECT_EQ(especificadoresImport(".go", go), (V{"fmt", "example.com/app/internal/db", "example.com/app/web", "embed"}));
  // ".." without a module still counts, indentation is allowed, and "from os" is absolute.
  std::string py = "from .util import x\nfrom .. import y\n  from ...a.b import z\nfrom os import path\n";
  EXPECT_EQ(especificadoresImport(".py", py), (V{".util", "..", "...a.b"}));
  // 'react' is not relative and is left out.
  std::string js = "import x from './lib/util'\nconst y = require( \"../x\")\nimport 'react'\nimport './side'\n";
  EXPECT_EQ(especificadoresImport(".ts", js), (V{"./lib/util", "../x", "./side"}));
  EXPECT_TRUE(especificadoresImport(".rs", js).empty());
  // "^" keeps meaning the start of a line after an earlier match on the same line
  EXPECT_EQ(especificadoresImport(".py", "from .a import from .b import x\n"), V{".a"});
}

}  // namespace
}  // namespace zelva::rag
