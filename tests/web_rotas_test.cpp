// The dashboard as the running service serves it: the route table, the project cookie,
// the Host check in front of every route and hostile project names in the address.
#include <gtest/gtest.h>

#include <memory>

#include "servico_web.h"

namespace zelva::teste {
namespace {

// One service for the whole suite: `zelvanor2 servir` on a free loopback port, its
// configuration folder and HOME inside one scratch folder.
class WebRotas : public ::testing::Test {
 protected:
  // Shared by every test in the suite and created once, so any state the service keeps carries
  // over from one test into the next.
  static inline std::unique_ptr<PastaTemp> tmp;
  static inline std::unique_ptr<ServicoWeb> servico;
  // Stays 0 until SetUpTestSuite copies the port the started service reports; HostPadrao and the
  // Host cases read it from here.
  static inline uint16_t porta = 0;

  // Runs once before the first test. The service is started on the scratch folder's path, so its
  // files live inside that folder.
  static void SetUpTestSuite() {
    tmp = std::make_unique<PastaTemp>("zelva-web-rotas");
    servico = std::make_unique<ServicoWeb>();
    servico->Iniciar(tmp->str());
    porta = servico->porta;
  }

  static void TearDownTestSuite() {
    // The service is released before the scratch folder it was started on, the reverse of the
    // order in SetUpTestSuite.
    servico.reset();
    tmp.reset();
  }

  // A pid of 0 or less means the start failed. Asserting here stops each test with the captured
  // errors instead of a run of requests that get no answer.
  void SetUp() override {
    ASSERT_GT(servico->pid, 0) << "the service did not start: " << servico->Erros();
  }

  void TearDown() override {
    // No request may take the service down.
    EXPECT_TRUE(servico->Vivo()) << servico->Erros();
  }

  // The loopback address with the suite's port. ApagarSoDaPropriaOrigem builds its own-origin
  // value from it.
  static std::string HostPadrao() { return "127.0.0.1:" + std::to_string(porta); }

