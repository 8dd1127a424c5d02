#pragma once
// The HTTP layer of the service and of the hook clients.
//
// Server side (Boost.Beast over Boost.Asio):
//   auto rot = std::make_shared<http::Roteador>();
//   rot->Registrar("/api/cerebro/pre", [](http::Pedido& p, http::Resposta& r) {
//     if (!http::ExigirMetodo(p, r, {"POST"}, "método não permitido")) return;
//     if (!tokenOk(p)) return http::ErroTexto(r, 401, "não autorizado");
//     auto corpo = p.LerCorpo();          // already read, up to the route's limit
//     ...                                 // p.Ctx() ends when the client goes away
//     r.JSON(200, texto);
//   });
//   rot->Registrar("/mcp", mcp, {.limiteCorpo = 4 << 20});
//   auto s = http::Servidor::Ouvir("127.0.0.1:8421", rot);   // binds now
//   if (!s) ... s.error() is the cause ("listen tcp ...: bind: address already in use")
//   (*s)->Servir();                                          // blocks
//
// - One server per listener, each with a few I/O threads; every connection lives on a
//   strand of its server and never blocks an I/O thread.
// - Handlers run on a shared, elastic worker pool (a few threads kept, more started on
//   demand up to a cap), so a handler that waits 50 s holds one worker and nothing else.
// - Each request carries a Contexto cancelled when its client closes the connection
//   (or the server stops). There is no time limit on a handler.
// - The body is read by the connection, asynchronously, before a worker is taken: a
//   client that trickles its body costs a connection and no thread, and one that
//   leaves mid-body or misses the body deadline (Opcoes::prazoCorpo) is closed without
//   its handler ever running. "Expect: 100-continue" is answered as the read begins.
//   The read stops at the route's limit (OpcoesRota::limiteCorpo); the handler then
//   still runs and LerCorpo gives kCorpoGrande, and the reply closes the connection
//   (a declared length over the limit is refused before a byte is read, and no
//   "100 Continue" invites it). LerCorpo hands out what was read, so a route that
//   checks method and token first still does, and never waits; a reply given without
//   asking for the body (such a refusal) still closes the connection. A request for a
//   path no route serves (a 404, a redirect) has its body left unread and its
//   connection closed after the reply.
// - Event streams: Resposta::IniciarFluxo sends the head at once and gives a Fluxo
//   that any thread may write to; writes are asynchronous and an open stream holds no
//   thread. The handler may return and keep the Fluxo (an MCP GET stream does).
// - Waits for request bytes are bounded (Opcoes) and idle keep-alive connections are
//   closed; an exception thrown by a handler answers a bare 500, never its text.
//
// Routing follows Go's ServeMux: a pattern is an exact path, or a subtree when it ends
// in "/" (the longest matching pattern wins); a request for "/x" where only "/x/" is
// registered is redirected there (301), unclean paths ("//a", "/a/../b") are redirected
// to their clean form, and everything else answers 404 "404 page not found". Routes
// answer their own 405s.
//
// Client side: Requisitar, one synchronous exchange with one deadline over connect,
// write and read and a cap on the reply. It starts no thread and does no work until
// called, so a hook client that uses it still starts in a few milliseconds.
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plataforma/contexto.h"
#include "plataforma/erro.h"

namespace zelva::http {

// Error kinds of this layer.
inline constexpr TipoErro kCorpoGrande = TipoErro::CorpoGrande;        // body over the limit
inline constexpr TipoErro kConexaoFechada = TipoErro::ConexaoFechada;  // client/peer gone

// A default body cap for routes that give none: far above anything a hook client
// sends (they read at most 10 MiB of input), and it keeps one request from taking
// the service's memory.
inline constexpr int64_t kLimiteCorpoPadrao = 64ll << 20;

using Cabecalhos = std::vector<std::pair<std::string, std::string>>;

// The request as a handler sees it. Valid only during the handler's call; LerCorpo may
// be called from the handler's thread only.
class Pedido {
 public:
  virtual ~Pedido() = default;
  const std::string& Metodo() const { return metodo_; }
  // The target as sent ("/a%20b?x=1"), its decoded path ("/a b") and its raw query ("x=1").
  const std::string& Alvo() const { return alvo_; }
  const std::string& Caminho() const { return caminho_; }
  const std::string& Consulta() const { return consulta_; }
  const Cabecalhos& TodosCabecalhos() const { return cabecalhos_; }
  // The first value of a header (case-insensitive name), or "".
  std::string Cabecalho(std::string_view nome) const;
  // url.Values.Get of the query: the first value of the key, decoded, or "".
  std::string Parametro(std::string_view nome) const;
  // "ip:port" of the client.
  const std::string& Remoto() const { return remoto_; }
  // Ends when the client closes the connection or the server stops.
  const Contexto& Ctx() const { return ctx_; }
  // Whether the request announced a body (Content-Length above 0 or chunked).
  virtual bool TemCorpo() const = 0;
  // The whole body, at most `limite` bytes (the route's limit when negative; 0 means
  // none). It was read before the handler ran, within the route's limit: a larger
  // `limite` does not raise that. Over a limit: error of kind kCorpoGrande; a
  // malformed chunked body: kConexaoFechada. A second call returns the same result.
  virtual Resultado<std::string> LerCorpo(int64_t limite = -1) = 0;

