/*
 * Tests for the board page's data and markup. ObterDadosQuadro turns the board store's cards and
 * reports into a DadosQuadro: capped columns, totals, prompt history as script-safe JSON, and
 * commit X-ray data. ModalQuadro builds each modal's markup, and the "quadro_frag.html" template
 * renders a VisaoQuadro of that data. The fixture seeds rows through Card and direct SQL on
 * quadro_cards and quadro_relatorios, then reads them back only through these page functions.
 * InteiroOuZero, HashDoCommit and OrigemPermitida are checked against case tables.
 */
#include "web/quadro_pagina.h"

#include <gtest/gtest.h>

#include "quadro/teste_quadro.h"
#include "teste/teste.h"
#include "web/markdown.h"
#include "web/modelos.h"
#include "web/teste_web.h"

namespace zelva::web {
namespace {

using quadro::teste::Quadro;

// The style attribute that every found modal's body carries. It is spliced into the expected
// strings so each assertion compares the whole markup.
constexpr std::string_view kEstilo =
    " style=\"overflow-y:auto !important; min-height:0; flex:1; scrollbar-width:thin; "
    "scrollbar-color:var(--ciano) rgba(0,0,0,0.4);\"";
// The close button that ends every found modal's header. The not-found headers expect a shorter
// button without the title attribute.
constexpr std::string_view kFechar =
    "<button type=\"button\" class=\"btn-fechar-modal\" onclick=\"fecharModal()\" title=\"Fechar (Esc)\">✕</button></div>";

// The board fixture with HOME in the scratch folder: the transcript import that every
// draw runs must find no agent's files of this machine.
class QuadroPagina : public Quadro {
 protected:
  // HOME is swapped before the base set-up, so whatever the base fixture starts already sees the
  // scratch home.
  void SetUp() override {
    casa = std::make_unique<teste::VariavelTrocada>("HOME", tmp / "home");
    Quadro::SetUp();
  }
  // Tear-down runs in reverse order: the board goes first, then resetting casa brings the old HOME
  // back.
  void TearDown() override {
    Quadro::TearDown();
    casa.reset();
  }
  Resultado<DadosQuadro> Dados(bool todos = false, bool apagados = false) {
    return ObterDadosQuadro(ctx, quadro.get(), "proj", {"proj"}, todos, apagados);
  }
  // An execution-column prompt card with the given title and a fixed text. Such cards feed the
  // prompt history, not the columns.
  void Prompt(int64_t numero, const std::string& titulo) {
    Card("proj", numero, "execucao", "prompt");
    auto r = pool->Exec(ctx, "UPDATE quadro_cards SET titulo = ?, texto = 'pedido' WHERE numero = ?", {titulo, numero});
    ASSERT_TRUE(r);
  }
  // Sets one column of a "proj" card by number. campo is pasted into the SQL text as a column
  // name, while valor is bound.
  void Definir(int64_t numero, const std::string& campo, const std::string& valor) {
    auto r = pool->Exec(ctx, "UPDATE quadro_cards SET " + campo + " = ? WHERE projeto = 'proj' AND numero = ?",
                        {valor, numero});
    ASSERT_TRUE(r) << r.error().Mensagem();
  }
  // Adds a "proj" report with fixed line counts (3 total, 2 done, 1 pending) and returns its row
  // id. A failed insert returns 0, and EXPECT_TRUE has already failed the test.
  int64_t Relatorio(const std::string& titulo, const std::string& texto, int64_t criado) {
    auto r = pool->Exec(ctx,
                        "INSERT INTO quadro_relatorios (projeto, titulo, cli, linhas_total, linhas_feito, "
                        "linhas_pendente, texto, criado) VALUES ('proj', ?, 'claude', 3, 2, 1, ?, ?)",
                        {titulo, texto, criado});
    EXPECT_TRUE(r);
    return r ? r->ultimoID : 0;
  }
  std::unique_ptr<teste::VariavelTrocada> casa;
};

// With no store the data still builds. Project and flags are echoed, every list is empty, and the
// history JSON is the empty string, not the "null" an empty store gives.
TEST_F(QuadroPagina, SemStoreColunasVaziasSemErro) {
  auto d = ObterDadosQuadro(ctx, nullptr, "p", {"p", "q"}, true, true);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->ProjetoAtual, "p");
  EXPECT_EQ(d->Projetos.size(), 2u);
  EXPECT_TRUE(d->VerTodos && d->VerApagados);
  EXPECT_TRUE(d->Feito.empty() && d->Relatorios.empty() && d->ExecucaoHist.empty());
  EXPECT_EQ(d->ExecucaoHistJSON, "");
}

// Cards 1 to 21 are done, 30 and 31 are in the last report, and there is one execution card, one
// pending card and two deleted cards. Card 70 is in another project.
TEST_F(QuadroPagina, LimiteOrdemETotais) {
  for (int64_t n = 1; n <= 21; ++n) Card("proj", n, "feito");
  Card("proj", 30, "ultimo_relatorio");
  Card("proj", 31, "ultimo_relatorio");
  Card("proj", 40, "execucao");
  Card("proj", 50, "pendencias");
  Card("proj", 60, "apagado");
  Card("proj", 61, "apagado");
  Card("outro", 70, "feito");

  auto d = Dados();
  ASSERT_TRUE(d) << d.error().Mensagem();
  ASSERT_GE(d->Feito.size(), 2u);
  EXPECT_EQ(d->Feito[0].Numero, 31);  // the last report's cards come first
  EXPECT_EQ(d->Feito[1].Numero, 30);
  // "Feito" is the last report's cards followed by the board's done list as it gives it.
  auto cols = quadro->ListarCards(ctx, "proj", 20);
  ASSERT_TRUE(cols);
  // The default view's length follows the store's listing with limit 20, plus the two report
  // cards.
  EXPECT_EQ(d->Feito.size(), 2u + cols->Colunas.at("feito").size());
  // Position 2 is execution card 40, so the board's done list puts it ahead of the done cards.
  EXPECT_EQ(d->Feito[2].Numero, 40);
  // TotalFeito counts 21 done cards plus 2 report cards. Card 40 is listed but not counted, as the
  // uncapped view below confirms (24 listed, 23 counted).
  EXPECT_EQ(d->TotalFeito, 21 + 2);
  EXPECT_EQ(d->TotalUltimo, 2);
  EXPECT_EQ(d->UltimoRelatorio.size(), 2u);
  EXPECT_EQ(d->TotalPendencias, 1);
  EXPECT_EQ(d->Pendencias[0].Numero, 50);
  EXPECT_EQ(d->TotalApagado, 2);
  // Deleted cards come highest number first: 61 before 60.
  EXPECT_EQ(d->Apagado[0].Numero, 61);
  // A card of another project never shows in this project's columns.
  for (const auto& c : d->Feito) EXPECT_NE(c.Numero, 70);

  auto todos = Dados(true);
  ASSERT_TRUE(todos);
  EXPECT_EQ(todos->Feito.size(), 2u + 21u + 1u);  // no cap: every done card and the execution card
  EXPECT_EQ(todos->TotalFeito, 23);
}

// Twelve plain prompts, then a thirteenth whose title tries to close the script element and
// carries "&" and a multibyte sequence.
TEST_F(QuadroPagina, HistoricoDePromptsEmJSONSeguro) {
  // With no prompts the JSON is the literal null, so the page script still receives a valid value.
  EXPECT_EQ(Dados()->ExecucaoHistJSON, "null");
  for (int64_t n = 1; n <= 12; ++n) Prompt(n, "pedido " + std::to_string(n));
  Prompt(13, "</script><script>alert(1)</script> & \xe2\x80\xa8");
  auto d = Dados();
  ASSERT_TRUE(d);
  // Only the 10 newest prompts (13 down to 4) are kept, and TotalExecucao reports that kept count,
  // not 13.
  ASSERT_EQ(d->ExecucaoHist.size(), 10u);
  EXPECT_EQ(d->TotalExecucao, 10);
  EXPECT_EQ(d->ExecucaoHist[0].Numero, 13);
  EXPECT_EQ(d->ExecucaoHist[9].Numero, 4);
  const std::string& js = d->ExecucaoHistJSON;
  EXPECT_TRUE(js.starts_with("[{\"id\":")) << js.substr(0, 40);
  // No raw "<" or "&" may survive. Otherwise the JSON could not sit inside a script element
  // without ending it or being read as markup.
  EXPECT_EQ(js.find("</script"), std::string::npos);
  EXPECT_EQ(js.find('<'), std::string::npos);
  EXPECT_EQ(js.find('&'), std::string::npos);
  EXPECT_NE(js.find("\\u003c/script\\u003e\\u003cscript\\u003ealert(1)\\u003c/script\\u003e \\u0026 \\u2028"),
            std::string::npos);
  // Prompt cards stay out of the columns.
  for (const auto& c : d->Feito) EXPECT_GT(c.Numero, 13);
}

// Reports come newest criado first (200 before 100), and each one gets a formatted creation time.
TEST_F(QuadroPagina, RelatoriosMaisNovosPrimeiro) {
  Relatorio("velho", "a", 100);
  Relatorio("novo", "b", 200);
  auto d = Dados();
  ASSERT_TRUE(d);
  ASSERT_EQ(d->TotalRelatorios, 2);
  EXPECT_EQ(d->Relatorios[0].Titulo, "novo");
  EXPECT_FALSE(d->Relatorios[0].CriadoFormatado.empty());
}

// A real git repository with one commit. Cards 1 to 31 cite that commit as proof, and card 40
// cites a commit that does not exist.
TEST_F(QuadroPagina, RaioXDosPrimeiros30DoFeito) {
  std::filesystem::create_directories(raizProjeto);
  teste::Repositorio(raizProjeto);
  teste::Escrever(raizProjeto + "/a.go", "package a\n\nfunc Nova() {}\n");
  teste::Commitar(raizProjeto);
  // Full HEAD hash. Proofs cite only its first 7 characters, as "commit <short hash>".
  std::string hash = teste::Git(raizProjeto, {"rev-parse", "HEAD"}).saida.substr(0, 40);
  for (int64_t n = 1; n <= 31; ++n) {
    Card("proj", n, "feito");
    Definir(n, "prova", "commit " + hash.substr(0, 7));
  }
  Card("proj", 40, "feito");
  Definir(40, "prova", "commit 0000000");  // no such commit
  auto d = Dados(true);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->Feito.size(), 32u);
  EXPECT_EQ(d->RaioX.size(), 29u);  // positions 0 to 29, less the card whose commit is missing
  EXPECT_FALSE(d->RaioX.count(40));
  EXPECT_TRUE(d->RaioX.count(31));
  EXPECT_TRUE(d->RaioX.count(3));
  EXPECT_FALSE(d->RaioX.count(2));  // position 30
  EXPECT_FALSE(d->RaioX.count(1));
  // The X-ray keeps the short hash taken from the proof and lists a.go, the commit's one file.
  EXPECT_EQ(d->RaioX.at(31).Hash, hash.substr(0, 7));
  ASSERT_EQ(d->RaioX.at(31).Arquivos.size(), 1u);
  EXPECT_EQ(d->RaioX.at(31).Arquivos[0].Nome, "a.go");
}

