// A hook client opens a new connection, posts and reads the reply; the service must
// answer it in the same time whatever else it holds. This measures the quick route's
// latency as the hook clients see it (one connection per request, through the
// synchronous client), first on an idle service, then with 200 connections held open
// (a third event streams, a third requests whose head trickles in and never ends, a
// third idle keep-alive connections) and with one, then twenty, routes that take 50 s
// (the stop check) in progress.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "plataforma/http/http.h"

using namespace zelva;
using namespace std::chrono_literals;
using Relogio = std::chrono::steady_clock;

namespace {

struct Figuras {
  double p50, p90, p99, max;
};

Figuras Medir(const std::string& url, int n) {
  std::vector<double> ms;
  ms.reserve(static_cast<size_t>(n));
  http::PedidoCliente p;
  p.metodo = "POST";
  p.url = url;
  p.corpo = "{\"session_id\":\"s\",\"tool_name\":\"Read\"}";
  p.cabecalhos = {{"Authorization", "Bearer x"}, {"Content-Type", "application/json"}};
  for (int i = 0; i < n; ++i) {
    auto t0 = Relogio::now();
    auto r = http::Requisitar(p, t0 + 1500ms);
    double d = std::chrono::duration<double, std::milli>(Relogio::now() - t0).count();
    if (!r || r->status != 200) {
      std::fprintf(stderr, "falha: %s\n", r ? std::to_string(r->status).c_str() : r.error().Mensagem().c_str());
      std::exit(1);
    }
    ms.push_back(d);
  }
  std::sort(ms.begin(), ms.end());
  auto q = [&](double f) { return ms[std::min(ms.size() - 1, static_cast<size_t>(f * static_cast<double>(ms.size())))]; };
  return {q(0.5), q(0.9), q(0.99), ms.back()};
}

void Imprimir(const char* fase, const Figuras& f) {
  std::printf("%-46s p50 %7.3f ms  p90 %7.3f ms  p99 %7.3f ms  máx %7.3f ms\n", fase, f.p50, f.p90, f.p99, f.max);
}

int Conectar(uint16_t porta) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(porta);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) std::exit(1);
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 2000;
  auto rot = std::make_shared<http::Roteador>();
  std::atomic<bool> fim{false};
  std::mutex mu;
  std::vector<std::shared_ptr<http::Fluxo>> fluxos;
  rot->Registrar("/api/cerebro/pre", [](http::Pedido& p, http::Resposta& r) {
    if (!http::ExigirMetodo(p, r, {"POST"}, "método não permitido")) return;
    if (auto c = p.LerCorpo(); !c) return http::ErroTexto(r, 400, "json inválido");
    r.JSON(200, "{\"action\":\"\"}");
  });
  rot->Registrar("/api/cerebro/verificar", [&](http::Pedido& p, http::Resposta& r) {
    (void)p.LerCorpo();
    auto t0 = Relogio::now();
    while (!fim && !p.Ctx().Feito() && Relogio::now() - t0 < 50s) std::this_thread::sleep_for(10ms);
    r.JSON(200, "{\"action\":\"\"}");
  });
  rot->Registrar("/mcp", [&](http::Pedido&, http::Resposta& r) {
    auto f = r.IniciarFluxo();
    f->Enviar(": aberto\n\n");
    std::lock_guard lk(mu);
    fluxos.push_back(f);
  });
  http::Opcoes o;
  o.threadsIO = 2;
  auto s = http::Servidor::Ouvir("127.0.0.1:0", rot, o);
  if (!s) {
    std::fprintf(stderr, "%s\n", s.error().Mensagem().c_str());
    return 1;
  }
  std::thread serv([&] { (void)(*s)->Servir(); });
  const std::string end = (*s)->Endereco();
  const uint16_t porta = static_cast<uint16_t>(std::stoi(end.substr(end.rfind(':') + 1)));
  const std::string url = "http://" + end + "/api/cerebro/pre";

  Medir(url, n / 10);  // warm up
  Imprimir("ociosa", Medir(url, n));

  std::vector<int> fds;
  for (int i = 0; i < 200; ++i) {
    int fd = Conectar(porta);
    std::string req;
    if (i % 3 == 0) req = "GET /mcp HTTP/1.1\r\nHost: x\r\n\r\n";
    if (i % 3 == 1) req = "POST /api/cerebro/pre HTTP/1.1\r\nHost: x\r\nContent-Le";
    if (!req.empty()) (void)!send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    fds.push_back(fd);
  }
  std::vector<std::thread> longos;
  auto longo = [&] {
    http::PedidoCliente p;
    p.metodo = "POST";
    p.url = "http://" + end + "/api/cerebro/verificar";
    p.corpo = "{}";
    (void)http::Requisitar(p, Relogio::now() + 60s);
  };
  longos.emplace_back(longo);
  std::this_thread::sleep_for(300ms);
  std::printf("conexões abertas: %zu\n", (*s)->Conexoes());
  Imprimir("200 conexões presas + 1 rota de 50 s", Medir(url, n));
  for (int i = 0; i < 19; ++i) longos.emplace_back(longo);
  std::this_thread::sleep_for(300ms);
  Imprimir("200 conexões presas + 20 rotas de 50 s", Medir(url, n));
  std::printf("threads do pool de trabalho: %zu; threads de E/S: %d\n",
              http::PoolTrabalho::Global()->Threads(), o.threadsIO);
  fim = true;
  for (auto& t : longos) t.join();
  for (int fd : fds) close(fd);
  (*s)->Parar();
  serv.join();
  return 0;
}
