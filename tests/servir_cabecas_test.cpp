// Request heads of every shape against the running service: each is answered at once,
// taken or refused, never left waiting for the idle limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "servico_web.h"

namespace zelva::teste {
namespace {

using namespace std::chrono_literals;
using Relogio = std::chrono::steady_clock;

// Far above a loaded, sanitized run of a one-megabyte exchange; far below the service's
// idle limit of a minute, which is what a head left unanswered waits for.
constexpr auto kPrazo = 10s;

struct Troca {
  std::string resposta;
  bool fechou = false;  // the service closed the connection (no reset) within kPrazo
};

// Sends `req` while reading whatever comes back, as a client that pushes its whole head
// does, until the service closes the connection or kPrazo has passed.
Troca Trocar(uint16_t porta, const std::string& req) {
  Troca t;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(porta);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return t;
  }
  const auto fim = Relogio::now() + kPrazo;
  size_t enviado = 0;
  while (Relogio::now() < fim) {
    pollfd p{fd, static_cast<short>(POLLIN | (enviado < req.size() ? POLLOUT : 0)), 0};
    const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(fim - Relogio::now());
    if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(resta.count(), 1))) <= 0) continue;
    if ((p.revents & POLLOUT) && enviado < req.size()) {
      ssize_t n = ::send(fd, req.data() + enviado, req.size() - enviado, MSG_NOSIGNAL);
      if (n > 0) enviado += static_cast<size_t>(n);
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[16384];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) {
        t.resposta.append(buf, static_cast<size_t>(n));
      } else if (n == 0) {
        t.fechou = true;
        break;
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        break;
      }
    }
  }
  ::close(fd);
  return t;
}

class ServirCabecas : public ::testing::Test {
 protected:
  static inline std::unique_ptr<PastaTemp> tmp;
  static inline std::unique_ptr<ServicoWeb> servico;

  static void SetUpTestSuite() {
    tmp = std::make_unique<PastaTemp>("zelva-servir-cabecas");
    servico = std::make_unique<ServicoWeb>();
    servico->Iniciar(tmp->str());
  }
  static void TearDownTestSuite() {
    servico.reset();
    tmp.reset();
  }
  void SetUp() override { ASSERT_GT(servico->pid, 0) << "the service did not start: " << servico->Erros(); }
  void TearDown() override { EXPECT_TRUE(servico->Vivo()) << servico->Erros(); }
};

// The service's whole-head limit is 1 MiB; Beast stores one field's name or value in at
// most 65,533 bytes.
TEST_F(ServirCabecas, CadaCabecaRespondidaNaHora) {
  constexpr size_t kCampo = 65533;
  constexpr size_t kCabeca = 1 << 20;
  const std::string grande = "HTTP/1.1 431 Request Header Fields Too Large\r\n";
  const std::string ruim = "HTTP/1.1 400 Bad Request\r\n";
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  auto campos = [](int n, size_t tam) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "X-Campo-" + std::to_string(i) + ": " + std::string(tam, 'a') + "\r\n";
    return s;
  };
  struct Caso {
    std::string nome, alvo, extras, status;
  } casos[] = {
      {"one field just over the field limit", "/medidor", "X-A: " + std::string(kCampo + 1, 'a') + "\r\n", grande},
      {"one field at the field limit", "/medidor", "X-A: " + std::string(kCampo, 'a') + "\r\n", ok},
      {"a field name over the field limit", "/medidor", std::string(kCampo + 1, 'X') + ": a\r\n", grande},
      {"a long Cookie", "/medidor", "Cookie: a=" + std::string(70000, 'b') + "\r\n", grande},
      {"a Cookie under the field limit", "/medidor", "Cookie: a=" + std::string(60000, 'b') + "\r\n", ok},
      {"many fields over the head limit", "/medidor", campos(18, 60000), grande},
      {"many fields under the head limit", "/medidor", campos(16, 60000), ok},
      {"a request line over the head limit", "/medidor?x=" + std::string(kCabeca, 'a'), "", grande},
      {"a long request line under the head limit", "/medidor?x=" + std::string(kCabeca - 4096, 'a'), "", ok},
      {"a field without a colon", "/medidor", "Sem dois pontos\r\n", ruim},
      {"a blank inside a field name", "/medidor", "X A: b\r\n", ruim},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string req = "GET " + c.alvo + " HTTP/1.1\r\nHost: " + servico->Host() + "\r\n" + c.extras +
                            "Connection: close\r\n\r\n";
    const Troca t = Trocar(servico->porta, req);
    EXPECT_TRUE(t.resposta.starts_with(c.status)) << t.resposta.substr(0, 200);
    // Refused or answered, the connection ends with the reply.
    EXPECT_TRUE(t.fechou);
  }
}

}  // namespace
}  // namespace zelva::teste
