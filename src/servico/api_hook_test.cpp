// Conventions of every hook API route: method, token, body, replies.
#include "servico/api_hook.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "servico/teste_servico.h"

namespace zelva::servico::teste {
namespace {

// One POST route with a body it accepts and a body that must fail the type check.
struct RotaPost {
  std::string rota;
  std::string valido;       // a body the route accepts
  std::string tipoErrado;   // a body with a key of the wrong type
};

// Built once on first use and shared by the tests below.
const std::vector<RotaPost>& RotasPost() {
  static const std::vector<RotaPost> r = {
      {"/api/observar", R"({"tipo":"tool","sessao":"conv"})", R"({"tipo":1})"},
      {"/api/cerebro/pre", R"({"session_id":"conv","tool_name":"Read"})", R"({"session_id":1})"},
      {"/api/cerebro/fim", R"({"sessao":"conv"})", R"({"sessao":1})"},
      {"/api/cerebro/llm", R"({"session_id":"conv"})", R"({"is_first_turn":"sim"})"},
      {"/api/cerebro/verificar", R"({"session_id":"conv"})", R"({"changed_paths":"a.go"})"},
      {"/api/cerebro/subagentes", R"({"session_id":"conv"})", R"({"agent_id":1})"},
      {"/api/cerebro/subagentes/fim", R"({"session_id":"conv"})", R"({"agent_type":[]})"},
      {"/api/cerebro/subagentes/retorno", R"({"session_id":"conv"})", R"({"desde_ts":"1"})"},
      {"/api/cerebro/paginar", R"({"session_id":"conv"})", R"({"args":[]})"},
      {"/api/cerebro/indice", R"({"session_id":"conv"})", R"({"cwd":true})"},
      {"/api/cerebro/guardiao", R"({"session_id":"conv"})", R"({"simbolos":"x"})"},
      {"/api/cerebro/autoteste", R"({"session_id":"conv"})", R"({"arquivo":1})"},
  };
  return r;
}

// The value wrapped in `n` levels of lists, under an ignored key of the valid body.
std::string Aninhado(const std::string& valido, int n) {
  // For valido {"a":1} and n 2 this gives {"x":[[]],"a":1}. substr(1) drops the opening brace so
  // the valid keys continue the same object, and the outer object adds one level to the n lists.
  return R"({"x":)" + std::string(n, '[') + std::string(n, ']') + "," + valido.substr(1);
}

// Each route is called with the wrong method and then with each refused Authorization value.
TEST_F(ApiTeste, MetodoETokenDeCadaRota) {
  Iniciar();
  std::vector<std::pair<std::string, std::string>> rotas;  // (route, its method)
  for (const auto& r : RotasPost()) rotas.emplace_back(r.rota, "POST");
  rotas.emplace_back("/api/cerebro/consultar?sessao=a&caminho=/x", "GET");
  rotas.emplace_back("/api/cerebro/estado", "GET");
  const std::string tok = sv->token;
  // Lowercase scheme, a scheme with no token, an extra space, a prefixed token and the wrong
  // scheme: each must get 401.
  const std::vector<std::string> recusados = {"", "bearer " + tok, "Bearer", "Bearer ", "Bearer  " + tok,
                                              "Bearer x" + tok, "Basic " + tok};
  for (const auto& [rota, metodo] : rotas) {
    SCOPED_TRACE(rota);
    // The method first: no token and a broken body still get 405.
    auto r = Pedir(metodo == "POST" ? "GET" : "POST", rota, "{", "");
    EXPECT_EQ(r.status, 405);
    EXPECT_EQ(r.corpo, "método não permitido\n");
    EXPECT_EQ(r.Cabecalho("Content-Type"), "text/plain; charset=utf-8");
    for (const auto& a : recusados) {
      SCOPED_TRACE(a);
      r = Pedir(metodo, rota, "{", a);  // a bad token and a broken body: 401, not 400
      EXPECT_EQ(r.status, 401);
      EXPECT_EQ(r.corpo, "não autorizado\n");
    }
  }
}

// The same body shapes go to every POST route, and each case must be accepted or refused as a
// whole.
TEST_F(ApiTeste, CorposDeCadaRota) {
  Iniciar();
  enum Esperado { Aceito, Invalido };
  struct Caso {
    std::string nome;
    std::function<std::string(const std::string&)> corpo;
    Esperado e;
  };
  const std::vector<Caso> casos = {
      {"vazio", [](auto&) { return ""; }, Invalido},
      {"aberto", [](auto&) { return "{"; }, Invalido},
      {"lista", [](auto&) { return "[]"; }, Invalido},
      {"numero", [](auto&) { return "123"; }, Invalido},
      {"texto", [](auto&) { return "\"x\""; }, Invalido},
      {"lixo depois", [](auto& v) { return v + "}}lixo{"; }, Aceito},
      {"utf8 inválido", [](auto& v) { return "{\"x\":\"a\xff\xfe\"," + v.substr(1); }, Aceito},
      {"substituto solto", [](auto& v) { return R"({"x":"\ud800 e \udc00",)" + v.substr(1); }, Aceito},
      {"10000 níveis", [](auto& v) { return Aninhado(v, 9999); }, Aceito},
      {"10001 níveis", [](auto& v) { return Aninhado(v, 10000); }, Invalido},
      {"1e400", [](auto& v) { return R"({"x":1e400,)" + v.substr(1); }, Invalido},
  };
  // Each route is also tried with its wrongly typed body and with a "null" body.
  for (const auto& rp : RotasPost()) {
    SCOPED_TRACE(rp.rota);
    // fim gets its session from the query or the body and ignores a body that fails to decode, so
    // its refusals carry a different text.
    const bool fim = rp.rota == "/api/cerebro/fim";
    for (const auto& c : casos) {
      SCOPED_TRACE(c.nome);
      auto r = Post(rp.rota, c.corpo(rp.valido));
      if (c.e == Aceito) {
        EXPECT_EQ(r.status, 200) << r.corpo;
        EXPECT_EQ(r.Cabecalho("Content-Type"), "application/json");
      } else if (fim) {
        // fim ignores a body that does not decode: no session then.
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.corpo, "parâmetro sessao obrigatório\n");
      } else {
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.corpo, "json inválido\n");
      }
    }
    // A key of the wrong type fails the whole payload even when the other keys are fine.
    auto r = Post(rp.rota, rp.tipoErrado);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.corpo, fim ? "parâmetro sessao obrigatório\n" : "json inválido\n");
    // null is an empty payload, as Go decodes it.
    r = Post(rp.rota, "null");
    // The observer accepts the empty payload but refuses to store an event with no tipo, so the
    // reply is a 500 with that message.
    if (rp.rota == "/api/observar") {
      EXPECT_EQ(r.status, 500);
      EXPECT_EQ(r.corpo, "observador: tipo obrigatório\n");
    } else if (fim) {
      EXPECT_EQ(r.status, 400);
    } else {
      EXPECT_EQ(r.status, 200) << r.corpo;
    }
  }
}

