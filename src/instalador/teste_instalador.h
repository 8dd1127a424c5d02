#pragma once
// Small fixtures shared by the installer tests: a temporary home, files written and
// read as bytes, modes, and a umask of 022 for the whole test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "teste/teste.h"

namespace zelva::instalador::teste {

namespace fs = std::filesystem;

inline void Escrever(const std::string& p, const std::string& conteudo, mode_t modo = 0644) {
  fs::create_directories(fs::path(p).parent_path());
  {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << conteudo;
  }
  ::chmod(p.c_str(), modo);
}

inline std::optional<std::string> Ler(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return std::nullopt;
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline mode_t Modo(const std::string& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Files whose name contains ".bak-zelva-" in a folder.
inline int Backups(const std::string& pasta) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(pasta, ec)) {
    if (e.path().filename().string().find(".bak-zelva-") != std::string::npos) n++;
  }
  return n;
}

// A temporary HOME (and no CODEX_HOME) under umask 022 for one test.
class CasaTemporaria : public ::testing::Test {
 protected:
  void SetUp() override {
    mascara_ = ::umask(022);
    casa_ = tmp_.str();
    if (const char* h = std::getenv("HOME")) homeAntes_ = h;
    if (const char* c = std::getenv("CODEX_HOME")) codexAntes_ = c;
    ::setenv("HOME", casa_.c_str(), 1);
    ::unsetenv("CODEX_HOME");
  }
  void TearDown() override {
    if (homeAntes_) ::setenv("HOME", homeAntes_->c_str(), 1);
    if (codexAntes_) ::setenv("CODEX_HOME", codexAntes_->c_str(), 1);
    ::umask(mascara_);
  }
  std::string Em(const std::string& rel) const { return casa_ + "/" + rel; }

  zelva::teste::PastaTemp tmp_{"zelva-instalar"};
  std::string casa_;
  std::optional<std::string> homeAntes_, codexAntes_;
  mode_t mascara_ = 022;
};

// Golden files under src/instalador/testdata/instalar; ZELVA_ATUALIZAR_GOLDEN=1 rewrites them
// instead of comparing (review the diff before keeping it).
inline void CompararGolden(const std::string& nome, const std::string& obtido) {
  zelva::teste::CompararGolden(std::string(ZELVA_FONTE) + "/src/instalador/testdata/instalar/" + nome, obtido);
}

}  // namespace zelva::instalador::teste
