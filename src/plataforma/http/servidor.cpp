// The asynchronous server: one acceptor per listener, connections on strands of a few
// I/O threads, handlers on the worker pool.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstring>
#include <deque>
#include <future>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "plataforma/caminho.h"
#include "plataforma/http/http.h"
#include "plataforma/http/interno.h"
#include "plataforma/mutex.h"

namespace zelva::http {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bh = boost::beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

// While a handler runs we keep reading what the client sends after its request (a
// pipelined request) so that we can see it leave; past this we stop looking.
constexpr size_t kLimiteAdiantado = 64 * 1024;
// A connection's read buffer grows with what arrives at once (a pipelined burst, the
// bytes Beast reads ahead of a body); an idle keep-alive connection keeps no more than
// this between requests, so a thousand of them do not hold what one burst needed.
constexpr size_t kBufferRetido = 16 * 1024;

Erro ErroCorpoGrande(int64_t limite) {
  return Erro("http: corpo da requisição maior que " + std::to_string(limite) + " bytes",
              kCorpoGrande);
}

std::string FormatarEndpoint(const tcp::endpoint& ep) {
  auto a = ep.address();
  std::string s;
  if (a.is_v6()) s += '[';
  s += a.to_string();
  if (a.is_v6()) s += ']';
  s += ':';
  s += std::to_string(ep.port());
  return s;
}

// Header values from handlers never carry line breaks into the reply.
std::string SemQuebras(std::string v) {
  for (char& c : v)
    if (c == '\r' || c == '\n') c = ' ';
  return v;
}

std::string Cabeca(int status, const Cabecalhos& cab) {
  std::string s = "HTTP/1.1 " + std::to_string(status) + " ";
  auto motivo = bh::obsolete_reason(static_cast<bh::status>(status));
  s.append(motivo.data(), motivo.size());
  if (motivo.empty()) s += "status code " + std::to_string(status);
  s += "\r\n";
  for (const auto& [k, v] : cab) {
    s += SemQuebras(k);
    s += ": ";
    s += SemQuebras(v);
    s += "\r\n";
  }
  return s;
}

// Beast keeps a field's name and value in 16-bit lengths and throws std::length_error
// from inside its read for a longer one: the exception left the read abandoned, and
// the client got nothing until the idle limit closed the connection. Such a field is
// one we cannot take, so it is reported as a head over the limit, which is answered.
class ParserCabeca : public bh::request_parser<bh::empty_body> {
  void on_field_impl(bh::field f, beast::string_view nome, beast::string_view valor,
                     error_code& ec) override {
    try {
      get().insert(f, nome, valor);
    } catch (const std::length_error&) {
      ec = bh::error::header_limit;
    }
  }
};

std::string Chunk(std::string_view dados) {
  char tam[32];
  int n = snprintf(tam, sizeof tam, "%zx\r\n", dados.size());
  std::string s(tam, static_cast<size_t>(n));
  s.append(dados);
  s += "\r\n";
  return s;
}

}  // namespace

class Conexao;

struct Servidor::Impl {
  // First, so that they outlive the loop: connections still held by its handlers
  // deregister themselves here when the loop is torn down.
  Mutex mu;
  Condicao cv;
  std::unordered_map<Conexao*, std::weak_ptr<Conexao>> conexoes GUARDADO_POR(mu);

  net::io_context ioc;
  // The acceptor on its own strand: its accepts, their retries and the close from Parar
  // (which runs twice when the destructor follows a stop) would otherwise run at once on
  // two loop threads, and two closes of one socket race inside the reactor.
  tcp::acceptor acc{net::make_strand(ioc)};
  std::shared_ptr<const Roteador> rot;
  Opcoes o;
  std::shared_ptr<PoolTrabalho> pool;
  std::vector<std::thread> threads;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> guarda;
  size_t manipulando GUARDADO_POR(mu) = 0;  // handlers running on the pool
  bool parado GUARDADO_POR(mu) = false;
  bool servindo GUARDADO_POR(mu) = false;
  std::optional<Erro> erroAceitar GUARDADO_POR(mu);
  std::string endereco;

  void Aceitar();
};

namespace {

class PedidoImpl;
class FluxoImpl;

}  // namespace

class Conexao : public std::enable_shared_from_this<Conexao> {
 public:
  Conexao(Servidor::Impl& s, tcp::socket sock)
      : srv_(s), sock_(std::move(sock)), timer_(sock_.get_executor()) {}

  void Comecar() {
    net::dispatch(sock_.get_executor(), [self = shared_from_this()] { self->Iniciar(); });
  }