  // comHost is passed through to the service helper. ComHost passes false so that the only Host
  // line sent is the one the caller wrote.
  static Http Pedir(const std::string& metodo, const std::string& alvo, const std::string& extras,
                    bool comHost = true) {
    return servico->Pedir(metodo, alvo, extras, comHost);
  }
  static Http Get(const std::string& alvo, const std::string& extras = {}) { return Pedir("GET", alvo, extras); }
  // With the given Host line instead of the loopback address.
  static Http ComHost(const std::string& alvo, const std::string& host) {
    // An empty host sends no Host line at all, and HostVerificadoEmTodaRota expects such a request
    // to pass.
    return Pedir("GET", alvo, host.empty() ? std::string() : "Host: " + host + "\r\n", false);
  }
};

TEST_F(WebRotas, TabelaDeRotas) {
  // An empty tipo skips the content-type check. An empty corpoInicio always matches, because
  // starts_with of an empty string is true. An empty location means the Location header must
  // compare equal to an empty string.
  struct Caso {
    std::string metodo, alvo;
    int status;
    std::string tipo, corpoInicio, location;
  } casos[] = {
      {"GET", "/", 302, "text/html; charset=utf-8", "<a href=\"/medidor\">Found</a>.", "/medidor"},
      {"POST", "/", 302, "", "", "/medidor"},
      {"GET", "/nada", 404, "text/plain; charset=utf-8", "404 page not found\n", ""},
      {"GET", "/medidor/x", 404, "text/plain; charset=utf-8", "404 page not found\n", ""},
      {"GET", "/static/", 200, "text/html; charset=utf-8", "<!doctype html>", ""},
      {"GET", "/static/style.css", 200, "text/css; charset=utf-8", "", ""},
      {"GET", "/static/htmx.min.js", 200, "text/javascript; charset=utf-8", "", ""},
      {"GET", "/static/mapa.js", 200, "text/javascript; charset=utf-8", "", ""},
      {"GET", "/static/nada.css", 404, "text/plain; charset=utf-8", "404 page not found\n", ""},
      {"GET", "/templates/medidor.html", 404, "text/plain; charset=utf-8", "404 page not found\n", ""},
      {"GET", "/static/../templates/medidor.html", 301, "", "", "/templates/medidor.html"},
      {"GET", "/static/templates/medidor.html", 404, "text/plain; charset=utf-8", "404 page not found\n", ""},
      {"GET", "/static/index.html", 301, "", "", "./"},
      {"GET", "/static/style.css/", 301, "", "", "../style.css"},
      {"GET", "/ui/quadro/apagar", 405, "text/plain; charset=utf-8", "método não permitido\n", ""},
      {"PUT", "/ui/quadro/apagar", 405, "text/plain; charset=utf-8", "método não permitido\n", ""},
      {"GET", "/medidor", 200, "text/html; charset=utf-8", "<!DOCTYPE html>", ""},
      {"POST", "/quadro", 200, "text/html; charset=utf-8", "<!DOCTYPE html>", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.metodo + " " + c.alvo);
    // Only non-GET requests carry Content-Length: 0, so the POST and PUT cases send a declared
    // empty body.
    Http r = Pedir(c.metodo, c.alvo, c.metodo == "GET" ? "" : "Content-Length: 0\r\n");
    // Shows the first 400 bytes of the raw response when the status is wrong.
    EXPECT_EQ(r.status, c.status) << r.cru.substr(0, 400);
    if (!c.tipo.empty()) {
      EXPECT_EQ(r.Um("content-type"), c.tipo);
    }
    EXPECT_TRUE(r.corpo.starts_with(c.corpoInicio)) << r.corpo.substr(0, 200);
    EXPECT_EQ(r.Um("location"), c.location);
  }
  // The folder lists exactly its files, templates nowhere.
  Http lista = Get("/static/");
  // Each file must appear as a link whose text equals its href, for example <a
  // href="style.css">style.css</a>.
  for (std::string_view a : {"htmx.min.js", "mapa.js", "style.css"})
    EXPECT_NE(lista.corpo.find("<a href=\"" + std::string(a) + "\">" + std::string(a) + "</a>"), std::string::npos)
        << a;
  // The listing must not name the template, which the table above also makes unreachable through
  // every path it tries under /static.
  EXPECT_EQ(lista.corpo.find("medidor.html"), std::string::npos);
  // The script is served whole: the embedded copy is the published file.
  Http js = Get("/static/htmx.min.js");
  // Requires more than 10000 bytes, and the declared length must equal the bytes actually
  // received, so a cut-off body fails.
  EXPECT_GT(js.corpo.size(), 10000u);
  EXPECT_EQ(js.Um("content-length"), std::to_string(js.corpo.size()));
}

TEST_F(WebRotas, ApagarSoDaPropriaOrigem) {
  const std::string propria = "http://" + HostPadrao();
  struct Caso {
    std::string cabecalhos;
    int status;
  } casos[] = {
      {"Origin: http://evil.example\r\n", 403},
      {"Origin: null\r\n", 403},
      {"Origin: \r\n", 403},
      {"Origin: https://" + HostPadrao() + "\r\n", 403},
      {"Sec-Fetch-Site: cross-site\r\n", 403},
      {"Sec-Fetch-Site: same-site\r\n", 403},
      {"Origin: " + propria + "\r\nSec-Fetch-Site: cross-site\r\n", 403},
      {"", 200},
      {"Origin: " + propria + "\r\n", 200},
      {"Sec-Fetch-Site: same-origin\r\n", 200},
      {"Sec-Fetch-Site: none\r\n", 200},
      {"Origin: " + propria + "\r\nSec-Fetch-Site: same-origin\r\n", 200},
  };
  // A refusal comes from either signal on its own: a matching Origin is still refused alongside
  // Sec-Fetch-Site cross-site. With neither header the request is accepted, and so is
  // Sec-Fetch-Site none.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.cabecalhos);
    Http r = Pedir("POST", "/ui/quadro/apagar?numero=1", c.cabecalhos + "Content-Length: 0\r\n");
    EXPECT_EQ(r.status, c.status) << r.cru.substr(0, 400);
    if (c.status == 403) {
      // Refusals are checked by their exact body. Accepted requests must return HTML whose body is
      // not that text.
      EXPECT_EQ(r.corpo, "origem não permitida\n");
    } else {
      EXPECT_EQ(r.Um("content-type"), "text/html; charset=utf-8");
      EXPECT_NE(r.corpo, "origem não permitida\n");
    }
  }
}

TEST_F(WebRotas, CookieDoProjetoSoNasPaginas) {
  // The value stays percent-encoded as it was in the address. 31536000 seconds is 365 × 86400, one
  // year.
  const std::string cookie = "zv_projeto=Integra%C3%A7%C3%A3o; Path=/; Max-Age=31536000";
  struct Caso {
    std::string alvo;
    bool grava;
  } casos[] = {
      {"/medidor?projeto=Integra%C3%A7%C3%A3o", true},
      {"/mapa?projeto=Integra%C3%A7%C3%A3o", true},
      {"/quadro?projeto=Integra%C3%A7%C3%A3o", true},
      {"/quadro?projeto=", false},
      {"/quadro", false},
      {"/ui/medidor?projeto=Integra%C3%A7%C3%A3o", false},
      {"/ui/quadro?projeto=Integra%C3%A7%C3%A3o", false},
      {"/ui/mapa/busca?projeto=Integra%C3%A7%C3%A3o&q=x", false},
      {"/ui/mapa/nota?projeto=Integra%C3%A7%C3%A3o&id=x", false},
      {"/ui/quadro/modal?projeto=Integra%C3%A7%C3%A3o&tipo=card&numero=1", false},
      {"/static/style.css?projeto=Integra%C3%A7%C3%A3o", false},
      {"/?projeto=Integra%C3%A7%C3%A3o", false},
  };
  // Only the three full pages with a non-empty projeto write the cookie. An empty value, the /ui
  // fragments, static files and the root redirect never do.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.alvo);
    Http r = Get(c.alvo);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.Todos("set-cookie"), c.grava ? std::vector<std::string>{cookie} : std::vector<std::string>{});
  }
  // The cookie sent back makes the project current on every page, and writes nothing.
  const std::string enviado = "Cookie: outro=1; zv_projeto=Integra%C3%A7%C3%A3o\r\n";
  for (std::string alvo : {"/medidor", "/mapa", "/quadro"}) {
    SCOPED_TRACE(alvo);
    Http r = Get(alvo, enviado);
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.Todos("set-cookie").empty());
    // The project selector's option links to the page's own path with the encoded name, is
    // selected, and shows the decoded name.
    EXPECT_NE(r.corpo.find("<option value=\"" + alvo + "?projeto=Integra%C3%A7%C3%A3o\" selected>Integração</option>"),
              std::string::npos)
        << r.corpo.substr(0, 1500);
  }
  // The address wins over the cookie.
  Http r = Get("/quadro?projeto=Outro", enviado);
  // The query value replaces the cookie's project and writes a fresh cookie for it.
  EXPECT_EQ(r.Todos("set-cookie"), std::vector<std::string>{"zv_projeto=Outro; Path=/; Max-Age=31536000"});
  EXPECT_NE(r.corpo.find("selected>Outro</option>"), std::string::npos);
}

