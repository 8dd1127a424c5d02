#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "plataforma/http/http.h"
#include "teste/teste.h"

namespace zelva::http {
namespace {

using namespace std::chrono_literals;
using Relogio = std::chrono::steady_clock;
using teste::EsperarAte;
// Waits that end on an event (a reply, a close) get this long: only a hang reaches it.
constexpr auto kFolga = std::chrono::duration_cast<std::chrono::milliseconds>(teste::kPrazoFolgado);

// A server on a free loopback port, serving on a thread of its own.
struct ServidorTeste {
  std::shared_ptr<Roteador> rot = std::make_shared<Roteador>();
  std::unique_ptr<Servidor> s;
  std::thread t;
  std::string base;
  void Iniciar(Opcoes o = {}) {
    auto r = Servidor::Ouvir("127.0.0.1:0", rot, o);
    ASSERT_TRUE(r) << r.error().Mensagem();
    s = std::move(*r);
    base = "http://" + s->Endereco();
    t = std::thread([this] { (void)s->Servir(); });
  }
  uint16_t Porta() const {
    return static_cast<uint16_t>(std::stoi(s->Endereco().substr(s->Endereco().rfind(':') + 1)));
  }
  ~ServidorTeste() {
    if (s) s->Parar();
    if (t.joinable()) t.join();
    s.reset();
  }
};

Resultado<RespostaCliente> Pedir(const std::string& url, std::string metodo = "GET",
                                 std::string corpo = {}, Cabecalhos cab = {},
                                 std::chrono::milliseconds prazo = kFolga) {
  PedidoCliente p;
  p.metodo = std::move(metodo);
  p.url = url;
  p.corpo = std::move(corpo);
  p.cabecalhos = std::move(cab);
  return Requisitar(p, Relogio::now() + prazo);
}

int Conectar(uint16_t porta) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(porta);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whether all of it went.
bool Enviar(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads until `fim` appears, the peer closes, or the time runs out.
std::string Ler(int fd, std::chrono::milliseconds tempo, std::string_view fim = {},
                bool* fechou = nullptr) {
  std::string s;
  auto prazo = Relogio::now() + tempo;
  if (fechou) *fechou = false;
  while (Relogio::now() < prazo) {
    pollfd p{fd, POLLIN, 0};
    int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(prazo - Relogio::now()).count());
    if (poll(&p, 1, std::max(ms, 1)) <= 0) continue;
    char buf[8192];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      if (fechou) *fechou = true;
      break;
    }
    s.append(buf, static_cast<size_t>(n));
    if (!fim.empty() && s.find(fim) != std::string::npos) break;
  }
  return s;
}

TEST(Servidor, RespostasBasicas) {
  ServidorTeste st;
  EXPECT_TRUE(st.rot->Registrar("/ola", [](Pedido& p, Resposta& r) {
    if (!ExigirMetodo(p, r, {"GET", "HEAD"}, "método não permitido")) return;
    r.JSON(200, "{\"ola\":\"" + p.Parametro("nome") + "\"}");
  }));
  EXPECT_TRUE(st.rot->Registrar("/falha", [](Pedido&, Resposta& r) {
    r.Escrever("segredo parcial");
    throw std::runtime_error("segredo da exceção");
  }));
  st.Iniciar();

  auto r = Pedir(st.base + "/ola?nome=z");
  ASSERT_TRUE(r) << r.error().Mensagem();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->corpo, "{\"ola\":\"z\"}");
  EXPECT_EQ(r->Cabecalho("Content-Type"), "application/json");

  auto h = Pedir(st.base + "/ola", "HEAD");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->status, 200);
  EXPECT_EQ(h->corpo, "");
  EXPECT_EQ(h->Cabecalho("Content-Length"), "10");

  auto m = Pedir(st.base + "/ola", "POST", "x");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->status, 405);
  EXPECT_EQ(m->corpo, "método não permitido\n");

  auto n = Pedir(st.base + "/nada");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->status, 404);
  EXPECT_EQ(n->corpo, "404 page not found\n");

  auto f = Pedir(st.base + "/falha");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->status, 500);
  EXPECT_EQ(f->corpo.find("segredo"), std::string::npos) << f->corpo;
}

