/*
 * Writes a throw-away Go module under /tmp for the tests. The folder name combines the process id
 * and a per-process counter, and the folder is removed both before writing and on destruction.
 */
#pragma once
// A throw-away Go module written file by file under /tmp, for the tests.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace zelva::gosimbolos {

class ModuloTeste {
 public:
  explicit ModuloTeste(const std::map<std::string, std::string>& arquivos) {
    static int n = 0;
    raiz_ = "/tmp/zelva-gotipos-" + std::to_string(getpid()) + "-" + std::to_string(++n);
    std::filesystem::remove_all(raiz_);
    for (auto& [p, c] : arquivos) Escrever(p, c);
  }
  ~ModuloTeste() {
    std::error_code ec;
    std::filesystem::remove_all(raiz_, ec);
  }
  void Escrever(const std::string& p, const std::string& c) {
    std::filesystem::path f = std::filesystem::path(raiz_) / p;
    // Creates the missing parent folders, so nested paths work. Writing to an existing path
    // replaces its content.
    std::filesystem::create_directories(f.parent_path());
    std::ofstream(f, std::ios::binary) << c;
  }
  const std::string& Raiz() const { return raiz_; }

 private:
  std::string raiz_;
};

}  // namespace zelva::gosimbolos
