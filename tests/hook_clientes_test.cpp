// The hook clients as the agents start them: the built executable, the real events
// captured from Claude Code and Codex on standard input, and a service that is stopped,
// one that never answers, and standard input that never ends. Every client must end
// silently (status 0, nothing on either output) within its budget plus a margin.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "executavel.h"

namespace zelva::teste {
namespace {

using namespace std::chrono_literals;
using Relogio = std::chrono::steady_clock;

struct Pasta {
  PastaTemp tmp{"zelva-hookcli"};
  fs::path p = tmp.str();
};

// A loopback socket: listening (connections complete in the backlog and are never
// answered) or closed again at once (nobody there).
struct Porta {
  int fd = -1;
  uint16_t porta = 0;
  explicit Porta(bool ouvir) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t n = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &n);
    porta = ntohs(sa.sin_port);
    if (ouvir) {
      ::listen(fd, 512);
    } else {
      ::close(fd);
      fd = -1;
    }
  }
  ~Porta() {
    if (fd >= 0) ::close(fd);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(porta); }
};

// One client process, started now; its outputs go to files.
struct Processo {
  pid_t pid = -1;
  Relogio::time_point inicio;
  std::string dir, rotulo;
  std::chrono::milliseconds limite;
  // entrada: the bytes on standard input; with aberta, standard input is a pipe that
  // the test keeps open and never writes to.
  std::vector<std::string> args;
  int entradaAberta = -1;
  // How long the child waits before it becomes the client: a start slowed down.
  std::chrono::milliseconds atraso{0};
  Processo(std::string rot, std::vector<std::string> a, const std::string& entrada,
           std::chrono::milliseconds lim, const std::string& pasta, int aberta = -1)
      : rotulo(std::move(rot)), limite(lim), args(std::move(a)), entradaAberta(aberta) {
    dir = pasta + "/p" + std::to_string(reinterpret_cast<uintptr_t>(this));
    fs::create_directories(dir);
    std::ofstream(dir + "/in", std::ios::binary) << entrada;
  }
  void Iniciar() {
    inicio = Relogio::now();
    pid = ::fork();
    if (pid == 0) {
      ::setenv("MCP_ZELVANOR2_API_KEY", "tok", 1);
      int o = ::open((dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = ::open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int n = entradaAberta >= 0 ? entradaAberta : ::open((dir + "/in").c_str(), O_RDONLY);
      ::dup2(n, 0);
      ::dup2(o, 1);
      ::dup2(e, 2);
      std::vector<std::string> a{ZELVA_EXECUTAVEL};
      a.insert(a.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& x : a) argv.push_back(x.data());
      argv.push_back(nullptr);
      if (atraso.count() > 0) {
        const timespec t{static_cast<time_t>(atraso.count() / 1000),
                         static_cast<long>(atraso.count() % 1000) * 1'000'000};
        ::nanosleep(&t, nullptr);
      }
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  // Checks the run once the process ended with status st at time fim.
  void Conferir(int st, Relogio::time_point fim) {
    auto dur = fim - inicio;
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << rotulo << " status " << st;
    EXPECT_EQ(Ler(dir + "/out"), "") << rotulo;
    EXPECT_EQ(Ler(dir + "/err"), "") << rotulo;
    EXPECT_LT(dur, limite) << rotulo << " took "
                           << std::chrono::duration_cast<std::chrono::milliseconds>(dur).count() << " ms";
  }
};

// Runs the processes, at most `paralelos` at once, each timed from its start to its exit.
void RodarTodos(std::vector<std::unique_ptr<Processo>>& ps, size_t paralelos = 6) {
  size_t proximo = 0, rodando = 0;
  std::map<pid_t, Processo*> vivos;
  while (proximo < ps.size() || rodando > 0) {
    while (rodando < paralelos && proximo < ps.size()) {
      ps[proximo]->Iniciar();
      vivos[ps[proximo]->pid] = ps[proximo].get();
      ++proximo;
      ++rodando;
    }
    int st = 0;
    pid_t pid = ::waitpid(-1, &st, 0);
    if (pid <= 0) break;
    auto it = vivos.find(pid);
    if (it == vivos.end()) continue;
    it->second->Conferir(st, Relogio::now());
    vivos.erase(it);
    --rodando;
  }
}

std::vector<std::pair<std::string, std::string>> Eventos() {
  std::vector<std::pair<std::string, std::string>> r;
  for (const char* agente : {"claude", "codex"}) {
    for (const auto& e : fs::directory_iterator(fs::path(ZELVA_FONTE) / "tests/agentes/eventos" / agente)) {
      r.emplace_back(std::string(agente) + "/" + e.path().filename().string(), Ler(e.path().string()));
    }
  }
  return r;
}

// Every client on every captured event, all started at once against one service.
void TodosOsClientes(const std::string& url, const std::string& pasta, bool esperarVerificar) {
  // Sanitised builds start slower (close to half a second each) and six start at once;
  // the margin covers a loaded shared machine too (a whole sanitized suite beside it took
  // the clients close to eight seconds). A client that ignored its budget would wait on
  // the silent service for good, far beyond it.
  const auto margem = 20'000ms;
  std::vector<std::unique_ptr<Processo>> ps;
  const std::vector<std::string> base{"--servidor", url, "--pasta", pasta};
  for (const auto& [nome, ev] : Eventos()) {
    const bool codex = nome.starts_with("codex/");
    std::vector<std::string> a{"hook-claude"};
    if (codex) a.insert(a.end(), {"--cli", "codex"});
    a.insert(a.end(), base.begin(), base.end());
    // A stop waits for the quick verification, a post-tool road for its Go checks.
    const std::string arquivo = fs::path(nome).filename().string();
    const auto orcamento = arquivo.starts_with("Stop") ? 55'000ms : arquivo.starts_with("PostToolUse") ? 6500ms : 1500ms;
    ps.push_back(std::make_unique<Processo>("hook-claude " + nome, a, ev, orcamento + margem, pasta));
    std::vector<std::string> o{"observar", "--cli", codex ? "codex" : "claude"};
    o.insert(o.end(), base.begin(), base.end());
    ps.push_back(std::make_unique<Processo>("observar " + nome, o, ev, 1800ms + margem, pasta));
    for (const char* w : {"hook-pre", "hook-llm"}) {
      std::vector<std::string> c{"cerebro", w};
      c.insert(c.end(), base.begin(), base.end());
      ps.push_back(std::make_unique<Processo>(std::string(w) + " " + nome, c, ev, 1500ms + margem, pasta));
    }
  }
  if (esperarVerificar) {
    std::vector<std::string> c{"cerebro", "hook-verificar"};
    c.insert(c.end(), base.begin(), base.end());
    ps.push_back(std::make_unique<Processo>("hook-verificar", c, Eventos()[0].second, 55'000ms + margem, pasta));
  }
  RodarTodos(ps);
}

TEST(HookClientes, ServicoParado) {
  Pasta t;
  Porta p(false);
  TodosOsClientes(p.Url(), t.p.string(), true);
}

TEST(HookClientes, ServicoQueNuncaResponde) {
  Pasta t;
  Porta p(true);
  TodosOsClientes(p.Url(), t.p.string(), true);
}

// A service that answers every request with 200 and "{}" and keeps the routes it was
// asked for.
struct ServicoQueResponde {
  Porta p{true};
  std::mutex mu;
  std::vector<std::string> rotas;
  std::atomic<bool> parar{false};
  std::thread t{[this] {
    while (!parar) {
      pollfd pf{p.fd, POLLIN, 0};
      if (::poll(&pf, 1, 50) <= 0) continue;
      int c = ::accept(p.fd, nullptr, nullptr);
      if (c < 0) continue;
      std::string pedido;
      char buf[8192];
      size_t corpo = std::string::npos, tamanho = 0;
      while (corpo == std::string::npos || pedido.size() < corpo + tamanho) {
        pollfd pc{c, POLLIN, 0};
        if (::poll(&pc, 1, 5000) <= 0) break;
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        pedido.append(buf, static_cast<size_t>(n));
        if (corpo == std::string::npos && (corpo = pedido.find("\r\n\r\n")) != std::string::npos) {
          corpo += 4;
          auto i = pedido.find("Content-Length: ");
          if (i != std::string::npos && i < corpo) tamanho = std::stoul(pedido.substr(i + 16));
        }
      }
      {
        std::lock_guard l(mu);
        rotas.push_back(pedido.substr(0, pedido.find(" HTTP/")));
      }
      const std::string r =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
      (void)!::write(c, r.data(), r.size());
      ::close(c);
    }
  }};
  ~ServicoQueResponde() {
    parar = true;
    t.join();
  }
  std::vector<std::string> Rotas() {
    std::lock_guard l(mu);
    return rotas;
  }
};

// The agents' time-out runs from the moment they start the hook, so a start slowed by a
// loaded machine or a cold cache comes out of the client's budget: a client that begins
// two seconds late, past its whole budget (1.5 s, observar's 1.8 s), asks nothing and
// prints nothing. Counted from after its own start, it would still ask the service.
TEST(HookClientes, InicioLentoSaiDoOrcamento) {
  Pasta t;
  ServicoQueResponde s;
  std::string evento;
  for (const auto& [nome, ev] : Eventos())
    if (nome.starts_with("claude/PreToolUse")) evento = ev;
  ASSERT_FALSE(evento.empty());
  std::vector<std::unique_ptr<Processo>> ps;
  const std::vector<std::string> base{"--servidor", s.p.Url(), "--pasta", t.p.string()};
  for (std::vector<std::string> a : {std::vector<std::string>{"hook-claude", "--evento", "PreToolUse"},
                                     std::vector<std::string>{"cerebro", "hook-claude", "--evento", "PreToolUse"},
                                     std::vector<std::string>{"cerebro", "hook-pre"},
                                     std::vector<std::string>{"cerebro", "hook-llm"},
                                     std::vector<std::string>{"observar", "--cli", "claude"}}) {
    a.insert(a.end(), base.begin(), base.end());
    ps.push_back(std::make_unique<Processo>(a[0] + " " + a[1], a, evento, 20'000ms, t.p.string()));
    ps.back()->atraso = 2000ms;
  }
  RodarTodos(ps);
  EXPECT_TRUE(s.Rotas().empty()) << ::testing::PrintToString(s.Rotas());
}

// A post-tool road started two seconds late still has the rest of its budget: it reads
// its event, records it and ends before the agent's 8 s time-out.
TEST(HookClientes, PosFerramentaIniciadaTardeAindaRegistra) {
  Pasta t;
  ServicoQueResponde s;
  std::string evento;
  for (const auto& [nome, ev] : Eventos())
    if (nome == "claude/PostToolUse-Read.json") evento = ev;
  ASSERT_FALSE(evento.empty());
  std::vector<std::unique_ptr<Processo>> ps;
  ps.push_back(std::make_unique<Processo>(
      "hook-claude PostToolUse",
      std::vector<std::string>{"hook-claude", "--evento", "PostToolUse", "--servidor", s.p.Url(), "--pasta",
                               t.p.string()},
      evento, 7500ms, t.p.string()));
  ps.back()->atraso = 2000ms;
  RodarTodos(ps);
  const auto rotas = s.Rotas();
  EXPECT_NE(std::find(rotas.begin(), rotas.end(), "POST /api/observar"), rotas.end())
      << ::testing::PrintToString(rotas);
}

TEST(HookClientes, EntradaQueNuncaTermina) {
  Pasta t;
  Porta p(true);
  int tubo[2];
  ASSERT_EQ(::pipe(tubo), 0);
  std::vector<std::unique_ptr<Processo>> ps;
  const std::vector<std::string> base{"--servidor", p.Url(), "--pasta", t.p.string()};
  for (std::vector<std::string> a : {std::vector<std::string>{"hook-claude", "--evento", "PreToolUse"},
                                     std::vector<std::string>{"observar"},
                                     std::vector<std::string>{"cerebro", "hook-pre"},
                                     std::vector<std::string>{"cerebro", "hook-llm"}}) {
    a.insert(a.end(), base.begin(), base.end());
    ps.push_back(std::make_unique<Processo>(a[0], a, "", 8000ms, t.p.string(), tubo[0]));
  }
  RodarTodos(ps);
  ::close(tubo[0]);
  ::close(tubo[1]);
}

// A service that answers every request with a refusal, for a client whose standard
// output the agent already closed: the write fails, and the client still ends with 0.
TEST(HookClientes, SaidaFechadaNaoMataPorSinal) {
  Pasta t;
  Porta p(true);
  std::atomic<bool> parar{false};
  std::thread srv([&] {
    while (!parar) {
      pollfd pf{p.fd, POLLIN, 0};
      if (::poll(&pf, 1, 50) <= 0) continue;
      int c = ::accept(p.fd, nullptr, nullptr);
      if (c < 0) continue;
      std::string req;
      char buf[4096];
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, n);
      }
      const std::string corpo = R"({"action":"block","message":"n\u00e3o"})";
      std::string r = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(corpo.size()) + "\r\nConnection: close\r\n\r\n" + corpo;
      (void)!::write(c, r.data(), r.size());
      ::shutdown(c, SHUT_WR);
      ::usleep(20'000);
      ::close(c);
    }
  });
  int tubo[2];
  ASSERT_EQ(::pipe(tubo), 0);
  ::close(tubo[0]);  // nobody reads our output
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("MCP_ZELVANOR2_API_KEY", "tok", 1);
    std::string in = (t.p / "in").string();
    std::ofstream(in) << R"({"hook_event_name":"PreToolUse","tool_name":"Read"})";
    int n = ::open(in.c_str(), O_RDONLY);
    ::dup2(n, 0);
    ::dup2(tubo[1], 1);
    std::vector<std::string> a{ZELVA_EXECUTAVEL, "cerebro", "hook-pre", "--servidor", p.Url(), "--pasta", t.p.string()};
    std::vector<char*> argv;
    for (auto& x : a) argv.push_back(x.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(tubo[1]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  parar = true;
  srv.join();
  EXPECT_TRUE(WIFEXITED(st)) << "signal " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
  EXPECT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) : -1, 0);
}

TEST(HookClientes, InterruptoresDoCerebro) {
  Pasta t;
  auto s = Rodar({"cerebro", "ligar", "ram", "--pasta", t.p.string()});
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.out, "pe\u00e7a ram ligada\n");
  s = Rodar({"cerebro", "status", "--pasta", t.p.string()});
  EXPECT_EQ(s.out, "c\u00e9rebro desligado (pe\u00e7as: ram)\n");
  s = Rodar({"cerebro"});
  EXPECT_EQ(s.status, 2);
  EXPECT_TRUE(s.out.starts_with("uso: zelvanor cerebro ligar|desligar|status"));
  EXPECT_EQ(s.err, "");
}

}  // namespace
}  // namespace zelva::teste
