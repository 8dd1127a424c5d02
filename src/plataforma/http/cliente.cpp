// The synchronous client of the hook clients: plain non-blocking sockets and poll, one
// deadline for the whole exchange, Beast's parser for the reply. No thread, no loop
// object, nothing done before the call.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <cstring>

#include "plataforma/caminho.h"
#include "plataforma/http/http.h"
#include "plataforma/http/interno.h"

namespace zelva::http {

namespace {

namespace bh = boost::beast::http;
using Relogio = std::chrono::steady_clock;

// `host` is what gets resolved and connected to. `hostCabecalho` is the authority exactly as
// written, brackets and port included, and is sent in the Host header.
struct Url {
  std::string host;  // without brackets
  std::string porta;
  std::string alvo;  // path and query
  std::string hostCabecalho;
};

Resultado<Url> AnalisarUrl(std::string_view u) {
  constexpr std::string_view esquema = "http://";
  if (!u.starts_with(esquema)) return Falha("http: esquema não suportado em " + std::string(u));
  std::string_view resto = u.substr(esquema.size());
  size_t barra = resto.find_first_of("/?");
  std::string_view autoridade = resto.substr(0, barra);
  Url r;
  r.alvo = barra == std::string_view::npos ? "/" : std::string(resto.substr(barra));
  if (r.alvo[0] == '?') r.alvo.insert(r.alvo.begin(), '/');
  r.hostCabecalho = std::string(autoridade);
  if (autoridade.empty()) return Falha("http: endereço sem host: " + std::string(u));
  if (autoridade[0] == '[') {
    size_t fecha = autoridade.find(']');
    if (fecha == std::string_view::npos) return Falha("http: endereço inválido: " + std::string(u));
    r.host = std::string(autoridade.substr(1, fecha - 1));
    std::string_view depois = autoridade.substr(fecha + 1);
    r.porta = depois.starts_with(":") ? std::string(depois.substr(1)) : "80";
  } else {
    size_t dois = autoridade.rfind(':');
    r.host = std::string(autoridade.substr(0, dois));
    r.porta = dois == std::string_view::npos ? "80" : std::string(autoridade.substr(dois + 1));
  }
  if (r.porta.empty()) r.porta = "80";
  return r;
}

// Converts the time left before the deadline into a poll timeout. The count is truncated to whole
// milliseconds, then 1 is added so poll does not wake just before the deadline and spin; 2.4 ms
// left gives 3. Under 1 ms left truncates to 0 and counts as expired. The result is capped at
// 1,000,000 ms.
int MsAte(Relogio::time_point prazo) {
  auto falta = std::chrono::duration_cast<std::chrono::milliseconds>(prazo - Relogio::now()).count();
  if (falta <= 0) return 0;
  return falta > 1'000'000 ? 1'000'000 : static_cast<int>(falta) + 1;
}

Erro ErroPrazo() { return Erro("http: prazo esgotado", kPrazo); }

// Waits for the descriptor to be ready for `eventos` before the deadline.
Status Esperar(int fd, short eventos, Relogio::time_point prazo) {
  // A poll timeout only means the rounded wait ran out, so the loop re-reads the clock before
  // reporting the deadline. Signal interruptions are retried. Readiness includes error and hang-up
  // events, which the next socket call then reports.
  for (;;) {
    int ms = MsAte(prazo);
    if (ms == 0) return Falha(ErroPrazo());
    pollfd p{fd, eventos, 0};
    int r = poll(&p, 1, ms);
    if (r > 0) return {};
    if (r == 0) continue;  // re-check the clock
    if (errno != EINTR) return Falha(caminho::ErroDoSistema("poll", "", errno));
  }
}

// Tries the host as a literal IPv4 address, then as IPv6, and only then resolves it by name, using
// just the first address returned.
Resultado<caminho::Descritor> Conectar(const Url& u, Relogio::time_point prazo) {
  sockaddr_storage sa{};
  socklen_t len = 0;
  in_addr a4{};
  in6_addr a6{};
  const auto porta = static_cast<uint16_t>(std::strtoul(u.porta.c_str(), nullptr, 10));
  if (inet_pton(AF_INET, u.host.c_str(), &a4) == 1) {
    auto* s = reinterpret_cast<sockaddr_in*>(&sa);
    s->sin_family = AF_INET;
    s->sin_port = htons(porta);
    s->sin_addr = a4;
    len = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, u.host.c_str(), &a6) == 1) {
    auto* s = reinterpret_cast<sockaddr_in6*>(&sa);
    s->sin6_family = AF_INET6;
    s->sin6_port = htons(porta);
    s->sin6_addr = a6;
    len = sizeof(sockaddr_in6);
  } else {
    addrinfo dica{};
    dica.ai_family = AF_UNSPEC;
    dica.ai_socktype = SOCK_STREAM;
    addrinfo* lista = nullptr;
    if (getaddrinfo(u.host.c_str(), u.porta.c_str(), &dica, &lista) != 0 || !lista) {
      if (lista) freeaddrinfo(lista);
      return Falha("dial tcp: lookup " + u.host + ": no such host");
    }
    memcpy(&sa, lista->ai_addr, lista->ai_addrlen);
    len = lista->ai_addrlen;
    freeaddrinfo(lista);
  }
  // The socket is non-blocking so that connect, send and recv all return at once, and every wait
  // goes through Esperar with the shared deadline.
  int fd = socket(sa.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Falha(caminho::ErroDoSistema("socket", "", errno));
  caminho::Descritor d(fd);
  int um = 1;
  // Disables Nagle's algorithm so the small request is sent without delay.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0) {
    if (errno != EINPROGRESS) {
      return Falha(caminho::ErroDoSistema("dial tcp", u.host + ":" + u.porta + ": connect", errno));
    }
    if (auto ok = Esperar(fd, POLLOUT, prazo); !ok) return Falha(ok.error());
    int erro = 0;
    socklen_t el = sizeof erro;
    // Once the socket is writable after EINPROGRESS, SO_ERROR holds the result of the connect;
    // zero means it succeeded.
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &erro, &el);
    if (erro != 0) {
      return Falha(caminho::ErroDoSistema("dial tcp", u.host + ":" + u.porta + ": connect", erro));
    }
  }
  return d;
}

}  // namespace

