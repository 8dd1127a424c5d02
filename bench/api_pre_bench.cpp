// Round trip of the pre-tool gate on loopback, as the hook clients see it, beside a
// floor route that only checks the token and reads the body. 1, 8 and 64 concurrent
// clients; each request on a new connection (what the hook clients do) and again on
// kept-alive connections. Payloads: a Read of a Go source file let through, the same
// Read refused as a re-read (its read stored through the observer first), and a Bash
// `go test ./...`. Every request has a session of its own, so the loop watcher never
// sees one call three times.
//
//   api_pre_bench [pedidos por medida, padrão 2000] [arquivo .go, padrão GOROOT/src/errors/wrap.go]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "servico/api_hook.h"
#include "servico/servico.h"
#include "observador/observador.h"

namespace fs = std::filesystem;
using namespace zelva;
using Relogio = std::chrono::steady_clock;

namespace {

// A blocking HTTP/1.1 client: one request, its whole reply (Content-Length framed).
class Cliente {
 public:
  // Holds only the port; no socket is opened until the first Pedir.
  explicit Cliente(uint16_t porta) : porta_(porta) {}
  // Closes any connection still open, so a kept-alive socket lasts as long as its thread's client.
  ~Cliente() { Fechar(); }
  // Returns the status, or 0 on failure.
  int Pedir(const std::string& req, bool manter) {
    // Connects lazily. After Fechar, which follows every reply in new-connection mode and every
    // failure, the next request opens a new socket, and that connect falls inside the timed call.
    if (fd_ < 0 && !Conectar()) return 0;
    // MSG_NOSIGNAL turns a write to a socket the server has closed into an error instead of a
    // SIGPIPE. A partial send also counts as a failure.
    if (::send(fd_, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) return Falhou();
    // Each reply starts in an empty buffer; Corpo reads what this call leaves here.
    buf_.clear();
    size_t fimCabeca;
    // Reads until the blank line that ends the headers; a connection that ends first yields status
    // 0.
    while ((fimCabeca = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!Receber()) return Falhou();
    }
    const size_t p = buf_.find("Content-Length: ");
    // 16 is the length of "Content-Length: ". A reply without that header is taken to have an
    // empty body.
    const size_t n = p == std::string::npos ? 0 : std::strtoull(buf_.c_str() + p + 16, nullptr, 10);
    // Waits for the whole body. For example, a header terminator found at offset 150 with a length
    // of 13 needs 150 + 4 + 13 = 167 bytes in the buffer.
    while (buf_.size() < fimCabeca + 4 + n) {
      if (!Receber()) return Falhou();
    }
    // Skips the 9 bytes of "HTTP/1.1 " so atoi parses the status digits.
    const int st = std::atoi(buf_.c_str() + 9);
    // Closes when the caller wants a new connection per request or when the server announced it
    // will close, so the next call reconnects.
    if (!manter || buf_.find("Connection: close") != std::string::npos) Fechar();
    return st;
  }
  // The body of the last reply: everything after the header terminator.
  std::string Corpo() const { return buf_.substr(buf_.find("\r\n\r\n") + 4); }

 private:
  bool Conectar() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int um = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(porta_);
    // The address is always loopback; only the port varies.
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      Fechar();
      return false;
    }
    return true;
  }
  bool Receber() {
    char b[16384];
    ssize_t n = ::recv(fd_, b, sizeof b, 0);
    // 0 means the server closed the connection and a negative value means an error; both end the
    // request.
    if (n <= 0) return false;
    buf_.append(b, static_cast<size_t>(n));
    return true;
  }
  // Drops the connection so a broken socket is not reused, and reports status 0.
  int Falhou() {
    Fechar();
    return 0;
  }
  // A second call finds fd_ at -1 and only resets it.
  void Fechar() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  uint16_t porta_;
  // -1 while no connection is open.
  int fd_ = -1;
  std::string buf_;
};

// Content-Length comes from the body's byte count. Without manter, the request adds Connection:
// close so the server ends the connection after replying.
std::string Requisicao(const std::string& rota, const std::string& token, const std::string& corpo, bool manter) {
  return "POST " + rota + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: Bearer " +
         token + "\r\nContent-Length: " + std::to_string(corpo.size()) +
         (manter ? "\r\n\r\n" : "\r\nConnection: close\r\n\r\n") + corpo;
}

struct Medida {
  double mediana = 0, p99 = 0, max = 0;
  int lentas = 0;  // over 900 ms: a connection that waited for a SYN retransmission
  // Requests whose status was not 200 or whose body lacked the expected prefix, including those
  // that failed to connect or read.
  int falhas = 0;
};