  void Iniciar() {
    error_code ec;
    sock_.set_option(tcp::no_delay(true), ec);
    auto ep = sock_.remote_endpoint(ec);
    if (!ec) remoto_ = FormatarEndpoint(ep);
    LerCabeca();
  }

  // From any thread: close now (the server is stopping).
  void Derrubar() {
    net::post(sock_.get_executor(), [self = shared_from_this()] { self->Fechar(); });
  }

  ~Conexao();

  // Everything below runs on the connection's strand (this class is private to the file).

  // ---- deadlines ----
  void Armar(std::chrono::milliseconds d) {
    const uint64_t g = ++geracao_;
    timer_.expires_after(d);
    timer_.async_wait([self = shared_from_this(), g](error_code ec) {
      if (!ec && g == self->geracao_) self->Fechar();
    });
  }
  void Desarmar() {
    ++geracao_;
    timer_.cancel();
  }

  void Fechar() {
    if (fechada_) return;
    fechada_ = true;
    Desarmar();
    if (cancelar_) cancelar_();
    error_code ec;
    sock_.shutdown(tcp::socket::shutdown_both, ec);
    sock_.close(ec);
  }

  // ---- request head ----
  void LerCabeca() {
    if (fechada_) return;
    if (buf_.capacity() > kBufferRetido) buf_.shrink_to_fit();
    cab_.emplace();
    cab_->header_limit(srv_.o.limiteCabecalho);
    cab_->body_limit(boost::none);
    corpoParser_.reset();
    pedido_.reset();
    temCorpo_ = false;
    corpoLido_ = false;
    corpoRuim_ = false;
    emFluxo_ = false;
    Armar(srv_.o.ocioso);
    bh::async_read_header(sock_, buf_, *cab_,
                          [self = shared_from_this()](error_code ec, size_t) {
                            self->CabecaLida(ec);
                          });
  }

  void ResponderCru(int status, std::string_view texto) {
    // A request we cannot parse: answer as Go does and close. The client may still be
    // sending the rest of a head too large to read: the reply is drained past like any
    // other closing one, or the reset would destroy it before the client reads it.
    std::string s = Cabeca(status, {{"Content-Type", "text/plain; charset=utf-8"},
                                    {"Connection", "close"}}) +
                    "\r\n" + std::string(texto);
    auto dados = std::make_shared<std::string>(std::move(s));
    Armar(srv_.o.prazoEscrita);
    net::async_write(sock_, net::buffer(*dados), [self = shared_from_this(), dados](error_code ec, size_t) {
      self->Desarmar();
      if (ec || self->fechada_) return self->Fechar();
      error_code e;
      self->sock_.shutdown(tcp::socket::shutdown_send, e);
      self->Drenar();
    });
  }

  void CabecaLida(error_code ec);
  void Preparar();
  void Despachar();
  void ManipuladorTerminou(std::shared_ptr<class RespostaImpl> r, bool excecao);
  void EscreverResposta(std::shared_ptr<RespostaImpl> r);
  void DepoisDaResposta(bool manter);