// Parses the URL, connects, writes a hand-built HTTP/1.1 request, and feeds the reply to Beast's
// parser until it is complete. Every wait on the way uses the one deadline `prazo`.
Resultado<RespostaCliente> Requisitar(const PedidoCliente& p, Relogio::time_point prazo,
                                      int64_t limiteResposta) {
  auto u = AnalisarUrl(p.url);
  if (!u) return Falha(u.error());
  auto d = Conectar(*u, prazo);
  if (!d) return Falha(d.error());
  const int fd = d->fd();

  std::string req = p.metodo + " " + u->alvo + " HTTP/1.1\r\nHost: " + u->hostCabecalho + "\r\n";
  bool temTipo = false;
  // Content-Length, Host and Connection from the caller are dropped because this function writes
  // its own values for them.
  for (const auto& [k, v] : p.cabecalhos) {
    if (interno::IguaisSemCaixa(k, "Content-Length") || interno::IguaisSemCaixa(k, "Host") ||
        interno::IguaisSemCaixa(k, "Connection"))
      continue;
    if (interno::IguaisSemCaixa(k, "Content-Type")) temTipo = true;
    req += k + ": " + v + "\r\n";
  }
  (void)temTipo;
  // An empty POST, PUT or PATCH still declares "Content-Length: 0", which some servers require on
  // those methods.
  if (!p.corpo.empty() || p.metodo == "POST" || p.metodo == "PUT" || p.metodo == "PATCH")
    req += "Content-Length: " + std::to_string(p.corpo.size()) + "\r\n";
  // Each request uses its own connection, and the server is asked to close it after the reply.
  req += "Connection: close\r\n\r\n";
  req += p.corpo;

  size_t enviado = 0;
  while (enviado < req.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
    // would end the process.
    ssize_t n = send(fd, req.data() + enviado, req.size() - enviado, MSG_NOSIGNAL);
    if (n > 0) {
      enviado += static_cast<size_t>(n);
      continue;
    }
    // The send buffer is full, so the loop waits until the socket is writable again.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (auto ok = Esperar(fd, POLLOUT, prazo); !ok) return Falha(ok.error());
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The server may answer (and close) before reading the whole body: read its reply.
    if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) break;
    return Falha(caminho::ErroDoSistema("write", "tcp", errno));
  }

  bh::response_parser<bh::string_body> parser;
  // Heads are capped at 1 MiB. A limiteResposta of 0 or less lifts the body cap.
  parser.header_limit(1u << 20);
  parser.body_limit(limiteResposta > 0 ? static_cast<uint64_t>(limiteResposta)
                                       : std::numeric_limits<uint64_t>::max());
  // A reply to HEAD carries no body even when it declares a length, so the parser is told not to
  // expect one.
  if (p.metodo == "HEAD") parser.skip(true);
  // Holds received bytes the parser has not consumed yet. A partial head or chunk header may be
  // left unused until more data arrives.
  std::string pendente;
  char buf[16384];
  boost::system::error_code ec;
  while (!parser.is_done()) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (auto ok = Esperar(fd, POLLIN, prazo); !ok) return Falha(ok.error());
        continue;
      }
      return Falha(Erro(caminho::ErroDoSistema("read", "tcp", errno).Mensagem(),
                        kConexaoFechada));
    }
    if (n == 0) {
      // Lets the parser finish a body that is delimited by the connection closing. Any other reply
      // cut short counts as a closed connection.
      parser.put_eof(ec);
      if (ec || !parser.is_done()) {
        return Falha(Erro("http: conexão encerrada antes do fim da resposta",
                          kConexaoFechada));
      }
      break;
    }
    pendente.append(buf, static_cast<size_t>(n));
    while (!pendente.empty() && !parser.is_done()) {
      size_t usado = parser.put(boost::asio::buffer(pendente), ec);
      // need_more keeps whatever `usado` did not consume and goes back to recv.
      if (ec == bh::error::need_more) {
        ec = {};
        pendente.erase(0, usado);
        break;
      }
      if (ec == bh::error::body_limit) {
        return Falha(Erro("http: resposta maior que " + std::to_string(limiteResposta) + " bytes",
                          kCorpoGrande));
      }
      if (ec) return Falha("http: resposta inválida: " + ec.message());
      pendente.erase(0, usado);
      // If the parser consumed nothing and reported no error, the loop goes back to recv instead
      // of spinning.
      if (usado == 0) break;
    }
  }
  auto msg = parser.release();
  RespostaCliente r;
  r.status = static_cast<int>(msg.result_int());
  // Headers keep the order they were received in, repeated names included.
  for (const auto& f : msg) r.cabecalhos.emplace_back(std::string(f.name_string()), std::string(f.value()));
  r.corpo = std::move(msg.body());
  return r;
}

}  // namespace zelva::http
