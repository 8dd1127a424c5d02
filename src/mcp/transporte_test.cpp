/*
 * Tests that drive the MCP server's HTTP transport end to end over loopback. Each test builds a
 * Banco, which registers two tools, mounts the transport's handler at /mcp on a router, and serves
 * it on a background thread. Requests go through the HTTP client helpers (Pedir, Post, Iniciar),
 * or over raw sockets (Cru, FluxoCru) when a test must write its own Host header or keep a GET
 * stream open. A session id from Iniciar is needed before most other requests succeed. Banco's
 * clock is an atomic counter that tests advance by hand, which makes idle-session expiry and
 * eviction order deterministic.
 */
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "mcp/mcp.h"
#include "teste/teste.h"

namespace zelva::mcp {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using json = nlohmann::json;

// The transport of a server with two tools, on a free loopback port.
struct Banco {
  // The name "teste" and version "9.9" are what NegociacaoDaVersao expects back as serverInfo in
  // every initialize result.
  std::shared_ptr<Servidor> srv = std::make_shared<Servidor>(Implementacao{"teste", "9.9"});
  std::shared_ptr<TransporteHTTP> t;
  std::shared_ptr<http::Roteador> rot = std::make_shared<http::Roteador>();
  std::unique_ptr<http::Servidor> s;
  // Runs Servir; the destructor joins it only after Parar, since join waits for Servir to return.
  std::thread th;
  std::string base;
  // The fake clock handed to the transport through relogio; it is atomic because the serving
  // thread reads it while the test thread advances it. The tests treat it as nanoseconds:
  // 1'000'000'000 is one step, and 24ll * 3600 * 1'000'000'000 is called a day.
  std::atomic<int64_t> agora{1'000'000'000'000'000'000};

  // Options arrive as designated initializers from the tests (maxSessoes, maxFluxos,
  // intervaloComentario); relogio is always overwritten below, so a caller cannot supply its own
  // clock.
  explicit Banco(OpcoesTransporte o = {}) {
    // "eco" has one parameter, x, a string marked required; tools/list must show it as inputSchema
    // properties plus "required":["x"]. The tool answers with its arguments serialized, so
    // {"x":"1"} comes back as the text {"x":"1"}.
    srv->AdicionarFerramenta({"eco", "devolve os argumentos", {{"x", "string", "qualquer", true}},
                              [](const Contexto&, const json& a) { return Texto(a.dump()); }});
    // "falha" has no parameters and always returns ErroTexto; in tools/call that is a normal
    // result with isError true, not a JSON-RPC error.
    srv->AdicionarFerramenta({"falha", "sempre erro", {}, [](const Contexto&, const json&) {
                                return ErroTexto("deu errado");
                              }});
    // Captures this, so the clock always reads this Banco's own agora.
    o.relogio = [this] { return agora.load(); };
    t = TransporteHTTP::Novo(srv, std::move(o));
    // The body limit set here is what CorpoAcimaDoLimite exceeds by one byte to get 413.
    EXPECT_TRUE(rot->Registrar("/mcp", t->Manipulador(), {.limiteCorpo = kLimiteCorpo}));
    // Port 0 lets the system pick a free port; Endereco() then reports the real one, which feeds
    // both base and Porta().
    auto r = http::Servidor::Ouvir("127.0.0.1:0", rot);
    EXPECT_TRUE(r);
    s = std::move(*r);
    base = "http://" + s->Endereco() + "/mcp";
    th = std::thread([this] { (void)s->Servir(); });
  }
  ~Banco() {
    // Shutdown order: close the transport, stop the server, then wait for the serving thread.
    t->Encerrar();
    s->Parar();
    th.join();
  }
  uint16_t Porta() const { return static_cast<uint16_t>(std::stoi(s->Endereco().substr(s->Endereco().rfind(':') + 1))); }