  // ---- watching for the client to leave ----
  void Vigiar() {
    if (fechada_ || vigiando_ || !vigiar_) return;
    vigiando_ = true;
    sock_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
      self->Vigiado(ec);
    });
  }
  void Vigiado(error_code ec) {
    vigiando_ = false;
    if (depoisVigia_) {
      auto f = std::move(depoisVigia_);
      depoisVigia_ = nullptr;
      f();
      return;
    }
    if (fechada_) return;
    if (ec) {
      if (ec != net::error::operation_aborted) ClienteSaiu();
      return;
    }
    char c;
    ssize_t n = ::recv(sock_.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return ClienteSaiu();
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return Vigiar();
      return ClienteSaiu();
    }
    // Bytes arrived: those of a body left unread (one over the limit) are not taken for
    // a next request; bytes after a complete request are kept for the next one.
    if (TemCorpo() && !corpoLido_) return;
    auto espaco = buf_.prepare(4096);
    ssize_t r = ::recv(sock_.native_handle(), espaco.data(), espaco.size(), MSG_DONTWAIT);
    if (r == 0) return ClienteSaiu();
    if (r > 0) buf_.commit(static_cast<size_t>(r));
    if (buf_.size() >= kLimiteAdiantado) return;
    Vigiar();
  }
  // Runs f once no watch is pending (cancelling the pending one).
  void PararVigia(std::function<void()> f) {
    if (!vigiando_) return f();
    depoisVigia_ = std::move(f);
    error_code ec;
    sock_.cancel(ec);
  }
  void ClienteSaiu() {
    clienteSaiu_ = true;
    Fechar();
  }

  bool TemCorpo() const { return temCorpo_; }

  // ---- body, read before a worker is taken ----
  void LerCorpo(int64_t limite);
  void ReceberCorpo(int64_t limite);
  void CorpoRecebido(error_code ec, int64_t limite);

  // ---- streams ----
  void EnfileirarFluxo(std::string dados, bool ultimo);
  void FimDoFluxo();
  void Drenar();
  void Descartar(std::shared_ptr<std::array<char, 16384>> lixo);
  void EscreverFluxo();

  Servidor::Impl& srv_;
  tcp::socket sock_;
  net::steady_timer timer_;
  uint64_t geracao_ = 0;
  beast::flat_buffer buf_;
  std::optional<ParserCabeca> cab_;
  std::optional<bh::request_parser<bh::string_body>> corpoParser_;
  std::string remoto_;
  bool fechada_ = false;
  bool clienteSaiu_ = false;
  bool vigiando_ = false;
  bool vigiar_ = false;
  std::function<void()> depoisVigia_;
  // The request being prepared, until its handler is sent to the pool.
  std::shared_ptr<PedidoImpl> pedido_;
  bool temCorpo_ = false;   // Content-Length above 0 or chunked
  bool corpoLido_ = false;  // the whole body was read (and handed to the request)
  bool corpoRuim_ = false;  // over the limit or cut: the connection cannot be reused
  std::function<void()> cancelar_;
  bool keepAlive_ = false;
  bool http10_ = false;
  bool head_ = false;

  // stream state
  bool emFluxo_ = false;
  std::deque<std::string> filaFluxo_;
  bool escrevendoFluxo_ = false;
  bool fluxoTerminando_ = false;
  bool handlerAtivo_ = false;
  std::shared_ptr<std::atomic<bool>> fluxoAberto_;
};

namespace {

// The request handed to a handler: its body was read (or refused) on the connection's
// strand before the handler was sent to the pool, so LerCorpo never waits.
class PedidoImpl : public Pedido {
 public:
  PedidoImpl(bool temCorpo, int64_t limite) : temCorpo_(temCorpo), limite_(limite) {}
  bool TemCorpo() const override { return temCorpo_; }
  Resultado<std::string> LerCorpo(int64_t limite) override;
  void Preencher(std::string metodo, std::string alvo, std::string caminho, std::string consulta,
                 std::string remoto, Cabecalhos cab, Contexto ctx) {
    metodo_ = std::move(metodo);
    alvo_ = std::move(alvo);
    caminho_ = std::move(caminho);
    consulta_ = std::move(consulta);
    remoto_ = std::move(remoto);
    cabecalhos_ = std::move(cab);
    ctx_ = std::move(ctx);
  }
  // What the connection read: the body, or the error LerCorpo gives.
  void DefinirCorpo(Resultado<std::string> c) { corpo_ = std::move(c); }
  // A body the handler never asked for (a refusal before reading it): its reply closes
  // the connection, as it did when such a body was left unread on the socket.
  bool CorpoIgnorado() const { return temCorpo_ && !lido_; }

 private:
  bool temCorpo_;
  int64_t limite_;
  Resultado<std::string> corpo_ = std::string();
  std::optional<Resultado<std::string>> lido_;
};

class FluxoImpl : public Fluxo {
 public:
  FluxoImpl(std::shared_ptr<Conexao> c, std::shared_ptr<std::atomic<bool>> aberto, Contexto ctx,
            bool chunked)
      : c_(c), aberto_(std::move(aberto)), ctx_(std::move(ctx)), chunked_(chunked) {}
  ~FluxoImpl() override { Fechar(); }
  bool Enviar(std::string dados) override {
    if (!Aberto()) return false;
    auto c = c_.lock();
    if (!c) return false;
    if (dados.empty()) return true;
    std::string quadro = chunked_ ? Chunk(dados) : std::move(dados);
    net::post(c->sock_.get_executor(), [c, q = std::move(quadro)]() mutable {
      c->EnfileirarFluxo(std::move(q), false);
    });
    return true;
  }
  void Fechar() override {
    if (fechado_.exchange(true)) return;
    auto c = c_.lock();
    if (!c) return;
    net::post(c->sock_.get_executor(), [c, ch = chunked_] {
      c->EnfileirarFluxo(ch ? std::string("0\r\n\r\n") : std::string(), true);
    });
  }
  bool Aberto() const override { return !fechado_ && aberto_->load() && !ctx_.Feito(); }
  const Contexto& Ctx() const override { return ctx_; }