 protected:
  std::string metodo_, alvo_, caminho_, consulta_, remoto_;
  Cabecalhos cabecalhos_;
  Contexto ctx_;
};

// An open event stream. Every method may be called from any thread.
class Fluxo {
 public:
  virtual ~Fluxo() = default;
  // Queues bytes for the client (written asynchronously, in order). False when the
  // stream is already closed or the client left.
  virtual bool Enviar(std::string dados) = 0;
  // Ends the stream; the connection returns to keep-alive. Idempotent.
  virtual void Fechar() = 0;
  // False after Fechar or once the client left.
  virtual bool Aberto() const = 0;
  // Ends when the client leaves.
  virtual const Contexto& Ctx() const = 0;
};

// One event in the text/event-stream framing: optional "id:" and "event:" lines, one
// "data:" line per line of the data, and the blank line that ends it.
std::string EventoSSE(std::string_view dados, std::string_view evento = {},
                      std::string_view id = {});

// The reply a handler builds. Nothing is sent until the handler returns, except with
// IniciarFluxo.
class Resposta {
 public:
  virtual ~Resposta() = default;
  void Status(int s) { status_ = s; }
  int StatusAtual() const { return status_; }
  // Replaces every value of the header (case-insensitive name) / adds one more.
  void Definir(std::string_view nome, std::string valor);
  void Adicionar(std::string nome, std::string valor);
  std::string Cabecalho(std::string_view nome) const;
  // Appends to the body.
  void Escrever(std::string_view dados) { corpo_.append(dados); }
  const std::string& Corpo() const { return corpo_; }
  void Texto(int status, std::string_view corpo, std::string_view tipo);
  // Status 200-style JSON reply: Content-Type "application/json" and the bytes given.
  void JSON(int status, std::string_view corpo) { Texto(status, corpo, "application/json"); }
  // Sends the status and the headers now (Content-Type "text/event-stream" unless
  // set, Cache-Control "no-cache", chunked) and returns the stream. The body written
  // with Escrever before this call is sent first. Only once per request; read the
  // request body (if any) before.
  virtual std::shared_ptr<Fluxo> IniciarFluxo(int status = 200) = 0;
  // Asks for the connection to be closed after this reply.
  void FecharConexao() { fechar_ = true; }
  bool FecharPedido() const { return fechar_; }
  const Cabecalhos& TodosCabecalhos() const { return cabecalhos_; }

 protected:
  int status_ = 200;
  Cabecalhos cabecalhos_;
  std::string corpo_;
  bool fechar_ = false;
};

// http.Error: plain text (charset utf-8, nosniff), the message and "\n".
void ErroTexto(Resposta& r, int status, std::string_view mensagem);
// When the method is not one of `permitidos`, answers 405 with `mensagem` and false.
bool ExigirMetodo(const Pedido& p, Resposta& r, std::initializer_list<std::string_view> permitidos,
                  std::string_view mensagem);
// The credentials after "Bearer " (this exact case and one blank), untrimmed; none when
// the header is absent or has another scheme.
std::optional<std::string_view> Bearer(std::string_view authorization);
// Token comparison in constant time over the SHA-256 of both sides (hides the length
// too). An empty expected token matches nothing.
bool TokensIguais(std::string_view recebido, std::string_view esperado);

using Manipulador = std::function<void(Pedido&, Resposta&)>;

struct OpcoesRota {
  // The most the server reads of a request's body on this route, and what LerCorpo
  // accepts by default; 0 or less means no limit.
  int64_t limiteCorpo = kLimiteCorpoPadrao;
};

// Go's ServeMux (exact paths and "/"-ended subtrees). Register everything before the
// first server starts serving: the table is read without a lock afterwards.
class Roteador {
 public:
  // Go panics on these; we return the error: an empty pattern, one not beginning with
  // "/", or one already registered.
  Status Registrar(std::string padrao, Manipulador h, OpcoesRota o = {});
  // Dispatches one request (redirects and 404 included).
  void Atender(Pedido& p, Resposta& r) const;
  // The route that would serve a clean path, or null (exposed for the server and tests).
  struct Rota {
    std::string padrao;
    Manipulador h;
    OpcoesRota opcoes;
  };
  const Rota* Encontrar(std::string_view caminho) const;