  // Adds Content-Type only when there is a body, so GET, HEAD and DELETE go without it. A
  // client-level failure is recorded, and the caller gets a default-constructed response.
  http::RespostaCliente Pedir(std::string metodo, std::string corpo, http::Cabecalhos cab = {}) {
    http::PedidoCliente p;
    p.metodo = std::move(metodo);
    p.url = base;
    p.corpo = std::move(corpo);
    p.cabecalhos = std::move(cab);
    if (!p.corpo.empty()) p.cabecalhos.push_back({"Content-Type", "application/json"});
    auto r = http::Requisitar(p, std::chrono::steady_clock::now() + zelva::teste::kPrazoFolgado);
    EXPECT_TRUE(r) << r.error().Mensagem();
    return r.value_or(http::RespostaCliente{});
  }
  // Always sends an Accept listing both JSON and event-stream, adds the session header only when
  // one is given, and appends extra headers last.
  http::RespostaCliente Post(std::string corpo, std::string sessao = {}, http::Cabecalhos extra = {}) {
    http::Cabecalhos cab = {{"Accept", "application/json, text/event-stream"}};
    if (!sessao.empty()) cab.push_back({"Mcp-Session-Id", sessao});
    for (auto& c : extra) cab.push_back(std::move(c));
    return Pedir("POST", std::move(corpo), std::move(cab));
  }
  // A new session speaking `versao`; returns its id.
  std::string Iniciar(std::string versao = "2025-11-25") {
    // The version is spliced into the JSON text as is; the returned id is empty if the server sent
    // no Mcp-Session-Id.
    auto r = Post(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" + versao +
                  R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
    EXPECT_EQ(r.status, 200) << r.corpo;
    return r.Cabecalho("Mcp-Session-Id");
  }
};

// Parses without exceptions; a discarded value fails the test and prints the raw body, and the
// discarded value is still returned.
json Corpo(const http::RespostaCliente& r) {
  auto j = json::parse(r.corpo, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << r.corpo;
  return j;
}

// Supported versions are echoed back. An older, newer, non-string or missing protocolVersion gets
// "2025-11-25". Every initialize opens its own session.
TEST(Transporte, NegociacaoDaVersao) {
  Banco b;
  struct Caso {
    std::string params, esperada;
  } casos[] = {
      {R"({"protocolVersion":"2025-11-25"})", "2025-11-25"},
      {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
      {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
      {R"({"protocolVersion":"2024-11-05"})", "2025-11-25"},
      {R"({"protocolVersion":"2026-07-28"})", "2025-11-25"},
      {R"({"protocolVersion":7})", "2025-11-25"},
      {R"({})", "2025-11-25"},
  };
  // The set must reach one entry per case, which shows that no two sessions share an id.
  std::set<std::string> ids;
  for (const auto& c : casos) {
    auto r = b.Post(R"({"jsonrpc":"2.0","id":"a","method":"initialize","params":)" + c.params + "}");
    ASSERT_EQ(r.status, 200) << c.params;
    auto j = Corpo(r);
    EXPECT_EQ(j["id"], "a");
    EXPECT_EQ(j["result"]["protocolVersion"], c.esperada) << c.params;
    EXPECT_EQ(j["result"]["capabilities"], json::parse(R"({"tools":{"listChanged":true}})"));
    EXPECT_EQ(j["result"]["serverInfo"], json::parse(R"({"name":"teste","version":"9.9"})"));
    std::string id = r.Cabecalho("Mcp-Session-Id");
    // Session ids are 32 lowercase hexadecimal characters.
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), std::size(casos));
  EXPECT_EQ(b.t->Sessoes(), std::size(casos));
}

// Without a session header, a non-initialize request gets 400 with code -32000; an id the server
// never issued gets 404 with -32001. Both errors are JSON bodies.
TEST(Transporte, RegrasDaSessao) {
  Banco b;
  const std::string ping = R"({"jsonrpc":"2.0","id":2,"method":"ping"})";
  auto r = b.Post(ping);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(Corpo(r)["error"]["code"], -32000);
  EXPECT_EQ(r.Cabecalho("Content-Type"), "application/json");
  r = b.Post(ping, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(Corpo(r)["error"]["code"], -32001);

  std::string s = b.Iniciar();
  // A session serves requests right after initialize, without waiting for
  // notifications/initialized, and echoes its id in the reply header.
  r = b.Post(ping, s);  // before notifications/initialized: served
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(Corpo(r), json::parse(R"({"jsonrpc":"2.0","id":2,"result":{}})"));
  EXPECT_EQ(r.Cabecalho("Mcp-Session-Id"), s);

  // A second initialize in a live session is refused; without the header it opens another.
  r = b.Post(R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":{}})", s);
  // The refused initialize still carries its id, 3, and uses -32600.
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(Corpo(r)["error"]["code"], -32600);
  EXPECT_EQ(Corpo(r)["id"], 3);

  // DELETE needs the header (400 without it). After a successful DELETE, the same id gets 404 on
  // POST, on a second DELETE and on GET.
  EXPECT_EQ(b.Pedir("DELETE", "", {}).status, 400);
  EXPECT_EQ(b.Pedir("DELETE", "", {{"Mcp-Session-Id", s}}).status, 200);
  r = b.Post(ping, s);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(Corpo(r)["error"]["message"], "Session not found");
  EXPECT_EQ(b.Pedir("DELETE", "", {{"Mcp-Session-Id", s}}).status, 404);
  EXPECT_EQ(b.Pedir("GET", "", {{"Accept", "text/event-stream"}, {"Mcp-Session-Id", s}}).status, 404);
}

// The MCP-Protocol-Version header is optional. Any of the three supported versions is accepted,
// even when it differs from the one the session negotiated. Anything else is 400, and the body
// names the rejected value.
TEST(Transporte, CabecalhoDeVersao) {
  Banco b;
  std::string s = b.Iniciar();
  struct Caso {
    std::string versao;
    int status;
  } casos[] = {{"", 200}, {"2025-03-26", 200}, {"2025-06-18", 200}, {"2025-11-25", 200},
               {"2024-11-05", 400}, {"2026-07-28", 400}, {"lixo", 400}};
  for (const auto& c : casos) {
    http::Cabecalhos extra;
    if (!c.versao.empty()) extra.push_back({"MCP-Protocol-Version", c.versao});
    auto r = b.Post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})", s, extra);
    EXPECT_EQ(r.status, c.status) << c.versao;
    if (c.status == 400) EXPECT_THAT(r.corpo, HasSubstr("Unsupported protocol version: " + c.versao));
  }
}

// HEAD answers 200 with an empty body; PUT, PATCH and OPTIONS get 404 with a plain-text body.
TEST(Transporte, MetodosHTTP) {
  Banco b;
  auto r = b.Pedir("HEAD", "");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.corpo, "");
  for (std::string m : {"PUT", "PATCH", "OPTIONS"}) {
    r = b.Pedir(m, "");
    EXPECT_EQ(r.status, 404) << m;
    EXPECT_EQ(r.corpo, "404 page not found\n") << m;
  }
}

// Parse and shape errors are HTTP 400 (-32700, -32600). The id is echoed when it is a string,
// number or null, and replaced by null for an object or a non-object body. Unknown methods and bad
// params come back inside a 200 (-32601, -32602). Notifications and client results or errors get
// 202 with no body.
TEST(Transporte, ErrosJSONRPC) {
  Banco b;
  std::string s = b.Iniciar();
  struct Caso {
    std::string nome, corpo;
    int status;
    std::string esperado;  // the JSON answer, "" for no body
  } casos[] = {
      {"parse", "{nao e json", 400, R"({"code":-32700})"},
      {"sem jsonrpc", R"({"id":1,"method":"ping"})", 400, R"({"code":-32600,"id":1})"},
      {"jsonrpc errado", R"({"jsonrpc":"1.0","id":"x","method":"ping"})", 400, R"({"code":-32600,"id":"x"})"},
      {"id nulo", R"({"jsonrpc":"2.0","id":null,"method":"ping"})", 400, R"({"code":-32600,"id":null})"},
      {"id objeto", R"({"jsonrpc":"2.0","id":{},"method":"ping"})", 400, R"({"code":-32600,"id":null})"},
      {"metodo numero", R"({"jsonrpc":"2.0","id":1,"method":5})", 400, R"({"code":-32600,"id":1})"},
      {"nao objeto", R"(42)", 400, R"({"code":-32600,"id":null})"},
      {"lote vazio", R"([])", 400, R"({"code":-32600,"id":null})"},
      {"desconhecido", R"({"jsonrpc":"2.0","id":7,"method":"resources/list"})", 200, R"({"code":-32601,"id":7})"},
      {"ferramenta desconhecida",
       R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"nada"}})", 200,
       R"({"code":-32602,"id":8})"},
      {"sem nome", R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{}})", 200, R"({"code":-32602,"id":9})"},
      {"argumentos lista",
       R"({"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"name":"eco","arguments":[1]}})", 200,
       R"({"code":-32602,"id":10})"},
      {"argumentos texto",
       R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":{"name":"eco","arguments":"x"}})", 200,
       R"({"code":-32602,"id":11})"},
      {"notificacao", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 202, ""},
      {"notificacao desconhecida", R"({"jsonrpc":"2.0","method":"notifications/qualquer"})", 202, ""},
      {"resposta do cliente", R"({"jsonrpc":"2.0","id":5,"result":{}})", 202, ""},
      {"erro do cliente", R"({"jsonrpc":"2.0","id":5,"error":{"code":1,"message":"x"}})", 202, ""},
  };
  for (const auto& c : casos) {
    auto r = b.Post(c.corpo, s);
    EXPECT_EQ(r.status, c.status) << c.nome;
    if (c.esperado.empty()) {
      EXPECT_EQ(r.corpo, "") << c.nome;
      continue;
    }
    auto j = Corpo(r);
    auto e = json::parse(c.esperado);
    EXPECT_EQ(j["jsonrpc"], "2.0") << c.nome;
    EXPECT_EQ(j["error"]["code"], e["code"]) << c.nome;
    EXPECT_TRUE(j["error"]["message"].is_string()) << c.nome;
    // The parse case lists no id, so no id is checked there.
    if (e.contains("id")) EXPECT_EQ(j["id"], e["id"]) << c.nome;
  }
}

