#pragma once
// Fixture of the hook API tests: a whole service on a scratch folder, served on a free
// loopback port, with its own session memory and loop watcher; a test replaces the
// route steps it watches in sv->passos before Iniciar.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "servico/api_hook.h"
#include "servico/servico.h"
#include "teste/teste.h"

namespace zelva::servico::teste {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct PastaApi {
  zelva::teste::PastaTemp tmp{"zelva-api"};
  fs::path p = tmp.str();
};

class ApiTeste : public ::testing::Test {
 protected:
  PastaApi pasta;
  std::unique_ptr<Servico> sv;
  std::unique_ptr<http::Servidor> srv;
  std::thread t;
  std::string base;

  // Stores a test may drop before Servir (see Iniciar).
  void SetUp() override {
    OpcoesServir o;
    o.pasta = (pasta.p / "cfg").string();
    o.endereco = "127.0.0.1:0";
    o.raiz = pasta.p.string();
    o.coletores = false;
    auto s = MontarServico(o);
    ASSERT_TRUE(s) << s.error().Mensagem();
    sv = std::move(*s);
    sv->cerebro->DefinirRAM(std::make_shared<cerebro::RAM>());
    sv->cerebro->DefinirVigia(std::make_shared<cerebro::VigiaLoops>());
  }

  // Serves the router (after the test has adjusted the service).
  void Iniciar() {
    auto s = http::Servidor::Ouvir("127.0.0.1:0", sv->roteador);
    ASSERT_TRUE(s) << s.error().Mensagem();
    srv = std::move(*s);
    base = "http://" + srv->Endereco();
    t = std::thread([this] { (void)srv->Servir(); });
  }

  void TearDown() override {
    if (srv) srv->Parar();
    if (t.joinable()) t.join();
    srv.reset();
    if (sv) sv->Encerrar();
  }

  void Ligar(std::initializer_list<const char*> pecas) {
    ASSERT_TRUE(sv->cerebro->Ligar(Contexto::Fundo(), ""));
    for (auto p : pecas) ASSERT_TRUE(sv->cerebro->Ligar(Contexto::Fundo(), p));
  }

  std::string Auth() const { return "Bearer " + sv->token; }

  http::RespostaCliente Pedir(const std::string& metodo, const std::string& rota, const std::string& corpo,
                              std::optional<std::string> auth = std::nullopt) {
    http::PedidoCliente p;
    p.metodo = metodo;
    p.url = base + rota;
    p.corpo = corpo;
    const std::string a = auth ? *auth : Auth();
    if (!a.empty()) p.cabecalhos.emplace_back("Authorization", a);
    if (!corpo.empty()) p.cabecalhos.emplace_back("Content-Type", "application/json");
    // Only a hang reaches this: two 64 MiB bodies take half a minute under the sanitizers
    // alone, more on a loaded machine.
    auto r = http::Requisitar(p, std::chrono::steady_clock::now() + 2 * zelva::teste::kPrazoFolgado);
    EXPECT_TRUE(r) << rota << ": " << r.error().Mensagem();
    return r ? *r : http::RespostaCliente{};
  }
  http::RespostaCliente Post(const std::string& rota, const std::string& corpo) {
    return Pedir("POST", rota, corpo);
  }

  int64_t Contar(const std::string& sql) {
    int64_t n = -1;
    auto st = sv->db->Consultar(Contexto::Fundo(), sql, {}, [&](const db::Stmt& l) { n = l.Int64(0); });
    EXPECT_TRUE(st) << st.error().Mensagem();
    return n;
  }
};

inline void EscreverArquivo(const fs::path& p, const std::string& dados) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << dados;
}

}  // namespace zelva::servico::teste
