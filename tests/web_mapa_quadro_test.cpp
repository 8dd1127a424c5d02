// The code map and the work board as the running service serves them: their failure
// tables, the vault download checked by unzip, and the card deletion (method, origin,
// and a project name that a raw URL would cut).
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "plataforma/processo.h"
#include "plataforma/texto.h"
#include "servico_web.h"

namespace zelva::teste {
namespace {

// The map's project: its name needs encoding in every URL.
constexpr std::string_view kProjeto = "Mapa & C++";
constexpr std::string_view kProjetoURL = "Mapa%20%26%20C%2B%2B";

std::string Programa(std::string_view nome) {
  auto p = ProcurarPrograma(nome);
  EXPECT_TRUE(p) << nome << " is needed by this test";
  return p ? *p : std::string(nome);
}

std::string SemAmp(std::string s) {
  for (size_t p = s.find("&amp;"); p != std::string::npos; p = s.find("&amp;", p + 1)) s.replace(p, 5, "&");
  return s;
}

// One service for a suite, on a scratch configuration folder; the map's suite first
// registers three projects: a small Go tree absorbed by `projeto adicionar` (atlas and
// search index), and two whose database folders were removed afterwards (an empty
// folder, and a Go tree whose atlas the page's own command builds again).
class WebServico : public ::testing::Test {
 protected:
  static inline std::unique_ptr<PastaTemp> tmp;
  static inline std::unique_ptr<ServicoWeb> servico;
  static inline std::string erroPreparo;

  static void Subir(bool comProjetos) {
    tmp = std::make_unique<PastaTemp>("zelva-web-mapa-quadro");
    erroPreparo.clear();
    if (comProjetos) RegistrarProjetos();
    servico = std::make_unique<ServicoWeb>();
    servico->Iniciar(tmp->str());
  }

  static void RegistrarProjetos() {
    const std::string proj = *tmp / "proj";
    Escrever(proj + "/go.mod", "module exemplo\n\ngo 1.21\n");
    Escrever(proj + "/rede/http.go",
             "package rede\n\nimport \"exemplo/texto\"\n\n// Servir aplica o Desconto <b>final</b>.\n"
             "func Servir() string { return texto.Limpo(\"a\") }\n");
    Escrever(proj + "/rede/url.go", "package rede\n\nfunc Url() string { return \"u\" }\n");
    Escrever(proj + "/texto/limpo.go", "package texto\n\nfunc Limpo(s string) string { return s }\n");
    Escrever(proj + "/texto/outro.go", "package texto\n\nfunc Outro() int { return 1 }\n");
    Escrever(proj + "/cmd/main.go",
             "package main\n\nimport \"exemplo/rede\"\n\nfunc main() { println(rede.Servir()) }\n");
    fs::create_directories(*tmp / "vazio");
    fs::create_directories(*tmp / "home");
    const std::vector<std::pair<std::string, std::string>> amb{{"HOME", *tmp / "home"}};
    const std::string semMapa = *tmp / "sem mapa";
    Escrever(semMapa + "/go.mod", "module sem\n\ngo 1.21\n");
    Escrever(semMapa + "/a/a.go", "package a\n\nfunc A() int { return 1 }\n");
    Escrever(semMapa + "/b/b.go", "package b\n\nimport \"sem/a\"\n\nfunc B() int { return a.A() }\n");
    for (auto [nome, raiz] : {std::pair{std::string(kProjeto), proj}, {std::string("Vazio"), *tmp / "vazio"},
                              {std::string("Sem Mapa"), semMapa}}) {
      auto s = Rodar({"projeto", "adicionar", "--pasta", *tmp / "cfg", "--nome", nome, "--raiz", raiz},
                     *tmp / "home", "", amb);
      if (s.status != 0) erroPreparo += "projeto adicionar " + nome + ": " + s.out + s.err;
    }
    fs::remove_all(*tmp / "cfg/data/projetos/vazio");
    fs::remove_all(*tmp / "cfg/data/projetos/sem-mapa");
  }

  static void TearDownTestSuite() {
    servico.reset();
    tmp.reset();
  }