 private:
  std::weak_ptr<Conexao> c_;
  std::shared_ptr<std::atomic<bool>> aberto_;
  Contexto ctx_;
  bool chunked_;
  std::atomic<bool> fechado_{false};
};

}  // namespace

class RespostaImpl : public Resposta {
 public:
  // `pedido` (null for a reply of the server's own) is read on the handler's thread only.
  RespostaImpl(std::shared_ptr<Conexao> c, Contexto ctx, const PedidoImpl* pedido = nullptr)
      : c_(std::move(c)), ctx_(ctx), pedido_(pedido) {}
  std::shared_ptr<Fluxo> IniciarFluxo(int status) override {
    if (fluxo_) return fluxo_;
    const bool ignorado = pedido_ && pedido_->CorpoIgnorado();
    status_ = status;
    if (Cabecalho("Content-Type").empty()) Definir("Content-Type", "text/event-stream");
    if (Cabecalho("Cache-Control").empty()) Definir("Cache-Control", "no-cache");
    auto c = c_;
    auto aberto = std::make_shared<std::atomic<bool>>(true);
    std::promise<bool> pr;
    auto fut = pr.get_future();
    Cabecalhos cab = cabecalhos_;
    std::string inicial = std::move(corpo_);
    corpo_.clear();
    // Decide the framing on the connection's strand, where its state lives.
    net::post(c->sock_.get_executor(), [c, cab = std::move(cab), st = status_, aberto,
                                        inicial = std::move(inicial), ignorado, &pr]() mutable {
      c->emFluxo_ = true;
      c->fluxoAberto_ = aberto;
      const bool chunked = !c->http10_;
      if (!chunked || c->corpoRuim_ || ignorado || (c->TemCorpo() && !c->corpoLido_)) c->keepAlive_ = false;
      if (chunked) cab.emplace_back("Transfer-Encoding", "chunked");
      if (!c->keepAlive_) cab.emplace_back("Connection", "close");
      std::string cabeca = Cabeca(st, cab) + "\r\n";
      if (!inicial.empty()) cabeca += chunked ? Chunk(inicial) : inicial;
      pr.set_value(chunked);
      c->EnfileirarFluxo(std::move(cabeca), false);
    });
    const bool chunked = fut.get();
    fluxo_ = std::make_shared<FluxoImpl>(c, aberto, ctx_, chunked);
    return fluxo_;
  }
  bool EmFluxo() const { return fluxo_ != nullptr; }
  void Esquecer() { fluxo_.reset(); }

 private:
  std::shared_ptr<Conexao> c_;
  Contexto ctx_;
  const PedidoImpl* pedido_;
  std::shared_ptr<Fluxo> fluxo_;
};

Conexao::~Conexao() {
  Trava lk(srv_.mu);
  srv_.conexoes.erase(this);
}

void Conexao::CabecaLida(error_code ec) {
  Desarmar();
  if (fechada_) return;
  if (ec) {
    if (ec == bh::error::header_limit) return ResponderCru(431, "431 Request Header Fields Too Large");
    if (ec == net::error::eof || ec == net::error::connection_reset ||
        ec == net::error::operation_aborted || ec == bh::error::end_of_stream || buf_.size() == 0)
      return Fechar();
    return ResponderCru(400, "400 Bad Request");
  }
  Preparar();
}

void Conexao::Preparar() {
  const auto& h = cab_->get();
  std::string alvo(h.target());
  std::string metodo(h.method_string());
  http10_ = h.version() < 11;
  keepAlive_ = h.keep_alive();
  head_ = metodo == "HEAD";
  temCorpo_ = h.chunked() || cab_->content_length().value_or(0) > 0;
  // The path and query of an origin-form or absolute-form target.
  std::string_view resto = alvo;
  if (!resto.starts_with("/")) {
    size_t esquema = resto.find("://");
    if (esquema != std::string_view::npos) {
      size_t barra = resto.find('/', esquema + 3);
      resto = barra == std::string_view::npos ? std::string_view("/") : resto.substr(barra);
    }
  }
  size_t q = resto.find('?');
  std::string consulta = q == std::string_view::npos ? "" : std::string(resto.substr(q + 1));
  auto caminho = interno::Desescapar(resto.substr(0, q), false);
  if (!caminho || (!caminho->starts_with("/") && metodo != "OPTIONS")) {
    return ResponderCru(400, "400 Bad Request");
  }
  Cabecalhos cab;
  for (const auto& f : h) cab.emplace_back(std::string(f.name_string()), std::string(f.value()));

  auto [ctx, cancelar] = Contexto::Fundo().ComCancelamento();
  cancelar_ = cancelar;
  const auto* rota = srv_.rot->Encontrar(LimparCaminho(*caminho));
  const int64_t limite = rota ? rota->opcoes.limiteCorpo : kLimiteCorpoPadrao;
  pedido_ = std::make_shared<PedidoImpl>(temCorpo_, limite);
  pedido_->Preencher(std::move(metodo), std::move(alvo), std::move(*caminho), std::move(consulta),
                     remoto_, std::move(cab), ctx);
  // Without a route (a 404, a redirect) nobody wants the body: it is left unread and
  // the reply closes the connection.
  if (!temCorpo_ || !rota) return Despachar();
  LerCorpo(limite);
}

