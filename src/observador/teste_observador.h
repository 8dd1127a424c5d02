#pragma once
// Fixtures of this folder's tests: a scratch folder with its own database file.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "db/db.h"

namespace zelva::observador::teste {

namespace fs = std::filesystem;

class PastaTemp {
 public:
  PastaTemp() {
    std::string modelo = (fs::temp_directory_path() / "observador-XXXXXX").string();
    caminho_ = ::mkdtemp(modelo.data());
  }
  ~PastaTemp() {
    std::error_code ec;
    fs::remove_all(caminho_, ec);
  }
  const std::string& str() const { return caminho_; }
  std::string operator/(const std::string& rel) const { return caminho_ + "/" + rel; }

 private:
  std::string caminho_;
};

inline void Escrever(const std::string& caminho, const std::string& dados) {
  fs::create_directories(fs::path(caminho).parent_path());
  std::ofstream f(caminho, std::ios::binary | std::ios::trunc);
  f << dados;
}

// A database in its own scratch folder, as the service makes it.
inline std::shared_ptr<db::Pool> BancoTemp(const PastaTemp& pasta) {
  auto ini = db::Inicializar(pasta / "db");
  EXPECT_TRUE(ini.has_value());
  auto p = db::Abrir(pasta / "db");
  EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().Mensagem());
  return p ? *p : nullptr;
}

}  // namespace zelva::observador::teste
