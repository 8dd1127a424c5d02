// The service as a process: its listeners, its banner and its start-up failures.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "executavel.h"

namespace zelva::teste {
namespace {

using namespace std::chrono_literals;

struct Pasta {
  PastaTemp tmp{"zelva-servir"};
  fs::path p = tmp.str();
};

// A socket listening on a free loopback port (v6: on [::1]).
struct Ocupante {
  int fd = -1;
  uint16_t porta = 0;
  explicit Ocupante(bool v6 = false, uint16_t p = 0) {
    fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (v6) {
      int um = 1;
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &um, sizeof um);
      sockaddr_in6 sa{};
      sa.sin6_family = AF_INET6;
      sa.sin6_port = htons(p);
      sa.sin6_addr = in6addr_loopback;
      if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        fd = -1;
        return;
      }
    } else {
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(p);
      sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        fd = -1;
        return;
      }
    }
    ::listen(fd, 4);
    sockaddr_storage ss{};
    socklen_t n = sizeof ss;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &n);
    porta = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  }
  void Liberar() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  ~Ocupante() { Liberar(); }
};

// `zelvanor2 servir ...` in the background, with HOME in a scratch folder so that the
// collectors read nothing of this machine.
struct Servico {
  pid_t pid = -1;
  std::string out, err;
  Servico(const std::vector<std::string>& args, const fs::path& pasta) {
    out = (pasta / "out").string();
    err = (pasta / "err").string();
    pid = ::fork();
    if (pid == 0) {
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(o, 1);
      ::dup2(e, 2);
      ::setenv("HOME", pasta.c_str(), 1);
      std::vector<std::string> copia{ZELVA_EXECUTAVEL, "servir"};
      copia.insert(copia.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : copia) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(ZELVA_EXECUTAVEL, argv.data());
      ::_exit(127);
    }
  }
  // The banner, once it is printed (or "" when the process ended or time ran out).
  std::string EsperarBanner(std::chrono::milliseconds tempo = 20s) {
    auto fim = std::chrono::steady_clock::now() + tempo;
    while (std::chrono::steady_clock::now() < fim) {
      std::string s = Ler(out);
      if (s.find('\n') != std::string::npos) return s;
      int st;
      if (::waitpid(pid, &st, WNOHANG) == pid) {
        pid = -1;
        return {};
      }
      std::this_thread::sleep_for(20ms);
    }
    return {};
  }
  int Esperar() {
    int st = 0;
    ::waitpid(pid, &st, 0);
    pid = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  ~Servico() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

std::string Pedir(uint16_t porta, const std::string& req) { return TrocaHttp(porta, req, 5000); }

TEST(Servir, PortaPrincipalOcupadaEncerraSemBanner) {
  Pasta d;
  Ocupante o;
  const std::string end = "127.0.0.1:" + std::to_string(o.porta);
  Servico s({"--pasta", (d.p / "cfg").string(), "--end", end}, d.p);
  EXPECT_EQ(s.Esperar(), 1);
  EXPECT_EQ(Ler(s.out), "");
  EXPECT_EQ(Ler(s.err), "erro ao iniciar listener em " + end + ": listen tcp " + end +
                            ": bind: address already in use\n");
}

TEST(Servir, PortaExtraOcupadaAindaInicia) {
  Pasta d;
  // A free port for the main listener whose [::1] companion is taken.
  Ocupante v4;
  const uint16_t porta = v4.porta;
  v4.Liberar();
  Ocupante v6(true, porta);
  const std::string end = "127.0.0.1:" + std::to_string(porta);
  Servico s({"--pasta", (d.p / "cfg").string(), "--end", end, "--raiz", d.p.string()}, d.p);
  EXPECT_EQ(s.EsperarBanner(), "Zelvanor 2.0 MCP ouvindo em http://" + end + "/mcp\n");
  // An unknown path, asked under the service's own address (other host names are refused).
  std::string r = Pedir(porta, "GET /nada HTTP/1.1\r\nHost: " + end + "\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(r.starts_with("HTTP/1.1 404 Not Found\r\n")) << r;
  EXPECT_TRUE(r.ends_with("\r\n\r\n404 page not found\n")) << r;
  EXPECT_EQ(Ler(s.err), "");
  // The token file was created private.
  auto st = fs::status(d.p / "cfg" / ".env");
  EXPECT_EQ(st.permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// The default ports themselves, when this machine leaves them free: 8422 taken, the
// service still starts on 8421.
TEST(Servir, Porta8422OcupadaAindaInicia) {
  Ocupante livre(false, 8421);
  if (livre.porta != 8421) GTEST_SKIP() << "8421 is in use here";
  livre.Liberar();
  Ocupante o8422(false, 8422);
  if (o8422.porta != 8422) GTEST_SKIP() << "8422 is in use here";
  Pasta d;
  Servico s({"--pasta", (d.p / "cfg").string(), "--raiz", d.p.string()}, d.p);
  const std::string banner = s.EsperarBanner();
  if (banner.empty() && Ler(s.err).find("address already in use") != std::string::npos)
    GTEST_SKIP() << "8421 was taken meanwhile";
  EXPECT_EQ(banner, "Zelvanor 2.0 MCP ouvindo em http://127.0.0.1:8421/mcp\n");
  std::string r = Pedir(8421, "GET /nada HTTP/1.1\r\nHost: 127.0.0.1:8421\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(r.starts_with("HTTP/1.1 404")) << r;
}

TEST(Servir, FlagsEEnderecosRuins) {
  Pasta d;
  const std::string pasta = (d.p / "cfg").string();
  struct Caso {
    std::vector<std::string> args;
    int status;
    std::string erroInicio;
  } casos[] = {
      {{"--nada"}, 2, "flag provided but not defined: -nada\nUsage of servir:\n"},
      {{"-h"}, 0, "Usage of servir:\n"},
      {{"--pasta", pasta, "--end", "127.0.0.1"}, 1,
       "erro ao iniciar listener em 127.0.0.1: listen tcp: address 127.0.0.1: missing port in address\n"},
      {{"--pasta", pasta, "--end", "127.0.0.1:99999"}, 1,
       "erro ao iniciar listener em 127.0.0.1:99999: listen tcp: address 99999: invalid port\n"},
      {{"--pasta", pasta, "--end", "nao-existe.invalid:1"}, 1,
       "erro ao iniciar listener em nao-existe.invalid:1: listen tcp: lookup nao-existe.invalid: no such host\n"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 3 ? " " + c.args[3] : ""));
    Servico s(c.args, d.p);
    EXPECT_EQ(s.Esperar(), c.status);
    EXPECT_EQ(Ler(s.out), "");
    EXPECT_TRUE(Ler(s.err).starts_with(c.erroInicio)) << Ler(s.err);
  }
}

}  // namespace
}  // namespace zelva::teste
