// The hook API through the built service: the road of one refused re-read, from the
// observer's intake to the gate's refusal, its retry and the rows it leaves.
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

struct PastaHook {
  PastaTemp tmp{"zelva-hookapi"};
  fs::path p = tmp.str();
};

// `zelvanor2 servir --pasta <cfg> --end 127.0.0.1:<porta>`, HOME in the scratch folder.
struct Servir {
  pid_t pid = -1;
  std::string out;
  Servir(const fs::path& pasta, const fs::path& cfg, uint16_t porta) {
    out = (pasta / "out").string();
    const std::string err = (pasta / "err").string();
    pid = ::fork();
    if (pid == 0) {
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(o, 1);
      ::dup2(e, 2);
      ::setenv("HOME", pasta.c_str(), 1);
      std::vector<std::string> a{ZELVA_EXECUTAVEL, "servir", "--pasta", cfg.string(), "--end",
                                 "127.0.0.1:" + std::to_string(porta), "--raiz", pasta.string()};
      std::vector<char*> argv;
      for (auto& x : a) argv.push_back(x.data());
      argv.push_back(nullptr);
      ::execv(ZELVA_EXECUTAVEL, argv.data());
      ::_exit(127);
    }
  }
  bool Pronto() {
    const auto fim = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < fim) {
      if (Ler(out).find('\n') != std::string::npos) return true;
      if (::waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        return false;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  ~Servir() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

struct Resposta {
  int status = 0;
  std::string cabeca, corpo;
};

// One POST on a new connection, as the hook clients send it.
Resposta Post(uint16_t porta, const std::string& rota, const std::string& token, const std::string& corpo) {
  std::string req = "POST " + rota + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                    "Authorization: Bearer " + token + "\r\nContent-Length: " + std::to_string(corpo.size()) +
                    "\r\nConnection: close\r\n\r\n" + corpo;
  Resposta r;
  const std::string s = TrocaHttp(porta, req, 10000);
  const size_t fimCabeca = s.find("\r\n\r\n");
  if (fimCabeca == std::string::npos || s.size() < 12) return r;
  r.status = std::stoi(s.substr(9, 3));
  r.cabeca = s.substr(0, fimCabeca);
  r.corpo = s.substr(fimCabeca + 4);
  return r;
}

std::string Sql(const fs::path& banco, const std::string& sql) {
  std::string cmd = "sqlite3 '" + banco.string() + "' \"" + sql + "\" 2>&1";
  std::string r;
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, f)) r.append(buf, n);
    ::pclose(f);
  }
  while (!r.empty() && r.back() == '\n') r.pop_back();
  return r;
}

TEST(ApiHook, ReleituraRecusadaPeloServicoConstruido) {
  PastaHook d;
  const fs::path cfg = d.p / "cfg";
  const uint16_t porta = PortaLivre();
  Servir sv(d.p, cfg, porta);
  ASSERT_TRUE(sv.Pronto()) << Ler((d.p / "err").string());
  const std::string env = Ler((cfg / ".env").string());
  const std::string chave = "ZELVANOR_API_TOKEN=";
  ASSERT_EQ(env.find(chave), 0u) << env;
  std::string token = env.substr(chave.size());
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
  const fs::path banco = cfg / "data" / "zelva.db";
  // The pieces as the installer leaves them: master switch, memory, re-read barrier.
  ASSERT_EQ(Sql(banco,
                "INSERT OR REPLACE INTO cerebro_config (chave, valor) VALUES ('interruptor','ligado'),"
                "('peca_ram','ligado'),('peca_relido','ligado'),('peca_loops','ligado');"),
            "");

  const fs::path arq = d.p / "proj" / "main.go";
  fs::create_directories(arq.parent_path());
  std::ofstream(arq) << "package main\n\nfunc main() {\n\tprintln(\"oi\")\n}\n";
  // After Claude Code read the file: the observer event of the read.
  auto r = Post(porta, "/api/observar", token,
                R"({"cli":"claude","sessao":"sessao-e2e","tipo":"leitura","item":"Read","estado":"ok","arquivo":")" +
                    arq.string() + R"(","cwd":")" + d.p.string() + R"("})");
  ASSERT_EQ(r.status, 200) << r.corpo;
  EXPECT_EQ(r.corpo, R"({"ok":true})");

  // The same Read about to run again: refused with the barrier's message.
  const std::string pre = R"({"session_id":"sessao-e2e","tool_name":"Read","cwd":")" + d.p.string() +
                          R"(","tool_input":{"file_path":"proj/main.go"}})";
  r = Post(porta, "/api/cerebro/pre", token, pre);
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.cabeca.find("Content-Type: application/json"), std::string::npos);
  const std::string esperado =
      "{\"action\":\"block\",\"message\":\"ZELVANOR (não é erro): você já leu " + arq.string() +
      " linhas 1-5 na chamada 1 e o arquivo não mudou. Use o que já tem. Mapa:\\n- L3: func main()\\n"
      "Precisa de outra parte? Peça só a faixa nova. Precisa de um detalhe do que já leu? Acione o subagente "
      "zelva-releitor (modelo fraco) em vez de reabrir o arquivo inteiro aqui.\"}\n";
  EXPECT_EQ(r.corpo, esperado);
  // The retry goes through and trips the file's breaker.
  r = Post(porta, "/api/cerebro/pre", token, pre);
  EXPECT_EQ(r.corpo, R"({"action":""})");
  EXPECT_EQ(Sql(banco, "SELECT tipo, sessao, caminho, tokens FROM cerebro_bloqueios ORDER BY id;"),
            "bloqueio|sessao-e2e|" + arq.string() + "|" +
                std::to_string(fs::file_size(arq) / 4) + "\ndisjuntor|sessao-e2e|" + arq.string() + "|0");
  // The token is checked exactly: a blank more is refused here.
  r = Post(porta, "/api/cerebro/pre", " " + token, pre);
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.corpo, "não autorizado\n");
}

}  // namespace
}  // namespace zelva::teste