// A body just over 64 MiB is refused as undecodable, and one 1 MiB shorter is accepted.
TEST_F(ApiTeste, CorpoAlemDe64MiBNaoDecodifica) {
  Iniciar();
  // The prefix is 23 bytes and the close is 2, so the body is 64 MiB plus 25 bytes, just over the
  // limit.
  std::string grande = R"({"session_id":"s","x":")" + std::string((64 << 20), 'a') + "\"}";
  auto r = Post("/api/cerebro/pre", grande);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.corpo, "json inválido\n");
  // The body was not read to its end, so the connection is not kept.
  EXPECT_EQ(r.Cabecalho("Connection"), "close");
  // Dropping 1 MiB plus the closing quote and brace, then re-adding them, leaves 63 MiB plus 25
  // bytes, under the limit.
  grande.resize(grande.size() - (1 << 20) - 2);
  grande += "\"}";
  r = Post("/api/cerebro/pre", grande);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.corpo, R"({"action":""})");
}

// One request on a raw connection that asks to be kept alive; the whole reply head.
std::string Bruto(const std::string& endereco, const std::string& pedido) {
  // Assumes the address splits into host and port.
  auto hp = http::SepararHostPorta(endereco);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(std::stoi(hp->second)));
  ::inet_pton(AF_INET, hp->first.c_str(), &sa.sin_addr);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  (void)::send(fd, pedido.data(), pedido.size(), MSG_NOSIGNAL);
  std::string r;
  char buf[4096];
  // Reads only until the end of the reply head, giving up after 5 seconds without data or on
  // close.
  while (r.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    r.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return r;
}

