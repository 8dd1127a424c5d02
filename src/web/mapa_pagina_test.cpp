/*
 * Tests the map page functions against a small atlas written directly into its tables. The fixture
 * builds four areas in three folders, one of them named with markup, and every test reads that
 * state through ObterDadosMapa or the fragment functions. The tests cover grouping and tie order,
 * the choice of open area, focus folders, unbuilt atlases, the note, search and archive fragments,
 * escaping in the rendered template, and the build command.
 */
#include "web/mapa_pagina.h"

#include <gtest/gtest.h>

#include "atlas/teste_atlas.h"
#include "busca/busca.h"
#include "plataforma/texto.h"
#include "projeto/projeto.h"
#include "web/modelos.h"

namespace zelva::web {
namespace {

using atlas::teste::Projeto;

// Contains the characters that HTML escaping and URL encoding both have to change, and serves as a
// folder name.
constexpr std::string_view kHostil = "<b>&\"x'";

// A small built atlas written row by row: four areas in three folders (one named with
// markup), their notes, an index and a memory note.
class MapaFixture : public ::testing::Test {
 protected:
  // The version row and the index note are both needed for the atlas to count as built;
  // SemAtlasOuNaoConstruido deletes each to check this.
  void SetUp() override {
    p.Exec("INSERT INTO atlas_meta (chave, valor) VALUES ('versao', 'v1')");
    Area("ar-0001", "net: http", {"net/a.go", "net/b.go", "net/c.go"});
    Area("ar-0002", "net: url", {"net/d.go", "net/e.go", "net/f.go"});
    Area("ar-0003", "cmd: go", {"cmd/a.go", "cmd/b.go", "cmd/c.go", "cmd/d.go", "cmd/e.go"});
    // The area title carries a script tag, so the page tests can check that no atlas text ends up
    // as markup.
    Area("ar-0004", "hostil: <script>alert(1)</script>", {std::string(kHostil) + "/f.go"});
    Nota("index", "indice", "# Índice\n- [[ar-0001]]");
    // A pinned decision may quote the area query's not-found phrase.
    Nota("ar-0003", "area", "# cmd: go\nA área \"x\" não encontrada foi um erro antigo.");
    Nota("ar-0001", "area", "# net: http\n**rede**");
    Nota("pedra-abcd", "pedra", "# Decisão\nfixa");
  }
  // Writes the area row with its member count and one member row per file, so the counts and file
  // lists always agree.
  void Area(const std::string& id, const std::string& titulo, const std::vector<std::string>& membros) {
    p.Exec("INSERT INTO atlas_areas (id, titulo, membros, tokens) VALUES (?, ?, ?, 0)",
           {id, titulo, static_cast<int64_t>(membros.size())});
    for (const auto& m : membros)
      p.Exec("INSERT INTO atlas_membros (area, arquivo, grau) VALUES (?, ?, 1)", {id, m});
  }
  void Nota(const std::string& id, const std::string& tipo, const std::string& corpo) {
    p.Exec("INSERT INTO atlas_notas (id, tipo, titulo, corpo, hash_fonte, tokens) VALUES (?, ?, ?, ?, '', 1)",
           {id, tipo, id, corpo});
  }
  // Always passes "proj" as the current project with a two-project list; only the area and the
  // focus folder vary.
  MapaDados Dados(std::string area = "", std::string_view pasta = "") {
    return ObterDadosMapa(ctx, p.atlas.get(), "proj", {"proj", "outro"}, std::move(area), pasta);
  }