void Conexao::LerCorpo(int64_t limite) {
  // A declared length over the limit is refused without reading a byte (the parser
  // checks the length only while it reads the head); the handler still runs and learns
  // it from LerCorpo.
  if (auto n = cab_->content_length(); n && limite > 0 && *n > static_cast<uint64_t>(limite)) {
    corpoRuim_ = true;
    pedido_->DefinirCorpo(Falha(ErroCorpoGrande(limite)));
    return Despachar();
  }
  // A client that waits for "100 Continue" before sending its body gets it now.
  const auto& h = cab_->get();
  if (interno::IguaisSemCaixa(std::string(h[bh::field::expect]), "100-continue") && !http10_) {
    auto cont = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
    Armar(srv_.o.prazoEscrita);
    net::async_write(sock_, net::buffer(*cont),
                     [self = shared_from_this(), cont, limite](error_code ec, size_t) {
                       self->Desarmar();
                       if (self->fechada_) return;
                       if (ec) return self->ClienteSaiu();
                       self->ReceberCorpo(limite);
                     });
    return;
  }
  ReceberCorpo(limite);
}

void Conexao::ReceberCorpo(int64_t limite) {
  corpoParser_.emplace(std::move(static_cast<bh::request_parser<bh::empty_body>&>(*cab_)));
  if (limite > 0) {
    corpoParser_->body_limit(static_cast<uint64_t>(limite));
  } else {
    corpoParser_->body_limit(boost::none);
  }
  // The whole body within prazoCorpo: a client that trickles it is cut then.
  Armar(srv_.o.prazoCorpo);
  bh::async_read(sock_, buf_, *corpoParser_, [self = shared_from_this(), limite](error_code ec, size_t) {
    self->CorpoRecebido(ec, limite);
  });
}

void Conexao::CorpoRecebido(error_code ec, int64_t limite) {
  Desarmar();
  // Closed by the body deadline or the server stopping: no handler is ever called.
  if (fechada_) return;
  if (ec == bh::error::body_limit) {
    corpoRuim_ = true;
    pedido_->DefinirCorpo(Falha(ErroCorpoGrande(limite)));
  } else if (ec == bh::error::bad_chunk || ec == bh::error::bad_chunk_extension) {
    // A malformed body is the handler's to answer, as a body over the limit is.
    corpoRuim_ = true;
    pedido_->DefinirCorpo(Falha(
        Erro("http: corpo da requisição interrompido: " + ec.message(), kConexaoFechada)));
  } else if (ec) {
    // The client left mid-body.
    return ClienteSaiu();
  } else {
    pedido_->DefinirCorpo(std::move(corpoParser_->release().body()));
    corpoLido_ = true;
  }
  corpoParser_.reset();
  Despachar();
}

void Conexao::Despachar() {
  auto self = shared_from_this();
  auto pedido = std::move(pedido_);
  auto resposta = std::make_shared<RespostaImpl>(self, pedido->Ctx(), pedido.get());

  vigiar_ = true;
  handlerAtivo_ = true;
  Vigiar();
  {
    Trava lk(srv_.mu);
    ++srv_.manipulando;
  }
  srv_.pool->Enviar([self, pedido, resposta]() mutable {
    bool excecao = false;
    try {
      self->srv_.rot->Atender(*pedido, *resposta);
      if (pedido->CorpoIgnorado()) resposta->FecharConexao();
    } catch (...) {
      excecao = true;
    }
    Servidor::Impl& srv = self->srv_;
    net::post(self->sock_.get_executor(),
              [self, resposta, excecao] { self->ManipuladorTerminou(resposta, excecao); });
    // Drop our references before the server may be torn down.
    pedido.reset();
    resposta.reset();
    self.reset();
    Trava lk(srv.mu);
    if (--srv.manipulando == 0) srv.cv.AvisarTodos();
  });
}