// A refusal before the body is read must close the connection, while a full read keeps it.
TEST_F(ApiTeste, RecusaAntesDoCorpoFechaAConexao) {
  Iniciar();
  const std::string corpo = R"({"session_id":"s"})";
  auto pedido = [&](const std::string& metodo, const std::string& auth) {
    return metodo + " /api/cerebro/pre HTTP/1.1\r\nHost: x\r\n" + auth +
           "Content-Length: " + std::to_string(corpo.size()) + "\r\n\r\n" + corpo;
  };
  const std::string end = srv->Endereco();
  // The 405 comes before the body is read, so the reply must carry Connection: close.
  EXPECT_NE(Bruto(end, pedido("GET", "")).find("Connection: close"), std::string::npos);
  EXPECT_NE(Bruto(end, pedido("POST", "Authorization: Bearer errado\r\n")).find("Connection: close"),
            std::string::npos);
  // A body read to its end keeps the connection.
  std::string ok = Bruto(end, pedido("POST", "Authorization: " + Auth() + "\r\n"));
  // The request with a valid token is read to its end and answered 200.
  EXPECT_NE(ok.find("200 OK"), std::string::npos) << ok;
  EXPECT_EQ(ok.find("Connection: close"), std::string::npos) << ok;
}

// 1.0 becomes 1, 1e21 becomes 1e+21, the 20-digit integer loses precision through the double, and
// <, & and > are escaped.
TEST(CodificarComoGo, NumerosChavesEEscapes) {
  auto j = jsongo::Analisar(R"({"b":[1,1.0,1e21,-0.5,12345678901234567890],"a":"<&>","c":{},"d":[],"e":null,"f":true})");
  ASSERT_TRUE(j);
  EXPECT_EQ(api::CodificarComoGo(*j),
            R"({"a":"\u003c\u0026\u003e","b":[1,1,1e+21,-0.5,12345678901234567000],"c":{},"d":[],"e":null,"f":true})");
  // Deep values go through without recursion.
  std::string fundo = std::string(10000, '[') + std::string(10000, ']');
  auto k = jsongo::Analisar(fundo);
  ASSERT_TRUE(k) << k.error().Mensagem();
  // 10000 nested lists round-trip unchanged.
  EXPECT_EQ(api::CodificarComoGo(*k), fundo);
}

// Only an object or null is accepted as the first value, and trailing bytes are ignored; "nullx"
// passes because the null is complete before x.
TEST(AnalisarPrimeiro, PrimeiroValor) {
  struct Caso {
    std::string entrada;
    bool ok;
  };
  const std::vector<Caso> casos = {
      {"{}", true},           {"null", true},        {" {\"a\":1} {", true}, {"nullx", true},
      {"{} [[[[", true},      {"", false},           {"  ", false},          {"{", false},
      {"[]", false},          {"1", false},          {"true", false},        {"\"a\"", false},
      {"[" + std::string(20000, '[') , false},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(static_cast<bool>(jsongo::AnalisarPrimeiro(c.entrada)), c.ok) << c.entrada.substr(0, 40);
  }
  // Too deep inside an object fails with the depth message, not a generic one.
  auto e = jsongo::AnalisarPrimeiro("{\"a\":" + std::string(10001, '[') + std::string(10001, ']') + "}");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().Mensagem(), "exceeded max depth");
  // The strict reader refuses the same depth.
  EXPECT_FALSE(jsongo::Analisar(std::string(10001, '[') + std::string(10001, ']')));
  EXPECT_TRUE(jsongo::Analisar(std::string(10000, '[') + std::string(10000, ']')));
}

