#pragma once
// A stand-in service for the hook client tests: scripted replies per route, every
// request recorded. Runs the HTTP layer's server on a free loopback port.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "gancho/gancho.h"
#include "plataforma/http/http.h"
#include "teste/teste.h"

namespace zelva::gancho::teste {

namespace fs = std::filesystem;

struct PedidoGravado {
  std::string rota;
  std::string corpo;
  std::string auth;
  nlohmann::json Json() const { return nlohmann::json::parse(corpo, nullptr, false); }
};

struct Roteiro {
  int status = 200;
  std::string corpo;
  std::string tipo = "application/json";
  // A slow service: the reply waits this long, or until its client hangs up.
  std::chrono::milliseconds atraso{0};
};

class Substituto {
 public:
  explicit Substituto(std::map<std::string, Roteiro> respostas = {}) : respostas_(std::move(respostas)) {
    auto rot = std::make_shared<http::Roteador>();
    (void)rot->Registrar("/", [this](http::Pedido& p, http::Resposta& r) {
      auto corpo = p.LerCorpo();
      Roteiro rt{404, "404 page not found\n", "text/plain"};
      {
        std::lock_guard l(mu_);
        pedidos_.push_back({p.Caminho(), corpo ? *corpo : std::string(), p.Cabecalho("Authorization")});
        if (auto it = respostas_.find(p.Caminho()); it != respostas_.end()) rt = it->second;
      }
      if (rt.atraso.count() > 0) (void)zelva::teste::EsperarAte([&] { return p.Ctx().Feito(); }, rt.atraso);
      r.Texto(rt.status, rt.corpo, rt.tipo);
    });
    auto s = http::Servidor::Ouvir("127.0.0.1:0", rot);
    EXPECT_TRUE(s);
    srv_ = std::move(*s);
    base = "http://" + srv_->Endereco();
    t_ = std::thread([this] { (void)srv_->Servir(); });
  }
  ~Substituto() {
    srv_->Parar();
    t_.join();
  }
  void Responder(const std::string& rota, Roteiro r) {
    std::lock_guard l(mu_);
    respostas_[rota] = std::move(r);
  }
  std::vector<PedidoGravado> Pedidos() {
    std::lock_guard l(mu_);
    return pedidos_;
  }
  std::vector<std::string> Rotas() {
    std::vector<std::string> r;
    for (auto& p : Pedidos()) r.push_back(p.rota);
    return r;
  }
  // The first request to the route (an empty one when none came).
  PedidoGravado Pedido(const std::string& rota) {
    for (auto& p : Pedidos())
      if (p.rota == rota) return p;
    return {};
  }

  // The last request to the route.
  PedidoGravado Ultimo(const std::string& rota) {
    auto ps = Pedidos();
    for (auto it = ps.rbegin(); it != ps.rend(); ++it)
      if (it->rota == rota) return *it;
    return {};
  }

  std::string base;

 private:
  std::mutex mu_;
  std::map<std::string, Roteiro> respostas_;
  std::vector<PedidoGravado> pedidos_;
  std::unique_ptr<http::Servidor> srv_;
  std::thread t_;
};

inline std::string LerArquivoTeste(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A captured real event, its working folder moved to `cwd` (and its paths with it).
inline std::string Fixtura(const std::string& nome, const std::string& cwd = {}) {
  std::string s = LerArquivoTeste(fs::path(ZELVA_FONTE) / "tests/agentes/eventos" / nome);
  if (!cwd.empty()) {
    const std::string velho = "/tmp/zelvanor2-agentes-fixturas/proj";
    for (size_t i = s.find(velho); i != std::string::npos; i = s.find(velho, i + cwd.size()))
      s.replace(i, velho.size(), cwd);
  }
  return s;
}

// Runs a client entry on an input text; returns what it printed.
template <class F>
std::string RodarCliente(F entrada, const std::vector<std::string>& args, const std::string& in, int* status = nullptr) {
  std::istringstream is(in);
  std::ostringstream os;
  int st = entrada(args, LeitorDeFluxo(is), os, RelogioHook::now());
  if (status) *status = st;
  return os.str();
}

struct PastaTemp {
  zelva::teste::PastaTemp tmp{"zelva-hookcli"};
  fs::path p = tmp.str();
};

}  // namespace zelva::gancho::teste