void Conexao::ManipuladorTerminou(std::shared_ptr<RespostaImpl> r, bool excecao) {
  handlerAtivo_ = false;
  if (r->EmFluxo()) {
    // The stream goes on; it ends with Fechar (or when every holder dropped it).
    r->Esquecer();
    if (fluxoTerminando_ && !escrevendoFluxo_ && filaFluxo_.empty()) FimDoFluxo();
    return;
  }
  if (fechada_) return;
  if (excecao) {
    // Whatever the handler was saying is lost; no exception text reaches the client.
    r = std::make_shared<RespostaImpl>(shared_from_this(), Contexto::Fundo());
    ErroTexto(*r, 500, "Internal Server Error");
    r->FecharConexao();
  }
  EscreverResposta(std::move(r));
}

void Conexao::EscreverResposta(std::shared_ptr<RespostaImpl> r) {
  if (cancelar_) cancelar_();  // the handler is done: its context ends, as in Go
  bool manter = keepAlive_ && !r->FecharPedido() && !corpoRuim_ && !(TemCorpo() && !corpoLido_);
  Cabecalhos cab = r->TodosCabecalhos();
  const int st = r->StatusAtual();
  const bool semCorpo = (st >= 100 && st < 200) || st == 204 || st == 304;
  std::erase_if(cab, [](const auto& kv) {
    return interno::IguaisSemCaixa(kv.first, "Content-Length") ||
           interno::IguaisSemCaixa(kv.first, "Transfer-Encoding") ||
           interno::IguaisSemCaixa(kv.first, "Connection");
  });
  if (!semCorpo) {
    if (!r->Corpo().empty() && r->Cabecalho("Content-Type").empty())
      cab.emplace_back("Content-Type", "text/plain; charset=utf-8");
    cab.emplace_back("Content-Length", std::to_string(r->Corpo().size()));
  }
  if (!manter) {
    cab.emplace_back("Connection", "close");
  } else if (http10_) {
    cab.emplace_back("Connection", "keep-alive");
  }
  auto dados = std::make_shared<std::string>(Cabeca(st, cab) + "\r\n");
  if (!head_ && !semCorpo) dados->append(r->Corpo());
  Armar(srv_.o.prazoEscrita);
  net::async_write(sock_, net::buffer(*dados),
                   [self = shared_from_this(), dados, manter](error_code ec, size_t) {
                     self->Desarmar();
                     if (ec) return self->Fechar();
                     self->DepoisDaResposta(manter);
                   });
}

void Conexao::DepoisDaResposta(bool manter) {
  if (cancelar_) {
    cancelar_();
    cancelar_ = nullptr;
  }
  vigiar_ = false;
  if (fechada_) return;
  if (!manter) {
    // Let the client read the reply before the connection goes.
    error_code ec;
    sock_.shutdown(tcp::socket::shutdown_send, ec);
    return PararVigia([self = shared_from_this()] { self->Drenar(); });
  }
  PararVigia([self = shared_from_this()] { self->LerCabeca(); });
}

void Conexao::Drenar() {
  // Closing with unread bytes would reset the connection and could destroy the reply
  // before the client reads it: discard what it still sends, for a few seconds at most.
  // The few seconds count from the reply, not from the last bytes: a client that never
  // stops sending does not keep the connection.
  if (fechada_) return;
  Armar(std::chrono::milliseconds(5000));
  Descartar(std::make_shared<std::array<char, 16384>>());
}

void Conexao::Descartar(std::shared_ptr<std::array<char, 16384>> lixo) {
  sock_.async_read_some(net::buffer(*lixo), [self = shared_from_this(), lixo](error_code ec, size_t) {
    if (ec || self->fechada_) return self->Fechar();
    self->Descartar(lixo);
  });
}

void Conexao::FimDoFluxo() {
  if (fluxoAberto_) fluxoAberto_->store(false);
  emFluxo_ = false;
  fluxoTerminando_ = false;
  DepoisDaResposta(keepAlive_ && !http10_);
}

void Conexao::EnfileirarFluxo(std::string dados, bool ultimo) {
  if (ultimo) fluxoTerminando_ = true;
  if (fechada_) {
    if (fluxoAberto_) fluxoAberto_->store(false);
    return;
  }
  if (!dados.empty()) filaFluxo_.push_back(std::move(dados));
  if (!escrevendoFluxo_) EscreverFluxo();
}

