/*
 * Tests the router's matching, redirects and 404s, plus the request helpers around it: method
 * checks, Bearer tokens, query parameters, headers, path cleaning, host:port splitting and SSE
 * framing. PedidoFalso and RespostaFalsa fill a request's fields directly and never stream, so the
 * tests run without a connection. Marca builds handlers that answer with their own name, so each
 * case can tell which route ran.
 */
#include <gtest/gtest.h>

#include "plataforma/http/http.h"

namespace zelva::http {
namespace {

class PedidoFalso : public Pedido {
 public:
  PedidoFalso(std::string metodo, std::string caminho, std::string consulta = {}) {
    metodo_ = std::move(metodo);
    caminho_ = std::move(caminho);
    consulta_ = std::move(consulta);
    // alvo_ joins path and query the way a request-line target carries them.
    alvo_ = caminho_ + (consulta_.empty() ? "" : "?" + consulta_);
  }
  void Cab(std::string k, std::string v) { cabecalhos_.emplace_back(std::move(k), std::move(v)); }
  bool TemCorpo() const override { return false; }
  Resultado<std::string> LerCorpo(int64_t) override { return std::string(); }
};

class RespostaFalsa : public Resposta {
 public:
  std::shared_ptr<Fluxo> IniciarFluxo(int) override { return nullptr; }
};

Manipulador Marca(std::string nome) {
  return [nome](Pedido&, Resposta& r) { r.Texto(200, nome, "text/plain"); };
}

TEST(Roteador, RegrasDoServeMux) {
  Roteador rot;
  ASSERT_TRUE(rot.Registrar("/mcp", Marca("mcp")));
  ASSERT_TRUE(rot.Registrar("/api/cerebro/pre", Marca("pre")));
  ASSERT_TRUE(rot.Registrar("/api/cerebro/subagentes", Marca("sub")));
  ASSERT_TRUE(rot.Registrar("/api/cerebro/subagentes/fim", Marca("subfim")));
  ASSERT_TRUE(rot.Registrar("/static/", Marca("static")));
  ASSERT_TRUE(rot.Registrar("/static/img/", Marca("img")));
  ASSERT_TRUE(rot.Registrar("/", Marca("raiz")));

  // Each case gives the expected status, the body (checked only on 200) and the Location header,
  // which is empty when the reply is not a redirect.
  struct Caso {
    std::string metodo, caminho, consulta;
    int status;
    std::string corpo, local;
  } casos[] = {
      {"POST", "/mcp", "", 200, "mcp", ""},
      {"GET", "/mcp/", "", 200, "raiz", ""},  // "/mcp" is exact, not a subtree
      {"POST", "/api/cerebro/pre", "", 200, "pre", ""},
      {"POST", "/api/cerebro/subagentes/fim", "", 200, "subfim", ""},
      {"POST", "/api/cerebro/subagentes", "", 200, "sub", ""},
      {"GET", "/static/app.js", "", 200, "static", ""},
      {"GET", "/static/img/a.png", "", 200, "img", ""},  // longest pattern wins
      {"GET", "/static", "v=1", 301, "", "/static/?v=1"},
      {"GET", "/nada", "", 200, "raiz", ""},
      {"GET", "//mcp", "", 301, "", "/mcp"},
      {"GET", "/api/x/../cerebro/pre", "a=b", 301, "", "/api/cerebro/pre?a=b"},
      {"GET", "/static/./img/", "", 301, "", "/static/img/"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.metodo + " " + c.caminho);
    PedidoFalso p(c.metodo, c.caminho, c.consulta);
    RespostaFalsa r;
    rot.Atender(p, r);
    EXPECT_EQ(r.StatusAtual(), c.status);
    if (c.status == 200) {
      EXPECT_EQ(r.Corpo(), c.corpo);
    }
    EXPECT_EQ(r.Cabecalho("Location"), c.local);
  }
}

TEST(Roteador, SemRotaResponde404) {
  Roteador rot;
  ASSERT_TRUE(rot.Registrar("/api/hook", Marca("hook")));
  // Only "/api/hook" exists and it is an exact pattern, so neither its parent nor a path below it
  // matches. With no "/" route there is no fallback either.
  for (std::string c : {"/", "/api", "/api/hook/x", "/favicon.ico"}) {
    SCOPED_TRACE(c);
    PedidoFalso p("GET", c);
    RespostaFalsa r;
    rot.Atender(p, r);
    EXPECT_EQ(r.StatusAtual(), 404);
    // The trailing newline and the two headers come from ErroTexto's plain-text error reply.
    EXPECT_EQ(r.Corpo(), "404 page not found\n");
    EXPECT_EQ(r.Cabecalho("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.Cabecalho("X-Content-Type-Options"), "nosniff");
  }
}

TEST(Roteador, RegistroInvalido) {
  Roteador rot;
  EXPECT_TRUE(rot.Registrar("/a", Marca("a")));
  // A second registration of the same pattern fails, and the first one stays in place.
  EXPECT_FALSE(rot.Registrar("/a", Marca("b")));
  EXPECT_FALSE(rot.Registrar("", Marca("b")));
  EXPECT_FALSE(rot.Registrar("a", Marca("b")));
  EXPECT_FALSE(rot.Registrar("/b", nullptr));
}

TEST(Roteador, MetodoEToken) {
  PedidoFalso get("GET", "/x");
  RespostaFalsa r;
  // A method outside the allowed list yields false and a 405 whose body is the message plus a
  // newline.
  EXPECT_FALSE(ExigirMetodo(get, r, {"POST"}, "método não permitido"));
  EXPECT_EQ(r.StatusAtual(), 405);
  EXPECT_EQ(r.Corpo(), "método não permitido\n");
  RespostaFalsa r2;
  EXPECT_TRUE(ExigirMetodo(get, r2, {"GET", "HEAD"}, "x"));

  struct {
    std::string cab;
    std::optional<std::string> token;
  } casos[] = {
      {"Bearer abc", "abc"},   {"Bearer  abc ", " abc "}, {"Bearer ", ""},
      {"Bearer", std::nullopt}, {"bearer abc", std::nullopt}, {"Basic abc", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.cab);
    // The scheme must be exactly "Bearer " with one space, matching case. Everything after it is
    // the token verbatim, extra spaces included, and it may be empty.
    auto t = Bearer(c.cab);
    ASSERT_EQ(t.has_value(), c.token.has_value());
    if (t) {
      EXPECT_EQ(*t, *c.token);
    }
  }
  EXPECT_TRUE(TokensIguais("abc", "abc"));
  EXPECT_FALSE(TokensIguais("abc", "abd"));
  EXPECT_FALSE(TokensIguais("abc", "abcd"));
  EXPECT_FALSE(TokensIguais("abc ", "abc"));
  EXPECT_FALSE(TokensIguais("ab", "abc"));
  // Two empty tokens are not counted as equal.
  EXPECT_FALSE(TokensIguais("", ""));
  EXPECT_FALSE(TokensIguais("x", ""));
}

TEST(Pedido, ParametrosECabecalhos) {
  // The query covers a repeated name (the first value wins), '+' as space, percent escapes, a bad
  // escape (that parameter reads as empty) and a ';' inside a pair.
  PedidoFalso p("GET", "/ui/medidor", "hora=7&projeto=Zelvanor+2.0&x=%41%42&hora=9&bad=%zz&a;b=1");
  p.Cab("Authorization", "Bearer t");
  EXPECT_EQ(p.Parametro("hora"), "7");
  EXPECT_EQ(p.Parametro("projeto"), "Zelvanor 2.0");
  EXPECT_EQ(p.Parametro("x"), "AB");
  EXPECT_EQ(p.Parametro("bad"), "");
  EXPECT_EQ(p.Parametro("nenhum"), "");
  // Header names match regardless of case, and a missing header reads as empty.
  EXPECT_EQ(p.Cabecalho("authorization"), "Bearer t");
  EXPECT_EQ(p.Cabecalho("Cookie"), "");
}

TEST(Caminhos, LimparEEnderecos) {
  EXPECT_EQ(LimparCaminho(""), "/");
  EXPECT_EQ(LimparCaminho("a/b"), "/a/b");
  // Doubled slashes collapse and the trailing slash survives; ".." never climbs above the root.
  EXPECT_EQ(LimparCaminho("/a//b/"), "/a/b/");
  EXPECT_EQ(LimparCaminho("/a/../.."), "/");
  EXPECT_EQ(LimparCaminho("/a/b/.."), "/a");

  struct {
    std::string e, host, porta, erro;
  } casos[] = {
      {"127.0.0.1:8421", "127.0.0.1", "8421", ""},
      {"[::1]:8421", "::1", "8421", ""},
      {":8421", "", "8421", ""},
      {"localhost:http", "localhost", "http", ""},
      {"127.0.0.1", "", "", "address 127.0.0.1: missing port in address"},
      {"::1:8421", "", "", "address ::1:8421: too many colons in address"},
      {"[::1]", "", "", "address [::1]: missing port in address"},
      {"[::1:8421", "", "", "address [::1:8421: missing ']' in address"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.e);
    // Brackets around an IPv6 host are stripped, and an empty host or a service name as port is
    // accepted. Each malformed form fails with its own message.
    auto r = SepararHostPorta(c.e);
    if (c.erro.empty()) {
      ASSERT_TRUE(r) << r.error().Mensagem();
      EXPECT_EQ(r->first, c.host);
      EXPECT_EQ(r->second, c.porta);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Mensagem(), c.erro);
    }
  }
}

TEST(SSE, Quadro) {
  EXPECT_EQ(EventoSSE("{\"a\":1}"), "data: {\"a\":1}\n\n");
  // A multi-line payload becomes one data line per line, after the id and event lines, and a blank
  // line ends the frame.
  EXPECT_EQ(EventoSSE("l1\nl2", "message", "7"), "id: 7\nevent: message\ndata: l1\ndata: l2\n\n");
}

}  // namespace
}  // namespace zelva::http