// Absent or null arguments reach the tool as {}. Arguments are not checked against the schema, so
// x:5 passes although x is declared a string. A success omits isError entirely, not set to false.
TEST(Transporte, ChamadasEIds) {
  Banco b;
  std::string s = b.Iniciar();
  struct Caso {
    std::string id, params, texto;
    bool erro;
  } casos[] = {
      {R"("abc")", R"({"name":"eco","arguments":{"x":"1"}})", R"({"x":"1"})", false},
      {"12345678901234", R"({"name":"eco"})", "{}", false},  // absent arguments are {}
      {"-3", R"({"name":"eco","arguments":null})", "{}", false},
      {"0", R"({"name":"eco","arguments":{"x":5}})", R"({"x":5})", false},  // no schema check
      {R"("")", R"({"name":"falha"})", "deu errado", true},
  };
  for (const auto& c : casos) {
    auto r = b.Post(R"({"jsonrpc":"2.0","id":)" + c.id + R"(,"method":"tools/call","params":)" + c.params + "}", s);
    ASSERT_EQ(r.status, 200) << c.id;
    auto j = Corpo(r);
    EXPECT_EQ(j["id"], json::parse(c.id));
    EXPECT_EQ(j["result"]["content"], json::array({{{"type", "text"}, {"text", c.texto}}})) << c.id;
    EXPECT_EQ(j["result"].contains("isError"), c.erro) << c.id;
    if (c.erro) EXPECT_EQ(j["result"]["isError"], true);
  }
  // Tools are listed in registration order. "falha", with no parameters, gets properties {} and no
  // required key. There is no pagination cursor.
  auto r = b.Post(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", s);
  auto tools = Corpo(r)["result"]["tools"];
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0], json::parse(R"({"name":"eco","description":"devolve os argumentos","inputSchema":
      {"type":"object","properties":{"x":{"type":"string","description":"qualquer"}},"required":["x"]}})"));
  EXPECT_EQ(tools[1]["inputSchema"], json::parse(R"({"type":"object","properties":{}})"));
  EXPECT_FALSE(Corpo(r)["result"].contains("nextCursor"));
}