TEST(Servidor, CorpoLidoSoQuandoPedidoEComLimite) {
  ServidorTeste st;
  EXPECT_TRUE(st.rot->Registrar(
      "/pequeno",
      [](Pedido& p, Resposta& r) {
        if (p.Cabecalho("Authorization") != "Bearer ok") return ErroTexto(r, 401, "não autorizado");
        auto c = p.LerCorpo();
        if (!c) {
          return ErroTexto(r, c.error().EhCorpoGrande() ? 413 : 400, "corpo recusado");
        }
        r.Texto(200, "li " + std::to_string(c->size()), "text/plain");
      },
      {.limiteCorpo = 10}));
  // A handler's own limit below the route's: the body was read whole, the handler's
  // limit refuses it, and a second call gives the same answer.
  EXPECT_TRUE(st.rot->Registrar(
      "/explicito",
      [](Pedido& p, Resposta& r) {
        auto c = p.LerCorpo(5);
        auto d = p.LerCorpo();
        if (c.has_value() != d.has_value() || (c && *c != *d)) return ErroTexto(r, 500, "mudou");
        if (!c) return ErroTexto(r, c.error().EhCorpoGrande() && d.error().EhCorpoGrande() ? 413 : 400, "corpo recusado");
        r.Texto(200, "li " + std::to_string(c->size()), "text/plain");
      },
      {.limiteCorpo = 100}));
  st.Iniciar();

  // Raw keep-alive requests: whether the reply keeps the connection.
  struct Caso {
    std::string corpo;
    std::string auth;
    int status;
    bool fecha;
    bool chunked = false;
    std::string rota = "/pequeno";
    std::string fim = "li ";  // the end of a reply that keeps the connection
  } casos[] = {
      {"0123456789", "Bearer ok", 200, false},
      {"0123456789X", "Bearer ok", 413, true},
      {std::string(200000, 'x'), "Bearer nao", 401, true},  // over the limit, never read: the connection goes
      {"0123", "Bearer nao", 401, true},  // read, but refused before the handler asked for it
      {"", "Bearer ok", 200, false},
      {"0123456789ABCDEF", "Bearer ok", 413, true, true},  // chunked, over the limit
      {"0123", "Bearer ok", 200, false, true},
      {"0123456", "", 413, false, false, "/explicito", "recusado\n"},
      {"0123456", "", 413, false, true, "/explicito", "recusado\n"},
      {"01234", "", 200, false, false, "/explicito"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.rota + " " + std::to_string(c.status) + " " + std::to_string(c.corpo.size()));
    int fd = Conectar(st.Porta());
    std::string req = "POST " + c.rota + " HTTP/1.1\r\nHost: x\r\nAuthorization: " + c.auth + "\r\n";
    if (c.chunked) {
      char tam[16];
      snprintf(tam, sizeof tam, "%zx", c.corpo.size());
      req += "Transfer-Encoding: chunked\r\n\r\n" + std::string(tam) + "\r\n" + c.corpo + "\r\n0\r\n\r\n";
    } else {
      req += "Content-Length: " + std::to_string(c.corpo.size()) + "\r\n\r\n" + c.corpo;
    }
    Enviar(fd, req);
    bool fechou = false;
    std::string s = Ler(fd, kFolga, c.fecha ? "" : c.fim, &fechou);
    EXPECT_TRUE(s.starts_with("HTTP/1.1 " + std::to_string(c.status))) << s.substr(0, 100);
    EXPECT_EQ(s.find("Connection: close") != std::string::npos, c.fecha) << s;
    EXPECT_EQ(fechou, c.fecha);
    close(fd);
  }

  // A cut body (a broken chunk): refused, and the connection goes.
  {
    int fd = Conectar(st.Porta());
    Enviar(fd, "POST /pequeno HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ok\r\n"
               "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\nzz\r\n");
    bool fechou = false;
    std::string s = Ler(fd, kFolga, {}, &fechou);
    EXPECT_TRUE(s.starts_with("HTTP/1.1 400")) << s;
    EXPECT_NE(s.find("Connection: close"), std::string::npos) << s;
    EXPECT_TRUE(fechou);
    close(fd);
  }

  // Keep-alive: two requests on one connection when the body was read.
  int fd = Conectar(st.Porta());
  ASSERT_GE(fd, 0);
  Enviar(fd,
         "POST /pequeno HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ok\r\nContent-Length: 3\r\n\r\nabc"
         "POST /pequeno HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ok\r\nContent-Length: 2\r\n\r\nab");
  std::string s = Ler(fd, kFolga, "li 2");
  EXPECT_NE(s.find("li 3"), std::string::npos) << s;
  EXPECT_NE(s.find("li 2"), std::string::npos) << s;
  close(fd);

  // A client waiting for 100 Continue gets it when the route reads.
  fd = Conectar(st.Porta());
  Enviar(fd,
         "POST /pequeno HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ok\r\nExpect: 100-continue\r\n"
         "Content-Length: 4\r\n\r\n");
  s = Ler(fd, kFolga, "100 Continue\r\n\r\n");
  EXPECT_TRUE(s.starts_with("HTTP/1.1 100 Continue")) << s;
  Enviar(fd, "abcd");
  s = Ler(fd, kFolga, "li 4");
  EXPECT_NE(s.find("li 4"), std::string::npos) << s;
  close(fd);

  // One whose declared body is over the limit is not invited to send it: the refusal
  // comes at once, and the connection goes.
  fd = Conectar(st.Porta());
  Enviar(fd,
         "POST /pequeno HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ok\r\nExpect: 100-continue\r\n"
         "Content-Length: 11\r\n\r\n");
  bool fechou = false;
  s = Ler(fd, kFolga, {}, &fechou);
  EXPECT_TRUE(s.starts_with("HTTP/1.1 413")) << s;
  EXPECT_TRUE(fechou);
  close(fd);
}

