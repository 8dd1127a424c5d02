/*
 * Checks the see-also report on small projects written to a temporary root, either the fixture's
 * projetoPequeno or files written per test. Helpers find pages by file and name through id, run
 * Relacionadas, and reduce the result to relation titles or "path:name" lists. Assertions can then
 * check order, cutting and filtering. Cases cover the full text, each relation kind, the empty
 * report, recursion, unknown or stale ids, the cut at eight with its rank order, homonym
 * filtering, and tables, routes and importers.
 */
#include "rag/relacionadas.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "plataforma/texto.h"
#include "rag/consultas.h"
#include "rag/teste_rag.h"

namespace zelva::rag {
namespace {

using teste::escrever;
using testing::ElementsAre;
using testing::HasSubstr;

class RelacionadasTest : public teste::ProjetoTest {
 protected:
  // Gives the rendered line of a page, used to build expected text. A missing page fails the test
  // and yields "".
  std::string linha(const std::string& caminho, const std::string& nome) {
    auto p = PaginaPorID(ctx_, *livro_, id(caminho, nome));
    EXPECT_TRUE(p && *p);
    return p && *p ? linhaPagina(**p) : "";
  }
  Relacionamento rel(const std::string& caminho, const std::string& nome) {
    auto r = Relacionadas(ctx_, *livro_, id(caminho, nome));
    EXPECT_TRUE(r) << r.error().Mensagem();
    // On failure the expectation above reports it, and an empty result is returned in place of the
    // value.
    return r.value_or(Relacionamento{});
  }
  static std::vector<std::string> titulos(const Relacionamento& r) {
    std::vector<std::string> v;
    for (const auto& x : r.Relacoes) v.push_back(x.Titulo);
    return v;
  }
  static std::vector<std::string> nomes(const Relacao& r) {
    std::vector<std::string> v;
    for (const auto& p : r.Paginas) v.push_back(p.Caminho + ":" + p.Nome);
    return v;
  }
};

TEST_F(RelacionadasTest, TextoCompletoDeUmMetodo) {
  teste::projetoPequeno(raiz_);
  auto r = rel("loja/item.go", "Salvar");
  // Salvar's relations: main calls it, it shares table itens with Criar, app/main.go imports its
  // folder, and Item and Criar are its neighbours, in line order.
  EXPECT_EQ(r.Texto, "ver também de " + linha("loja/item.go", "Salvar") +
                         "\n"
                         "\nQuem chama:\n  " +
                         linha("app/main.go", "main") +
                         "\n"
                         "\nTabela itens:\n  " +
                         linha("loja/item.go", "Criar") +
                         "\n"
                         "\nImportado por (arquivos):\n  app/main.go\n"
                         "\nVizinhas no arquivo:\n  " +
                         linha("loja/item.go", "Item") + "\n  " + linha("loja/item.go", "Criar") + "\n");
  EXPECT_THAT(titulos(r), ElementsAre("Quem chama", "Tabela itens", "Importado por (arquivos)", "Vizinhas no arquivo"));
  EXPECT_THAT(r.Relacoes[2].Notas, ElementsAre("app/main.go"));
  EXPECT_EQ(r.Relacoes[2].Mais, 0);
}

TEST_F(RelacionadasTest, QuemEChamadoEImporta) {
  teste::projetoPequeno(raiz_);
  auto r = rel("app/main.go", "main");
  EXPECT_THAT(titulos(r), ElementsAre("Quem é chamado", "Importa (capítulos; sumario(pasta) lista as páginas)",
                                      "Vizinhas no arquivo"));
  // Same file first (ajudar), then the other folder's pages, by id among equals.
  auto chamados = nomes(r.Relacoes[0]);
  ASSERT_EQ(chamados.size(), 3u);
  EXPECT_EQ(chamados[0], "app/main.go:ajudar");
  // Importa lists the imported folder loja/, trailing slash included, not the files inside it.
  EXPECT_THAT(r.Relacoes[1].Notas, ElementsAre("loja/"));
  EXPECT_THAT(r.Texto, HasSubstr("\nImporta (capítulos; sumario(pasta) lista as páginas):\n  loja/\n"));
}

TEST_F(RelacionadasTest, SecaoSemChamadasMasComImportadoresEVizinhas) {
  teste::projetoPequeno(raiz_);
  escrever(raiz_, "loja/LEIA.md", "# Loja\nSalvar() grava.\n# Uso\nCriar()\n");
  // A Markdown section gets no call relations and shares no table; its neighbour is the Uso
  // section.
  auto r = rel("loja/LEIA.md", "Loja");
  // app/main.go imports the folder loja/, which holds the Markdown file too.
  EXPECT_THAT(titulos(r), ElementsAre("Importado por (arquivos)", "Vizinhas no arquivo"));
}

TEST_F(RelacionadasTest, PaginaSozinhaNaoTemRelacoes) {
  escrever(raiz_, "so/so.go", "package so\n\nfunc Sozinha() {}\n");
  auto r = rel("so/so.go", "Sozinha");
  // The only page in its file, with no references and no importers, so the text is just the header
  // and the empty notice.
  EXPECT_EQ(r.Texto, "ver também de " + linha("so/so.go", "Sozinha") + "\n(sem relações conhecidas)\n");
  EXPECT_TRUE(r.Relacoes.empty());
}

TEST_F(RelacionadasTest, RecursivaNaoEhSuaPropriaChamadora) {
  escrever(raiz_, "r/r.go",
           "package r\n\nfunc Rec(n int) int {\n\tif n == 0 {\n\t\treturn 0\n\t}\n\treturn Rec(n - 1)\n}\n");
  // Rec calls itself, so it is its own caller and callee. Both are removed, and with no other page
  // in the file nothing remains.
  auto r = rel("r/r.go", "Rec");
  EXPECT_TRUE(r.Relacoes.empty()) << r.Texto;
}

TEST_F(RelacionadasTest, IdInexistenteOuInativo) {
  teste::projetoPequeno(raiz_);
  const auto salvar = id("loja/item.go", "Salvar");
  // Unknown, empty and quote-bearing ids all give the same message, with the id quoted by
  // texto::Quote.
  for (std::string id : std::vector<std::string>{"pg-nada", "", " \"x\" "}) {
    auto r = Relacionadas(ctx_, *livro_, id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Mensagem(), "página " + texto::Quote(id) + " não existe ou mudou (pagina(id) diz a atual)");
  }
  // Rewriting the file drops Salvar, and the synchronisation inside Relacionadas replaces its
  // pages, so the old id now fails the same way.
  escrever(raiz_, "loja/item.go", "package loja\n\nfunc Outra() {}\n");
  auto r = Relacionadas(ctx_, *livro_, salvar);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Mensagem(), "página \"" + salvar + "\" não existe ou mudou (pagina(id) diz a atual)");
}

TEST_F(RelacionadasTest, QuemChamaMostraOitoMaisPertoPrimeiro) {
  escrever(raiz_, "a/alvo.go",
           "package a\n\nfunc Alvo() {}\n\nfunc A1() {\n\tAlvo()\n}\n\nfunc A2() {\n\tAlvo()\n}\n");
  escrever(raiz_, "a/outro.go",
           "package a\n\nfunc O1() {\n\tAlvo()\n}\n\nfunc O2() {\n\tAlvo()\n}\n\nfunc O3() {\n\tAlvo()\n}\n");
  escrever(raiz_, "a/alvo_test.go", "package a\n\nfunc T1() {\n\tAlvo()\n}\n\nfunc T2() {\n\tAlvo()\n}\n");
  std::string b = "package b\n";
  for (int i = 1; i <= 5; ++i) b += fmt::format("\nfunc B{}() {{\n\ta.Alvo()\n}}\n", i);
  escrever(raiz_, "b/b.go", b);
  // Ranks: A1 and A2 (same file) get 0, O1–O3 (same folder) 1, B1–B5 (other folder) 2, and T1 and
  // T2 (test file) 5. The 8 shown are A, O and three B; Mais counts two B and both tests.
  auto r = rel("a/alvo.go", "Alvo");
  ASSERT_FALSE(r.Relacoes.empty());
  const auto& q = r.Relacoes[0];
  EXPECT_EQ(q.Titulo, "Quem chama");
  EXPECT_EQ(q.Mais, 4);  // 12 callers, 8 shown
  auto n = nomes(q);
  ASSERT_EQ(n.size(), 8u);
  // Equal ranks keep the query's order, so only the set of the first five and the file of the
  // first two are fixed.
  std::vector<std::string> primeiros(n.begin(), n.begin() + 5);
  std::sort(primeiros.begin(), primeiros.end());
  EXPECT_THAT(primeiros, ElementsAre("a/alvo.go:A1", "a/alvo.go:A2", "a/outro.go:O1", "a/outro.go:O2", "a/outro.go:O3"));
  EXPECT_THAT(n[0], testing::StartsWith("a/alvo.go:"));
  EXPECT_THAT(n[1], testing::StartsWith("a/alvo.go:"));
  for (int i = 5; i < 8; ++i) EXPECT_THAT(n[i], testing::StartsWith("b/b.go:B"));  // tests come last: cut off
  EXPECT_THAT(r.Texto, HasSubstr("\n  … (+4)\n"));
}

TEST_F(RelacionadasTest, QuemEChamadoComHomonimos) {
  escrever(raiz_, "a/a.go", "package a\n\nfunc Chamador() {\n\tXis()\n\tYps()\n\tZed()\n}\n");
  escrever(raiz_, "a/x1.go", "package a\n\nfunc Xis() {}\n");
  escrever(raiz_, "a/x2.go", "package a\n\nfunc Xis() {}\n");
  for (auto p : {"b", "c", "d"}) escrever(raiz_, fmt::format("{}/x.go", p), fmt::format("package {}\n\nfunc Xis() {{}}\n", p));
  for (auto p : {"b", "c", "d", "e", "f"})
    escrever(raiz_, fmt::format("{}/y.go", p), fmt::format("package {}\n\nfunc Yps() {{}}\n", p));
  for (auto p : {"b", "c"}) escrever(raiz_, fmt::format("{}/z.go", p), fmt::format("package {}\n\nfunc Zed() {{}}\n", p));
  auto r = rel("a/a.go", "Chamador");
  ASSERT_FALSE(r.Relacoes.empty());
  EXPECT_EQ(r.Relacoes[0].Titulo, "Quem é chamado");
  auto n = nomes(r.Relacoes[0]);
  std::sort(n.begin(), n.end());
  // Xis: 5 pages, the 2 of a/ kept; Yps: 5 pages, none in a/, dropped; Zed: 2, both.
  EXPECT_THAT(n, ElementsAre("a/x1.go:Xis", "a/x2.go:Xis", "b/z.go:Zed", "c/z.go:Zed"));
  EXPECT_EQ(r.Relacoes[0].Mais, 0);
}

TEST_F(RelacionadasTest, TabelasRotasEImportadores) {
  // The module path lets the import "exemplo.com/app/lib" name lib/, which makes the twelve imp
  // files importers of Cria's file.
  escrever(raiz_, "go.mod", "module exemplo.com/app\n");
  escrever(raiz_, "lib/lib.go",
           "package lib\n\nfunc Cria() {\n\texec(\"CREATE TABLE IF NOT EXISTS contas (id INTEGER)\")\n}\n"
           "\nfunc Rotas() {\n\thttp.HandleFunc(\"GET /api/x\", h)\n\tr.Get(\"/Users/{id}\", h)\n"
           "\tq(\"SELECT * FROM fantasmas\")\n}\n");
  for (int i = 0; i < 3; ++i)
    escrever(raiz_, fmt::format("u{}/u.go", i),
             fmt::format("package u{}\n\nfunc Usa{}() {{\n\tq(\"SELECT id FROM contas\")\n}}\n", i, i));
  for (int i = 0; i < 12; ++i)
    escrever(raiz_, fmt::format("imp{:02}/i.go", i),
             fmt::format("package imp{:02}\n\nimport \"exemplo.com/app/lib\"\n\nfunc F() {{ lib.Cria() }}\n", i));

  // Cria is called by the twelve F functions, three pages read the table it creates, twelve files
  // import its folder, and Rotas is its neighbour.
  auto cria = rel("lib/lib.go", "Cria");
  EXPECT_THAT(titulos(cria), ElementsAre("Quem chama", "Tabela contas", "Importado por (arquivos)", "Vizinhas no arquivo"));
  auto usam = nomes(cria.Relacoes[1]);
  std::sort(usam.begin(), usam.end());
  EXPECT_THAT(usam, ElementsAre("u0/u.go:Usa0", "u1/u.go:Usa1", "u2/u.go:Usa2"));
  const auto& imp = cria.Relacoes[2];
  EXPECT_EQ(imp.Notas.size(), 8u);
  EXPECT_EQ(imp.Notas.front(), "imp00/i.go");
  // Mais is 1 from the one row fetched beyond the eight, and a relation of paths only prints no
  // marker.
  EXPECT_EQ(imp.Mais, 1);
  EXPECT_THAT(cria.Texto, testing::Not(HasSubstr("… (+1)")));
  EXPECT_THAT(cria.Texto, HasSubstr("\nImportado por (arquivos):\n  imp00/i.go\n"));

  // A table nobody creates gives no relation; routes keep their case, sorted.
  auto rotas = rel("lib/lib.go", "Rotas");
  // Rotas has no callers and no created table, so its routes come first.
  EXPECT_THAT(titulos(rotas), ElementsAre("Rotas registradas aqui", "Importado por (arquivos)", "Vizinhas no arquivo"));
  EXPECT_THAT(rotas.Relacoes[0].Notas, ElementsAre("/Users/{id}", "/api/x"));
  EXPECT_THAT(rotas.Texto, HasSubstr("\nRotas registradas aqui:\n  /Users/{id}\n  /api/x\n"));

  // A user of the table sees the creator and the other users.
  auto u0 = rel("u0/u.go", "Usa0");
  ASSERT_FALSE(u0.Relacoes.empty());
  EXPECT_EQ(u0.Relacoes[0].Titulo, "Tabela contas");
  // Usa0 itself is removed, leaving Cria, Usa1 and Usa2.
  EXPECT_EQ(u0.Relacoes[0].Paginas.size(), 3u);
}

}  // namespace
}  // namespace zelva::rag