TEST_F(ApiTeste, RespostasNeutrasSemLojas) {
  // Only the token and the usage store: every other route answers its neutral reply.
  Servico nu;
  nu.token = sv->token;
  nu.db = sv->db;
  nu.roteador = std::make_shared<http::Roteador>();
  RegistrarRotasHook(nu);
  // The server now uses this router, so requests reach the routes built for the bare service.
  sv->roteador = nu.roteador;
  Iniciar();
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"/api/cerebro/pre", R"({"action":""})"},
      {"/api/cerebro/llm", "{}"},
      {"/api/cerebro/verificar", R"({"action":""})"},
      {"/api/cerebro/subagentes", R"({"context":""})"},
      {"/api/cerebro/subagentes/fim", R"({"ok":true})"},
      {"/api/cerebro/subagentes/retorno", R"({"context":""})"},
      {"/api/cerebro/paginar", R"({"modificado":false})"},
      {"/api/cerebro/indice", R"({"context":""})"},
      {"/api/cerebro/guardiao", "{\"context\":\"\",\"ordem\":\"\"}\n"},
      {"/api/cerebro/autoteste", "{\"context\":\"\"}\n"},
      {"/api/cerebro/fim?sessao=a", R"({"ok":true})"},
      {"/api/observar", R"({"ok":true})"},
  };
  for (const auto& [rota, esperado] : casos) {
    auto r = Post(rota, R"({"session_id":"a","tipo":"tool","sessao":"a"})");
    EXPECT_EQ(r.status, 200) << rota;
    EXPECT_EQ(r.corpo, esperado) << rota;
  }
  auto r = Pedir("GET", "/api/cerebro/estado", "");
  // Built values end in a line end, unlike the fixed replies above.
  EXPECT_EQ(r.corpo, "{\"interacoes\":0,\"paginas\":0,\"bytes\":0,\"mb\":0}\n");
  r = Pedir("GET", "/api/cerebro/consultar?sessao=a&path=/x", "");
  EXPECT_EQ(r.corpo, "{\"ja_lido\":false,\"chamada\":0,\"igual\":false,\"esqueleto\":[]}\n");
  // Without caminho or path the query is refused even though there is no store.
  r = Pedir("GET", "/api/cerebro/consultar?sessao=a", "");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.corpo, "parâmetros sessao e caminho obrigatórios\n");
}

// Two sessions are opened, and each fim request removes exactly one.
TEST_F(ApiTeste, FimDaInteracao) {
  Iniciar();
  auto ram = sv->cerebro->RAM();
  ram->IncrementarChamada("fim-q");
  ram->IncrementarChamada("fim-b");
  ASSERT_EQ(ram->Estado().Interacoes, 2);
  // The query wins and the body is never looked at.
  auto r = Post("/api/cerebro/fim?sessao=fim-q", "{lixo");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.corpo, R"({"ok":true})");
  EXPECT_EQ(ram->Estado().Interacoes, 1);
  r = Post("/api/cerebro/fim", R"({"sessao":"fim-b"})");
  EXPECT_EQ(r.corpo, R"({"ok":true})");
  EXPECT_EQ(ram->Estado().Interacoes, 0);
  // A body cut inside its value yields no session, so the reply is a 400.
  r = Post("/api/cerebro/fim", "{\"sessao\":");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.corpo, "parâmetro sessao obrigatório\n");
}

// The range sent to consultar must come out as the one stored, built from faixa or from offset and
// limit.
TEST_F(ApiTeste, ConsultarFormaAFaixa) {
  Iniciar();
  Ligar({"ram"});
  const std::string arq = (pasta.p / "c.txt").string();
  std::string linhas;
  for (int i = 1; i <= 30; i++) linhas += "linha " + std::to_string(i) + "\n";
  EscreverArquivo(arq, linhas);
  auto ram = sv->cerebro->RAM();
  // The same file is recorded at call 1 with range "10-0" and at call 2 with no range, so the
  // returned call number shows which range matched.
  ASSERT_TRUE(ram->RegistrarLeituraArquivo(Contexto::Fundo(), "cq", arq, "10-0", 1));
  ASSERT_TRUE(ram->RegistrarLeituraArquivo(Contexto::Fundo(), "cq", arq, "", 2));
  struct Caso {
    std::string consulta;
    int64_t chamada;
  };
  const std::vector<Caso> casos = {
      {"offset=10", 1},                       // 10-0: from line 10 to the end
      {"offset=1", 2},                        // the whole file
      {"offset=abc&limit=x", 2},              // not numbers: 0, the whole file
      {"offset=99999999999999999999", 2},     // overflow: 0
      {"offset=%2B10", 1},                    // "+10" as strconv.Atoi reads it
      {"faixa=10-0&offset=1", 1},             // faixa wins
  };
  // Every case must find the file already read, at the call number the case expects.
  for (const auto& c : casos) {
    auto r = Pedir("GET", "/api/cerebro/consultar?sessao=cq&caminho=" + arq + "&" + c.consulta, "");
    ASSERT_EQ(r.status, 200) << c.consulta;
    auto j = jsongo::Analisar(r.corpo);
    ASSERT_TRUE(j);
    EXPECT_EQ((*j)["ja_lido"], true) << c.consulta;
    EXPECT_EQ((*j)["chamada"], c.chamada) << c.consulta;
  }
}