  Projeto p;
  Contexto ctx = Contexto::Fundo();
};

// Folder groups come out as net 6, cmd 5 and the markup folder 1. ar-0003 has the most members
// (5), so it opens by default.
TEST_F(MapaFixture, AgrupaOrdenaEAbreAMaiorArea) {
  auto d = Dados();
  ASSERT_TRUE(d.Construido);
  EXPECT_EQ(d.Versao, "v1");
  EXPECT_EQ(d.TotalAreas, 4);
  EXPECT_EQ(d.NivelGrafo, 0);
  ASSERT_EQ(d.IndiceAreas.size(), 4u);
  EXPECT_EQ(d.IndiceAreas[0].ID, "ar-0001");  // index order: id ascending
  EXPECT_EQ(d.IndiceAreas[3].Pasta, kHostil);
  ASSERT_EQ(d.GruposAreas.size(), 3u);
  EXPECT_EQ(d.GruposAreas[0].Pasta, "net");
  EXPECT_EQ(d.GruposAreas[0].TotalArqs, 6);
  EXPECT_EQ(d.GruposAreas[0].Areas[0].ID, "ar-0001");  // tie on members: smaller id first
  EXPECT_EQ(d.GruposAreas[0].Areas[1].ID, "ar-0002");
  EXPECT_EQ(d.GruposAreas[1].Pasta, "cmd");
  EXPECT_EQ(d.GruposAreas[2].Pasta, kHostil);
  EXPECT_EQ(d.AreaAberta, "ar-0003");
  // The note quoting "não encontrada" is still the area's note.
  EXPECT_NE(d.NotaAberta.find("não encontrada foi um erro antigo"), std::string::npos) << d.NotaAberta;
  EXPECT_NE(d.GrafoSVG.find("<g class=\"no-item sel\" data-id=\"ar-0003\""), std::string::npos);
  EXPECT_EQ(d.GrafoSVG.find("<script"), std::string::npos);
  EXPECT_FALSE(d.GruposLegenda.empty());
}

// With ar-0003 reduced to 1 member, ar-0001 and ar-0002 tie at 3, and the first in index order
// wins.
TEST_F(MapaFixture, EmpateNoMaiorVaiParaOMenorId) {
  p.Exec("DELETE FROM atlas_membros WHERE area = 'ar-0003' AND arquivo <> 'cmd/a.go'");
  p.Exec("UPDATE atlas_areas SET membros = 1 WHERE id = 'ar-0003'");
  EXPECT_EQ(Dados().AreaAberta, "ar-0001");
}

// A plain note id opens even though no graph node has that id, so no node is drawn as selected.
TEST_F(MapaFixture, AreaPedidaNotaDePedraEAusente) {
  auto pedra = Dados("pedra-abcd");
  EXPECT_EQ(pedra.AreaAberta, "pedra-abcd");
  EXPECT_NE(pedra.NotaAberta.find("Decisão"), std::string::npos);
  EXPECT_EQ(pedra.GrafoSVG.find(" sel\""), std::string::npos);

  // An unknown id and an area without a note both give the same missing-note text.
  auto sumida = Dados("ar-nenhuma");
  EXPECT_EQ(sumida.NotaAberta, "<p style='color:var(--sub);'>Nota não encontrada para esta área.</p>");
  // By title: the area query finds "net: url" by a part of its title (it has no note).
  EXPECT_EQ(Dados("url").NotaAberta, sumida.NotaAberta);
  // A part of an id reaches the area ar-0001, and its note's bold text is rendered.
  EXPECT_NE(Dados("0001").NotaAberta.find("<b>rede</b>"), std::string::npos);
}

// Only a real folder name changes the graph level, from 0 to 2. Blank, unknown or prefixed values
// still build the full graph.
TEST_F(MapaFixture, PastaFocoBrancaOuSemAreas) {
  auto foco = Dados("", "net");
  ASSERT_TRUE(foco.Construido);
  EXPECT_EQ(foco.NivelGrafo, 2);
  EXPECT_EQ(foco.PastaFoco, "net");
  for (std::string_view inteiro : {"", "   ", "nada", "pasta:net"}) {
    auto d = Dados("", inteiro);
    EXPECT_TRUE(d.Construido) << inteiro;
    EXPECT_EQ(d.NivelGrafo, 0) << inteiro;
  }
  // The markup folder can be focused, yet its name never reaches the drawing unescaped.
  auto pastaHostil = Dados("", kHostil);
  EXPECT_EQ(pastaHostil.NivelGrafo, 2);
  EXPECT_EQ(pastaHostil.GrafoSVG.find("<b>"), std::string::npos);
}

// A null atlas still carries the project and the requested area through to the page.
TEST_F(MapaFixture, SemAtlasOuNaoConstruido) {
  auto sem = ObterDadosMapa(ctx, nullptr, "proj", {"proj"}, "ar-1", "");
  EXPECT_FALSE(sem.Construido);
  EXPECT_EQ(sem.AreaAberta, "ar-1");
  EXPECT_EQ(sem.ProjetoAtual, "proj");
  // Without the index note, the atlas counts as not built.
  p.Exec("DELETE FROM atlas_notas WHERE id = 'index'");
  EXPECT_FALSE(Dados().Construido);
  p.Exec("INSERT INTO atlas_notas (id, tipo, titulo, corpo, hash_fonte, tokens) VALUES ('index', 'indice', '', 'i', '', 1)");
  // With the index restored but the meta rows gone, the atlas again counts as not built.
  p.Exec("DELETE FROM atlas_meta");
  EXPECT_FALSE(Dados().Construido);
}

TEST_F(MapaFixture, FragmentoDaNota) {
  struct Caso {
    std::string id;
    int status;
    std::string trecho;
  };
  const Caso casos[] = {
      {"ar-0003", 200, "não encontrada foi um erro antigo"},
      {"0001", 200, "<b>rede</b>"},
      {"pedra-abcd", 200, "Decisão"},
      {"index", 200, "wiki-link"},
      {"", 200, "<p class='nota-p'>id de área obrigatório</p>"},
      {"   ", 200, "id de área obrigatório"},
      {"ar-nenhuma", 404, "nota não encontrada"},
      {"pasta:net", 404, "nota não encontrada"},
      {"\"'<x>", 404, "nota não encontrada"},
      {std::string(8192, 'z'), 404, "nota não encontrada"},
      {"\xff\xfe", 404, "nota não encontrada"},
      {"ar-0003\" OR 1=1 --", 404, "nota não encontrada"},
  };
  // Ids that are blank, very long, not valid UTF-8 or shaped like SQL must each give a clean
  // status and body.
  for (const auto& c : casos) {
    auto r = NotaFragmento(ctx, p.atlas.get(), c.id);
    EXPECT_EQ(r.Status, c.status) << c.id.substr(0, 40);
    EXPECT_NE(r.Corpo.find(c.trecho), std::string::npos) << c.id.substr(0, 40) << ": " << r.Corpo;
    if (c.status == 200) {
      EXPECT_EQ(r.Tipo, "text/html; charset=utf-8");
    }
  }
  auto sem = NotaFragmento(ctx, nullptr, "ar-0001");
  EXPECT_EQ(sem.Status, 503);
  EXPECT_EQ(sem.Corpo, "atlas indisponível");
}

TEST_F(MapaFixture, BuscaLigaAcertosAsAreas) {
  p.Escrever("net/a.go", "package net\n// Desconto <b>aplicado</b> & \"aspas\"\n");
  p.Escrever("raiz.go", "package raiz // Desconto\n");
  // A search index built over files written just before, so hits land in a known area and in a
  // file of no area.
  auto m = busca::MotorBusca::Novo(p.raiz, p.dados + "/indice", "");
  ASSERT_TRUE(m) << m.error().Mensagem();
  // An empty query and a null engine each give an empty body.
  EXPECT_EQ(BuscaFragmento(ctx, p.atlas.get(), m->get(), "A&B", "").Corpo, "");
  EXPECT_EQ(BuscaFragmento(ctx, p.atlas.get(), nullptr, "A&B", "Desconto").Corpo, "");

  // The project name holds '&', ' ' and '+', which checks that the link encodes them as %26, %20
  // and %2B.
  auto r = BuscaFragmento(ctx, p.atlas.get(), m->get(), "A&B C++", "Desconto");
  EXPECT_EQ(r.Status, 200);
  EXPECT_EQ(r.Tipo, "text/html; charset=utf-8");
  EXPECT_NE(r.Corpo.find("<a href=\"/mapa?area=ar-0001&amp;projeto=A%26B%20C%2B%2B\" "
                         "hx-get=\"/ui/mapa/nota?id=ar-0001&amp;projeto=A%26B%20C%2B%2B\" hx-target=\"#painel-nota\" "
                         "hx-push-url=\"/mapa?area=ar-0001&amp;projeto=A%26B%20C%2B%2B\">net/a.go:2</a>"),
            std::string::npos)
      << r.Corpo;
  EXPECT_NE(r.Corpo.find("[ar-0001 (net: http)]"), std::string::npos);
  // A file of no area shows its path's area name, and its "id" is that name.
  EXPECT_NE(r.Corpo.find("[(raiz)]"), std::string::npos) << r.Corpo;
  EXPECT_NE(r.Corpo.find("area=%28raiz%29&amp;"), std::string::npos);
  EXPECT_NE(r.Corpo.find("&lt;b&gt;aplicado&lt;/b&gt; &amp; &#34;aspas&#34;"), std::string::npos);
  EXPECT_EQ(r.Corpo.find("<b>"), std::string::npos);

  // Queries that use search syntax or markup must give the no-results box.
  for (std::string_view q : {"nada-disso-existe", "\"foo\" OR bar*", "NEAR(a b)", "<script>"}) {
    auto n = BuscaFragmento(ctx, p.atlas.get(), m->get(), "p", q);
    EXPECT_EQ(n.Corpo, "<div class='item-busca-res' style='color:var(--sub)'>Nenhum resultado</div>") << q;
  }
  // Without an atlas, every hit is labelled "desconhecida".
  auto sem = BuscaFragmento(ctx, nullptr, m->get(), "p", "Desconto");
  EXPECT_NE(sem.Corpo.find("[desconhecida]"), std::string::npos);
}

TEST_F(MapaFixture, CofreInteiroOuErroAntes) {
  auto z = CofreZip(ctx, p.atlas.get());
  EXPECT_EQ(z.Status, 200);
  EXPECT_EQ(z.Tipo, "application/zip");
  EXPECT_EQ(z.Disposicao, "attachment; filename=\"cofre-obsidian.zip\"");
  // A zip archive starts with this signature, so the whole archive was produced.
  EXPECT_TRUE(z.Corpo.starts_with("PK\x03\x04")) << z.Corpo.substr(0, 8);

  EXPECT_EQ(CofreZip(ctx, nullptr).Status, 503);
  EXPECT_EQ(CofreZip(ctx, nullptr).Corpo, "atlas não configurado");
  // Without the meta rows, the export fails before any bytes and the reply is a 500.
  p.Exec("DELETE FROM atlas_meta");
  auto nunca = CofreZip(ctx, p.atlas.get());
  EXPECT_EQ(nunca.Status, 500);
  EXPECT_EQ(nunca.Corpo, "erro ao exportar zip: atlas ainda não foi construído");
}

// The page drawn from the embedded template: folder links encoded, no atlas text as
// markup, and the not-built notice naming the project.
TEST_F(MapaFixture, PaginaCodificaEEscapa) {
  // Renders the embedded template to check escaping end to end, not only in the view values.
  auto modelos = Modelos::Embutidos();
  ASSERT_TRUE(modelos) << modelos.error().Mensagem();
  std::string html = (*modelos)->Renderizar("mapa.html", VisaoMapa(Dados()));
  EXPECT_NE(html.find("href=\"/mapa?pasta=%3Cb%3E%26%22x%27\""), std::string::npos);
  EXPECT_NE(html.find("📁 &lt;b&gt;&amp;&#34;x&#39; <span class=\"grupo-total\">1 arq</span>"), std::string::npos);
  EXPECT_NE(html.find("class=\"item-area-nav ativo\" hx-get=\"/ui/mapa/nota?id=ar-0003\""), std::string::npos);
  EXPECT_EQ(html.find("<script>alert"), std::string::npos);
  EXPECT_EQ(html.find("<b>&"), std::string::npos);
  EXPECT_NE(html.find("<span id=\"nota-id-topo\">ar-0003</span>"), std::string::npos);
  EXPECT_NE(html.find("4 áreas"), std::string::npos);

  // A project name containing markup and a quote must appear escaped both in the notice and in the
  // shell-quoted command.
  auto sem = ObterDadosMapa(ctx, nullptr, "<i>it's</i>", {"<i>it's</i>"}, "", "");
  sem.ComandoAtlas = ComandoConstruirAtlas(nullptr, nullptr, sem.ProjetoAtual, "");
  std::string aviso = (*modelos)->Renderizar("mapa.html", VisaoMapa(sem));
  EXPECT_NE(aviso.find("Mapa ainda não construído"), std::string::npos);
  EXPECT_NE(aviso.find("<strong>&lt;i&gt;it&#39;s&lt;/i&gt;</strong>"), std::string::npos);
  EXPECT_NE(
      aviso.find("<pre>zelvanor2 atlas construir --projeto &#39;&lt;i&gt;it&#39;\\&#39;&#39;s&lt;/i&gt;&#39;</pre>"),
      std::string::npos)
      << aviso;
  EXPECT_EQ(aviso.find("<i>"), std::string::npos);
}

// The notice's command names the project the way the atlas command finds it, and the
// configuration folder the service reads, each word quoted for the shell.
TEST_F(MapaFixture, ComandoQueConstroiOAtlas) {
  // A temporary registry holding one project whose root is the fixture's folder, so that root
  // exists here.
  zelva::teste::PastaTemp cfg{"zelva-mapa-cfg"};
  auto reg = projeto::Novo(cfg.str(), nullptr);
  ASSERT_TRUE(reg) << reg.error().Mensagem();
  ASSERT_TRUE((*reg)->Adicionar("Meu Projeto", p.raiz, "meu-projeto"));
  struct Caso {
    const projeto::Store* registro;
    const atlas::Atlas* atlas;
    std::string projeto, pasta, esperado;
  } casos[] = {
      {reg->get(), p.atlas.get(), "Meu Projeto", "/var/lib/zelvanor2",
       "zelvanor2 atlas construir --projeto meu-projeto"},
      {reg->get(), nullptr, "meu-projeto", "", "zelvanor2 atlas construir --projeto meu-projeto"},
      {reg->get(), p.atlas.get(), "Outro", "/tmp/a b",
       "zelvanor2 atlas construir --raiz " + texto::CitarShell(p.raiz) + " --pasta '/tmp/a b'"},
      {nullptr, nullptr, "Nome Solto", "/srv/cfg",
       "zelvanor2 atlas construir --projeto 'Nome Solto' --pasta /srv/cfg"},
  };
  // The cases cover a registered root that exists, a registered id with no atlas, an unregistered
  // name with an atlas (giving --raiz) and neither (giving the quoted name).
  for (const auto& c : casos) EXPECT_EQ(ComandoConstruirAtlas(c.registro, c.atlas, c.projeto, c.pasta), c.esperado);
}


// Groups tied on their file count go by folder name (byte order); areas tied on their
// members by id; the open area stays the smallest id among the largest.
TEST_F(MapaFixture, EmpatesDeGrupoEDeArea) {
  Area("ar-0005", "api: v1", {"api/a.go", "api/b.go", "api/c.go"});
  Area("ar-0006", "api: v2", {"api/d.go", "api/e.go"});
  Area("ar-0007", "Zeta: z", {"Zeta/a.go", "Zeta/b.go", "Zeta/c.go", "Zeta/d.go", "Zeta/e.go"});
  auto d = Dados();
  ASSERT_TRUE(d.Construido);
  std::vector<std::string> pastas;
  for (const auto& g : d.GruposAreas) pastas.push_back(g.Pasta + ":" + std::to_string(g.TotalArqs));
  // Three groups tie at 5 files and sort by bytes: 'Z' before 'a' before 'c'.
  EXPECT_EQ(pastas, (std::vector<std::string>{"net:6", "Zeta:5", "api:5", "cmd:5", std::string(kHostil) + ":1"}));
  ASSERT_EQ(d.GruposAreas[2].Areas.size(), 2u);
  EXPECT_EQ(d.GruposAreas[2].Areas[0].ID, "ar-0005");
  EXPECT_EQ(d.GruposAreas[2].Areas[1].ID, "ar-0006");
  EXPECT_EQ(d.TotalAreas, 7);
  EXPECT_EQ(d.AreaAberta, "ar-0003");  // 5 members, as ar-0007: the smaller id
}

}  // namespace
}  // namespace zelva::web
