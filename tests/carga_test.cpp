// The built service under load, as a user's agents put it: 64 real hook clients at once
// over every captured event of Claude Code and Codex for about twenty seconds, then
// every route must answer, and answer right; then 500 connections whose bodies trickle
// in a byte at a time beside a probe that must keep being answered while they stay
// open. Only liveness and answers are asserted, each wait bounded by a generous
// deadline, so a loaded machine (and the sanitizers' slower clients) cannot fail it.
#include <poll.h>
#include <spawn.h>

#include <atomic>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "servico_web.h"

namespace zelva::teste {
namespace {

using namespace std::chrono_literals;
using Relogio = std::chrono::steady_clock;
using json = nlohmann::json;

constexpr int kClientes = 64;
constexpr auto kDuracaoClientes = 20s;
constexpr int kLentos = 500;
constexpr auto kDuracaoLentos = 20s;
// Where the captured events ran; the test's own scratch folder takes its place.
constexpr std::string_view kFixturas = "/tmp/zelvanor2-agentes-fixturas";

std::string Trocar(std::string s, std::string_view de, std::string_view para) {
  for (size_t i = s.find(de); i != std::string::npos; i = s.find(de, i + para.size())) s.replace(i, de.size(), para);
  return s;
}

struct Evento {
  std::string nome;  // agent/file
  bool codex = false;
  std::string texto;
};

std::vector<Evento> Eventos(const std::string& pasta) {
  std::vector<Evento> r;
  for (const char* agente : {"claude", "codex"}) {
    for (const auto& e : fs::directory_iterator(fs::path(ZELVA_FONTE) / "tests/agentes/eventos" / agente)) {
      r.push_back({std::string(agente) + "/" + e.path().filename().string(), std::string_view(agente) == "codex",
                   Trocar(Ler(e.path().string()), kFixturas, pasta)});
    }
  }
  std::sort(r.begin(), r.end(), [](const Evento& a, const Evento& b) { return a.nome < b.nome; });
  return r;
}

// One hook client run: `zelvanor2 hook-claude [--cli codex]` with the event on standard
// input and its outputs in files of its slot.
struct Cliente {
  pid_t pid = -1;
  Relogio::time_point inicio;
  std::string dir, rotulo;