// A reply carries the request's id as the client wrote it: a number's text is kept
// whatever its size or form, a string stays the same string.
TEST(Transporte, IdDevolvidoComoVeio) {
  Banco b;
  std::string s = b.Iniciar();
  struct Caso {
    std::string id;
    std::string devolvido;  // empty: the same text
  } casos[] = {
      {"1180591620717411303424", ""},  // 2^70
      {"-1180591620717411303424", ""},
      {"18446744073709551615", ""},
      {"18446744073709551616", ""},
      {"-9223372036854775808", ""},
      {"123456789012345678901234567890.5e-3", ""},
      {"-42", ""},
      {"0", ""},
      {"-0", ""},
      {"1.5", ""},
      {"1e3", ""},
      {"1E+3", ""},
      {"-1.25e-7", ""},
      {"0.10", ""},
      {R"("a")", ""},
      {R"("")", ""},
      {R"("\u00e9\n\"x\\\/\ud83d\ude00")", ""},
      {" 7 ", "7"},
  };
  for (const auto& c : casos) {
    // The expected text is the id exactly as sent, except where devolvido is given: only the
    // whitespace around " 7 " is dropped.
    const std::string esperado = c.devolvido.empty() ? c.id : c.devolvido;
    auto r = b.Post(R"({"jsonrpc":"2.0","id":)" + c.id + R"(,"method":"ping"})", s);
    EXPECT_EQ(r.status, 200) << c.id;
    // The whole body is compared byte for byte, so ids like 2^70, "0.10" or "-0" must keep their
    // original text rather than be reformatted.
    EXPECT_EQ(r.corpo, R"({"jsonrpc":"2.0","id":)" + esperado + R"(,"result":{}})") << c.id;
    // Same id with the members reordered and an unknown method: the error reply must also keep the
    // id's text and start its error object with code.
    r = b.Post(R"({"method":"nada","id":)" + c.id + R"(,"jsonrpc":"2.0"})", s);
    EXPECT_THAT(r.corpo, StartsWith(R"({"jsonrpc":"2.0","id":)" + esperado + R"(,"error":{"code":-32601,)")) << c.id;
  }
  // The id among other members: an escaped key, an "id" inside params, a repeated key
  // (the last counts, as it does for the parser).
  struct ComVizinhos {
    std::string corpo, id;
  } corpos[] = {
      {R"({"jsonrpc":"2.0","\u0069d":1e3,"method":"ping"})", "1e3"},
      {R"({"jsonrpc":"2.0","method":"ping","params":{"id":1,"x":[{"id":2}],"y":"\"id\":3"},"id":4e0})", "4e0"},
      {R"({"id":1,"jsonrpc":"2.0","method":"ping","id":2.50})", "2.50"},
      {"{\"jsonrpc\" : \"2.0\" ,\n \"id\"\t:\r-0 , \"method\":\"ping\" }", "-0"},
  };
  for (const auto& c : corpos) {
    auto r = b.Post(c.corpo, s);
    EXPECT_EQ(r.corpo, R"({"jsonrpc":"2.0","id":)" + c.id + R"(,"result":{}})") << c.corpo;
  }
  // initialize answers with the id it came with.
  auto r = b.Post(R"({"jsonrpc":"2.0","id":1180591620717411303424,"method":"initialize","params":{}})");
  // No session header, so a new session opens, and its reply keeps the large id's text.
  EXPECT_THAT(r.corpo, StartsWith(R"({"jsonrpc":"2.0","id":1180591620717411303424,"result":{)"));
  // A batch: each element's own id.
  std::string velha = b.Iniciar("2025-03-26");
  r = b.Post(R"([{"jsonrpc":"2.0","id":1180591620717411303424,"method":"ping"},
      {"jsonrpc":"2.0","method":"notifications/initialized","id2":5}, 7, {"id":1e3},
      {"jsonrpc":"2.0","id":"b","method":"nada"}, {"jsonrpc":"2.0","id":-0,"method":"ping"}])",
             velha);
  // Six elements give five replies, in order. The notification (an extra member, id2, does not
  // matter) gets none. 7 is invalid and gets id null; {"id":1e3} lacks jsonrpc and method, so it
  // is invalid but keeps its id.
  EXPECT_EQ(r.corpo, R"([{"jsonrpc":"2.0","id":1180591620717411303424,"result":{}},)"
                     R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}},)"
                     R"({"jsonrpc":"2.0","id":1e3,"error":{"code":-32600,"message":"Invalid Request"}},)"
                     R"({"jsonrpc":"2.0","id":"b","error":{"code":-32601,"message":"Method not found: nada"}},)"
                     R"({"jsonrpc":"2.0","id":-0,"result":{}}])");
}

