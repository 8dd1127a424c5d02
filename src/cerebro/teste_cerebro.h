#pragma once
// Fixtures of this folder's tests: a scratch folder with its own database file, a
// clock the test moves, and small file helpers.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "cerebro/cerebro.h"
#include "db/db.h"
#include "plataforma/tempo.h"
#include "teste/teste.h"

namespace zelva::cerebro::teste {

namespace fs = std::filesystem;

// The shared scratch folder under this folder's prefix.
struct PastaTemp : zelva::teste::PastaTemp {
  PastaTemp() : zelva::teste::PastaTemp("cerebro") {}
};

using zelva::teste::Escrever;

// "l1\nl2\n...ln\n".
inline std::string Linhas(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "l" + std::to_string(i) + "\n";
  return s;
}

// The tempo clock held still, moved by the test; the system clock is back on scope exit.
class Relogio {
 public:
  Relogio() {
    tempo::UsarRelogio([this] { return agora_.load(); });
  }
  ~Relogio() { tempo::UsarRelogio(nullptr); }
  void Avancar(std::chrono::nanoseconds d) { agora_ += d.count(); }
  int64_t Agora() const { return agora_.load(); }

 private:
  std::atomic<int64_t> agora_{int64_t{1'800'000'000} * 1'000'000'000};
};

// A fresh database in its own folder.
struct Banco {
  PastaTemp pasta;
  std::shared_ptr<db::Pool> pool;
  Banco() {
    EXPECT_TRUE(db::Inicializar(pasta / "data"));
    auto p = db::Abrir(pasta / "data");
    EXPECT_TRUE(p) << p.error().Mensagem();
    pool = *p;
  }
};

// A brain store on a fresh database with a memory and a watcher of its own.
struct Cerebro : Banco {
  std::shared_ptr<Store> cb;
  std::shared_ptr<RAM> ram = std::make_shared<RAM>();
  std::shared_ptr<VigiaLoops> vigia = std::make_shared<VigiaLoops>();
  Cerebro() {
    auto s = Novo(pool);
    EXPECT_TRUE(s) << s.error().Mensagem();
    cb = *s;
    cb->DefinirRAM(ram);
    cb->DefinirVigia(vigia);
  }
  void Ligar(std::initializer_list<const char*> pecas) {
    for (auto p : pecas) EXPECT_TRUE(cb->Ligar(Contexto::Fundo(), p));
  }
};

}  // namespace zelva::cerebro::teste