  void Iniciar(const std::string& slot, const Evento& ev, const std::string& sessao, const std::string& url,
               const std::string& cfg) {
    dir = slot;
    rotulo = ev.nome + " (" + sessao + ")";
    // Each slot is its own session of the agent.
    std::ofstream(dir + "/in", std::ios::binary | std::ios::trunc)
        << Trocar(ev.texto, "\"session_id\":\"", "\"session_id\":\"" + sessao + "-");
    std::vector<std::string> a{ZELVA_EXECUTAVEL, "hook-claude"};
    if (ev.codex) a.insert(a.end(), {"--cli", "codex"});
    a.insert(a.end(), {"--servidor", url, "--pasta", cfg});
    std::vector<char*> argv;
    for (auto& x : a) argv.push_back(x.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, (dir + "/in").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, (dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, (dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    inicio = Relogio::now();
    if (::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
  }

  // A client ends with 0 and prints nothing or one JSON object on one line.
  void Conferir(int st) const {
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << rotulo << " status " << st;
    EXPECT_EQ(Ler(dir + "/err"), "") << rotulo;
    const std::string out = Ler(dir + "/out");
    if (out.empty()) return;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << rotulo << ": " << out;
    auto j = json::parse(out, nullptr, false);
    EXPECT_TRUE(j.is_object()) << rotulo << ": " << out;
  }
};

// `kClientes` clients always running for `duracao`, each slot walking the events in turn;
// the number of runs.
int RodarClientes(const std::vector<Evento>& eventos, const std::string& pasta, const std::string& url,
                  const std::string& cfg, std::chrono::seconds duracao) {
  std::vector<Cliente> slots(kClientes);
  std::vector<size_t> proximo(kClientes);
  std::map<pid_t, int> vivos;
  int runs = 0;
  const auto fim = Relogio::now() + duracao;
  auto iniciar = [&](int i) {
    const std::string dir = pasta + "/slot" + std::to_string(i);
    fs::create_directories(dir);
    slots[i].Iniciar(dir, eventos[(proximo[i]++ + i) % eventos.size()], "carga" + std::to_string(i), url, cfg);
    EXPECT_GT(slots[i].pid, 0) << slots[i].rotulo;
    if (slots[i].pid > 0) vivos[slots[i].pid] = i;
  };
  for (int i = 0; i < kClientes; ++i) iniciar(i);
  while (!vivos.empty()) {
    int st = 0;
    pid_t pid = ::waitpid(-1, &st, WNOHANG);
    if (pid <= 0) {
      // A client that outlives its budget by this much ignored it: stop it and say so.
      for (auto& [p, i] : vivos) {
        if (Relogio::now() - slots[i].inicio > kPrazoFolgado) {
          ADD_FAILURE() << slots[i].rotulo << " still running after " << kPrazoFolgado.count() << " s";
          ::kill(p, SIGKILL);
        }
      }
      std::this_thread::sleep_for(5ms);
      continue;
    }
    auto it = vivos.find(pid);
    if (it == vivos.end()) continue;
    const int i = it->second;
    vivos.erase(it);
    slots[i].Conferir(st);
    ++runs;
    if (Relogio::now() < fim) iniciar(i);
  }
  return runs;
}

// One request on a new connection, the reply read until the service closes it (or
// stays silent for a whole generous deadline).
Http Pedido(uint16_t porta, const std::string& metodo, const std::string& alvo, const std::string& token,
            const std::string& corpo = {}, const std::string& extras = {}) {
  std::string req = metodo + " " + alvo + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(porta) + "\r\n";
  if (!token.empty()) req += "Authorization: Bearer " + token + "\r\n";
  if (!corpo.empty())
    req += "Content-Type: application/json\r\nContent-Length: " + std::to_string(corpo.size()) + "\r\n";
  req += extras + "Connection: close\r\n\r\n" + corpo;
  return Analisar(TrocaHttp(porta, req, static_cast<int>(std::chrono::milliseconds(kPrazoFolgado).count())));
}

json Objeto(const Http& h) {
  auto j = json::parse(h.corpo, nullptr, false);
  return j.is_object() ? j : json();
}

// Every route the hook clients, the MCP clients and the dashboard use, answered right.
void ConferirRotas(uint16_t porta, const std::string& token, const std::string& proj, const std::string& rotulo) {
  SCOPED_TRACE(rotulo);
  const std::string sessao = "sonda-" + rotulo;
  const std::string arq = proj + "/pequeno.txt";
  // A read the observer records, then the same read refused by the re-read barrier.
  Http h = Pedido(porta, "POST", "/api/observar", token,
                  R"({"cli":"claude","sessao":")" + sessao + R"(","tipo":"leitura","item":"Read","estado":"ok","arquivo":")" +
                      arq + R"(","cwd":")" + proj + R"("})");
  EXPECT_EQ(h.status, 200) << h.cru;
  EXPECT_EQ(h.corpo, R"({"ok":true})");
  h = Pedido(porta, "POST", "/api/cerebro/pre", token,
             R"({"session_id":")" + sessao + R"(","tool_name":"Read","cwd":")" + proj +
                 R"(","tool_input":{"file_path":"pequeno.txt"}})");
  EXPECT_EQ(h.status, 200) << h.cru;
  EXPECT_EQ(Objeto(h).value("action", ""), "block") << h.corpo;
  EXPECT_NE(h.corpo.find("linhas 1-5"), std::string::npos) << h.corpo;

