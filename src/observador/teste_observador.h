#pragma once
// Fixtures of this folder's tests: a scratch folder with its own database file.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "db/db.h"
#include "teste/teste.h"

namespace zelva::observador::teste {

namespace fs = std::filesystem;

using zelva::teste::Escrever;
using zelva::teste::PastaTemp;

// A database in its own scratch folder, as the service makes it.
inline std::shared_ptr<db::Pool> BancoTemp(const PastaTemp& pasta) {
  auto ini = db::Inicializar(pasta / "db");
  EXPECT_TRUE(ini.has_value());
  auto p = db::Abrir(pasta / "db");
  EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().Mensagem());
  return p ? *p : nullptr;
}

}  // namespace zelva::observador::teste