// Replies follow element order and skip notifications, so five elements give four replies. The
// last one, for the bare 7, is -32600.
TEST(Transporte, LoteSoEm20250326) {
  Banco b;
  std::string velha = b.Iniciar("2025-03-26");
  const std::string lote = R"([{"jsonrpc":"2.0","id":1,"method":"ping"},
      {"jsonrpc":"2.0","method":"notifications/initialized"},
      {"jsonrpc":"2.0","id":"b","method":"tools/call","params":{"name":"eco","arguments":{"x":"y"}}},
      {"jsonrpc":"2.0","id":3,"method":"nada"}, 7])";
  auto r = b.Post(lote, velha);
  ASSERT_EQ(r.status, 200) << r.corpo;
  auto j = Corpo(r);
  ASSERT_TRUE(j.is_array());
  ASSERT_EQ(j.size(), 4u);
  EXPECT_EQ(j[0], json::parse(R"({"jsonrpc":"2.0","id":1,"result":{}})"));
  EXPECT_EQ(j[1]["id"], "b");
  EXPECT_EQ(j[2]["error"]["code"], -32601);
  EXPECT_EQ(j[3]["error"]["code"], -32600);
  // Only notifications: 202.
  EXPECT_EQ(b.Post(R"([{"jsonrpc":"2.0","method":"notifications/initialized"}])", velha).status, 202);
  // initialize may not be batched.
  EXPECT_EQ(b.Post(R"([{"jsonrpc":"2.0","id":1,"method":"initialize","params":{}}])").status, 400);

  std::string nova = b.Iniciar("2025-06-18");
  // The same batch in a 2025-06-18 session is refused as a whole with 400 and -32600.
  r = b.Post(lote, nova);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(Corpo(r)["error"]["code"], -32600);
}