// Report modal. The title is escaped, and the subtitle shows the cli, the store's formatted date
// and the helper's counts (2 done, 1 pending). The body is RenderizarMarkdown of the text.
TEST_F(QuadroPagina, ModalRelatorio) {
  int64_t id = Relatorio("Entrega <b>", "# Feito\n- item", 1'750'000'000);
  std::string m = ModalQuadro(ctx, *quadro, "proj", "relatorio", std::to_string(id), "");
  auto rel = quadro->ObterRelatorioPorID(ctx, id);
  ASSERT_TRUE(rel);
  EXPECT_EQ(m, "<div class=\"modal-cabecalho\"><div><h3 class=\"modal-titulo\">Entrega &lt;b&gt;</h3>"
               "<div class=\"modal-sub\">claude · " + rel->CriadoFormatado + " · ✔ 2 / ✘ 1</div></div>" +
                   std::string(kFechar) + "<div class=\"modal-corpo markdown-corpo\"" + std::string(kEstilo) + ">" +
                   RenderizarMarkdown("# Feito\n- item") + "</div>");

  // A report whose text is only whitespace gets the placeholder paragraph instead of rendered
  // markdown.
  int64_t vazio = Relatorio("sem texto", " \n ", 1);
  EXPECT_NE(ModalQuadro(ctx, *quadro, "proj", "relatorio", std::to_string(vazio), "")
                .find(">" "<p><em>(Relatório sem texto em markdown)</em></p></div>"),
            std::string::npos);
}

// Card 3 has text, so its modal is the markdown view. The title's quotes become &#34;, and the
// fourth Card argument is the subtitle.
TEST_F(QuadroPagina, ModalCardECommit) {
  Card("proj", 3, "feito", "relatório X");
  Definir(3, "texto", "**forte** <i>");
  Definir(3, "titulo", "Título \"q\"");
  EXPECT_EQ(ModalQuadro(ctx, *quadro, "proj", "card", "", "3"),
            "<div class=\"modal-cabecalho\"><div><h3 class=\"modal-titulo\">Card #3 · Título &#34;q&#34;</h3>"
            "<div class=\"modal-sub\">relatório X</div></div>" + std::string(kFechar) +
                "<div class=\"modal-corpo markdown-corpo\"" + std::string(kEstilo) + ">" +
                RenderizarMarkdown("**forte** <i>") + "</div>");

  // Card 4 has no text, so it gets the commit view even with an empty tipo. The escaped title is
  // the commit message and the hash is cut to 7 characters. The file list drops blanks and empty
  // lines and escapes each name.
  Card("proj", 4, "feito", "git");
  Definir(4, "titulo", "</script><b>msg</b>");
  Definir(4, "prova", "commit abc1234def5678");
  Definir(4, "arquivos", "  a.go \n\n b<x>.go \n");
  EXPECT_EQ(ModalQuadro(ctx, *quadro, "proj", "", "", "4"),
            "<div class=\"modal-cabecalho\"><div><h3 class=\"modal-titulo\">Commit #4</h3>"
            "<div class=\"modal-sub\">git</div></div>" + std::string(kFechar) +
                "<div class=\"modal-corpo\"" + std::string(kEstilo) + ">"
                "<div class=\"modal-secao\"><div class=\"modal-rotulo\">Mensagem do commit</div>"
                "<div class=\"modal-valor-destaque\">&lt;/script&gt;&lt;b&gt;msg&lt;/b&gt;</div></div>"
                "<div class=\"modal-secao\"><div class=\"modal-rotulo\">Hash do commit</div>"
                "<div class=\"modal-hash\"><code>abc1234</code></div></div>"
                "<div class=\"modal-secao\"><div class=\"modal-rotulo\">Arquivos alterados</div>"
                "<ul class=\"modal-lista-arquivos\">\n<li><code>a.go</code></li>\n<li><code>b&lt;x&gt;.go</code></li>\n</ul>"
                "</div></div>");

  // A proof shorter than a hash is shown as it is. A card with no file list gets the "no files"
  // placeholder.
  Card("proj", 5, "feito");
  Definir(5, "prova", "commit ab");
  std::string curto = ModalQuadro(ctx, *quadro, "proj", "card", "", "5");
  EXPECT_NE(curto.find("<code>ab</code>"), std::string::npos) << curto;
  EXPECT_NE(curto.find("<p><em>(Nenhum arquivo alterado listado)</em></p>"), std::string::npos);
}

// Empty, non-numeric, negative, padded, overflowing and unknown numbers all give the same
// card-not-found header. So does an existing number asked for under another project. Bad report
// ids likewise give the report-not-found header.
TEST_F(QuadroPagina, ModalNaoEncontrado) {
  Card("proj", 3, "feito");
  const std::string card =
      "<div class=\"modal-cabecalho\"><h3>Card não encontrado</h3><button type=\"button\" "
      "class=\"btn-fechar-modal\" onclick=\"fecharModal()\">✕</button></div>";
  const std::string rel =
      "<div class=\"modal-cabecalho\"><h3>Relatório não encontrado</h3><button type=\"button\" "
      "class=\"btn-fechar-modal\" onclick=\"fecharModal()\">✕</button></div>";
  for (std::string_view n : {"", "x", "-3", "3x", " 3", "99999999999999999999", "999"})
    EXPECT_EQ(ModalQuadro(ctx, *quadro, "proj", "card", "", n), card) << n;
  EXPECT_EQ(ModalQuadro(ctx, *quadro, "outro", "card", "", "3"), card);
  for (std::string_view id : {"", "abc", "-1", "1e3", "99999999999999999999"})
    EXPECT_EQ(ModalQuadro(ctx, *quadro, "proj", "relatorio", id, ""), rel) << id;
}

// Only an optional sign followed by decimal digits, filling the whole text and within int64 range,
// is read; leading zeros are allowed. Anything else is 0: hex, exponents, spaces, a lone sign,
// values one past either limit, or non-ASCII digits.
TEST(QuadroNumeros, InteiroOuZero) {
  const std::pair<std::string_view, int64_t> casos[] = {
      {"", 0}, {"3", 3}, {"+3", 3}, {"-3", -3}, {"3x", 0}, {" 3", 0}, {"3 ", 0}, {"+", 0}, {"-", 0},
      {"0x10", 0}, {"1e3", 0}, {"9223372036854775807", 9223372036854775807LL},
      {"9223372036854775808", 0}, {"-9223372036854775808", INT64_MIN}, {"-9223372036854775809", 0},
      {"\xef\xbc\x91", 0}, {"007", 7}};
  for (const auto& [s, v] : casos) EXPECT_EQ(InteiroOuZero(s), v) << s;
}

// A leading "commit " is dropped and at most 7 characters of the rest are kept. Text without that
// prefix, even "commit" alone, comes back whole. The last case shows the cut counts characters,
// not bytes.
TEST(QuadroCommit, HashDoCommit) {
  const std::pair<std::string_view, std::string_view> casos[] = {
      {"commit abc1234def", "abc1234"}, {"commit abc1234", "abc1234"}, {"commit ab", "ab"},
      {"commit ", ""}, {"commit", "commit"}, {"", ""}, {"go test ./...", "go test ./..."},
      {"commit ação€€€€€x", "ação€€€"}};
  for (const auto& [p, h] : casos) EXPECT_EQ(HashDoCommit(p), h) << p;
}

// Passes a missing Origin, or the http Origin of the service host, together with a site value that
// is absent, "same-origin" or "none". Refuses an Origin that is "null", empty, another host or
// https, and any other site value, empty included.
TEST(QuadroOrigem, OrigemPermitida) {
  struct Caso {
    std::optional<std::string_view> origin, site;
    bool ok;
  };
  const Caso casos[] = {
      {std::nullopt, std::nullopt, true},  // curl
      {"http://127.0.0.1:8421", std::nullopt, true},
      {"http://127.0.0.1:8421", "same-origin", true},
      {std::nullopt, "none", true},
      {"null", std::nullopt, false},
      {"", std::nullopt, false},
      {"http://mal.example", std::nullopt, false},
      {"https://127.0.0.1:8421", std::nullopt, false},
      {"http://127.0.0.1:8421", "cross-site", false},
      {"http://127.0.0.1:8421", "same-site", false},
      {std::nullopt, "cross-site", false},
      {std::nullopt, "", false},
  };
  // The has_value flags keep absent and empty apart: an empty Origin is refused while a missing
  // one passes.
  for (const auto& c : casos)
    EXPECT_EQ(OrigemPermitida(c.origin.value_or(""), c.origin.has_value(), "127.0.0.1:8421", c.site.value_or(""),
                              c.site.has_value()),
              c.ok)
        << c.origin.value_or("-") << " " << c.site.value_or("-");
}

}  // namespace
}  // namespace zelva::web

