/*
 * Tests construirAreas end to end over a test project. Fixture adds page-store files with one page
 * each and call edges between pages, then runs the build inside a write transaction it confirms,
 * so tests can read atlas_areas and atlas_membros afterwards. The cases cover area ids, titles
 * built from call degrees or file names, folder groups for unlinked files, the 40-file cap and its
 * split by area name, and the byte order of non-ASCII names. They also cover rebuild replacement
 * and error passthrough; unirUnitarias is tested directly with hand-made weights.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "atlas/areas.h"
#include "atlas/interno.h"
#include "atlas/teste_atlas.h"
#include "plataforma/hash.h"

namespace zelva::atlas {
namespace {

using teste::Projeto;

// A page id of the page store's form from a small number.
std::string Pg(int n) { return fmt::format("pg-{:010x}", n); }

struct Fixture {
  Projeto p{teste::Opcoes{.livro = false, .pedra = false}};
  // Page ids start at 1 and each Arquivo call takes the next, so the first file's page is Pg(1);
  // the self-loop test relies on this.
  int proxPagina = 1;

  // A file of the page store with one page; returns the page id.
  std::string Arquivo(const std::string& caminho, const std::string& nome = "") {
    p.ArquivoLivro(caminho);
    std::string id = Pg(proxPagina++);
    // The default name is built after the increment, so the first file's page is named "F2"; it
    // only needs to differ per file.
    p.Pagina(id, caminho, nome.empty() ? "F" + std::to_string(proxPagina) : nome, 1, 10);
    return id;
  }
  // Each call records one 'chama' edge with certainty 'exata'; repeated calls with different lines
  // add separate edges.
  void Chama(const std::string& de, const std::string& para, const std::string& arquivo = "x", int linha = 1) {
    p.Exec("INSERT INTO atlas_arestas (de, para, tipo, certeza, arquivo, linha) VALUES (?, ?, 'chama', 'exata', ?, ?)",
           {de, para, arquivo, linha});
  }
  // A failed build returns its error without confirming; only a successful build is committed and
  // visible to the queries that follow.
  Resultado<std::vector<Area>> Construir() {
    auto tx = p.pool->Escrever(p.ctx);
    if (!tx) return Falha(tx.error());
    auto r = construirAreas(*p.atlas, p.ctx, *tx);
    if (!r) return r;
    if (auto s = tx->Confirmar(); !s) return Falha(s.error());
    return r;
  }
};

TEST(Areas, IdDependeSoDosMembros) {
  // Only the sorted members feed the id; a single member is hashed with no separator.
  EXPECT_EQ(idArea({"a.go", "b.go"}), "ar-" + Sha256Hex("a.go\nb.go").substr(0, 8));
  EXPECT_EQ(idArea({"a.go"}), "ar-" + Sha256Hex("a.go").substr(0, 8));
}

TEST(Areas, DoisArquivosLigadosFormamUmaArea) {
  Fixture f;
  auto a = f.Arquivo("a.go", "Abrir");
  auto b = f.Arquivo("b.go", "Ler");
  f.Chama(a, b, "a.go");
  auto r = f.Construir();
  ASSERT_TRUE(r) << r.error().Mensagem();
  ASSERT_EQ(r->size(), 1u);
  const Area& ar = (*r)[0];
  EXPECT_EQ(ar.ID, "ar-" + Sha256Hex("a.go\nb.go").substr(0, 8));
  EXPECT_EQ(ar.Membros, (std::vector<std::string>{"a.go", "b.go"}));
  // Each page gets call degree 1, Abrir as caller and Ler as callee, so the tie is broken by name
  // order.
  EXPECT_EQ(ar.Titulo, "(raiz): Abrir, Ler");
  EXPECT_FALSE(ar.AgrupadaPorPasta);
  EXPECT_EQ(ar.Tokens, 0);
  EXPECT_EQ(f.p.Linhas("SELECT id, titulo, membros, tokens FROM atlas_areas"), ar.ID + "|(raiz): Abrir, Ler|2|0\n");
  EXPECT_EQ(f.p.Linhas("SELECT area, arquivo, grau FROM atlas_membros ORDER BY arquivo"),
            ar.ID + "|a.go|1\n" + ar.ID + "|b.go|1\n");
}

TEST(Areas, SemLigacoesSoGruposPorPasta) {
  Fixture f;
  for (auto c : {"main.go", "pkg/x.go", "pkg/y.go", "README.md", "docs/dados.json"}) f.Arquivo(c);
  auto r = f.Construir();
  ASSERT_TRUE(r) << r.error().Mensagem();
  ASSERT_EQ(r->size(), 2u);  // the data file stays out
  std::map<std::string, Area> porTitulo;
  for (const auto& ar : *r) {
    EXPECT_TRUE(ar.AgrupadaPorPasta);
    porTitulo[ar.Titulo] = ar;
  }
  EXPECT_EQ(porTitulo["(raiz) (agrupada por pasta)"].Membros, (std::vector<std::string>{"README.md", "main.go"}));
  EXPECT_EQ(porTitulo["pkg (agrupada por pasta)"].Membros, (std::vector<std::string>{"pkg/x.go", "pkg/y.go"}));
  // Areas come back sorted by id, not by folder or title.
  EXPECT_LT((*r)[0].ID, (*r)[1].ID);
  // Unlinked files are written with degree 0.
  EXPECT_EQ(f.p.N("SELECT count(*) FROM atlas_membros WHERE grau <> 0"), 0);
  EXPECT_EQ(f.p.N("SELECT count(*) FROM atlas_membros"), 4);
}

TEST(Areas, UmArquivoSoOuQueImportaASiMesmo) {
  for (bool lacos : {false, true}) {
    Fixture f;
    f.Arquivo("único.go", "Só");
    if (lacos) {
      // A self-import and a self-call do not make the file linked: its degree stays 0, and it
      // lands in a folder group.
      f.p.Exec("INSERT INTO atlas_arestas VALUES ('arq:único.go', 'arq:único.go', 'importa', 'exata', 'único.go', 1)");
      f.Chama(Pg(1), Pg(1), "único.go");
    }
    auto r = f.Construir();
    ASSERT_TRUE(r) << r.error().Mensagem();
    ASSERT_EQ(r->size(), 1u) << lacos;
    EXPECT_EQ((*r)[0].Titulo, "(raiz) (agrupada por pasta)");
    EXPECT_TRUE((*r)[0].AgrupadaPorPasta);
    EXPECT_EQ((*r)[0].ID, idArea({"único.go"}));
    EXPECT_EQ(f.p.N("SELECT grau FROM atlas_membros"), 0);
  }
}

TEST(Areas, LigacaoParaForaDaListaDeixaAreaDeUmArquivo) {
  Fixture f;
  auto a = f.Arquivo("a.go", "A");
  f.Arquivo("b.go", "B");
  // a.go links only to a file outside the page store, so it is linked (degree 1) but has no
  // neighbour to merge with, and becomes a one-file area titled by its page.
  f.p.Exec("INSERT INTO atlas_arestas VALUES ('arq:a.go', 'arq:vendor/nao_existe.go', 'importa', 'exata', 'a.go', 1)");
  auto r = f.Construir();
  ASSERT_TRUE(r) << r.error().Mensagem();
  ASSERT_EQ(r->size(), 2u);
  std::map<std::string, Area> porTitulo;
  for (const auto& ar : *r) porTitulo[ar.Titulo] = ar;
  ASSERT_TRUE(porTitulo.count("(raiz): A"));
  EXPECT_EQ(porTitulo["(raiz): A"].Membros, std::vector<std::string>{"a.go"});
  EXPECT_FALSE(porTitulo["(raiz): A"].AgrupadaPorPasta);
  EXPECT_TRUE(porTitulo["(raiz) (agrupada por pasta)"].AgrupadaPorPasta);
  EXPECT_EQ(f.p.N("SELECT grau FROM atlas_membros WHERE arquivo = 'a.go'"), 1);
}

TEST(Areas, TituloComOsTresNomesMaisChamados) {
  Fixture f;
  f.p.ArquivoLivro("internal/x/a.go");
  f.p.ArquivoLivro("internal/x/b.go");
  f.p.Pagina(Pg(1), "internal/x/a.go", "Abrir", 1, 5);
  f.p.Pagina(Pg(2), "internal/x/a.go", "Fechar", 6, 9);
  f.p.Pagina(Pg(3), "internal/x/b.go", "Ler", 1, 5);
  f.p.Pagina(Pg(4), "internal/x/b.go", "Abrir", 6, 9);
  f.p.Pagina(Pg(5), "internal/x/b.go", "Zeta", 10, 12);
  f.p.Pagina(Pg(6), "internal/x/b.go", "Inativa", 13, 14, 0);
  // Abrir 5, Fechar 5, Ler 2, the other Abrir 1, Zeta 1.
  f.Chama(Pg(1), Pg(3), "internal/x/a.go", 1);
  f.Chama(Pg(1), Pg(3), "internal/x/a.go", 2);
  for (int l = 1; l <= 3; ++l) f.Chama(Pg(1), Pg(2), "internal/x/a.go", l);
  f.Chama(Pg(2), Pg(4), "internal/x/a.go", 7);
  f.Chama(Pg(2), Pg(5), "internal/x/a.go", 8);
  // Edges of other kinds do not count for titles.
  for (int l = 1; l <= 9; ++l)
    f.p.Exec("INSERT INTO atlas_arestas VALUES (?, 'tabela:t', 'tabela', 'exata', 'internal/x/b.go', ?)", {Pg(5), l});
  // Abrir and Fechar tie at 5 and sort by name, and Ler follows with 2. b.go's Abrir would repeat
  // a name and is skipped. Inativa, given a trailing 0, never appears.
  auto r = f.Construir();
  ASSERT_TRUE(r) << r.error().Mensagem();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].Titulo, "internal/x: Abrir, Fechar, Ler");
}

TEST(Areas, SemPaginaAtivaOTituloUsaOsNomesDosArquivos) {
  Fixture f;
  for (auto c : {"lib/um/a.py", "lib/um/b.py", "lib/dois/a.py", "lib/tres/d.py"}) f.p.ArquivoLivro(c);
  auto liga = [&](const char* x, const char* y) {
    f.p.Exec("INSERT INTO atlas_arestas VALUES (?, ?, 'importa', 'exata', ?, 1)",
             {std::string("arq:") + x, std::string("arq:") + y, std::string(x)});
  };
  const char* arqs[] = {"lib/um/a.py", "lib/um/b.py", "lib/dois/a.py", "lib/tres/d.py"};
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) liga(arqs[i], arqs[j]);
  auto r = f.Construir();
  ASSERT_TRUE(r) << r.error().Mensagem();
  // With no pages, the title uses the base names of the first three members in byte order:
  // lib/dois/a.py, lib/tres/d.py and lib/um/a.py.
  ASSERT_EQ(r->size(), 1u);
  // lib/um has two files, the most: it names the area.
  EXPECT_EQ((*r)[0].Titulo, "lib/um: a.py, d.py, a.py");
  EXPECT_EQ((*r)[0].Membros, (std::vector<std::string>{"lib/dois/a.py", "lib/tres/d.py", "lib/um/a.py", "lib/um/b.py"}));
}

TEST(Areas, SemArquivoNenhumNadaMuda) {
  Fixture f;
  f.p.Exec("INSERT INTO atlas_areas VALUES ('ar-00000000', 'velha', 1, 7)");
  f.p.Exec("INSERT INTO atlas_membros VALUES ('ar-00000000', 'x.go', 3)");
  // Only edges whose files are data files or unresolvable.
  f.p.Exec("INSERT INTO atlas_arestas VALUES ('pedra:abcd1234', 'arq:x.go', 'pedra', 'exata', '', 1)");
  auto r = f.Construir();
  ASSERT_TRUE(r) << r.error().Mensagem();
  // An empty file list returns before the DELETE statements, so the old rows survive.
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(f.p.Linhas("SELECT * FROM atlas_areas"), "ar-00000000|velha|1|7\n");
  EXPECT_EQ(f.p.Linhas("SELECT * FROM atlas_membros"), "ar-00000000|x.go|3\n");
}

TEST(Areas, SemArquivosDoLivroUsaOsArquivosDoGrafo) {
  Fixture f;
  f.p.Exec("INSERT INTO atlas_arestas VALUES ('arq:a.py', 'arq:b.py', 'importa', 'exata', 'a.py', 1)");
  // The CSV target is a data file and is kept out, leaving only a.py and b.py; with no pages the
  // title falls back to file names.
  f.p.Exec("INSERT INTO atlas_arestas VALUES ('arq:a.py', 'arq:testdata/x.csv', 'importa', 'exata', 'a.py', 2)");
  auto r = f.Construir();
  ASSERT_TRUE(r) << r.error().Mensagem();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].Membros, (std::vector<std::string>{"a.py", "b.py"}));
  EXPECT_EQ((*r)[0].Titulo, "(raiz): a.py, b.py");
}

// A clique of n files, all linked to each other by calls.
void Clique(Fixture& f, const std::vector<std::string>& arquivos) {
  // n files give n(n-1)/2 call edges, each recorded under the caller's file.
  std::vector<std::string> ids;
  for (const auto& c : arquivos) ids.push_back(f.Arquivo(c, "N"));
  for (size_t i = 0; i < ids.size(); ++i)
    for (size_t j = i + 1; j < ids.size(); ++j) f.Chama(ids[i], ids[j], arquivos[i]);
}

TEST(Areas, ComunidadeGrandeIndivisivelSeDividePorArea) {
  for (int n : {40, 41}) {
    Fixture f;
    std::vector<std::string> arqs;
    for (int i = 0; i < n; ++i) arqs.push_back(fmt::format("cmd/{}/f{:02}.go", i < 20 ? "um" : "dois", i));
    Clique(f, arqs);
    auto r = f.Construir();
    ASSERT_TRUE(r) << r.error().Mensagem();
    // 40 files stay one area, because only a community above 40 is split again.
    if (n == 40) {
      ASSERT_EQ(r->size(), 1u);
      EXPECT_EQ((*r)[0].Membros.size(), 40u);
    } else {
      ASSERT_EQ(r->size(), 2u);
      std::map<std::string, size_t> tam;
      // The key is the title up to the colon, which is the area name.
      for (const auto& ar : *r) tam[ar.Titulo.substr(0, ar.Titulo.find(':'))] = ar.Membros.size();
      EXPECT_EQ(tam, (std::map<std::string, size_t>{{"cmd/dois", 21}, {"cmd/um", 20}}));
    }
  }
}

TEST(Areas, CliquesSeparadasDaoUmaAreaCada) {
  // Six cliques of 12 files: one area each, every file in exactly one area.
  Fixture f;
  std::vector<std::string> todos;
  for (int g = 0; g < 6; ++g) {
    std::vector<std::string> arqs;
    for (int i = 0; i < 12; ++i) arqs.push_back(fmt::format("src/g{}/f{:02}.ts", g, i));
    Clique(f, arqs);
    todos.insert(todos.end(), arqs.begin(), arqs.end());
  }
  auto r = f.Construir();
  ASSERT_TRUE(r) << r.error().Mensagem();
  size_t total = 0;
  for (const auto& ar : *r) {
    EXPECT_LE(ar.Membros.size(), 40u);
    total += ar.Membros.size();
  }
  EXPECT_EQ(total, todos.size());
  EXPECT_EQ(r->size(), 6u);
}

TEST(Areas, UneComunidadesDeUmArquivo) {
  using Pesos = std::map<ParArquivos, double>;
  // a ties between {b, c} and {d, e}: the first community wins; z has no link and stays.
  {
    Pesos w{{{"a", "b"}, 1}, {{"a", "d"}, 1}};
    auto r = unirUnitarias({{"a"}, {"b", "c"}, {"d", "e"}, {"z"}}, w);
    // The merged file is appended to the end of the winning community.
    EXPECT_EQ(r, (std::vector<std::vector<std::string>>{{"b", "c", "a"}, {"d", "e"}, {"z"}}));
  }
  // A strictly heavier sum wins, summed over every file of the community.
  {
    Pesos w{{{"a", "b"}, 1}, {{"a", "d"}, 0.75}, {{"a", "e"}, 0.5}};
    auto r = unirUnitarias({{"a"}, {"b", "c"}, {"d", "e"}}, w);
    EXPECT_EQ(r, (std::vector<std::vector<std::string>>{{"b", "c"}, {"d", "e", "a"}}));
  }
  // Later communities see earlier merges: x joins {y}, which is then no longer alone.
  {
    Pesos w{{{"x", "y"}, 1}};
    auto r = unirUnitarias({{"x"}, {"y"}}, w);
    EXPECT_EQ(r, (std::vector<std::vector<std::string>>{{"y", "x"}}));
  }
}

TEST(Areas, MilArquivosNumaPasta) {
  Fixture f;
  auto tx = f.p.pool->Escrever(f.p.ctx);
  ASSERT_TRUE(tx);
  // Files 0 to 499 are linked through the chain Pg(i) -> Pg(i+1); files 500 to 999 have no edge
  // and form the single folder area.
  for (int i = 0; i < 1000; ++i) {
    std::string c = fmt::format("gerado/arq{:04}.py", i);
    ASSERT_TRUE(tx->Exec(f.p.ctx, "INSERT INTO livro_arquivos (caminho, sha) VALUES (?, 'x')", {c}));
    ASSERT_TRUE(tx->Exec(f.p.ctx,
                         "INSERT INTO livro_paginas (id, caminho, pasta, tipo, pai, nome, titulo, linha, fim, hash) "
                         "VALUES (?, ?, '', 'func', '', ?, '', 1, 2, '')",
                         {Pg(i + 1), c, fmt::format("f{}", i)}));
    // Half of them in a chain of calls, the other half unlinked.
    if (i > 0 && i < 500) {
      ASSERT_TRUE(tx->Exec(f.p.ctx, "INSERT INTO atlas_arestas VALUES (?, ?, 'chama', 'exata', ?, 1)",
                           {Pg(i), Pg(i + 1), c}));
    }
  }
  ASSERT_TRUE(tx->Confirmar());
  { db::Tx devolvida = std::move(*tx); }  // its connection goes back: the build borrows one
  auto r = f.Construir();
  ASSERT_TRUE(r) << r.error().Mensagem();
  size_t total = 0, porPasta = 0;
  for (const auto& ar : *r) {
    total += ar.Membros.size();
    if (ar.AgrupadaPorPasta) {
      ++porPasta;
      EXPECT_EQ(ar.Titulo, "gerado (agrupada por pasta)");
      EXPECT_EQ(ar.Membros.size(), 500u);
    } else {
      EXPECT_LE(ar.Membros.size(), 40u);
      EXPECT_GE(ar.Membros.size(), 2u);
    }
  }
  EXPECT_EQ(total, 1000u);
  EXPECT_EQ(porPasta, 1u);
  EXPECT_EQ(f.p.N("SELECT count(*) FROM atlas_membros"), 1000);
  // The membros column matches the rows of atlas_membros, 1000 in both.
  EXPECT_EQ(f.p.N("SELECT sum(membros) FROM atlas_areas"), 1000);
}

TEST(Areas, NomesNaoAsciiEOrdemDeBytes) {
  Fixture f;
  auto a = f.Arquivo("pkg/über.go", "Größe");
  auto b = f.Arquivo("pkg/ação.go", "Ação");
  auto c = f.Arquivo("pkg/zz.go", "Zz");
  f.Chama(a, b, "pkg/über.go");
  f.Chama(c, b, "pkg/zz.go");
  auto r = f.Construir();
  ASSERT_TRUE(r) << r.error().Mensagem();
  ASSERT_EQ(r->size(), 1u);
  // In byte order "a" (0x61) < "z" (0x7A) < "ü" (first byte 0xC3), so über sorts last.
  EXPECT_EQ((*r)[0].Membros, (std::vector<std::string>{"pkg/ação.go", "pkg/zz.go", "pkg/über.go"}));
  EXPECT_EQ((*r)[0].ID, "ar-" + Sha256Hex("pkg/ação.go\npkg/zz.go\npkg/über.go").substr(0, 8));
  // Ação is called twice and leads with 2; Größe and Zz tie at 1 and sort by bytes, 'G' before
  // 'Z'.
  EXPECT_EQ((*r)[0].Titulo, "pkg: Ação, Größe, Zz");
}

TEST(Areas, ReconstruirSubstituiAsLinhasEOMesmoConjuntoDaOMesmoId) {
  Fixture f;
  auto a = f.Arquivo("a.go", "A");
  auto b = f.Arquivo("b.go", "B");
  f.Chama(a, b, "a.go");
  auto r1 = f.Construir();
  ASSERT_TRUE(r1);
  f.p.Exec("UPDATE livro_paginas SET nome = 'Outro' WHERE id = ?", {a});
  auto r2 = f.Construir();
  ASSERT_TRUE(r2);
  ASSERT_EQ(r2->size(), 1u);
  // The member set is unchanged, so the id is the same even though the title changed.
  EXPECT_EQ((*r1)[0].ID, (*r2)[0].ID);
  EXPECT_EQ((*r2)[0].Titulo, "(raiz): B, Outro");
  // The rebuild deletes the old rows before inserting, so counts stay at one area and two members.
  EXPECT_EQ(f.p.N("SELECT count(*) FROM atlas_areas"), 1);
  EXPECT_EQ(f.p.N("SELECT count(*) FROM atlas_membros"), 2);
}

TEST(Areas, ErroDaConsultaDeArquivosVoltaSemEmbrulho) {
  Fixture f;
  f.p.Exec("DROP TABLE livro_arquivos");
  // The first query fails on the dropped table, and its error comes back unwrapped, still naming
  // the table.
  auto r = f.Construir();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Mensagem().find("livro_arquivos"), std::string::npos) << r.error().Mensagem();
}

}  // namespace
}  // namespace zelva::atlas