// When the client accepts only event-stream, the single reply is framed as one SSE event: an event
// line, a data line with the JSON, and a blank line.
TEST(Transporte, AcceptSoDeFluxoRecebeUmEvento) {
  Banco b;
  std::string s = b.Iniciar();
  auto r = b.Pedir("POST", R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
                   {{"Accept", "text/event-stream"}, {"Mcp-Session-Id", s}});
  EXPECT_EQ(r.status, 200);
  EXPECT_THAT(r.Cabecalho("Content-Type"), StartsWith("text/event-stream"));
  EXPECT_EQ(r.corpo, "event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n\n");
}

// One raw exchange on a new connection, read until the server closes it.
std::string Cru(uint16_t porta, const std::string& pedido) {
  // Connect and write failures are only recorded; reading goes on regardless.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(porta);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  EXPECT_EQ(write(fd, pedido.data(), pedido.size()), static_cast<ssize_t>(pedido.size()));
  std::string r;
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  // Stops when 3 s pass with no data, or when read returns 0 or an error.
  while (poll(&p, 1, 3000) > 0) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    r.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return r;
}

// Host must name a loopback host: localhost in any case, 127.x.x.x, or [::1], with or without a
// port. An Origin, when sent, must be an http or https URL whose host is loopback, so "null", a
// userinfo prefix and a bare host are refused. Refusals are 403 with a text body that quotes the
// header.
TEST(Transporte, HostEOrigem) {
  Banco b;
  std::string porta = std::to_string(b.Porta());
  struct Caso {
    std::string host, origem;
    int status;
    std::string texto;
  } casos[] = {
      {"localhost:" + porta, "", 200, ""},
      {"127.0.0.1:" + porta, "http://localhost:" + porta, 200, ""},
      {"[::1]:" + porta, "http://127.0.0.1", 200, ""},
      {"LOCALHOST", "https://[::1]:9", 200, ""},
      {"127.1.2.3", "", 200, ""},
      {"evil.example.com", "", 403, "Forbidden: invalid Host header \"evil.example.com\"\n"},
      {"evil.example.com:" + porta, "http://evil.example.com", 403,
       "Forbidden: invalid Host header \"evil.example.com:" + porta + "\"\n"},
      {"localhost.evil.com", "", 403, "Forbidden: invalid Host header \"localhost.evil.com\"\n"},
      {"localhost", "http://evil.example.com", 403, "Forbidden: invalid Origin header \"http://evil.example.com\"\n"},
      {"localhost", "null", 403, "Forbidden: invalid Origin header \"null\"\n"},
      {"localhost", "http://localhost@evil.com", 403,
       "Forbidden: invalid Origin header \"http://localhost@evil.com\"\n"},
      {"localhost", "localhost", 403, "Forbidden: invalid Origin header \"localhost\"\n"},
  };
  // The client writes its own Host, so these go over a raw connection.
  const std::string init = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})";
  for (const auto& c : casos) {
    // Origin is sent only when the case gives one.
    std::string cab = "Host: " + c.host + "\r\n" + (c.origem.empty() ? "" : "Origin: " + c.origem + "\r\n");
    // Connection: close makes the server end the connection after replying, so Cru returns without
    // waiting out its 3 s poll.
    std::string r = Cru(b.Porta(), "POST /mcp HTTP/1.1\r\n" + cab + "Content-Type: application/json\r\n" +
                                       "Content-Length: " + std::to_string(init.size()) +
                                       "\r\nConnection: close\r\n\r\n" + init);
    EXPECT_THAT(r, StartsWith("HTTP/1.1 " + std::to_string(c.status))) << c.host << " " << c.origem;
    if (c.status == 403) EXPECT_THAT(r, ::testing::EndsWith("\r\n\r\n" + c.texto)) << r;
  }
  // The first five cases are accepted, and a refused request opens no session.
  EXPECT_EQ(b.t->Sessoes(), 5u);  // one per accepted initialize
}

