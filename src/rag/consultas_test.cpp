/*
 * Tests the read queries end to end on a project written under raiz_, either teste::projetoPequeno
 * or generated Markdown. Each test then checks the exact text returned by Sumario, Indice, Texto,
 * Contagem and PaginaPorID. The cases cover folder spelling, 60-line windows, prefix and all-words
 * ranking, the 20-page cap, stale, removed and unreadable pages, truncated bodies and a cancelled
 * context. The helpers record a failure without stopping the test and return "" on error, so a
 * later EXPECT_EQ shows the difference.
 */
#include "rag/consultas.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <limits>

#include "plataforma/texto.h"
#include "rag/teste_rag.h"

namespace zelva::rag {
namespace {

using teste::escrever;
using testing::HasSubstr;
using testing::StartsWith;

class ConsultasTest : public teste::ProjetoTest {
 protected:
  // Builds the expected listing line from the stored page itself, so expectations do not hard-code
  // the hash-derived id.
  std::string linha(const std::string& caminho, const std::string& nome) {
    auto p = PaginaPorID(ctx_, *livro_, id(caminho, nome));
    EXPECT_TRUE(p && *p);
    return p && *p ? linhaPagina(**p) : "";
  }
  std::string sumario(std::string_view pasta, int64_t pular = 0) {
    auto s = Sumario(ctx_, *livro_, pasta, pular);
    EXPECT_TRUE(s) << s.error().Mensagem();
    return s.value_or("");
  }
  std::string indice(std::string_view termo) {
    auto s = Indice(ctx_, *livro_, termo);
    EXPECT_TRUE(s) << s.error().Mensagem();
    return s.value_or("");
  }
  // Writes straight through pool_ to corrupt stored rows; its ASSERT stops only this helper.
  void sql(const std::string& q, std::vector<db::Arg> args) {
    auto r = pool_->Exec(ctx_, q, args);
    ASSERT_TRUE(r) << r.error().Mensagem();
  }
  // A Markdown file of n headings (no intro), so n pages in its folder.
  void muitasSecoes(const std::string& rel, int n) {
    std::string md;
    for (int i = 0; i < n; ++i) md += fmt::format("# secao {:03}\ntexto\n", i);
    escrever(raiz_, rel, md);
  }
};

TEST_F(ConsultasTest, SumarioDeLojaVaziaSoTemORodape) {
  // The footer is printed even with nothing indexed.
  EXPECT_EQ(sumario(""),
            "— 0 arquivo(s), 0 página(s). sumario(pasta) lista as páginas; indice(termo) busca por palavra.\n");
}

TEST_F(ConsultasTest, SumarioSemPastaListaAsPastas) {
  teste::projetoPequeno(raiz_);
  // Folders are listed by name; 1+1+1+1 files and 1+2+3+3 pages give the totals 4 and 9.
  EXPECT_EQ(sumario(""),
            "./  1 arq · 1 pág\n"
            "app/  1 arq · 2 pág\n"
            "docs/  1 arq · 3 pág\n"
            "loja/  1 arq · 3 pág\n"
            "— 4 arquivo(s), 9 página(s). sumario(pasta) lista as páginas; indice(termo) busca por palavra.\n");
}

TEST_F(ConsultasTest, SumarioDeUmaPasta) {
  teste::projetoPequeno(raiz_);
  auto loja = sumario("loja");
  // Pages of one folder come by path, then by first line: Item, Salvar, Criar.
  EXPECT_EQ(loja, linha("loja/item.go", "Item") + "\n" + linha("loja/item.go", "Salvar") + "\n" +
                      linha("loja/item.go", "Criar") + "\n");
  EXPECT_THAT(loja, HasSubstr(" · func (i *Item) Salvar(db *sql.DB) error — Salvar grava o item. · loja/item.go:12-15\n"));
  EXPECT_EQ(sumario("loja/"), loja);
  // The root folder has three spellings.
  const std::string raiz = linha("schema.sql", "schema.sql#1") + "\n";
  // "." gains a "/", and "/" is mapped to "./", so all three spellings list the same root page.
  for (auto p : {".", "/", "./"}) EXPECT_EQ(sumario(p), raiz) << p;
}

TEST_F(ConsultasTest, SumarioDePastaSemPaginasEErro) {
  teste::projetoPequeno(raiz_);
  struct Caso {
    std::string pasta, erro;
  } casos[] = {
      {"nada", "pasta \"nada/\" sem páginas (veja sumario() sem argumento)"},
      {"./loja", "pasta \"./loja/\" sem páginas (veja sumario() sem argumento)"},  // "./" is not stripped
      {"a\"b", "pasta \"a\\\"b/\" sem páginas (veja sumario() sem argumento)"},
  };
  for (const auto& c : casos) {
    auto s = Sumario(ctx_, *livro_, c.pasta, 0);
    ASSERT_FALSE(s) << c.pasta;
    EXPECT_EQ(s.error().Mensagem(), c.erro);
  }
}

TEST_F(ConsultasTest, SumarioPaginaDeSessentaEmSessenta) {
  muitasSecoes("muitas/leia.md", 130);
  auto s = sumario("muitas", 60);
  auto linhas = texto::Dividir(s, "\n");
  // A window starting at 60 holds sections 060 to 119; 130 - 120 = 10 pages remain.
  ASSERT_EQ(linhas.size(), 62u);  // 60 pages, the overflow line, the final ""
  EXPECT_THAT(std::string(linhas[0]), HasSubstr(" · secao 060 — texto · muitas/leia.md:121-122"));
  EXPECT_THAT(std::string(linhas[59]), HasSubstr(" · secao 119 — texto · "));
  EXPECT_EQ(linhas[60], "… (+10 páginas; sumario(pasta=\"muitas/\", pular=120))");

  // pular at or past 130 returns "", and INT64_MAX returns "" before pular + 60 is ever computed.
  EXPECT_EQ(sumario("muitas", 130), "");
  EXPECT_EQ(sumario("muitas", 500), "");
  EXPECT_EQ(sumario("muitas", std::numeric_limits<int64_t>::max()), "");
  // A negative pular is treated as 0, so the overflow line reports 130 - 60 = 70 more pages.
  auto inicio = sumario("muitas", -5);
  EXPECT_EQ(inicio, sumario("muitas", 0));
  EXPECT_THAT(inicio, HasSubstr("· secao 000 — texto ·"));
  EXPECT_THAT(inicio, HasSubstr("… (+70 páginas; sumario(pasta=\"muitas/\", pular=60))\n"));
  // The last window has no overflow line.
  EXPECT_THAT(sumario("muitas", 120), testing::Not(HasSubstr("…")));
}

TEST_F(ConsultasTest, IndicePorPalavras) {
  teste::projetoPequeno(raiz_);
  const auto salvar = linha("loja/item.go", "Salvar");
  const auto schema = linha("schema.sql", "schema.sql#1");
  struct Caso {
    std::string termo, esperado;
  } casos[] = {
      // Only the Salvar page holds both words.
      {"salvar item", salvar + "\n"},
      {"  SALVAR, Item!! ", salvar + "\n"},
      // No page holds both: every page with any word, most weight first.
      {"salvar pedidos", salvar + "\n" + schema + "\n"},
      // Only the first six words count: "zzzz" would leave no page with all words.
      {"salvar grava item loja func error zzzz zzzz", salvar + "\n"},
      // A three-letter word finds equal terms only.
      {"ite", "nenhuma página para esse termo (veja sumario() e tente outra palavra)"},
      {"zzzz", "nenhuma página para esse termo (veja sumario() e tente outra palavra)"},
  };
  for (const auto& c : casos) EXPECT_EQ(indice(c.termo), c.esperado) << c.termo;

  // An eight-letter word finds terms sharing its first six letters: the section and
  // its sub-section (whose parent is named Instalação), equal weights, by id.
  auto a = linha("docs/guia.md", "Instalação"), b = linha("docs/guia.md", "Banco");
  // Both pages have equal hits and weights, so they are ordered by id. Each line begins with its
  // id, so comparing the lines gives the same order.
  if (b < a) std::swap(a, b);
  EXPECT_EQ(indice("instalar"), a + "\n" + b + "\n");
  // Accents stay in words and terms alike.
  EXPECT_EQ(indice("Instalação"), a + "\n" + b + "\n");
  // "instalacao" and "Instalação" both have at least six code points and start with "instal", so k
  // = 6 and both match.
  EXPECT_EQ(indice("instalacao"), a + "\n" + b + "\n");  // shares "instal"
}

TEST_F(ConsultasTest, IndicePorPrefixo) {
  teste::projetoPequeno(raiz_);
  // "produto" (Item's doc line) and "produtos" (Banco's first line) share "produt".
  auto item = linha("loja/item.go", "Item"), banco = linha("docs/guia.md", "Banco");
  auto ambos = item < banco ? item + "\n" + banco + "\n" : banco + "\n" + item + "\n";
  EXPECT_EQ(indice("produto"), ambos);
  // "prod" has four code points, so k = 4 and both "produto" and "produtos" share "prod". "pro"
  // has three, so only an equal term would match.
  EXPECT_EQ(indice("prod"), ambos);
  EXPECT_EQ(indice("produtividade"), ambos);  // first six letters shared
  EXPECT_EQ(indice("pro"), "nenhuma página para esse termo (veja sumario() e tente outra palavra)");
  EXPECT_EQ(indice("produtos"), ambos);
}

TEST_F(ConsultasTest, IndiceSemPalavrasEErro) {
  teste::projetoPequeno(raiz_);
  // None of these strings yields a word, so each is rejected before any query.
  for (auto t : {"", "   ", "?!... ;; --", "_ _"}) {
    auto s = Indice(ctx_, *livro_, t);
    ASSERT_FALSE(s) << t;
    EXPECT_EQ(s.error().Mensagem(), "termo vazio");
  }
}

TEST_F(ConsultasTest, IndiceMostraVinteEContaOResto) {
  muitasSecoes("muitas/leia.md", 130);
  auto s = indice("secao");
  auto linhas = texto::Dividir(s, "\n");
  // 22 entries: 20 page lines, the overflow line and the empty string after the last "\n".
  ASSERT_EQ(linhas.size(), 22u);
  EXPECT_EQ(linhas[20], "… (+110 páginas; refine o termo)");
}

TEST_F(ConsultasTest, IndiceDeMilharesDePalavras) {
  teste::projetoPequeno(raiz_);
  std::string termo;
  // Only the first six of the 10000 words are kept, so the result is the same as for "salvar
  // item".
  for (int i = 0; i < 5000; ++i) termo += "salvar item ";
  EXPECT_EQ(indice(termo), linha("loja/item.go", "Salvar") + "\n");
}

TEST_F(ConsultasTest, TextoDeUmaPagina) {
  teste::projetoPequeno(raiz_);
  sync();
  auto p = PaginaPorID(ctx_, *livro_, id("loja/item.go", "Salvar"));
  ASSERT_TRUE(p && *p);
  const std::string esperado = fmt::format(
      "{} · metodo func (i *Item) Salvar(db *sql.DB) error — Salvar grava o item.\n"
      "fonte: loja/item.go:12-15 · hash {} · capítulo loja/\n\n"
      "func (i *Item) Salvar(db *sql.DB) error {{\n"
      "\t_, err := db.Exec(\"INSERT INTO itens (nome, preco) VALUES (?, ?)\", i.Nome, i.Preco)\n"
      "\treturn err\n"
      "}}",
      (*p)->ID, (*p)->Hash.substr(0, 12));
  auto t = Texto(ctx_, *livro_, (*p)->ID);
  ASSERT_TRUE(t) << t.error().Mensagem();
  EXPECT_EQ(*t, esperado);
  // The id is trimmed before lookup, so blanks around it give the same text.
  auto comBrancos = Texto(ctx_, *livro_, "  " + (*p)->ID + "\t\n");
  ASSERT_TRUE(comBrancos);
  EXPECT_EQ(*comBrancos, esperado);
}

TEST_F(ConsultasTest, TextoDeIdQueNaoExiste) {
  teste::projetoPequeno(raiz_);
  // Each missing id, including "" and a 5000-byte id, is quoted in the error exactly as passed.
  for (std::string id : std::vector<std::string>{"  pg-0000000000 ", "", "pg-\"x\"", std::string(5000, 'x')}) {
    auto t = Texto(ctx_, *livro_, id);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().Mensagem(), "página " + texto::Quote(id) + " não existe (veja sumario() e indice(termo))");
  }
}

TEST_F(ConsultasTest, TextoDePaginaMudadaOuRemovida) {
  teste::projetoPequeno(raiz_);
  sync();
  const auto velho = id("loja/item.go", "Salvar");
  const auto criar = id("loja/item.go", "Criar");
  std::string item = *livro_->lerArquivo("loja/item.go");
  auto trocar = [&](std::string_view de, std::string_view para) {
    item = texto::SubstituirTodos(item, de, para);
    escrever(raiz_, "loja/item.go", item);
  };
  // Only Salvar's body changes. The sync inside Texto makes the old page inactive and adds an
  // active page with the same path, type, parent and name, which Texto then points to.
  trocar("return err\n}\n\n// Criar", "return nil\n}\n\n// Criar");
  auto t = Texto(ctx_, *livro_, velho);
  ASSERT_TRUE(t) << t.error().Mensagem();
  EXPECT_EQ(*t, "a página " + velho + " mudou (o trecho foi alterado). Versão atual:\n" + linha("loja/item.go", "Salvar"));

  // After the rename no active page is named Criar, so the old page is reported as removed.
  trocar("Criar", "Montar");
  t = Texto(ctx_, *livro_, criar);
  ASSERT_TRUE(t) << t.error().Mensagem();
  EXPECT_EQ(*t, "a página " + criar + " foi removida (Criar não existe mais em loja/item.go).");
}

TEST_F(ConsultasTest, TextoDeArquivoQueMudouSemSerReindexado) {
  teste::projetoPequeno(raiz_);
  sync();
  const auto salvar = id("loja/item.go", "Salvar");
  // The stored body no longer matches the lines the page points at.
  sql("UPDATE livro_paginas SET hash = ? WHERE id = ?", {std::string(64, '0'), salvar});
  auto t = Texto(ctx_, *livro_, salvar);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Mensagem(),
            "página " + salvar + ": o arquivo mudou desde a indexação; chame indice(termo) de novo");
}