  struct Rota {
    std::string rota, corpo;
    std::vector<std::string> chaves;  // what the reply object must hold
  } rotas[] = {
      {"/api/cerebro/llm", R"({"cwd":")" + proj + R"(","is_first_turn":true,"session_id":")" + sessao + R"("})",
       {"context"}},
      {"/api/cerebro/llm",
       R"({"cwd":")" + proj + R"(","is_first_turn":false,"prompt":"oi","session_id":")" + sessao + R"("})",
       {}},
      {"/api/cerebro/indice", R"({"cwd":")" + proj + R"(","session_id":")" + sessao + R"("})", {"context"}},
      {"/api/cerebro/guardiao",
       R"({"cwd":")" + proj + R"(","edicao":false,"session_id":")" + sessao + R"(","simbolos":true,"texto":"x"})",
       {"context", "ordem"}},
      {"/api/cerebro/subagentes",
       R"({"agent_id":"a1","agent_type":"zelva-releitor","cwd":")" + proj + R"(","session_id":")" + sessao + R"("})",
       {"context"}},
      {"/api/cerebro/subagentes/retorno",
       R"({"criterio":"","cwd":")" + proj + R"(","desde_ts":0,"session_id":")" + sessao + R"("})", {"context"}},
      {"/api/cerebro/paginar",
       R"({"args":{"command":"ls"},"cwd":")" + proj + R"(","result":"a\nb\n","session_id":")" + sessao +
           R"(","tool_name":"Bash"})",
       {"modificado"}},
  };
  for (const auto& r : rotas) {
    h = Pedido(porta, "POST", r.rota, token, r.corpo);
    EXPECT_EQ(h.status, 200) << r.rota << ": " << h.cru;
    const json j = Objeto(h);
    for (const auto& c : r.chaves) EXPECT_TRUE(j.contains(c)) << r.rota << ": " << h.corpo;
  }
  h = Pedido(porta, "POST", "/api/cerebro/verificar", token,
             R"({"bancada":false,"cwd":")" + proj + R"(","session_id":")" + sessao + R"(","transcript_path":""})");
  EXPECT_EQ(h.status, 200) << h.cru;
  EXPECT_EQ(Objeto(h).value("action", "?"), "") << h.corpo;
  h = Pedido(porta, "POST", "/api/cerebro/subagentes/fim", token,
             R"({"agent_id":"a1","agent_type":"zelva-releitor","session_id":")" + sessao + R"("})");
  EXPECT_EQ(h.status, 200) << h.cru;
  h = Pedido(porta, "GET", "/api/cerebro/consultar?sessao=" + sessao + "&caminho=" + arq, token);
  EXPECT_EQ(h.status, 200) << h.cru;
  EXPECT_TRUE(Objeto(h).is_object()) << h.corpo;
  h = Pedido(porta, "POST", "/api/hook", token, R"({"sessao":")" + sessao + R"(","uso":[]})");
  EXPECT_EQ(h.status, 200) << h.cru;
  h = Pedido(porta, "POST", "/api/cerebro/fim", token, R"({"sessao":")" + sessao + R"("})");
  EXPECT_EQ(h.status, 200) << h.cru;
  h = Pedido(porta, "GET", "/api/cerebro/estado", token);
  EXPECT_EQ(h.status, 200) << h.cru;
  EXPECT_TRUE(Objeto(h).is_object()) << h.corpo;
  // Without the token the hook API refuses.
  h = Pedido(porta, "GET", "/api/cerebro/estado", "");
  EXPECT_EQ(h.status, 401) << h.cru;

  h = Pedido(porta, "POST", "/mcp", token,
             R"({"jsonrpc":"2.0","id":1180591620717411303424,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"carga","version":"1"}}})",
             "Accept: application/json, text/event-stream\r\n");
  EXPECT_EQ(h.status, 200) << h.cru;
  EXPECT_EQ(Objeto(h).value("/result/protocolVersion"_json_pointer, ""), "2025-06-18") << h.corpo;
  EXPECT_NE(h.corpo.find(R"("id":1180591620717411303424,)"), std::string::npos) << h.corpo;
  EXPECT_EQ(h.Um("mcp-session-id").size(), 32u) << h.cru;

  h = Pedido(porta, "GET", "/medidor", "");
  EXPECT_EQ(h.status, 200) << h.cru.substr(0, 300);
  EXPECT_TRUE(h.corpo.starts_with("<!DOCTYPE html>")) << h.corpo.substr(0, 300);
}