TEST(Transporte, CorpoAcimaDoLimite) {
  Banco b;
  std::string s = b.Iniciar();
  // A body one byte over the limit, of spaces only. The expected code is -32600 rather than the
  // parse-error code.
  auto r = b.Post(std::string(kLimiteCorpo + 1, ' '), s);
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(Corpo(r)["error"]["code"], -32600);
}

// With maxSessoes 3, the sessions are created one clock step apart. The ping refreshes s[0], so
// the fourth initialize evicts s[1], the least recently used, and the count stays at 3.
TEST(Transporte, SessoesOciosasEExcedentesCaem) {
  Banco b({.maxSessoes = 3});
  std::vector<std::string> s;
  for (int i = 0; i < 3; ++i) {
    s.push_back(b.Iniciar());
    b.agora += 1'000'000'000;
  }
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  EXPECT_EQ(b.Post(ping, s[0]).status, 200);  // s[1] is now the longest idle
  b.agora += 1'000'000'000;
  s.push_back(b.Iniciar());
  EXPECT_EQ(b.t->Sessoes(), 3u);
  EXPECT_EQ(b.Post(ping, s[1]).status, 404);
  for (int i : {0, 2, 3}) EXPECT_EQ(b.Post(ping, s[i]).status, 200) << i;

  // After more than a day with no request, s[3] is gone. Once the new session opens, Sessoes() is
  // 1, so all four older sessions have been removed.
  b.agora += 24ll * 3600 * 1'000'000'000 + 1;  // a day and a bit without a request
  EXPECT_EQ(b.Post(ping, s[3]).status, 404);
  std::string nova = b.Iniciar();
  EXPECT_EQ(b.t->Sessoes(), 1u);
  EXPECT_EQ(b.Post(ping, nova).status, 200);
}