TEST_F(ConsultasTest, TextoDeArquivoIlegivelOuForaDaRaiz) {
  teste::projetoPequeno(raiz_);
  sync();
  const auto salvar = id("loja/item.go", "Salvar");
  // Each of these paths makes lerArquivo fail, and the read error is kept as the cause.
  for (std::string caminho : {"sumiu.go", "../fora.go", "/etc/passwd"}) {
    sql("UPDATE livro_paginas SET caminho = ? WHERE id = ?", {caminho, salvar});
    auto t = Texto(ctx_, *livro_, salvar);
    ASSERT_FALSE(t) << caminho;
    EXPECT_THAT(t.error().Mensagem(), StartsWith("página " + salvar + ": arquivo ilegível: ")) << caminho;
    ASSERT_NE(t.error().Causa(), nullptr);
  }
}

TEST_F(ConsultasTest, TextoLongoECortado) {
  std::string txt;
  // 100 lines of 100 bytes are 10000 bytes. The 6000-byte cut keeps 60 lines and reports the other
  // 40.
  for (int i = 0; i < 100; ++i) txt += std::string(99, 'x') + "\n";
  escrever(raiz_, "notas.txt", txt);
  sync();
  auto t = Texto(ctx_, *livro_, id("notas.txt", "notas.txt#1"));
  ASSERT_TRUE(t) << t.error().Mensagem();
  EXPECT_THAT(*t, testing::EndsWith("\n… (+40 linhas; abra o original só nas linhas que for editar)"));
  // The bound leaves room for the header line above the 6000-byte body.
  EXPECT_LT(t->size(), 6300u);
}