// Connections that announce a 1,000,000-byte body on the hook API and send a byte every
// two seconds; a service that gave each a worker while it waits for the body answers
// nothing else until they end.
class CorposLentos {
 public:
  CorposLentos(uint16_t porta, const std::string& token) {
    const std::string cabeca = "POST /api/observar HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(porta) +
                               "\r\nAuthorization: Bearer " + token +
                               "\r\nContent-Type: application/json\r\nContent-Length: 1000000\r\n\r\n{";
    for (int i = 0; i < kLentos; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(porta);
      sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
          ::send(fd, cabeca.data(), cabeca.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(cabeca.size())) {
        ADD_FAILURE() << "slow connection " << i << ": " << std::strerror(errno);
        ::close(fd);
        continue;
      }
      fds_.push_back(fd);
    }
    gotejador_ = std::thread([this] {
      while (!parar_) {
        for (int fd : fds_) (void)::send(fd, " ", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        for (int i = 0; i < 40 && !parar_; ++i) std::this_thread::sleep_for(50ms);
      }
    });
  }
  ~CorposLentos() {
    parar_ = true;
    gotejador_.join();
    for (int fd : fds_) ::close(fd);
  }
  // How many are still waiting: the service neither answered nor closed them.
  int Abertas() const {
    int n = 0;
    for (int fd : fds_) {
      pollfd p{fd, POLLIN | POLLRDHUP, 0};
      if (::poll(&p, 1, 0) == 0) ++n;
    }
    return n;
  }
  int Total() const { return static_cast<int>(fds_.size()); }

 private:
  std::vector<int> fds_;
  std::atomic<bool> parar_{false};
  std::thread gotejador_;
};

TEST(Carga, ClientesDeHookELentosNaoParamOServico) {
  PastaTemp tmp{"zelva-carga"};
  const std::string pasta = tmp.str();
  const std::string cfg = pasta + "/cfg", proj = pasta + "/proj";
  fs::create_directories(proj);
  std::ofstream(proj + "/pequeno.txt") << "linha 1\nlinha 2\nlinha 3\nlinha 4\nlinha 5\n";
  // The brain as the installer leaves it, every piece the hooks reach switched on.
  for (const char* peca : {"", "ram", "relido", "estado", "paginacao", "loops"}) {
    std::vector<std::string> a{"cerebro", "ligar"};
    if (*peca) a.push_back(peca);
    a.insert(a.end(), {"--pasta", cfg});
    auto s = Rodar(a);
    ASSERT_EQ(s.status, 0) << peca << ": " << s.out << s.err;
  }
  ServicoWeb sv;
  sv.Iniciar(pasta);
  ASSERT_TRUE(sv.Vivo()) << sv.Erros();
  std::string token = Ler(cfg + "/.env");
  ASSERT_TRUE(token.starts_with("ZELVANOR_API_TOKEN=")) << token;
  token = token.substr(token.find('=') + 1);
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
  const std::string url = "http://" + sv.Host();

  const auto eventos = Eventos(pasta);
  ASSERT_GE(eventos.size(), 20u);
  ConferirRotas(sv.porta, token, proj, "antes");

  const int runs = RodarClientes(eventos, pasta, url, cfg, kDuracaoClientes);
  EXPECT_GE(runs, kClientes);
  std::printf("%d hook client runs by %d clients\n", runs, kClientes);
  ASSERT_TRUE(sv.Vivo()) << sv.Erros();
  ConferirRotas(sv.porta, token, proj, "depois-dos-clientes");

  {
    CorposLentos lentos(sv.porta, token);
    ASSERT_EQ(lentos.Total(), kLentos);
    const auto fim = Relogio::now() + kDuracaoLentos;
    int sondas = 0;
    do {
      Http h = Pedido(sv.porta, "GET", "/api/cerebro/estado", token);
      EXPECT_EQ(h.status, 200) << h.cru;
      // A session of its own each time: the loop watcher stops the third same call of one.
      h = Pedido(sv.porta, "POST", "/api/cerebro/pre", token,
                 R"({"session_id":"sonda-lentos-)" + std::to_string(sondas) + R"(","tool_name":"Read","cwd":")" + proj +
                     R"(","tool_input":{"file_path":"pequeno.txt"}})");
      EXPECT_EQ(h.status, 200) << h.cru;
      EXPECT_EQ(h.corpo, R"({"action":""})");
      // Answered while the slow bodies still wait: none of them holds what the probe needs.
      const int abertas = lentos.Abertas();
      EXPECT_GE(abertas, kLentos * 9 / 10) << "probe " << sondas << " answered once the slow bodies had ended";
      ++sondas;
      if (HasFailure()) break;
      std::this_thread::sleep_for(200ms);
    } while (Relogio::now() < fim);
    EXPECT_GE(sondas, 1);
    std::printf("%d probes answered beside %d slow bodies\n", sondas, lentos.Total());
    ASSERT_TRUE(sv.Vivo()) << sv.Erros();
  }
  ConferirRotas(sv.porta, token, proj, "depois-dos-lentos");
  EXPECT_TRUE(sv.Vivo()) << sv.Erros();
}

}  // namespace
}  // namespace zelva::teste