 private:
  std::vector<Rota> rotas_;
};

// Go's path cleaning for requests: leading "/" added, path.Clean, trailing "/" kept.
std::string LimparCaminho(std::string_view p);

// net.SplitHostPort: "[::1]:8421" gives ("::1", "8421"). Errors in Go's words
// ("address x: missing port in address").
Resultado<std::pair<std::string, std::string>> SepararHostPorta(std::string_view endereco);

// The worker pool that runs handlers: `minimo` threads kept, up to `maximo` while work
// waits, extra threads leaving after `ocioso` without work. The worker whose leaving
// brings the pool back to `minimo` gives the heap the burst freed back to the system
// (malloc_trim); the process-wide pool also bounds glibc's malloc arenas when created.
class PoolTrabalho {
 public:
  PoolTrabalho(size_t minimo, size_t maximo, std::chrono::milliseconds ocioso);
  ~PoolTrabalho();  // finishes queued work, then joins
  PoolTrabalho(const PoolTrabalho&) = delete;
  PoolTrabalho& operator=(const PoolTrabalho&) = delete;
  void Enviar(std::function<void()> tarefa);
  size_t Threads() const;
  // How many times the pool shrank back to its minimum and gave memory back.
  size_t Devolucoes() const;
  // The process-wide pool (4 kept, 256 at most, 30 s idle), created on first use.
  static std::shared_ptr<PoolTrabalho> Global();

  struct Estado;  // shared with the pool's threads

 private:
  std::shared_ptr<Estado> e_;
};

struct Opcoes {
  int threadsIO = 2;
  // Handlers run here; the global pool when null.
  std::shared_ptr<PoolTrabalho> pool;
  // Waiting for a request head: idle keep-alive connections (and connections that
  // never send) are closed after this; a head must be complete within it too.
  std::chrono::milliseconds ocioso{60'000};
  // Reading a whole body, which happens before its handler is given a worker: a body
  // not complete by then closes the connection and its handler never runs.
  std::chrono::milliseconds prazoCorpo{60'000};
  // Writing one reply or one stream chunk: a slow reader is cut only after this.
  std::chrono::milliseconds prazoEscrita{60'000};
  // Largest request head.
  uint32_t limiteCabecalho = 1u << 20;
};

class Servidor {
 public:
  // Resolves and binds `endereco` (host:port; an empty host listens on every address)
  // with SO_REUSEADDR and the system's largest backlog. Errors in Go's words, e.g.
  // "listen tcp 127.0.0.1:8421: bind: address already in use".
  static Resultado<std::unique_ptr<Servidor>> Ouvir(std::string_view endereco,
                                                    std::shared_ptr<const Roteador> rot,
                                                    Opcoes o = {});
  ~Servidor();  // Parar, then waits for the I/O threads
  Servidor(const Servidor&) = delete;
  Servidor& operator=(const Servidor&) = delete;
  // Serves until Parar; returns an error when the accept loop fails for good.
  Status Servir();
  // Stops accepting, closes every connection (their contexts are cancelled) and makes
  // Servir return. Callable from any thread.
  void Parar();
  // The bound address as "host:port" (the real port when 0 was asked).
  std::string Endereco() const;
  // Open connections (for tests and the bench).
  size_t Conexoes() const;

  struct Impl;  // shared with the connections

 private:
  explicit Servidor(std::shared_ptr<Impl> i);
  std::shared_ptr<Impl> i_;
};

// ---- client ----

struct PedidoCliente {
  std::string metodo = "GET";
  std::string url;  // "http://host:port/path?query"
  Cabecalhos cabecalhos;
  std::string corpo;
};

struct RespostaCliente {
  int status = 0;
  Cabecalhos cabecalhos;
  std::string corpo;
  std::string Cabecalho(std::string_view nome) const;
};

// One request on a new connection, all of it (connect, write, read) before `prazo`.
// A reply body over `limiteResposta` bytes is an error of kind kCorpoGrande. Errors:
// kPrazo at the deadline, kConexaoFechada when the peer closes early.
Resultado<RespostaCliente> Requisitar(const PedidoCliente& p,
                                      std::chrono::steady_clock::time_point prazo,
                                      int64_t limiteResposta = 64ll << 20);

}  // namespace zelva::http