void Conexao::EscreverFluxo() {
  if (filaFluxo_.empty()) {
    escrevendoFluxo_ = false;
    if (fluxoTerminando_ && !handlerAtivo_) FimDoFluxo();
    return;
  }
  escrevendoFluxo_ = true;
  auto dados = std::make_shared<std::string>(std::move(filaFluxo_.front()));
  filaFluxo_.pop_front();
  Armar(srv_.o.prazoEscrita);
  net::async_write(sock_, net::buffer(*dados),
                   [self = shared_from_this(), dados](error_code ec, size_t) {
                     self->Desarmar();
                     if (ec) {
                       if (self->fluxoAberto_) self->fluxoAberto_->store(false);
                       return self->Fechar();
                     }
                     self->EscreverFluxo();
                   });
}

namespace {

Resultado<std::string> PedidoImpl::LerCorpo(int64_t limite) {
  if (!lido_) {
    // The route's limit bounded what was read; a handler's smaller one applies here.
    const int64_t l = limite < 0 ? limite_ : limite;
    if (corpo_ && l > 0 && static_cast<int64_t>(corpo_->size()) > l) {
      lido_ = Falha(ErroCorpoGrande(l));
    } else {
      lido_ = std::move(corpo_);
    }
  }
  return *lido_;
}

}  // namespace

void Servidor::Impl::Aceitar() {
  acc.async_accept(net::make_strand(ioc), [this](error_code ec, tcp::socket sock) {
    if (ec) {
      if (ec == net::error::operation_aborted) return;
      // Out of descriptors and the like: wait a little and go on, as Go's server does.
      if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
          ec == net::error::no_memory || ec == net::error::connection_aborted ||
          ec.value() == EMFILE || ec.value() == ENFILE || ec.value() == EINTR) {
        auto t = std::make_shared<net::steady_timer>(acc.get_executor(), std::chrono::milliseconds(50));
        t->async_wait([this, t](error_code) { Aceitar(); });
        return;
      }
      Trava lk(mu);
      erroAceitar = Erro("accept tcp " + endereco + ": " + ec.message());
      parado = true;
      cv.AvisarTodos();
      return;
    }
    auto c = std::make_shared<Conexao>(*this, std::move(sock));
    {
      Trava lk(mu);
      if (parado) return;
      conexoes.emplace(c.get(), c);
    }
    c->Comecar();
    Aceitar();
  });
}

Servidor::Servidor(std::shared_ptr<Impl> i) : i_(std::move(i)) {}