TEST_F(WebRotas, HostVerificadoEmTodaRota) {
  // Cases pass in any letter case, for subdomains of localhost, and for bracketed IPv6 with or
  // without a port. A trailing foreign domain, broken brackets, extra colons or an empty host part
  // are refused.
  const std::string p = std::to_string(porta);
  struct Caso {
    std::string host;
    bool passa;
  } casos[] = {
      {"", true},
      {"localhost", true},
      {"localhost:" + p, true},
      {"x.localhost", true},
      {"LOCALHOST", true},
      {"127.0.0.1:" + p, true},
      {"[::1]:" + p, true},
      {"[::1]", true},
      {"evil.example", false},
      {"evil.example:" + p, false},
      {"localhost.evil.example", false},
      {"[::1", false},
      {"[::1]x", false},
      {"a:b:c", false},
      {":" + p, false},
  };
  // The targets include a missing path and the root redirect, so the Host check must answer before
  // routing decides between 404, 302 or a page.
  for (std::string alvo : {"/medidor", "/static/style.css", "/static/", "/nada", "/"}) {
    for (const auto& c : casos) {
      SCOPED_TRACE(alvo + " Host: " + c.host);
      Http r = ComHost(alvo, c.host);
      if (c.passa) {
        // A pass only means the reply is neither the Host refusal nor the status 0 that means no
        // answer.
        EXPECT_NE(r.status, 403) << r.cru.substr(0, 300);
        EXPECT_NE(r.status, 0);
      } else {
        EXPECT_EQ(r.status, 403) << r.cru.substr(0, 300);
        EXPECT_EQ(r.corpo, "host não permitido\n");
        EXPECT_EQ(r.Um("content-type"), "text/plain; charset=utf-8");
      }
    }
  }
  // The check comes before the method and origin checks of the deletion.
  Http r = Pedir("GET", "/ui/quadro/apagar", "Host: evil.example\r\n", false);
  // The table gives GET on this path a 405. Getting 403 here shows the Host check runs first.
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.corpo, "host não permitido\n");
}