  void SetUp() override {
    ASSERT_EQ(erroPreparo, "");
    ASSERT_GT(servico->pid, 0) << "the service did not start: " << servico->Erros();
  }
  void TearDown() override { EXPECT_TRUE(servico->Vivo()) << servico->Erros(); }

  static Http Pedir(const std::string& metodo, const std::string& alvo, const std::string& extras = {}) {
    return servico->Pedir(metodo, alvo, metodo == "GET" || metodo == "HEAD" ? extras : extras + "Content-Length: 0\r\n");
  }
  static Http Get(const std::string& alvo) { return Pedir("GET", alvo); }

  // One query through the sqlite3 program (waiting out the service's own writes); the
  // rows' first columns joined by "\n".
  static std::string Sql(const std::string& banco, const std::string& sql) {
    auto s = RodarPrograma(Programa("sqlite3"), {"-batch", "-cmd", ".timeout 60000", banco, sql});
    EXPECT_EQ(s.status, 0) << sql << ": " << s.err;
    while (!s.out.empty() && s.out.back() == '\n') s.out.pop_back();
    return s.out;
  }
  static std::string Principal() { return *tmp / "cfg/data/zelva.db"; }
  static std::string BancoDoMapa() { return *tmp / "cfg/data/projetos/mapa-c/zelva.db"; }
  static std::string Coluna(const std::string& projeto, int numero) {
    return Sql(Principal(), "SELECT coluna FROM quadro_cards WHERE projeto = '" + projeto +
                                "' AND numero = " + std::to_string(numero));
  }
  // Cards numbered de..ate of the project, titled "card <projeto> <n>".
  static void Card(const std::string& projeto, int de, const std::string& coluna, const std::string& texto = "",
                   int ate = 0) {
    Sql(Principal(), "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(de) + " UNION ALL SELECT i + 1 FROM n WHERE i < " +
                         std::to_string(std::max(de, ate)) +
                         ") INSERT INTO quadro_cards (projeto, numero, titulo, coluna, origem_relatorio, prova, texto, "
                         "criado, movido) SELECT '" + projeto + "', i, 'card " + projeto + " ' || i, '" + coluna +
                         "', 'origem', '', '" + texto + "', 1750000000, 1750000000 FROM n");
  }
  // The ids of the map's areas, by the atlas database.
  static std::vector<std::string> Areas() {
    std::vector<std::string> r;
    std::string linhas = Sql(BancoDoMapa(), "SELECT id FROM atlas_areas ORDER BY id");
    for (auto& l : texto::Dividir(linhas, "\n"))
      if (!l.empty()) r.emplace_back(l);
    return r;
  }
};

class WebMapa : public WebServico {
 protected:
  static void SetUpTestSuite() { Subir(true); }
};

class WebQuadro : public WebServico {
 protected:
  static void SetUpTestSuite() { Subir(false); }
};

constexpr std::string_view kTexto = "text/plain; charset=utf-8";
constexpr std::string_view kHTML = "text/html; charset=utf-8";

TEST_F(WebMapa, MapaTabelaDeFalhas) {
  const auto areas = Areas();
  ASSERT_FALSE(areas.empty()) << "the project's atlas has no area";
  const std::string p = "projeto=" + std::string(kProjetoURL);
  const std::string grande(8192, 'z');
  const std::string marcacao = "%3Cimg%20src%3Dx%20onerror%3Dalert(1)%3E%22%27";
  struct Caso {
    std::string metodo, alvo;
    int status;
    std::string_view tipo;
    std::string trecho;  // in the body (the whole body for a plain-text reply)
  };
  const Caso casos[] = {
      {"GET", "/mapa?" + p, 200, kHTML, "Baixar cofre (.zip)"},
      {"POST", "/mapa?" + p, 200, kHTML, "Baixar cofre (.zip)"},
      {"DELETE", "/mapa?" + p, 200, kHTML, "Baixar cofre (.zip)"},
      {"GET", "/mapa?" + p + "&pasta=%20%20", 200, kHTML, "Baixar cofre (.zip)"},
      {"GET", "/mapa?" + p + "&pasta=nada", 200, kHTML, "Baixar cofre (.zip)"},
      {"GET", "/mapa?" + p + "&pasta=" + grande, 200, kHTML, "Baixar cofre (.zip)"},
      {"GET", "/mapa?" + p + "&pasta=" + marcacao, 200, kHTML, "Baixar cofre (.zip)"},
      {"GET", "/mapa?" + p + "&pasta=%FF%FE", 200, kHTML, "Baixar cofre (.zip)"},
      {"GET", "/mapa?" + p + "&area=ar-nada", 200, kHTML, "Nota não encontrada para esta área."},
      {"GET", "/mapa?" + p + "&area=" + marcacao, 200, kHTML, "Nota não encontrada para esta área."},
      {"GET", "/mapa?" + p + "&area=%FF", 200, kHTML, "Nota não encontrada para esta área."},
      {"GET", "/mapa?" + p + "&area=" + areas.front(), 200, kHTML, "<span id=\"nota-id-topo\">" + areas.front()},
      // No atlas: an unknown project, a registered one whose database was removed.
      // The notice's command: a registered project by its id; a name no project has by
      // the root of the atlas the page falls back on (the service's code root); both
      // with the service's configuration folder.
      {"GET", "/mapa?projeto=Nenhum", 200, kHTML,
       "<pre>zelvanor2 atlas construir --raiz " + *tmp / "home" + " --pasta " + *tmp / "cfg" + "</pre>"},
      {"GET", "/mapa?projeto=Vazio", 200, kHTML,
       "<pre>zelvanor2 atlas construir --projeto vazio --pasta " + *tmp / "cfg" + "</pre>"},
      {"GET", "/mapa?projeto=" + marcacao, 200, kHTML,
       "<strong>&lt;img src=x onerror=alert(1)&gt;&#34;&#39;</strong>"},

      {"GET", "/ui/mapa/nota?" + p + "&id=" + areas.front(), 200, kHTML, "<h1 class='nota-h1'>"},
      {"PUT", "/ui/mapa/nota?" + p + "&id=" + areas.front(), 200, kHTML, "<h1 class='nota-h1'>"},
      {"GET", "/ui/mapa/nota?" + p, 200, kHTML, "<p class='nota-p'>id de área obrigatório</p>"},
      {"GET", "/ui/mapa/nota?" + p + "&id=%20", 200, kHTML, "<p class='nota-p'>id de área obrigatório</p>"},
      {"GET", "/ui/mapa/nota?" + p + "&id=ar-nada", 404, kTexto, "nota não encontrada\n"},
      {"GET", "/ui/mapa/nota?" + p + "&id=pasta:rede", 404, kTexto, "nota não encontrada\n"},
      {"GET", "/ui/mapa/nota?" + p + "&id=" + grande, 404, kTexto, "nota não encontrada\n"},
      {"GET", "/ui/mapa/nota?" + p + "&id=" + marcacao, 404, kTexto, "nota não encontrada\n"},
      {"GET", "/ui/mapa/nota?" + p + "&id=%FF%FE", 404, kTexto, "nota não encontrada\n"},
      {"GET", "/ui/mapa/nota?" + p + "&id=%27%20OR%201=1%20--", 404, kTexto, "nota não encontrada\n"},
      {"GET", "/ui/mapa/nota?projeto=Vazio&id=" + areas.front(), 404, kTexto, "nota não encontrada\n"},

      {"GET", "/ui/mapa/busca?" + p, 200, "", ""},
      {"GET", "/ui/mapa/busca?" + p + "&q=%20%20", 200, "", ""},
      {"POST", "/ui/mapa/busca?" + p + "&q=Desconto", 200, kHTML, "rede/http.go:5</a>"},
      {"GET", "/ui/mapa/busca?" + p + "&q=nada-disso-existe", 200, kHTML, "Nenhum resultado"},
      {"GET", "/ui/mapa/busca?" + p + "&q=%22foo%22%20OR%20bar*", 200, kHTML, "Nenhum resultado"},
      {"GET", "/ui/mapa/busca?" + p + "&q=NEAR(a%20b)", 200, kHTML, "Nenhum resultado"},
      {"GET", "/ui/mapa/busca?" + p + "&q=" + marcacao, 200, kHTML, "Nenhum resultado"},
      {"GET", "/ui/mapa/busca?" + p + "&q=" + grande, 200, kHTML, "Nenhum resultado"},
      {"GET", "/ui/mapa/busca?" + p + "&q=%FF%FE", 200, kHTML, "Nenhum resultado"},

      {"GET", "/mapa/cofre.zip?projeto=Nenhum", 500, kTexto, "erro ao exportar zip: atlas ainda não foi construído\n"},
      {"POST", "/mapa/cofre.zip?projeto=Vazio", 500, kTexto, "erro ao exportar zip: atlas ainda não foi construído\n"},
      {"PATCH", "/mapa/cofre.zip?" + p, 200, "application/zip", "PK"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.metodo + " " + c.alvo.substr(0, 120));
    Http r = Pedir(c.metodo, c.alvo);
    ASSERT_EQ(r.status, c.status) << r.cru.substr(0, 600);
    EXPECT_EQ(r.Um("content-type"), c.tipo);
    if (c.tipo == kTexto) {
      EXPECT_EQ(r.corpo, c.trecho);
      EXPECT_EQ(r.Um("x-content-type-options"), "nosniff");
    } else if (c.trecho.empty()) {
      EXPECT_EQ(r.corpo, "");
    } else {
      EXPECT_NE(r.corpo.find(c.trecho), std::string::npos) << r.corpo.substr(0, 2000);
    }
    if (c.tipo == kHTML) {
      EXPECT_EQ(r.corpo.find("<img"), std::string::npos);
      EXPECT_EQ(r.corpo.find("<b>final"), std::string::npos);
    }
  }
}

// A new user's map of a project without an atlas: the command the notice shows, run
// in a shell as it reads (the built executable as zelvanor2 on PATH), builds the atlas
// that the same page then draws.
TEST_F(WebMapa, ComandoDoAvisoConstroiOMapa) {
  Http antes = Get("/mapa?projeto=Sem%20Mapa");
  ASSERT_EQ(antes.status, 200);
  EXPECT_NE(antes.corpo.find("Mapa ainda não construído"), std::string::npos);
  const size_t ini = antes.corpo.find("<pre>");
  ASSERT_NE(ini, std::string::npos) << antes.corpo.substr(0, 2000);
  std::string comando = antes.corpo.substr(ini + 5, antes.corpo.find("</pre>", ini) - ini - 5);
  for (auto [ent, c] : {std::pair{"&#39;", "'"}, {"&#34;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}})
    comando = texto::SubstituirTodos(comando, ent, c);
  EXPECT_EQ(comando, "zelvanor2 atlas construir --projeto sem-mapa --pasta " + *tmp / "cfg");
  const std::string bin = fs::path(ZELVA_EXECUTAVEL).parent_path();
  ASSERT_EQ(fs::path(ZELVA_EXECUTAVEL).filename(), "zelvanor2");
  auto s = RodarPrograma("/bin/sh", {"-c", comando}, *tmp / "home", "",
                         {{"HOME", *tmp / "home"}, {"PATH", bin + ":/usr/bin:/bin"}});
  ASSERT_EQ(s.status, 0) << s.out << s.err;
  Http depois = Get("/mapa?projeto=Sem%20Mapa");
  ASSERT_EQ(depois.status, 200);
  EXPECT_NE(depois.corpo.find("Baixar cofre (.zip)"), std::string::npos) << depois.corpo.substr(0, 2000);
  EXPECT_EQ(depois.corpo.find("Mapa ainda não construído"), std::string::npos);
}

// The search hits' links carry the project encoded, and following one opens that
// project's map on the hit's area; the folder links of the index likewise; a note is
// told from a missing one by the atlas's own answer, not by a phrase it may quote.
TEST_F(WebMapa, LinksENotasAbremNoProjeto) {
  Http busca = Get("/ui/mapa/busca?projeto=" + std::string(kProjetoURL) + "&q=Desconto");
  const size_t h = busca.corpo.find("<a href=\"");
  ASSERT_NE(h, std::string::npos) << busca.corpo;
  const std::string href = SemAmp(busca.corpo.substr(h + 9, busca.corpo.find('"', h + 9) - h - 9));
  EXPECT_NE(href.find("&projeto=" + std::string(kProjetoURL)), std::string::npos) << href;
  Http pagina = Get(href);
  ASSERT_EQ(pagina.status, 200);
  EXPECT_NE(pagina.corpo.find("selected>" + std::string("Mapa &amp; C++") + "</option>"), std::string::npos)
      << pagina.corpo.substr(0, 1500);
  const std::string area = href.substr(href.find("area=") + 5, href.find('&') - href.find("area=") - 5);
  EXPECT_NE(pagina.corpo.find("<span id=\"nota-id-topo\">" + area + "</span>"), std::string::npos) << area;
  EXPECT_NE(pagina.corpo.find("Baixar cofre (.zip)"), std::string::npos);

  // A folder link of the index names the folder as a query value; with the cookie the
  // page wrote, it opens the focus view of the same project.
  Http inicio = Get("/mapa?projeto=" + std::string(kProjetoURL));
  const std::string cookie = inicio.Um("set-cookie");
  ASSERT_EQ(cookie, "zv_projeto=" + std::string(kProjetoURL) + "; Path=/; Max-Age=31536000");
  const size_t f = inicio.corpo.find("href=\"/mapa?pasta=");
  ASSERT_NE(f, std::string::npos);
  const std::string pasta = SemAmp(inicio.corpo.substr(f + 6, inicio.corpo.find('"', f + 6) - f - 6));
  Http foco = Pedir("GET", pasta, "Cookie: " + cookie.substr(0, cookie.find(';')) + "\r\n");
  ASSERT_EQ(foco.status, 200);
  EXPECT_NE(foco.corpo.find("Baixar cofre (.zip)"), std::string::npos) << pasta;

  // An area note that quotes the area query's not-found phrase is still a note: the
  // fragment and the page open it.
  const auto areas = Areas();
  ASSERT_FALSE(areas.empty());
  const std::string id = areas.back();
  Sql(BancoDoMapa(), "UPDATE atlas_notas SET corpo = '# Decisão' || char(10) || "
                     "'A área \"x\" não encontrada era um erro antigo.' WHERE id = '" + id + "'");
  Http nota = Get("/ui/mapa/nota?projeto=" + std::string(kProjetoURL) + "&id=" + id);
  EXPECT_EQ(nota.status, 200) << nota.corpo;
  EXPECT_NE(nota.corpo.find("não encontrada era um erro antigo"), std::string::npos) << nota.corpo;
  Http aberta = Get("/mapa?projeto=" + std::string(kProjetoURL) + "&area=" + id);
  EXPECT_NE(aberta.corpo.find("não encontrada era um erro antigo"), std::string::npos);
  EXPECT_EQ(aberta.corpo.find("Nota não encontrada para esta área."), std::string::npos);
}

// The vault as a browser downloads it: a whole archive that unzip accepts, holding one
// file per note of the atlas under the vault's names.
TEST_F(WebMapa, CofreZipPassaNoUnzip) {
  Http r = Get("/mapa/cofre.zip?projeto=" + std::string(kProjetoURL));
  ASSERT_EQ(r.status, 200) << r.cru.substr(0, 400);
  EXPECT_EQ(r.Um("content-type"), "application/zip");
  EXPECT_EQ(r.Um("content-disposition"), "attachment; filename=\"cofre-obsidian.zip\"");
  EXPECT_EQ(r.Um("content-length"), std::to_string(r.corpo.size()));
  const std::string zip = *tmp / "cofre.zip";
  Escrever(zip, r.corpo);
  auto t = RodarPrograma(Programa("unzip"), {"-t", zip});
  EXPECT_EQ(t.status, 0) << t.out << t.err;
  EXPECT_NE(t.out.find("No errors detected"), std::string::npos) << t.out;

  auto l = RodarPrograma(Programa("unzip"), {"-Z1", zip});
  ASSERT_EQ(l.status, 0) << l.err;
  std::set<std::string> nomes;
  for (auto& n : texto::Dividir(l.out, "\n"))
    if (!n.empty()) nomes.emplace(n);
  std::set<std::string> esperados{"index.md"};
  for (const auto& a : Areas()) esperados.insert("areas/" + a + ".md");
  if (!Sql(BancoDoMapa(), "SELECT id FROM atlas_notas WHERE id = 'relatorio'").empty())
    esperados.insert("GRAPH_REPORT.md");
  EXPECT_EQ(nomes, esperados);
  // Each file holds its note's text.
  const std::string area = Areas().front();
  auto um = RodarPrograma(Programa("unzip"), {"-p", zip, "areas/" + area + ".md"});
  while (!um.out.empty() && um.out.back() == '\n') um.out.pop_back();
  EXPECT_EQ(um.out, Sql(BancoDoMapa(), "SELECT corpo FROM atlas_notas WHERE id = '" + area + "'"));
}

TEST_F(WebQuadro, QuadroTabelaDeFalhas) {
  Card("T", 1, "feito", "", 21);
  Card("T", 30, "feito", "# Pedido\n**forte**");
  Sql(Principal(), "INSERT INTO quadro_relatorios (projeto, titulo, cli, linhas_total, linhas_feito, linhas_pendente, "
                   "texto, criado) VALUES ('T', 'Relatório T', 'claude', 2, 1, 1, '# R', 1750000000)");
  const std::string rel = Sql(Principal(), "SELECT max(id) FROM quadro_relatorios");
  struct Caso {
    std::string metodo, alvo;
    int status;
    std::string_view tipo;
    std::string trecho;
  };
  const Caso casos[] = {
      {"GET", "/quadro?projeto=T", 200, kHTML, ">Ver todos (22)</a>"},
      {"PUT", "/ui/quadro?projeto=T", 200, kHTML, ">Ver todos (22)</a>"},
      {"GET", "/ui/quadro?projeto=T&ver_todos=1", 200, kHTML, ">Ver últimos 20</a>"},
      {"GET", "/ui/quadro?projeto=T&ver_todos=true", 200, kHTML, ">Ver todos (22)</a>"},
      {"GET", "/ui/quadro?projeto=T&ver_todos=1%20", 200, kHTML, ">Ver todos (22)</a>"},
      {"GET", "/ui/quadro?projeto=T&ver_apagados=1", 200, kHTML, "Cards apagados (0)"},
      {"GET", "/ui/quadro?projeto=T&ver_apagados=sim", 200, kHTML, ">ver apagados (0)</a>"},
      {"GET", "/ui/quadro/modal?projeto=T&tipo=card&numero=30", 200, kHTML, "Card #30 · card T 30"},
      {"GET", "/ui/quadro/modal?projeto=T&numero=%2B30", 200, kHTML, "Card #30 · card T 30"},
      {"GET", "/ui/quadro/modal?projeto=T&numero=7", 200, kHTML, "<h3 class=\"modal-titulo\">Commit #7</h3>"},
      {"GET", "/ui/quadro/modal?projeto=T&numero=+30", 200, kHTML, "<h3>Card não encontrado</h3>"},
      {"GET", "/ui/quadro/modal?projeto=T&numero=-30", 200, kHTML, "<h3>Card não encontrado</h3>"},
      {"GET", "/ui/quadro/modal?projeto=T&numero=x", 200, kHTML, "<h3>Card não encontrado</h3>"},
      {"GET", "/ui/quadro/modal?projeto=T&numero=99999999999999999999", 200, kHTML, "<h3>Card não encontrado</h3>"},
      {"GET", "/ui/quadro/modal?projeto=T", 200, kHTML, "<h3>Card não encontrado</h3>"},
      {"GET", "/ui/quadro/modal?projeto=U&numero=30", 200, kHTML, "<h3>Card não encontrado</h3>"},
      {"GET", "/ui/quadro/modal?projeto=T&tipo=relatorio&id=" + rel, 200, kHTML, "Relatório T</h3>"},
      {"GET", "/ui/quadro/modal?projeto=T&tipo=relatorio&id=abc", 200, kHTML, "<h3>Relatório não encontrado</h3>"},
      {"GET", "/ui/quadro/modal?projeto=T&tipo=relatorio&id=-1", 200, kHTML, "<h3>Relatório não encontrado</h3>"},
      {"GET", "/ui/quadro/modal?projeto=T&tipo=relatorio", 200, kHTML, "<h3>Relatório não encontrado</h3>"},
      {"GET", "/ui/quadro/apagar?projeto=T&numero=1", 405, kTexto, "método não permitido\n"},
      {"PUT", "/ui/quadro/apagar?projeto=T&numero=1", 405, kTexto, "método não permitido\n"},
      {"DELETE", "/ui/quadro/apagar?projeto=T&numero=1", 405, kTexto, "método não permitido\n"},
      {"PATCH", "/ui/quadro/apagar?projeto=T&numero=1", 405, kTexto, "método não permitido\n"},
      // Numbers that name no card: nothing moves, the board is redrawn.
      {"POST", "/ui/quadro/apagar?projeto=T&numero=x", 200, kHTML, ">Ver todos (22)</a>"},
      {"POST", "/ui/quadro/apagar?projeto=T&numero=0", 200, kHTML, ">Ver todos (22)</a>"},
      {"POST", "/ui/quadro/apagar?projeto=T&numero=-1", 200, kHTML, ">Ver todos (22)</a>"},
      {"POST", "/ui/quadro/apagar?projeto=T&numero=+1", 200, kHTML, ">Ver todos (22)</a>"},
      {"POST", "/ui/quadro/apagar?projeto=T&numero=18446744073709551617", 200, kHTML, ">Ver todos (22)</a>"},
      {"POST", "/ui/quadro/apagar?projeto=T&numero=999", 200, kHTML, ">Ver todos (22)</a>"},
      {"POST", "/ui/quadro/apagar?projeto=T", 200, kHTML, ">Ver todos (22)</a>"},
      {"POST", "/ui/quadro/apagar?projeto=B&numero=1", 200, kHTML, "Nenhum card feito"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.metodo + " " + c.alvo);
    Http r = Pedir(c.metodo, c.alvo);
    ASSERT_EQ(r.status, c.status) << r.cru.substr(0, 600);
    EXPECT_EQ(r.Um("content-type"), c.tipo);
    if (c.tipo == kTexto) {
      EXPECT_EQ(r.corpo, c.trecho);
      EXPECT_EQ(r.Um("x-content-type-options"), "nosniff");
    } else {
      EXPECT_NE(r.corpo.find(c.trecho), std::string::npos) << r.corpo.substr(0, 2000);
    }
  }
  EXPECT_EQ(Sql(Principal(), "SELECT count(*) FROM quadro_cards WHERE projeto = 'T' AND coluna = 'apagado'"), "0");
}

// A deletion that the method or the origin refuses moves nothing; the page's own
// request does.
TEST_F(WebQuadro, ApagarRecusadoNaoMove) {
  Card("R", 5, "feito");
  const std::string alvo = "/ui/quadro/apagar?projeto=R&numero=5";
  struct Caso {
    std::string metodo, cabecalhos;
    int status;
  };
  const Caso casos[] = {
      {"GET", "", 405},
      {"HEAD", "", 405},
      {"PUT", "", 405},
      {"DELETE", "", 405},
      {"OPTIONS", "", 405},
      {"POST", "Origin: http://evil.example\r\n", 403},
      {"POST", "Origin: null\r\n", 403},
      {"POST", "Origin: http://localhost:1\r\n", 403},
      {"POST", "Sec-Fetch-Site: cross-site\r\n", 403},
      {"POST", "Sec-Fetch-Site: same-site\r\n", 403},
      {"POST", "Origin: http://" + servico->Host() + "\r\nSec-Fetch-Site: cross-site\r\n", 403},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.metodo + " " + c.cabecalhos);
    Http r = Pedir(c.metodo, alvo, c.cabecalhos);
    EXPECT_EQ(r.status, c.status) << r.cru.substr(0, 400);
    if (c.metodo != "HEAD") {
      EXPECT_EQ(r.corpo, c.status == 405 ? "método não permitido\n" : "origem não permitida\n");
    }
    EXPECT_EQ(Coluna("R", 5), "feito");
  }
  Http r = Pedir("POST", alvo, "Origin: http://" + servico->Host() + "\r\nSec-Fetch-Site: same-origin\r\n");
  EXPECT_EQ(r.status, 200) << r.cru.substr(0, 400);
  EXPECT_EQ(Coluna("R", 5), "apagado");
}

// The delete button of card 3 of "A&B", taken from the board as drawn and posted as a
// browser would, moves that card and not card 3 of "A".
TEST_F(WebQuadro, ApagarEmAeBNaoTocaA) {
  Card("A", 3, "feito");
  Card("A&B", 3, "feito");
  Card("A&B C++", 3, "feito");
  Http quadro = Get("/quadro?projeto=A%26B");
  ASSERT_EQ(quadro.status, 200);
  const std::string marca = "hx-post=\"/ui/quadro/apagar?numero=3&amp;";
  const size_t i = quadro.corpo.find(marca);
  ASSERT_NE(i, std::string::npos) << quadro.corpo.substr(0, 3000);
  const std::string alvo = SemAmp(quadro.corpo.substr(i + 9, quadro.corpo.find('"', i + 9) - i - 9));
  EXPECT_EQ(alvo, "/ui/quadro/apagar?numero=3&projeto=A%26B");
  Http r = Pedir("POST", alvo, "Origin: http://" + servico->Host() + "\r\nSec-Fetch-Site: same-origin\r\n");
  ASSERT_EQ(r.status, 200) << r.cru.substr(0, 400);
  EXPECT_EQ(Coluna("A&B", 3), "apagado");
  EXPECT_EQ(Coluna("A", 3), "feito");
  EXPECT_EQ(Coluna("A&B C++", 3), "feito");
  // The redrawn board is A&B's: its card is now among the deleted ones.
  EXPECT_NE(r.corpo.find(">ver apagados (1)</a>"), std::string::npos) << r.corpo.substr(0, 3000);
  // The same for a name with "+" and a blank.
  Http outro = Get("/ui/quadro?projeto=A%26B%20C%2B%2B");
  const size_t j = outro.corpo.find(marca);
  ASSERT_NE(j, std::string::npos);
  const std::string alvo2 = SemAmp(outro.corpo.substr(j + 9, outro.corpo.find('"', j + 9) - j - 9));
  ASSERT_EQ(Pedir("POST", alvo2).status, 200);
  EXPECT_EQ(Coluna("A&B C++", 3), "apagado");
  EXPECT_EQ(Coluna("A", 3), "feito");
}

// Listing the cards fails (its table gone): the page and fragment answer 500 with their
// prefix, the deletion with its own.
TEST_F(WebQuadro, ListagemQueFalhaDa500) {
  Sql(Principal(), "ALTER TABLE quadro_cards RENAME TO quadro_cards_fora");
  for (auto [metodo, alvo, prefixo] : {
           std::tuple{"GET", "/quadro?projeto=A", "erro ao carregar quadro: "},
           {"GET", "/ui/quadro?projeto=A", "erro ao carregar quadro: "},
           {"POST", "/ui/quadro/apagar?projeto=A&numero=1", "erro ao recarregar quadro: "},
       }) {
    SCOPED_TRACE(alvo);
    Http r = Pedir(metodo, alvo);
    EXPECT_EQ(r.status, 500) << r.cru.substr(0, 400);
    EXPECT_EQ(r.Um("content-type"), kTexto);
    EXPECT_TRUE(r.corpo.starts_with(prefixo)) << r.corpo;
    EXPECT_TRUE(r.corpo.ends_with("\n"));
  }
  Sql(Principal(), "ALTER TABLE quadro_cards_fora RENAME TO quadro_cards");
}

}  // namespace
}  // namespace zelva::teste
