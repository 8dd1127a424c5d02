// The service as a process: its listeners, its banner and its start-up failures.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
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
    // As the service binds: connections of an earlier listener left in TIME_WAIT do not
    // make the port busy, only a listener does.
    int um = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
    if (v6) {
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

// `zelvanor2 servir ...` in the background (in `trabalho` when given), with HOME in a
// scratch folder so that the collectors read nothing of this machine.
struct Servico {
  pid_t pid = -1;
  std::string out, err;
  Servico(const std::vector<std::string>& args, const fs::path& pasta, const fs::path& trabalho = {}) {
    out = (pasta / "out").string();
    err = (pasta / "err").string();
    pid = ::fork();
    if (pid == 0) {
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(o, 1);
      ::dup2(e, 2);
      if (!trabalho.empty() && ::chdir(trabalho.c_str()) != 0) ::_exit(126);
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
  // The banner's two lines, once they are printed (or "" when the process ended or time
  // ran out).
  std::string EsperarBanner(std::chrono::milliseconds tempo = 20s) {
    auto fim = std::chrono::steady_clock::now() + tempo;
    while (std::chrono::steady_clock::now() < fim) {
      std::string s = Ler(out);
      if (std::count(s.begin(), s.end(), '\n') >= 2) return s;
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

bool Escrever(const char* arq, std::string_view s) {
  std::ofstream f(arq);
  return static_cast<bool>(f << s << std::flush);
}

// Moves this process (and the services it starts next) into a network namespace of its own
// with its loopback up, so that a test of the service's default ports never binds or reaches
// the machine's, where a user's own service may be listening. As root a plain network
// namespace; otherwise one inside a user namespace of its own. CTest runs each test in a
// process of its own, so the tests after this one are not moved. "" or what failed.
std::string RedePropria() {
  if (::unshare(CLONE_NEWNET) != 0) {
    const std::string uid = std::to_string(::geteuid()), gid = std::to_string(::getegid());
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return std::string("unshare: ") + std::strerror(errno);
    if (!Escrever("/proc/self/setgroups", "deny") || !Escrever("/proc/self/uid_map", "0 " + uid + " 1") ||
        !Escrever("/proc/self/gid_map", "0 " + gid + " 1"))
      return "mapear o usuário no namespace";
  }
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP;
  ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  const int e = errno;
  if (fd >= 0) ::close(fd);
  return ok ? "" : std::string("lo up: ") + std::strerror(e);
}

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
  EXPECT_EQ(s.EsperarBanner(), "Zelvanor 2.0 MCP ouvindo em http://" + end + "/mcp\nRaiz do código: " + d.p.string() +
                                   " · painel: http://" + end + "/\n");
  // An unknown path, asked under the service's own address (other host names are refused).
  std::string r = Pedir(porta, "GET /nada HTTP/1.1\r\nHost: " + end + "\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(r.starts_with("HTTP/1.1 404 Not Found\r\n")) << r;
  EXPECT_TRUE(r.ends_with("\r\n\r\n404 page not found\n")) << r;
  EXPECT_EQ(Ler(s.err), "");
  // The token file was created private.
  auto st = fs::status(d.p / "cfg" / ".env");
  EXPECT_EQ(st.permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// The default ports themselves, in a network namespace of the test's own: 8422 taken, the
// service still starts on 8421.
TEST(Servir, Porta8422OcupadaAindaInicia) {
  const std::string rede = RedePropria();
  ASSERT_EQ(rede, "") << "no network namespace of this test's own (run as root or with user namespaces)";
  Ocupante o8422(false, 8422);
  ASSERT_EQ(o8422.porta, 8422);
  Pasta d;
  Servico s({"--pasta", (d.p / "cfg").string(), "--raiz", d.p.string()}, d.p);
  const std::string banner = s.EsperarBanner();
  EXPECT_EQ(banner, "Zelvanor 2.0 MCP ouvindo em http://127.0.0.1:8421/mcp\nRaiz do código: " + d.p.string() +
                        " · painel: http://127.0.0.1:8421/\n");
  std::string r = Pedir(8421, "GET /nada HTTP/1.1\r\nHost: 127.0.0.1:8421\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(r.starts_with("HTTP/1.1 404")) << r;
}

// A new user's first start: no --raiz, the built-in default project's fixed root absent
// on this machine, the service started in a registered project's folder on a port the
// system picks. The code root is that folder (so the MCP tools answer for it), and the
// banner gives the port actually bound, the root and the dashboard's address; the [::1]
// companion listens on that same port.
TEST(Servir, SemRaizAPastaAtualEAPortaObtida) {
  ASSERT_FALSE(fs::exists("/var/www/zelvanor-v2")) << "this machine has the default project's root";
  Pasta d;
  const fs::path proj = d.p / "proj";
  const std::string cfg = (d.p / "cfg").string();
  fs::create_directories(proj / "loja");
  fs::create_directories(proj / "caixa");
  std::ofstream(proj / "go.mod") << "module exemplo\n\ngo 1.21\n";
  std::ofstream(proj / "loja" / "preco.go") << "package loja\n\nfunc Desconto(v int) int { return v / 10 }\n";
  std::ofstream(proj / "caixa" / "caixa.go")
      << "package caixa\n\nimport \"exemplo/loja\"\n\nfunc Total(v int) int { return v - loja.Desconto(v) }\n";
  auto add = Rodar({"projeto", "adicionar", "--pasta", cfg, "--nome", "Loja", "--raiz", proj.string()},
                   d.p.string(), "", {{"HOME", d.p.string()}});
  ASSERT_EQ(add.status, 0) << add.out << add.err;

  Servico s({"--pasta", cfg, "--end", "127.0.0.1:0"}, d.p, proj);
  const std::string banner = s.EsperarBanner();
  const std::string inicio = "Zelvanor 2.0 MCP ouvindo em http://127.0.0.1:";
  ASSERT_TRUE(banner.starts_with(inicio)) << banner << Ler(s.err);
  const int porta = std::atoi(banner.c_str() + inicio.size());
  ASSERT_GT(porta, 0) << banner;
  const std::string end = "127.0.0.1:" + std::to_string(porta);
  EXPECT_EQ(banner, "Zelvanor 2.0 MCP ouvindo em http://" + end + "/mcp\nRaiz do código: " +
                        fs::canonical(proj).string() + " · painel: http://" + end + "/\n");

  // The dashboard at the printed address.
  std::string r =
      Pedir(static_cast<uint16_t>(porta), "GET / HTTP/1.1\r\nHost: " + end + "\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(r.starts_with("HTTP/1.1 302 Found\r\n")) << r;
  EXPECT_NE(r.find("\r\nLocation: /medidor\r\n"), std::string::npos) << r;
  // The [::1] companion on the same port, on a machine with IPv6 loopback.
  if (Ocupante(true).fd >= 0) {
    r = TrocaHttp(static_cast<uint16_t>(porta),
                  "GET / HTTP/1.1\r\nHost: [::1]:" + std::to_string(porta) + "\r\nConnection: close\r\n\r\n", 5000,
                  true);
    EXPECT_TRUE(r.starts_with("HTTP/1.1 302 Found\r\n")) << r;
  }

  // The MCP tools answer for the working folder's project: its atlas has areas.
  const std::string env = Ler(cfg + "/.env");
  const std::string token = env.substr(env.find('=') + 1, 64);
  auto mcp = [&](const std::string& corpo, const std::string& sessao) {
    return Pedir(static_cast<uint16_t>(porta),
                 "POST /mcp HTTP/1.1\r\nHost: " + end + "\r\nAuthorization: Bearer " + token +
                     "\r\nAccept: application/json, text/event-stream\r\nContent-Type: application/json\r\n" +
                     (sessao.empty() ? "" : "Mcp-Session-Id: " + sessao + "\r\nMCP-Protocol-Version: 2025-06-18\r\n") +
                     "Content-Length: " + std::to_string(corpo.size()) + "\r\nConnection: close\r\n\r\n" + corpo);
  };
  r = mcp(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})", "");
  ASSERT_TRUE(r.starts_with("HTTP/1.1 200 OK\r\n")) << r;
  const size_t h = r.find("Mcp-Session-Id: ");
  ASSERT_NE(h, std::string::npos) << r;
  const std::string sessao = r.substr(h + 16, r.find("\r\n", h) - h - 16);
  r = mcp(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"areas","arguments":{}}})", sessao);
  ASSERT_TRUE(r.starts_with("HTTP/1.1 200 OK\r\n")) << r;
  EXPECT_EQ(r.find("ainda não construído"), std::string::npos) << r;
  EXPECT_NE(r.find("ar-"), std::string::npos) << r;
  EXPECT_EQ(Ler(s.err), "");
}

// A new user's dashboard: the current project is the built-in default, whose root this
// machine lacks, so its map is the one of the service's own root (the working folder).
// The notice's command, run in a shell as it reads, builds that map, and the page then
// draws it.
TEST(Servir, MapaDoPadraoSemRaizEODaPastaAtual) {
  ASSERT_FALSE(fs::exists("/var/www/zelvanor-v2")) << "this machine has the default project's root";
  Pasta d;
  const fs::path proj = d.p / "proj";
  const std::string cfg = (d.p / "cfg").string();
  fs::create_directories(proj / "loja");
  std::ofstream(proj / "go.mod") << "module exemplo\n\ngo 1.21\n";
  std::ofstream(proj / "loja" / "preco.go") << "package loja\n\nfunc Desconto(v int) int { return v / 10 }\n";
  Servico s({"--pasta", cfg, "--end", "127.0.0.1:0"}, d.p, proj);
  const std::string banner = s.EsperarBanner();
  const std::string inicio = "Zelvanor 2.0 MCP ouvindo em http://127.0.0.1:";
  ASSERT_TRUE(banner.starts_with(inicio)) << banner << Ler(s.err);
  const auto porta = static_cast<uint16_t>(std::atoi(banner.c_str() + inicio.size()));
  auto mapa = [&] {
    return Pedir(porta, "GET /mapa HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(porta) +
                            "\r\nConnection: close\r\n\r\n");
  };
  std::string antes = mapa();
  ASSERT_TRUE(antes.starts_with("HTTP/1.1 200 OK\r\n")) << antes.substr(0, 300);
  EXPECT_NE(antes.find("<strong class=\"projeto-unico\">Zelvanor 2.0</strong>"), std::string::npos) << antes;
  const size_t ini = antes.find("<pre>");
  ASSERT_NE(ini, std::string::npos) << antes.substr(0, 3000);
  const std::string comando = antes.substr(ini + 5, antes.find("</pre>", ini) - ini - 5);
  // No quoting is needed for these scratch paths, so the page's text is the shell's.
  EXPECT_EQ(comando, "zelvanor2 atlas construir --raiz " + fs::canonical(proj).string() + " --pasta " + cfg);
  const std::string bin = fs::path(ZELVA_EXECUTAVEL).parent_path();
  auto r = RodarPrograma("/bin/sh", {"-c", comando}, d.p.string(), "",
                         {{"HOME", d.p.string()}, {"PATH", bin + ":/usr/bin:/bin"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string depois = mapa();
  EXPECT_NE(depois.find("Baixar cofre (.zip)"), std::string::npos) << depois.substr(0, 3000);
  EXPECT_EQ(depois.find("Mapa ainda não construído"), std::string::npos);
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