// /api/hook is checked for its trimmed token, strict body, required session, failing and
// succeeding batches, and its 16 MiB cut.
TEST_F(ApiTeste, Hook) {
  Iniciar();
  const std::string tok = sv->token;
  auto hook = [&](const std::string& corpo, std::optional<std::string> auth = std::nullopt) {
    return Pedir("POST", "/api/hook", corpo, auth);
  };
  struct CasoAuth {
    std::string auth;
    int status;
    std::string corpo;
  };
  const std::string ok = R"({"sessao":"h1","uso":[]})";
  const std::vector<CasoAuth> auths = {
      {"", 401, "não autorizado\n"},
      {"bearer " + tok, 401, "não autorizado\n"},
      {"Bearer", 401, "não autorizado\n"},
      {"Bearer x", 401, "não autorizado: token inválido\n"},
      {"Bearer  " + tok, 200, "{\"gravados\":0,\"ok\":true,\"registros\":0}\n"},
      {"Bearer " + tok + " \t", 200, "{\"gravados\":0,\"ok\":true,\"registros\":0}\n"},
  };
  for (const auto& c : auths) {
    auto r = hook(ok, c.auth);
    EXPECT_EQ(r.status, c.status) << c.auth;
    EXPECT_EQ(r.corpo, c.corpo) << c.auth;
  }
  // The method is still checked before anything else.
  EXPECT_EQ(Pedir("GET", "/api/hook", "", "").status, 405);
  struct CasoCorpo {
    std::string corpo;
    int status;
    std::string prefixo;
  };
  const std::vector<CasoCorpo> corpos = {
      {"", 400, "json inválido: "},
      {ok + "x", 400, "json inválido: "},  // strict: nothing after the value
      {"[]", 400, "json inválido: "},
      {R"({"sessao":1})", 400, "json inválido: "},
      {std::string(10001, '['), 400, "json inválido: "},
      {R"({"uso":[]})", 400, "sessao obrigatória"},
      {"null", 400, "sessao obrigatória"},
      {R"({"sessao":"h2","uso":[{"msg_id":"m1","entrada":5},{"entrada":3}]})", 500, "erro ao gravar consumo: "},
      {R"({"sessao":"h2","uso":[{"msg_id":"m1","entrada":5},{"msg_id":"m2","saida":3}]})", 200,
       "{\"gravados\":2,\"ok\":true,\"registros\":2}\n"},
  };
  for (const auto& c : corpos) {
    // The batch that answered 500 just before must have left no rows for h2.
    if (c.status == 200) {
      EXPECT_EQ(Contar("SELECT COUNT(*) FROM consumo WHERE sessao = 'h2'"), 0) << "the failed batch kept nothing";
    }
    auto r = hook(c.corpo);
    EXPECT_EQ(r.status, c.status) << c.corpo.substr(0, 60);
    EXPECT_TRUE(r.corpo.starts_with(c.prefixo)) << r.corpo;
  }
  // At exactly 16 MiB the batch is read whole; at 17 MiB it is cut and does not parse.
  std::string exato = R"({"sessao":"h3","uso":[],"x":")";
  // Pads so that prefix, padding and the closing quote and brace total exactly 16 MiB.
  exato += std::string((16 << 20) - exato.size() - 2, 'a') + "\"}";
  ASSERT_EQ(exato.size(), 16u << 20);
  auto r = hook(exato);
  EXPECT_EQ(r.status, 200) << r.corpo;
  // Over 16 MiB the body is cut at the limit, so the parser sees an unfinished document.
  std::string maior = R"({"sessao":"h3","uso":[],"x":")" + std::string(17 << 20, 'a') + "\"}";
  r = hook(maior);
  EXPECT_EQ(r.status, 400);
  EXPECT_TRUE(r.corpo.starts_with("json inválido: ")) << r.corpo;
}

}  // namespace
}  // namespace zelva::servico::teste
