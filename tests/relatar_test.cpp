// The step report through the built service's /mcp: a first file far too large to hash
// (a sparse terabyte) neither holds the answer past the report's budget nor keeps a
// worker hashing once its client has left.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "servico_web.h"

namespace zelva::teste {
namespace {

using namespace std::chrono_literals;

// The process's CPU time so far (user and system), from /proc/<pid>/stat.
std::chrono::milliseconds TempoCpu(pid_t pid) {
  const std::string s = Ler("/proc/" + std::to_string(pid) + "/stat");
  const size_t fim = s.rfind(')');
  if (fim == std::string::npos) return {};
  std::istringstream in(s.substr(fim + 2));
  std::string campo;
  long long utime = 0, stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && in >> campo; ++i) {
    if (i == 14) utime = std::stoll(campo);
    if (i == 15) stime = std::stoll(campo);
  }
  return std::chrono::milliseconds((utime + stime) * 1000 / ::sysconf(_SC_CLK_TCK));
}

class RelatarServico : public ::testing::Test {
 protected:
  void SetUp() override {
    srv.Iniciar(tmp.str());
    ASSERT_TRUE(srv.Vivo()) << srv.Erros();
    const std::string env = Ler(tmp / "cfg/.env");
    token = env.substr(env.find('=') + 1, 64);
    grande = tmp / "grande.bin";
    Escrever(grande, "");
    ASSERT_EQ(::truncate(grande.c_str(), int64_t{1} << 40), 0);
    Http r = Analisar(TrocaHttp(srv.porta, Mcp(R"({"jsonrpc":"2.0","id":1,"method":"initialize",)"
                                               R"("params":{"protocolVersion":"2025-06-18"}})"),
                                5000));
    ASSERT_EQ(r.status, 200) << r.cru;
    sessao = r.Um("mcp-session-id");
    ASSERT_FALSE(sessao.empty()) << r.cru;
  }

  std::string Mcp(const std::string& corpo) const {
    return "POST /mcp HTTP/1.1\r\nHost: " + srv.Host() + "\r\nAuthorization: Bearer " + token +
           "\r\nAccept: application/json, text/event-stream\r\nContent-Type: application/json\r\n" +
           (sessao.empty() ? "" : "Mcp-Session-Id: " + sessao + "\r\nMCP-Protocol-Version: 2025-06-18\r\n") +
           "Content-Length: " + std::to_string(corpo.size()) + "\r\nConnection: close\r\n\r\n" + corpo;
  }
  std::string Relatar(const std::string& item) const {
    return Mcp(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"relatar","arguments":)"
               R"({"item":")" + item + R"(","estado":"feito","arquivos":[")" + grande + R"("]}}})");
  }

  PastaTemp tmp{"zelva-relatar"};
  ServicoWeb srv;
  std::string token, sessao, grande;
};

TEST_F(RelatarServico, ArquivoEnormeRespondeDentroDoOrcamento) {
  // The report measures for 2.5 s at most; the wait is far above that, far below the
  // hour a terabyte takes to hash.
  Http r = Analisar(TrocaHttp(srv.porta, Relatar("grande"), 30000));
  ASSERT_EQ(r.status, 200) << r.cru;
  EXPECT_NE(r.corpo.find("Relato registrado: [feito] grande"), std::string::npos) << r.corpo;
  EXPECT_EQ(r.corpo.find("isError\":true"), std::string::npos) << r.corpo;
}

TEST_F(RelatarServico, ClienteQueDesisteNaoPrendeOTrabalhador) {
  // Four clients that give up before the report's own budget ends: once they closed,
  // nothing of the service is left hashing.
  std::vector<std::thread> clientes;
  for (int i = 0; i < 4; ++i) {
    clientes.emplace_back([&, i] {
      EXPECT_EQ(TrocaHttp(srv.porta, Relatar("desistiu " + std::to_string(i)), 300), "");
    });
  }
  for (auto& c : clientes) c.join();
  std::this_thread::sleep_for(1s);
  const auto antes = TempoCpu(srv.pid);
  std::this_thread::sleep_for(1s);
  const auto depois = TempoCpu(srv.pid);
  // Still hashing, the four workers would add seconds of CPU in that second.
  EXPECT_LT((depois - antes).count(), 300) << "CPU time still growing after the clients left";
  EXPECT_TRUE(srv.Vivo()) << srv.Erros();
}

}  // namespace
}  // namespace zelva::teste