namespace zelva::web {
namespace {

// The board drawn from the embedded templates: project names with "&" and "+" reach
// every URL encoded, and no card text becomes markup.
TEST_F(QuadroPagina, FragmentoCodificaEEscapa) {
  // Three cards in a project whose name needs URL encoding, one in each column shown when deleted
  // cards are on.
  Card("A&B C++", 3, "feito");
  Card("A&B C++", 4, "pendencias");
  Card("A&B C++", 5, "apagado");
  // The update has no WHERE clause, so all three cards get the same hostile title, selo, file list
  // and pending text.
  auto r = pool->Exec(ctx, "UPDATE quadro_cards SET titulo = '</script><img src=x onerror=alert(1)>', "
                           "selo = '\"><b>', arquivos = 'a<i>.go', pendente = '<u>p</u>'");
  ASSERT_TRUE(r);
  Prompt(9, "</script><script>alert(2)</script>");
  // Prompt always creates its card in "proj", so card 9 is moved into the encoded project
  // afterwards.
  auto rp = pool->Exec(ctx, "UPDATE quadro_cards SET projeto = 'A&B C++' WHERE numero = 9");
  ASSERT_TRUE(rp);
  auto modelos = Modelos::Embutidos();
  ASSERT_TRUE(modelos) << modelos.error().Mensagem();
  auto d = ObterDadosQuadro(ctx, quadro.get(), "A&B C++", {"A&B C++"}, false, true);
  ASSERT_TRUE(d);
  std::string html = (*modelos)->Renderizar("quadro_frag.html", VisaoQuadro(*d));
  // The "&" and "+" of the name are percent-encoded, and the "&" between query parameters is
  // escaped as &amp; inside the attribute.
  EXPECT_NE(html.find("hx-get=\"/ui/quadro/modal?tipo=card&amp;projeto=A%26B%20C%2B%2B&amp;numero=3\""),
            std::string::npos);
  EXPECT_NE(html.find("hx-post=\"/ui/quadro/apagar?numero=3&amp;projeto=A%26B%20C%2B%2B&amp;ver_apagados=1\""),
            std::string::npos);
  EXPECT_NE(html.find("data-consulta=\"projeto=A%26B%20C%2B%2B&amp;ver_apagados=1\""), std::string::npos);
  EXPECT_NE(html.find("href=\"/quadro?projeto=A%26B%20C%2B%2B\""), std::string::npos);  // "ocultar apagados"
  // The selo's quote and angle brackets come out as entities.
  EXPECT_NE(html.find("&#34;&gt;&lt;b&gt;"), std::string::npos);
  for (std::string_view mau : {"<img", "<b>", "<i>", "<u>", "</script><"})
    EXPECT_EQ(html.find(mau), std::string::npos) << mau;
  // Only the script elements of the fragment itself.
  size_t scripts = 0;
  for (size_t p = html.find("<script"); p != std::string::npos; p = html.find("<script", p + 1)) ++scripts;
  // The fragment has exactly two script elements of its own. A third would mean the prompt title
  // broke out of its JSON.
  EXPECT_EQ(scripts, 2u);
  EXPECT_NE(html.find("\\u003c/script\\u003e\\u003cscript\\u003ealert(2)"), std::string::npos);
  EXPECT_NE(html.find("Cards apagados (1)"), std::string::npos);
  EXPECT_NE(html.find("ocultar apagados"), std::string::npos);
}

TEST_F(QuadroPagina, VerTodosSoAcimaDe20) {
  for (int64_t n = 1; n <= 21; ++n) Card("proj", n, "feito");
  auto modelos = Modelos::Embutidos();
  ASSERT_TRUE(modelos);
  std::string poucos = (*modelos)->Renderizar("quadro_frag.html", VisaoQuadro(*Dados()));
  EXPECT_NE(poucos.find(">Ver todos (21)</a>"), std::string::npos);
  EXPECT_NE(poucos.find("hx-get=\"/ui/quadro?projeto=proj&amp;ver_todos=1\""), std::string::npos);
  // The deleted-cards link is shown even when there are none.
  EXPECT_NE(poucos.find(">ver apagados (0)</a>"), std::string::npos);
  std::string todos = (*modelos)->Renderizar("quadro_frag.html", VisaoQuadro(*Dados(true)));
  EXPECT_NE(todos.find(">Ver últimos 20</a>"), std::string::npos);
  EXPECT_EQ(todos.find("Ver todos ("), std::string::npos);
  EXPECT_NE(todos.find("id=\"card-1\""), std::string::npos);
}


// The modal's views whole: report (with and without text), card, commit (a full, a
// short and an unprefixed proof) and the two not-found answers.
TEST_F(QuadroPagina, ModalGolden) {
  // Sets up one case per modal branch. Card 6's blank text sends it to the commit view, and its
  // proof lacks the "commit " prefix.
  const int64_t rel = Relatorio("Entrega <b>\"final\"</b>", "## Feito\n| a | b |\n|---|---|\n| 1 | <i>2</i> |\n- ok",
                                1'750'000'000);
  const int64_t relVazio = Relatorio("sem texto", " \n\t\n", 1'750'000'000);
  Card("proj", 3, "feito", "relatório <X>");
  Definir(3, "titulo", "Título 'q' & \"aspas\"");
  Definir(3, "texto", "# Pedido\n**forte** <img src=x>\n```\ncódigo\n```");
  Card("proj", 4, "feito", "git");
  Definir(4, "titulo", "</script><b>msg</b>");
  Definir(4, "prova", "commit abc1234def5678");
  Definir(4, "arquivos", "  a.go \n\n b<x>.go \n");
  Card("proj", 5, "feito", "git");
  Definir(5, "prova", "commit ab");  // shorter than a hash: shown whole
  Card("proj", 6, "feito", "teste");
  Definir(6, "prova", "go test ./...");  // no "commit " prefix: shown whole
  Definir(6, "texto", "   ");            // a blank text is the commit view

  struct Caso {
    const char* nome;
    std::string tipo, id, numero;
  };
  const Caso casos[] = {
      {"relatorio", "relatorio", std::to_string(rel), ""},
      {"relatorio sem texto", "relatorio", std::to_string(relVazio), ""},
      {"card", "card", "", "3"},
      {"commit", "card", "", "4"},
      {"commit de prova curta", "", "", "5"},
      {"commit de prova sem prefixo", "card", "", "6"},
      {"card nao encontrado", "card", "", "99"},
      {"relatorio nao encontrado", "relatorio", "abc", ""},
  };
  std::string saida;
  for (const auto& c : casos)
    saida += "<!-- " + std::string(c.nome) + " -->\n" + ModalQuadro(ctx, *quadro, "proj", c.tipo, c.id, c.numero) +
             "\n";
  // All eight answers are joined, each under an HTML comment naming its case, and compared whole
  // with the golden file "modal.html".
  CompararGoldenWeb("modal.html", saida);
}

}  // namespace
}  // namespace zelva::web