// A raw GET whose head we read and whose stream we keep open.
struct FluxoCru {
  // Stays -1 until the constructor opens the socket.
  int fd = -1;
  std::string lido;
  // Only sends the GET; reading is left to Esperar. The destructor's close is how tests make a
  // client vanish.
  FluxoCru(uint16_t porta, const std::string& sessao) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(porta);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    std::string req = "GET /mcp HTTP/1.1\r\nHost: localhost\r\nAccept: text/event-stream\r\nMcp-Session-Id: " +
                      sessao + "\r\n\r\n";
    EXPECT_EQ(write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
  }
  // Reads until the text appears or the time runs out (only a hang reaches the default).
  bool Esperar(std::string_view texto, std::chrono::milliseconds prazo = zelva::teste::kPrazoFolgado) {
    // The deadline is fixed once; each poll waits only for the time left. Returns false on
    // timeout, end of stream or read error. lido accumulates across calls, so text read earlier is
    // still found.
    auto fim = std::chrono::steady_clock::now() + prazo;
    while (lido.find(texto) == std::string::npos) {
      auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(fim - std::chrono::steady_clock::now());
      if (resta.count() <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(resta.count())) <= 0) return false;
      char buf[4096];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return false;
      lido.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  ~FluxoCru() { close(fd); }
};

// maxFluxos 2 and a 50 ms comment interval. A session may hold only one GET stream (409 for a
// second one). A GET needs Accept text/event-stream (406 otherwise) and a session (400). Above the
// cap the answer is 405. Deleting a session frees its stream's slot.
TEST(Transporte, FluxoGETUmPorSessaoComComentariosEComTeto) {
  Banco b({.maxFluxos = 2, .intervaloComentario = 50ms});
  std::string s1 = b.Iniciar(), s2 = b.Iniciar(), s3 = b.Iniciar();
  FluxoCru f1(b.Porta(), s1);
  ASSERT_TRUE(f1.Esperar("\r\n\r\n"));
  EXPECT_THAT(f1.lido, StartsWith("HTTP/1.1 200"));
  EXPECT_THAT(f1.lido, HasSubstr("text/event-stream"));
  // An SSE comment line that the server sends on the open stream.
  EXPECT_TRUE(f1.Esperar(": ping\n\n"));  // the comment that keeps the stream honest

  auto r = b.Pedir("GET", "", {{"Accept", "text/event-stream"}, {"Mcp-Session-Id", s1}});
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(b.Pedir("GET", "", {{"Accept", "application/json"}, {"Mcp-Session-Id", s2}}).status, 406);
  EXPECT_EQ(b.Pedir("GET", "", {{"Accept", "text/event-stream"}}).status, 400);

  FluxoCru f2(b.Porta(), s2);
  ASSERT_TRUE(f2.Esperar("\r\n\r\n"));
  // Fluxos() counts open streams across all sessions, here f1 and f2.
  EXPECT_EQ(b.t->Fluxos(), 2u);
  r = b.Pedir("GET", "", {{"Accept", "text/event-stream"}, {"Mcp-Session-Id", s3}});
  EXPECT_EQ(r.status, 405);  // over the cap: "no stream offered"

  // DELETE ends the session and its stream.
  EXPECT_EQ(b.Pedir("DELETE", "", {{"Mcp-Session-Id", s2}}).status, 200);
  EXPECT_EQ(b.t->Fluxos(), 1u);
  FluxoCru f3(b.Porta(), s3);
  EXPECT_TRUE(f3.Esperar("\r\n\r\n"));
  EXPECT_THAT(f3.lido, StartsWith("HTTP/1.1 200"));
}

TEST(Transporte, FluxoDeClienteQueSumiuLiberaAVaga) {
  // With a single slot, the second stream can open only after the first closed connection has been
  // noticed and released.
  Banco b({.maxFluxos = 1, .intervaloComentario = 30ms});
  std::string s1 = b.Iniciar(), s2 = b.Iniciar();
  {
    FluxoCru f(b.Porta(), s1);
    ASSERT_TRUE(f.Esperar("\r\n\r\n"));
  }  // the client goes away without a word
  // Polls until the transport's stream count drops to zero, because release follows the disconnect
  // only after some delay.
  EXPECT_TRUE(zelva::teste::EsperarAte([&] { return b.t->Fluxos() == 0; }));
  FluxoCru g(b.Porta(), s2);
  ASSERT_TRUE(g.Esperar("\r\n\r\n"));
  EXPECT_THAT(g.lido, StartsWith("HTTP/1.1 200"));
}

TEST(Auxiliares, HostsLoopback) {
  struct Caso {
    std::string hp;
    bool loop;
  } casos[] = {{"localhost", true}, {"localhost:80", true}, {"LocalHost", true}, {"127.0.0.1", true},
               {"127.255.0.9:1", true}, {"[::1]:8421", true}, {"::1", true}, {"[::ffff:127.0.0.1]", true},
               {"", false}, {"128.0.0.1", false}, {"0.0.0.0", false}, {"[::2]", false},
               {"localhost.", false}, {"evil.com", false}, {"127.0.0.1.evil.com", false}};
  for (const auto& c : casos) EXPECT_EQ(HostLoopback(HostDe(c.hp)), c.loop) << c.hp;
}

}  // namespace
}  // namespace zelva::mcp