// Runs the requests on `clientes` threads, each taking the next request by index.
Medida Rodar(uint16_t porta, const std::vector<std::string>& reqs, int clientes, bool manter,
             const std::string& esperado) {
  // A shared cursor: each thread claims the next unsent index, so every request is sent once,
  // whatever the thread count.
  std::atomic<size_t> prox{0};
  // One vector per thread, written only by that thread, so pushes need no lock; the vectors are
  // merged after the join.
  std::vector<std::vector<double>> tempos(static_cast<size_t>(clientes));
  std::atomic<int> falhas{0};
  std::vector<std::thread> ts;
  for (int c = 0; c < clientes; c++) {
    ts.emplace_back([&, c] {
      // Each thread has its own client, so in kept-alive mode each thread has its own connection.
      Cliente cl(porta);
      for (size_t i; (i = prox.fetch_add(1)) < reqs.size();) {
        const auto a = Relogio::now();
        const int st = cl.Pedir(reqs[i], manter);
        // The time is recorded for failed requests too.
        tempos[static_cast<size_t>(c)].push_back(std::chrono::duration<double, std::milli>(Relogio::now() - a).count());
        // This is a prefix test. For the refused read, the prefix {"action":"block" leaves room
        // for the fields that follow it.
        if (st != 200 || !cl.Corpo().starts_with(esperado)) falhas++;
      }
    });
  }
  for (auto& t : ts) t.join();
  std::vector<double> todos;
  for (auto& v : tempos) todos.insert(todos.end(), v.begin(), v.end());
  std::sort(todos.begin(), todos.end());
  Medida m;
  if (todos.empty()) return m;
  // Upper median: with 2000 samples, index 1000.
  m.mediana = todos[todos.size() / 2];
  // With 2000 samples the p99 is index 1980. The min keeps a single sample at index 0.
  m.p99 = todos[std::min(todos.size() - 1, todos.size() * 99 / 100)];
  m.max = todos.back();
  m.lentas = static_cast<int>(std::count_if(todos.begin(), todos.end(), [](double t) { return t > 900; }));
  m.falhas = falhas;
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  // Requests per measurement; each of the four payloads gets this many.
  const size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2000;
  std::string arquivo = argc > 2 ? argv[2] : "";
  if (arquivo.empty()) {
    // Asks the Go tool for GOROOT. If the tool gives nothing, the path becomes
    // "/src/errors/wrap.go" and the file check below ends the run.
    FILE* f = ::popen("go env GOROOT", "r");
    char b[4096] = {};
    if (f) {
      if (std::fgets(b, sizeof b, f)) arquivo = b;
      ::pclose(f);
    }
    while (!arquivo.empty() && arquivo.back() == '\n') arquivo.pop_back();
    arquivo += "/src/errors/wrap.go";
  }
  if (!fs::is_regular_file(arquivo)) {
    std::fprintf(stderr, "arquivo não encontrado: %s\n", arquivo.c_str());
    return 1;
  }
  std::string modelo = (fs::temp_directory_path() / "zelva-bench-pre-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, which is why the template is a writable string.
  const fs::path pasta = ::mkdtemp(modelo.data());

  servico::OpcoesServir o;
  o.pasta = (pasta / "cfg").string();
  // Port 0 lets the kernel pick a free port.
  o.endereco = "127.0.0.1:0";
  o.raiz = pasta.string();
  o.coletores = false;
  auto sr = servico::MontarServico(o);
  if (!sr) {
    std::fprintf(stderr, "%s", sr.error().Mensagem().c_str());
    return 1;
  }
  servico::Servico& sv = **sr;
  // The floor: the token check and the body read of every route, and no brain.
  (void)sv.roteador->Registrar("/bench/piso", [&sv](http::Pedido& p, http::Resposta& r) {
    if (!servico::api::ExigirMetodo(p, r, "POST") || !servico::api::ExigirToken(p, r, sv.token)) return;
    if (!p.LerCorpo(servico::api::kLimiteCorpo)) return http::ErroTexto(r, 400, servico::api::kJSONInvalido);
    servico::api::ResponderFixo(r, servico::api::kAcaoVazia);
  });
  for (const char* peca : {"", "ram", "relido", "estado", "paginacao", "loops", "verificar", "subagentes"}) {
    (void)sv.cerebro->Ligar(Contexto::Fundo(), peca);
  }
  // A server of its own on an ephemeral loopback port, routing through the service's router.
  auto srv = http::Servidor::Ouvir("127.0.0.1:0", sv.roteador);
  if (!srv) {
    std::fprintf(stderr, "%s\n", srv.error().Mensagem().c_str());
    return 1;
  }
  // Servir blocks until Parar, so it runs on its own thread.
  std::thread servir([&] { (void)(*srv)->Servir(); });
  const uint16_t porta = static_cast<uint16_t>(std::stoi((*srv)->Endereco().substr((*srv)->Endereco().rfind(':') + 1)));

  // The file's own folder is the session cwd, so the file being read lies inside the working
  // directory.
  const std::string cwd = fs::path(arquivo).parent_path().string();
  int sessao = 0;
  // Session ids are "b" plus a number, the same form the observer events below use, so an event
  // and its request land in one session.
  auto corpoRead = [&](int s) {
    return R"({"session_id":"b)" + std::to_string(s) + R"(","tool_name":"Read","cwd":")" + cwd +
           R"(","tool_input":{"file_path":")" + arquivo + R"("}})";
  };
  auto corpoBash = [&](int s) {
    return R"({"session_id":"b)" + std::to_string(s) + R"(","tool_name":"Bash","cwd":")" + cwd +
           R"(","tool_input":{"command":"go test ./...","description":"testes"}})";
  };

  std::printf("arquivo %s (%ju bytes), %zu pedidos por medida; mediana / p99 / máx em ms\n", arquivo.c_str(),
              static_cast<uintmax_t>(fs::file_size(arquivo)), n);
  std::printf("%-8s %-11s %-22s %-22s %-22s %-22s %s\n", "clientes", "conexão", "piso", "Read passa",
              "Read recusado", "Bash go test", "portão ÷ piso (passa / recusa / bash)");
  for (bool manter : {false, true}) {
    for (int clientes : {1, 8, 64}) {
      auto lote = [&](auto corpo) {
        std::vector<std::string> v;
        // sessao is never reset, so ids keep rising across every batch, client count and
        // connection mode, and no session repeats.
        for (size_t i = 0; i < n; i++) v.push_back(Requisicao("/api/cerebro/pre", sv.token, corpo(++sessao), manter));
        return v;
      };
      std::vector<std::string> piso;
      // The floor route only reads the body, so one fixed session serves every request while
      // keeping the body the size of a Read.
      for (size_t i = 0; i < n; i++) piso.push_back(Requisicao("/bench/piso", sv.token, corpoRead(0), manter));
      auto passa = lote(corpoRead);
      // The refused reads: each session's read stored through the observer first,
      // with the service's save callback feeding the brain.
      std::vector<std::string> recusa;
      // The events are written while the batch is built, before any timing, so the observer's
      // write stays out of the measured time.
      for (size_t i = 0; i < n; i++) {
        ++sessao;
        observador::Evento ev;
        ev.Tipo = "leitura";
        ev.CLI = "claude";
        ev.Sessao = "b" + std::to_string(sessao);
        ev.Item = "Read";
        ev.Estado = "ok";
        ev.Arquivo = arquivo;
        ev.Cwd = cwd;
        (void)sv.observador->GravarEvento(Contexto::Fundo(), ev);
        recusa.push_back(Requisicao("/api/cerebro/pre", sv.token, corpoRead(sessao), manter));
      }
      auto bash = lote(corpoBash);
      // The four payloads are measured one after another, each on fresh client threads. Every
      // request was built beforehand, so building them is not timed.
      const Medida mp = Rodar(porta, piso, clientes, manter, R"({"action":""})");
      const Medida ma = Rodar(porta, passa, clientes, manter, R"({"action":""})");
      const Medida mr = Rodar(porta, recusa, clientes, manter, R"({"action":"block")");
      const Medida mb = Rodar(porta, bash, clientes, manter, R"({"action":""})");
      auto txt = [](const Medida& m) {
        char b[64];
        std::snprintf(b, sizeof b, "%.3f / %.3f / %.1f", m.mediana, m.p99, m.max);
        return std::string(b);
      };
      // The last column divides each gate median by the floor's; for example, 0.30 ms over 0.10 ms
      // prints 3.00.
      std::printf("%-8d %-11s %-22s %-22s %-22s %-22s %.2f / %.2f / %.2f\n", clientes, manter ? "mantida" : "nova",
                  txt(mp).c_str(), txt(ma).c_str(), txt(mr).c_str(), txt(mb).c_str(), ma.mediana / mp.mediana,
                  mr.mediana / mp.mediana, mb.mediana / mp.mediana);
      const int lentas = mp.lentas + ma.lentas + mr.lentas + mb.lentas;
      const int falhas = mp.falhas + ma.falhas + mr.falhas + mb.falhas;
      // Printed only when some request was slow or wrong.
      if (lentas || falhas) std::printf("         acima de 900 ms: %d; respostas erradas ou falhas: %d\n", lentas, falhas);
    }
  }
  (*srv)->Parar();
  // Once Parar has run, the serving thread returns and is joined before the server is destroyed.
  servir.join();
  // The server is dropped before the service whose router it holds; then the service shuts down
  // and the scratch folder is removed.
  srv->reset();
  sv.Encerrar();
  fs::remove_all(pasta);
  return 0;
}