// A body is read before its handler gets a worker: forty clients trickling large
// bodies beside a pool of four workers leave every worker free for other requests, and
// each body, once complete, reaches its handler whole.
TEST(Servidor, CorposLentosNaoPrendemTrabalhadores) {
  auto pool = std::make_shared<PoolTrabalho>(1, 4, std::chrono::milliseconds(kFolga));
  ServidorTeste st;
  constexpr size_t kTamanho = 1'000'000;
  constexpr int kConexoes = 40;
  std::atomic<int> entradas{0};
  EXPECT_TRUE(st.rot->Registrar(
      "/corpo",
      [&](Pedido& p, Resposta& r) {
        ++entradas;
        auto c = p.LerCorpo();
        if (!c) return ErroTexto(r, 400, c.error().Mensagem());
        const bool certo = c->size() == kTamanho && c->find_first_not_of('z') == std::string::npos;
        r.Texto(200, certo ? "li " + std::to_string(c->size()) : "errado", "text/plain");
      },
      {.limiteCorpo = 2 * kTamanho}));
  EXPECT_TRUE(st.rot->Registrar("/sonda", [](Pedido&, Resposta& r) { r.Texto(200, "sonda ok", "text/plain"); }));
  Opcoes o;
  o.pool = pool;
  o.prazoCorpo = 4 * kFolga;
  st.Iniciar(o);

  std::vector<int> fds;
  for (int i = 0; i < kConexoes; ++i) {
    int fd = Conectar(st.Porta());
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    // Half wait for "100 Continue", which says that the server is reading their body;
    // with bodies read by workers, the fifth such client would never get it.
    const bool espera = i % 2 == 0;
    Enviar(fd, "POST /corpo HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kTamanho) + "\r\n" +
                   (espera ? "Expect: 100-continue\r\n" : "") + "\r\n");
    if (espera) {
      std::string s = Ler(fd, kFolga, "\r\n\r\n");
      ASSERT_TRUE(s.starts_with("HTTP/1.1 100 Continue")) << i << ": " << s;
    }
  }
  size_t enviados = 0;
  for (int volta = 0; volta < 5; ++volta) {
    for (int fd : fds) Enviar(fd, "z");
    ++enviados;
    auto r = Pedir(st.base + "/sonda");
    ASSERT_TRUE(r) << volta << ": " << r.error().Mensagem();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->corpo, "sonda ok");
  }
  EXPECT_EQ(entradas.load(), 0);
  EXPECT_LE(pool->Threads(), 4u);

  const std::string resto(kTamanho - enviados, 'z');
  for (int fd : fds) Enviar(fd, resto);
  for (int fd : fds) {
    std::string s = Ler(fd, kFolga, "li " + std::to_string(kTamanho));
    EXPECT_NE(s.find("li " + std::to_string(kTamanho)), std::string::npos) << s.substr(0, 200);
    close(fd);
  }
  EXPECT_EQ(entradas.load(), kConexoes);
}