Resultado<std::unique_ptr<Servidor>> Servidor::Ouvir(std::string_view endereco,
                                                     std::shared_ptr<const Roteador> rot,
                                                     Opcoes o) {
  auto hp = SepararHostPorta(endereco);
  if (!hp) return Falha("listen tcp", hp.error());
  auto [host, portaTxt] = *hp;
  unsigned porta = 0;
  if (!portaTxt.empty()) {
    bool numero = portaTxt.find_first_not_of("0123456789") == std::string::npos;
    if (numero) {
      if (portaTxt.size() > 5 || std::stoul(portaTxt) > 65535)
        return Falha("listen tcp: address " + portaTxt + ": invalid port");
      porta = static_cast<unsigned>(std::stoul(portaTxt));
    } else {
      servent* se = getservbyname(portaTxt.c_str(), "tcp");
      if (!se) return Falha("listen tcp: lookup tcp/" + portaTxt + ": unknown port");
      porta = ntohs(static_cast<uint16_t>(se->s_port));
    }
  }
  auto impl = std::make_shared<Impl>();
  impl->rot = std::move(rot);
  impl->o = o;
  impl->pool = o.pool ? o.pool : PoolTrabalho::Global();

  tcp::endpoint ep;
  error_code ec;
  if (host.empty()) {
    ep = tcp::endpoint(tcp::v6(), static_cast<uint16_t>(porta));
  } else {
    auto a = net::ip::make_address(host, ec);
    if (!ec) {
      ep = tcp::endpoint(a, static_cast<uint16_t>(porta));
    } else {
      addrinfo dica{};
      dica.ai_family = AF_UNSPEC;
      dica.ai_socktype = SOCK_STREAM;
      addrinfo* lista = nullptr;
      int r = getaddrinfo(host.c_str(), nullptr, &dica, &lista);
      if (r != 0 || !lista) {
        if (lista) freeaddrinfo(lista);
        return Falha("listen tcp: lookup " + host + ": no such host");
      }
      // Go listens on the first IPv4 address of a name when there is one.
      addrinfo* escolhido = lista;
      for (addrinfo* p = lista; p; p = p->ai_next)
        if (p->ai_family == AF_INET) {
          escolhido = p;
          break;
        }
      if (escolhido->ai_family == AF_INET) {
        auto* sa = reinterpret_cast<sockaddr_in*>(escolhido->ai_addr);
        net::ip::address_v4::bytes_type b;
        memcpy(b.data(), &sa->sin_addr, 4);
        ep = tcp::endpoint(net::ip::address_v4(b), static_cast<uint16_t>(porta));
      } else {
        auto* sa = reinterpret_cast<sockaddr_in6*>(escolhido->ai_addr);
        net::ip::address_v6::bytes_type b;
        memcpy(b.data(), &sa->sin6_addr, 16);
        ep = tcp::endpoint(net::ip::address_v6(b, sa->sin6_scope_id), static_cast<uint16_t>(porta));
      }
      freeaddrinfo(lista);
    }
  }
  const std::string nome = FormatarEndpoint(ep);
  auto falhaSis = [&](std::string_view op, const error_code& e) {
    return Falha(caminho::ErroDoSistema("listen tcp", nome + ": " + std::string(op), e.value()));
  };
  impl->acc.open(ep.protocol(), ec);
  if (ec && host.empty()) {
    // No IPv6 on this machine: every IPv4 address then.
    ep = tcp::endpoint(tcp::v4(), static_cast<uint16_t>(porta));
    ec.clear();
    impl->acc.open(ep.protocol(), ec);
  }
  if (ec) return falhaSis("socket", ec);
  impl->acc.set_option(net::socket_base::reuse_address(true), ec);
  if (host.empty() && ep.address().is_v6()) impl->acc.set_option(net::ip::v6_only(false), ec);
  ec.clear();
  impl->acc.bind(ep, ec);
  if (ec) return falhaSis("bind", ec);
  impl->acc.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return falhaSis("listen", ec);
  impl->endereco = FormatarEndpoint(impl->acc.local_endpoint(ec));
  return std::unique_ptr<Servidor>(new Servidor(std::move(impl)));
}

Status Servidor::Servir() {
  {
    Trava lk(i_->mu);
    if (i_->servindo || i_->parado) return Falha("http: servidor já iniciado ou parado");
    i_->servindo = true;
  }
  i_->guarda.emplace(net::make_work_guard(i_->ioc));
  net::post(i_->acc.get_executor(), [i = i_.get()] { i->Aceitar(); });
  for (int t = 0; t < std::max(1, i_->o.threadsIO); ++t) {
    i_->threads.emplace_back([i = i_.get()] {
      for (;;) {
        try {
          i->ioc.run();
          return;
        } catch (...) {
          // a completion handler threw; the loop goes on
        }
      }
    });
  }
  Trava lk(i_->mu);
  i_->cv.Esperar(lk, [&]() EXIGE(i_->mu) { return i_->parado; });
  if (i_->erroAceitar) return Falha(*i_->erroAceitar);
  return {};
}

void Servidor::Parar() {
  std::vector<std::shared_ptr<Conexao>> vivas;
  {
    Trava lk(i_->mu);
    i_->parado = true;
    for (auto& [p, w] : i_->conexoes)
      if (auto c = w.lock()) vivas.push_back(std::move(c));
    i_->cv.AvisarTodos();
  }
  net::post(i_->acc.get_executor(), [i = i_.get()] {
    error_code ec;
    i->acc.close(ec);
  });
  for (auto& c : vivas) c->Derrubar();
}

Servidor::~Servidor() {
  Parar();
  {
    // Handlers still running hold their connection; wait for them (their contexts are
    // cancelled, so well-behaved ones end at once).
    Trava lk(i_->mu);
    i_->cv.Esperar(lk, [&]() EXIGE(i_->mu) { return i_->manipulando == 0; });
  }
  i_->guarda.reset();
  if (i_->threads.empty()) {
    error_code ec;
    i_->acc.close(ec);
  }
  // Give the posted closings a moment to run, then stop the loop.
  for (int n = 0; n < 200; ++n) {
    {
      Trava lk(i_->mu);
      if (i_->conexoes.empty()) break;
    }
    if (i_->threads.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  i_->ioc.stop();
  for (auto& t : i_->threads) t.join();
}

std::string Servidor::Endereco() const { return i_->endereco; }

size_t Servidor::Conexoes() const {
  Trava lk(i_->mu);
  return i_->conexoes.size();
}

}  // namespace zelva::http
