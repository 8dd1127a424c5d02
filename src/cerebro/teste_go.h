#pragma once
// Fixtures for the tests that run the real go and git: a scratch HOME, GOCACHE, GOPATH
// and temporary folder of their own, no module proxy, and small module and repository
// builders. The environment is put back when the fixture goes.
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cerebro/teste_cerebro.h"
#include "plataforma/processo.h"

namespace zelva::cerebro::teste {

// Sets a variable for the life of the object.
class VariavelTemp {
 public:
  VariavelTemp(const char* nome, std::optional<std::string> valor) : nome_(nome) {
    if (const char* v = ::getenv(nome)) antes_ = v;
    if (valor) {
      ::setenv(nome, valor->c_str(), 1);
    } else {
      ::unsetenv(nome);
    }
  }
  ~VariavelTemp() {
    if (antes_) {
      ::setenv(nome_.c_str(), antes_->c_str(), 1);
    } else {
      ::unsetenv(nome_.c_str());
    }
  }
  VariavelTemp(const VariavelTemp&) = delete;
  VariavelTemp& operator=(const VariavelTemp&) = delete;

 private:
  std::string nome_;
  std::optional<std::string> antes_;
};

// One build cache for the whole test run (the first build pays for the standard library).
inline const std::string& CacheGoDoTeste() {
  static PastaTemp pasta;  // removed when the run ends
  return pasta.str();
}

// HOME, GOCACHE, GOPATH, TMPDIR of the test; GOPROXY=off; no toolchain switching.
class AmbienteGo : public ::testing::Test {
 protected:
  PastaTemp base;
  VariavelTemp home{"HOME", base / "home"};
  VariavelTemp cache{"GOCACHE", CacheGoDoTeste()};
  VariavelTemp gopath{"GOPATH", base / "gopath"};
  VariavelTemp proxy{"GOPROXY", "off"};
  VariavelTemp flags{"GOFLAGS", std::nullopt};
  VariavelTemp toolchain{"GOTOOLCHAIN", "local"};
  VariavelTemp tmpdir{"TMPDIR", base / "tmp"};
  VariavelTemp gitcfg{"GIT_CONFIG_NOSYSTEM", "1"};

  void SetUp() override {
    fs::create_directories(base / "home");
    fs::create_directories(base / "tmp");
  }

  // Writes the files (path relative to raiz -> content).
  static void Arvore(const std::string& raiz, const std::map<std::string, std::string>& arquivos) {
    for (const auto& [rel, dados] : arquivos) Escrever(raiz + "/" + rel, dados);
  }

  static zelva::Execucao Sh(const std::string& pasta, const std::string& script) {
    auto r = Rodar(Contexto::Fundo(), {.programa = "sh", .args = {"-c", script}, .pasta = pasta,
                                       .saidasJuntas = true});
    EXPECT_TRUE(r) << script;
    EXPECT_TRUE(r && r->Ok()) << script << "\n" << (r ? r->saida : "");
    return r ? *r : zelva::Execucao{};
  }

  // A repository with the files committed.
  static void Repositorio(const std::string& raiz, const std::map<std::string, std::string>& arquivos) {
    fs::create_directories(raiz);
    Arvore(raiz, arquivos);
    Sh(raiz,
       "git init -q . && git config user.email t@t && git config user.name t && "
       "git add -A && git commit -q -m inicial");
  }

  // What `git worktree list` shows, one line a tree.
  static std::vector<std::string> Worktrees(const std::string& raiz) {
    auto r = Rodar(Contexto::Fundo(),
                   {.programa = "git", .args = {"-C", raiz, "worktree", "list", "--porcelain"}});
    std::vector<std::string> v;
    if (!r) return v;
    size_t i = 0;
    while ((i = r->saida.find("worktree ", i)) != std::string::npos) {
      size_t f = r->saida.find('\n', i);
      v.push_back(r->saida.substr(i + 9, f - i - 9));
      i = f;
    }
    return v;
  }

  // The zelva-worktree-* folders left in the test's temporary folder.
  std::vector<std::string> Sobras() const {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(base / "tmp")) {
      if (e.path().filename().string().starts_with("zelva-worktree-")) v.push_back(e.path().string());
    }
    return v;
  }
};

}  // namespace zelva::cerebro::teste