TEST_F(WebRotas, ProjetoHostilNaoDerrubaNemInjeta) {
  const std::string marcacao = "<img src=x onerror=alert(1)>\"'&";
  // The percent-encoded form of marcacao, placed as-is in the query.
  const std::string marcacaoUrl = "%3Cimg%20src%3Dx%20onerror%3Dalert(1)%3E%22'%26";
  // A name 8192 bytes long.
  const std::string grande(8192, 'a');
  struct Caso {
    std::string valor;  // as it goes in the address
  } casos[] = {{"a%00b"}, {"a%0D%0ASet-Cookie:%20x=1"}, {"a;b"}, {"a%3Bb"}, {grande}, {marcacaoUrl},
               {"%ff%fe"}, {"%"}, {"%zz"}};
  // The cases cover NUL, CRLF header splitting, raw and encoded semicolons, bytes that are not
  // valid UTF-8, and broken percent escapes. They run against pages, fragments and the zip export.
  for (std::string rota : {"/medidor", "/mapa", "/quadro", "/ui/medidor", "/ui/quadro", "/ui/mapa/busca",
                           "/ui/mapa/nota", "/ui/quadro/modal", "/mapa/cofre.zip"}) {
    for (const auto& c : casos) {
      SCOPED_TRACE(rota + " projeto=" + c.valor.substr(0, 40));
      // The extra parameters are the ones the fragment routes receive elsewhere in this file. They
      // are sent to every route alike.
      Http r = Get(rota + "?projeto=" + c.valor + "&q=x&id=x&tipo=card&numero=1");
      ASSERT_NE(r.status, 0) << "no answer";
      if (rota == "/mapa/cofre.zip") {
        // No project here has a built atlas: the export's own error, whatever the name.
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.corpo, "erro ao exportar zip: atlas ainda não foi construído\n");
      } else {
        // A hostile name may be rejected with a 4xx, but it must never cause a server error.
        EXPECT_LT(r.status, 500) << r.corpo.substr(0, 300);
      }
      // Never a header the value made: every cookie is one well-formed zv_projeto.
      for (const auto& v : r.Todos("set-cookie")) {
        EXPECT_TRUE(v.starts_with("zv_projeto=")) << v;
        EXPECT_TRUE(v.ends_with("; Path=/; Max-Age=31536000")) << v;
        // "zv_projeto=" is 11 characters, so the value runs from there to the first ';'. For
        // "zv_projeto=Outro; Path=/…" the first ';' is at index 16, giving length 5, "Outro".
        const std::string valor = v.substr(11, v.find(';') - 11);
        // No space, double quote, backslash or comma may appear in the cookie value.
        EXPECT_EQ(valor.find_first_of(" \"\\,"), std::string::npos) << v;
      }
      // No header may be named x, the name used inside the injected values.
      for (const auto& [n, v] : r.cabecalhos) EXPECT_NE(n, "x") << v;
      // Neither the tag nor the handler text may reach the body unescaped.
      EXPECT_EQ(r.corpo.find("<img"), std::string::npos);
      EXPECT_EQ(r.corpo.find("onerror=alert(1)>"), std::string::npos);
    }
  }
  // The escaped name is what the page shows.
  Http r = Get("/quadro?projeto=" + marcacaoUrl);
  // Only the escaping of < and > is checked here.
  EXPECT_NE(r.corpo.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos) << r.corpo.substr(0, 1500);
}

// No agent session has run yet: the meter's navigator has nothing to step through, so
// it shows no position of ten and neither arrow works (its script stays out of it).
TEST_F(WebRotas, NavegadorDoMedidorSemSessoes) {
  for (std::string rota : {"/medidor", "/ui/medidor"}) {
    SCOPED_TRACE(rota);
    Http r = Get(rota);
    ASSERT_EQ(r.status, 200) << r.corpo.substr(0, 300);
    EXPECT_NE(r.corpo.find("Nenhuma interação registrada"), std::string::npos);
    // Without sessions there is no ten-item window, so the position reads 0/0.
    EXPECT_EQ(r.corpo.find("1/10"), std::string::npos);
    EXPECT_NE(r.corpo.find("<span class=\"nav-pos mono\">0/0</span>"), std::string::npos);
    // Both arrows are rendered with the disabled attribute.
    EXPECT_NE(r.corpo.find("aria-label=\"interação anterior\" disabled>◀</button>"), std::string::npos);
    EXPECT_NE(r.corpo.find("aria-label=\"interação seguinte\" disabled>▶</button>"), std::string::npos);
  }
}

}  // namespace
}  // namespace zelva::teste