// A client that leaves mid-body, or misses the body deadline, is closed without its
// handler ever taking a worker.
TEST(Servidor, CorpoIncompletoNaoChegaAoManipulador) {
  ServidorTeste st;
  std::atomic<int> entradas{0};
  EXPECT_TRUE(st.rot->Registrar("/corpo", [&](Pedido& p, Resposta& r) {
    ++entradas;
    auto c = p.LerCorpo();
    r.Texto(c ? 200 : 400, c ? "li " + std::to_string(c->size()) : "recusado", "text/plain");
  }));
  Opcoes o;
  o.prazoCorpo = 300ms;
  st.Iniciar(o);

  struct Caso {
    std::string nome;
    std::string pedido;  // sent, and then nothing more
    bool sai;            // the client closes; otherwise it waits for the server to
  } casos[] = {
      {"sai antes do corpo", "Content-Length: 100\r\n\r\n", true},
      {"sai no meio", "Content-Length: 100\r\n\r\n0123456789", true},
      {"sai no meio, chunked", "Transfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n4\r\nab", true},
      {"sai depois do 100", "Expect: 100-continue\r\nContent-Length: 100\r\n\r\nab", true},
      {"prazo", "Content-Length: 100\r\n\r\n0123456789", false},
      {"prazo, chunked", "Transfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    int fd = Conectar(st.Porta());
    ASSERT_GE(fd, 0);
    Enviar(fd, "POST /corpo HTTP/1.1\r\nHost: x\r\n" + c.pedido);
    if (!c.sai) {
      bool fechou = false;
      std::string s = Ler(fd, kFolga, {}, &fechou);
      EXPECT_TRUE(fechou);
      EXPECT_EQ(s.find("HTTP/1.1 2"), std::string::npos) << s;
      EXPECT_EQ(s.find("HTTP/1.1 4"), std::string::npos) << s;
    }
    close(fd);
    // Gone from the server: a handler, had one run, would have held it until its end.
    ASSERT_TRUE(EsperarAte([&] { return st.s->Conexoes() == 0; })) << st.s->Conexoes();
    EXPECT_EQ(entradas.load(), 0);
  }

  // The same route with a complete body does reach its handler.
  auto r = Pedir(st.base + "/corpo", "POST", "abc");
  ASSERT_TRUE(r) << r.error().Mensagem();
  EXPECT_EQ(r->corpo, "li 3");
  EXPECT_EQ(entradas.load(), 1);
}

TEST(Servidor, ClienteQueSaiCancelaOContexto) {
  ServidorTeste st;
  // What ended the handler's wait: the context (true) or its own limit, a hang (false).
  std::promise<bool> viu;
  std::atomic<bool> entrou{false};
  EXPECT_TRUE(st.rot->Registrar("/longo", [&](Pedido& p, Resposta& r) {
    auto c = p.LerCorpo();
    entrou = true;
    viu.set_value(EsperarAte([&] { return p.Ctx().Feito(); }));
    r.Texto(200, "tarde", "text/plain");
  }));
  st.Iniciar();
  int fd = Conectar(st.Porta());
  Enviar(fd, "POST /longo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}");
  ASSERT_TRUE(EsperarAte([&] { return entrou.load(); }));
  close(fd);
  auto fut = viu.get_future();
  ASSERT_EQ(fut.wait_for(2 * kFolga), std::future_status::ready);
  EXPECT_TRUE(fut.get()) << "the client's leaving did not end the context";
}

TEST(Servidor, FluxoSSE) {
  ServidorTeste st;
  std::shared_ptr<Fluxo> guardado;
  std::mutex mu;
  std::promise<void> saiu;
  EXPECT_TRUE(st.rot->Registrar("/eventos", [&](Pedido&, Resposta& r) {
    auto f = r.IniciarFluxo();
    f->Enviar(EventoSSE("um"));
    // The stream outlives the handler: another thread writes and ends it.
    std::thread([f] {
      // Most likely after the handler has returned; a slow machine may write before it
      // does, which the stream must take as well.
      std::this_thread::sleep_for(50ms);
      f->Enviar(EventoSSE("dois", "message"));
      f->Fechar();
    }).detach();
  }));
  EXPECT_TRUE(st.rot->Registrar("/aberto", [&](Pedido&, Resposta& r) {
    auto f = r.IniciarFluxo();
    f->Enviar(EventoSSE("pronto"));
    std::lock_guard lk(mu);
    guardado = f;
    std::thread([f, &saiu] {
      (void)EsperarAte([&] { return f->Ctx().Feito(); });
      saiu.set_value();
    }).detach();
  }));
  st.Iniciar();

  auto r = Pedir(st.base + "/eventos");
  ASSERT_TRUE(r) << r.error().Mensagem();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->Cabecalho("Content-Type"), "text/event-stream");
  EXPECT_EQ(r->corpo, "data: um\n\nevent: message\ndata: dois\n\n");

  // A held stream: its context ends when the client leaves; writes then fail.
  int fd = Conectar(st.Porta());
  Enviar(fd, "GET /aberto HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string s = Ler(fd, kFolga, "pronto");
  EXPECT_NE(s.find("Transfer-Encoding: chunked"), std::string::npos) << s;
  close(fd);
  auto fut = saiu.get_future();
  ASSERT_EQ(fut.wait_for(2 * kFolga), std::future_status::ready);
  std::lock_guard lk(mu);
  EXPECT_FALSE(guardado->Aberto());
  EXPECT_FALSE(guardado->Enviar("x"));
}

TEST(Servidor, EsperasLimitadas) {
  ServidorTeste st;
  EXPECT_TRUE(st.rot->Registrar("/", [](Pedido&, Resposta& r) { r.Texto(200, "ok", "text/plain"); }));
  Opcoes o;
  o.ocioso = 300ms;
  o.limiteCabecalho = 4096;
  st.Iniciar(o);

  // A connection that never sends is closed: by the 300 ms idle limit, well before the
  // default one of a minute.
  int fd = Conectar(st.Porta());
  bool fechou = false;
  auto t0 = Relogio::now();
  Ler(fd, kFolga, {}, &fechou);
  EXPECT_TRUE(fechou);
  EXPECT_LT(Relogio::now() - t0, 30s);
  close(fd);

  // So is an idle keep-alive connection after its reply.
  fd = Conectar(st.Porta());
  Enviar(fd, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string s = Ler(fd, kFolga, {}, &fechou);
  EXPECT_TRUE(s.starts_with("HTTP/1.1 200 OK")) << s;
  EXPECT_TRUE(fechou);
  close(fd);

  // A head over the limit.
  fd = Conectar(st.Porta());
  Enviar(fd, "GET / HTTP/1.1\r\nHost: x\r\nX-Grande: " + std::string(8000, 'a') + "\r\n\r\n");
  s = Ler(fd, kFolga, {}, &fechou);
  EXPECT_TRUE(s.starts_with("HTTP/1.1 431")) << s.substr(0, 80);
  close(fd);

  // Garbage.
  fd = Conectar(st.Porta());
  Enviar(fd, "NADA\r\n\r\n");
  s = Ler(fd, kFolga, {}, &fechou);
  EXPECT_TRUE(s.starts_with("HTTP/1.1 400")) << s;
  close(fd);
}

// Beast stores a field's name or value in at most 65,533 bytes: a longer one, well
// within the head limit, is refused at once instead of being left to the idle limit; a
// head so large that the client is still sending it when refused still gets its reply,
// then the end of the connection rather than a reset.
TEST(Servidor, CabecasRecusadasRespondidasNaHora) {
  ServidorTeste st;
  EXPECT_TRUE(st.rot->Registrar("/", [](Pedido& p, Resposta& r) {
    r.Texto(200, std::to_string(p.Cabecalho("X-A").size()), "text/plain");
  }));
  st.Iniciar();
  constexpr size_t kCampo = 65533;
  // More than the socket buffers on both sides hold: the client is still sending it
  // when the head limit is reached.
  std::string muitos;
  while (muitos.size() < (48u << 20)) muitos += "X-B: " + std::string(1000, 'b') + "\r\n";
  const std::string grande = "HTTP/1.1 431 Request Header Fields Too Large\r\n";
  struct Caso {
    std::string campos, inicio, fim;
  } casos[] = {
      // The value at the limit reaches the handler whole.
      {"X-A: " + std::string(kCampo, 'a') + "\r\n", "HTTP/1.1 200 OK\r\n", "\r\n\r\n" + std::to_string(kCampo)},
      {"X-A: " + std::string(kCampo + 1, 'a') + "\r\n", grande, "\r\n\r\n431 Request Header Fields Too Large"},
      {"Cookie: c=" + std::string(kCampo, 'a') + "\r\n", grande, ""},
      {std::string(kCampo + 1, 'Y') + ": a\r\n", grande, ""},
      {muitos, grande, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.campos.substr(0, 20) + "... (" + std::to_string(c.campos.size()) + " bytes)");
    int fd = Conectar(st.Porta());
    // A client that writes its whole request before reading: the send must not stall.
    timeval espera{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &espera, sizeof espera);
    EXPECT_TRUE(Enviar(fd, "GET / HTTP/1.1\r\nHost: x\r\n" + c.campos + "Connection: close\r\n\r\n"));
    bool fechou = false;
    // Well short of the idle limit of a minute that an abandoned read waits for.
    std::string s = Ler(fd, 10s, {}, &fechou);
    EXPECT_TRUE(s.starts_with(c.inicio)) << s.substr(0, 120);
    EXPECT_TRUE(s.ends_with(c.fim)) << s.substr(0, 200);
    EXPECT_TRUE(fechou);
    close(fd);
  }
}

TEST(Servidor, PedidosEmSequenciaHttp10EParada) {
  ServidorTeste st;
  std::atomic<int> vistos{0};
  std::atomic<bool> entrou{false};
  EXPECT_TRUE(st.rot->Registrar("/lento", [&](Pedido& p, Resposta& r) {
    // Slow on purpose: the second request arrives while this one is handled.
    std::this_thread::sleep_for(100ms);
    r.Texto(200, "lento " + std::to_string(++vistos), "text/plain");
    (void)p;
  }));
  EXPECT_TRUE(st.rot->Registrar("/corpo", [&](Pedido& p, Resposta& r) {
    entrou = true;  // only once the whole body is in, which the client never sends
    auto c = p.LerCorpo();
    r.Texto(c ? 200 : 499, c ? "veio" : "não veio", "text/plain");
  }));
  EXPECT_TRUE(st.rot->Registrar("/fluxo", [&](Pedido&, Resposta& r) {
    auto f = r.IniciarFluxo();
    f->Enviar("a");
    f->Enviar("b");
    f->Fechar();
  }));
  Opcoes o;
  o.prazoCorpo = 2 * kFolga;
  st.Iniciar(o);

  // A second request sent while the first is still being handled is kept, not taken
  // for the client leaving.
  int fd = Conectar(st.Porta());
  Enviar(fd, "GET /lento HTTP/1.1\r\nHost: x\r\n\r\nGET /lento HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string s = Ler(fd, kFolga, "lento 2");
  EXPECT_NE(s.find("lento 1"), std::string::npos) << s;
  EXPECT_NE(s.find("lento 2"), std::string::npos) << s;
  close(fd);

  // HTTP/1.0: closed after the reply; a stream is sent raw and ends with the connection.
  fd = Conectar(st.Porta());
  Enviar(fd, "GET /lento HTTP/1.0\r\n\r\n");
  bool fechou = false;
  s = Ler(fd, kFolga, {}, &fechou);
  EXPECT_TRUE(fechou);
  EXPECT_NE(s.find("Connection: close"), std::string::npos) << s;
  close(fd);
  fd = Conectar(st.Porta());
  Enviar(fd, "GET /fluxo HTTP/1.0\r\n\r\n");
  s = Ler(fd, kFolga, {}, &fechou);
  EXPECT_TRUE(fechou);
  EXPECT_TRUE(s.ends_with("\r\n\r\nab")) << s;
  close(fd);

  // Stopping the server while a body that never comes is being read: the read ends,
  // the stop returns, and the handler never ran. The "100 Continue" says the server
  // is reading the body.
  fd = Conectar(st.Porta());
  Enviar(fd, "POST /corpo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n");
  s = Ler(fd, kFolga, "100 Continue\r\n\r\n");
  ASSERT_TRUE(s.starts_with("HTTP/1.1 100 Continue")) << s;
  Enviar(fd, "ab");
  auto t0 = Relogio::now();
  st.s->Parar();
  st.t.join();
  st.s.reset();
  // Without the stop ending the read, the body deadline (twice this bound) would.
  EXPECT_LT(Relogio::now() - t0, kFolga);
  EXPECT_FALSE(entrou.load());
  close(fd);
}

TEST(Servidor, CabecaQueNuncaTerminaEhCortada) {
  ServidorTeste st;
  EXPECT_TRUE(st.rot->Registrar("/", [](Pedido&, Resposta& r) { r.Texto(200, "ok", "text/plain"); }));
  Opcoes o;
  o.ocioso = 300ms;
  st.Iniciar(o);
  // A line every 50 ms keeps the connection from ever being idle: only a limit on the
  // whole head can close it, and it must, long before the client would give up.
  int fd = Conectar(st.Porta());
  auto t0 = Relogio::now();
  bool fechou = false;
  for (int i = 0; !fechou && Relogio::now() - t0 < 20s; ++i) {
    Enviar(fd, i == 0 ? "GET / HTTP/1.1\r\n" : "X-A: b\r\n");
    Ler(fd, 50ms, {}, &fechou);
  }
  EXPECT_TRUE(fechou);
  close(fd);
}

TEST(Servidor, ErrosDeEscuta) {
  auto rot = std::make_shared<Roteador>();
  auto a = Servidor::Ouvir("127.0.0.1:0", rot);
  ASSERT_TRUE(a);
  const std::string end = (*a)->Endereco();
  auto b = Servidor::Ouvir(end, rot);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().Mensagem(), "listen tcp " + end + ": bind: address already in use");

  struct {
    std::string end, erro;
  } casos[] = {
      {"127.0.0.1", "listen tcp: address 127.0.0.1: missing port in address"},
      {"127.0.0.1:99999", "listen tcp: address 99999: invalid port"},
      {"127.0.0.1:naoexiste", "listen tcp: lookup tcp/naoexiste: unknown port"},
      {"host-que-nao-existe.invalid:80", "listen tcp: lookup host-que-nao-existe.invalid: no such host"},
  };
  for (const auto& c : casos) {
    auto r = Servidor::Ouvir(c.end, rot);
    ASSERT_FALSE(r) << c.end;
    EXPECT_EQ(r.error().Mensagem(), c.erro);
  }
}

TEST(Cliente, PrazoLimiteERecusa) {
  // A listener that accepts nothing: the request must give up at its deadline.
  auto rot = std::make_shared<Roteador>();
  ServidorTeste st;
  EXPECT_TRUE(st.rot->Registrar("/grande", [](Pedido&, Resposta& r) { r.Texto(200, std::string(5000, 'x'), "text/plain"); }));
  EXPECT_TRUE(st.rot->Registrar("/lento", [](Pedido& p, Resposta& r) {
    (void)EsperarAte([&] { return p.Ctx().Feito(); });  // answers only a client that waited it out
    r.Texto(200, "tarde", "text/plain");
  }));
  st.Iniciar();

  auto t0 = Relogio::now();
  auto r = Pedir(st.base + "/lento", "GET", {}, {}, 200ms);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().EhPrazo()) << r.error().Mensagem();
  EXPECT_LT(Relogio::now() - t0, kFolga / 2);  // the handler would have held it a whole kFolga

  PedidoCliente p;
  p.url = st.base + "/grande";
  auto g = Requisitar(p, Relogio::now() + kFolga, 1000);
  ASSERT_FALSE(g);
  EXPECT_TRUE(g.error().EhCorpoGrande()) << g.error().Mensagem();
  auto g2 = Requisitar(p, Relogio::now() + kFolga, 5000);
  ASSERT_TRUE(g2);
  EXPECT_EQ(g2->corpo.size(), 5000u);

  // Nobody listening.
  const uint16_t porta = st.Porta();
  st.s->Parar();
  st.t.join();
  st.s.reset();
  auto nada = Pedir("http://127.0.0.1:" + std::to_string(porta) + "/", "GET", {}, {}, kFolga);
  ASSERT_FALSE(nada);
  EXPECT_NE(nada.error().Mensagem().find("connection refused"), std::string::npos)
      << nada.error().Mensagem();
}

// Connections held open (streams, requests that trickle in, idle keep-alive ones) and
// a handler that takes its time must not slow a quick route down.
TEST(Servidor, CargaNaoAtrasaRotaRapida) {
  ServidorTeste st;
  std::atomic<bool> fim{false};
  std::vector<std::shared_ptr<Fluxo>> fluxos;
  std::mutex mu;
  EXPECT_TRUE(st.rot->Registrar("/rapida", [](Pedido&, Resposta& r) { r.JSON(200, "{\"ok\":true}"); }));
  EXPECT_TRUE(st.rot->Registrar("/verificar", [&](Pedido& p, Resposta& r) {
    // The stop check: held until the test ends it.
    (void)EsperarAte([&] { return fim || p.Ctx().Feito(); }, 2 * kFolga);
    r.JSON(200, "{\"action\":\"\"}");
  }));
  EXPECT_TRUE(st.rot->Registrar("/mcp", [&](Pedido&, Resposta& r) {
    auto f = r.IniciarFluxo();
    std::lock_guard lk(mu);
    fluxos.push_back(f);
  }));
  st.Iniciar();

  auto mediana = [&](int n) {
    std::vector<double> ms;
    for (int i = 0; i < n; ++i) {
      auto t0 = Relogio::now();
      auto r = Pedir(st.base + "/rapida");
      EXPECT_TRUE(r && r->status == 200);
      ms.push_back(std::chrono::duration<double, std::milli>(Relogio::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
  };
  mediana(20);  // warm up
  const double ocioso = mediana(100);

  std::thread longo([&] { (void)Pedir(st.base + "/verificar", "POST", "{}", {}, 2 * kFolga); });
  std::vector<int> fds;
  for (int i = 0; i < 200; ++i) {
    int fd = Conectar(st.Porta());
    ASSERT_GE(fd, 0);
    switch (i % 3) {
      case 0: Enviar(fd, "GET /mcp HTTP/1.1\r\nHost: x\r\n\r\n"); break;          // stream
      case 1: Enviar(fd, "POST /rapida HTTP/1.1\r\nHost: x\r\nContent-Le"); break;  // trickling
      case 2: break;                                                             // idle
    }
    fds.push_back(fd);
  }
  // Measured once the server holds all of them: waited for, not guessed with a sleep.
  EXPECT_TRUE(EsperarAte([&] { return st.s->Conexoes() >= 200u; })) << st.s->Conexoes();
  const double carregado = mediana(100);
  std::printf("mediana da rota rápida: ociosa %.3f ms, com 200 conexões e uma rota longa %.3f ms\n",
              ocioso, carregado);
  // Generous for a sanitised build on a loaded 2-core machine: a route held behind the
  // long handler or the open connections would wait seconds, or until its deadline.
  // bench/http_carga gives the real figures (a few microseconds apart in a release build).
  EXPECT_LT(carregado, ocioso + 50.0);

  fim = true;
  longo.join();
  for (int fd : fds) close(fd);
}

}  // namespace
}  // namespace zelva::http