TEST_F(ConsultasTest, ContagemEPorID) {
  teste::projetoPequeno(raiz_);
  sync();
  auto c = Contagem(ctx_, *livro_);
  ASSERT_TRUE(c);
  // The small project has 9 active pages in 4 files, one file per folder.
  EXPECT_EQ(c->Paginas, 9);
  EXPECT_EQ(c->Arquivos, 4);
  EXPECT_EQ(c->Pastas, 4);

  const auto salvar = id("loja/item.go", "Salvar");
  auto p = PaginaPorID(ctx_, *livro_, " " + salvar + " ");
  ASSERT_TRUE(p && *p);
  EXPECT_EQ((*p)->Caminho, "loja/item.go");
  EXPECT_EQ((*p)->Pasta, "loja/");
  EXPECT_EQ((*p)->Tipo, "metodo");
  EXPECT_EQ((*p)->Pai, "Item");
  EXPECT_EQ((*p)->Linha, 12);
  EXPECT_EQ((*p)->Fim, 15);
  EXPECT_TRUE((*p)->Ativa);
  auto nada = PaginaPorID(ctx_, *livro_, "pg-nada");
  ASSERT_TRUE(nada);
  EXPECT_FALSE(*nada);

  // An inactive page is still found, flagged as such.
  teste::escrever(raiz_, "loja/item.go", "package loja\n");
  sync();
  p = PaginaPorID(ctx_, *livro_, salvar);
  ASSERT_TRUE(p && *p);
  EXPECT_FALSE((*p)->Ativa);
  c = Contagem(ctx_, *livro_);
  EXPECT_EQ(c->Arquivos, 4);  // item.go falls back to its one window
}

}  // namespace
}  // namespace zelva::rag

namespace zelva::rag {
namespace {

TEST_F(ConsultasTest, ContextoCanceladoEhErro) {
  teste::projetoPequeno(raiz_);
  sync();
  const auto salvar = id("loja/item.go", "Salvar");
  // Every entry point must report cancellation, whether it stops in the sync or in a query.
  auto [ctx, cancelar] = ctx_.ComCancelamento();
  cancelar();
  auto s = Sumario(ctx, *livro_, "", 0);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().EhCancelado()) << s.error().Mensagem();
  auto i = Indice(ctx, *livro_, "salvar");
  ASSERT_FALSE(i);
  EXPECT_TRUE(i.error().EhCancelado());
  auto t = Texto(ctx, *livro_, salvar);
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().EhCancelado());
  auto c = Contagem(ctx, *livro_);
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().EhCancelado());
}

}  // namespace
}  // namespace zelva::rag
