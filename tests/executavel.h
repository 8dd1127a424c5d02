#pragma once
// Runs the built executable for the tests of tests/.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zelva::teste {

namespace fs = std::filesystem;

struct Saida {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string Ler(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Runs the executable with the arguments (in `pasta` when given); both outputs go to
// files so that neither can fill a pipe. `entrada` is its standard input; each pair of
// `ambiente` sets a variable (an empty value removes it).
inline Saida Rodar(const std::vector<std::string>& args, const std::string& pasta = {},
                   const std::string& entrada = {},
                   const std::vector<std::pair<std::string, std::string>>& ambiente = {}) {
  std::string modelo = (fs::temp_directory_path() / "zelva-exec-XXXXXX").string();
  EXPECT_NE(::mkdtemp(modelo.data()), nullptr);
  std::string fo = modelo + "/out", fe = modelo + "/err", fi = modelo + "/in";
  std::ofstream(fi, std::ios::binary) << entrada;
  pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& [k, v] : ambiente) v.empty() ? ::unsetenv(k.c_str()) : ::setenv(k.c_str(), v.c_str(), 1);
    int o = ::open(fo.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open(fe.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int n = ::open(fi.c_str(), O_RDONLY);
    ::dup2(n, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    if (!pasta.empty() && ::chdir(pasta.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv;
    std::string prog = ZELVA_EXECUTAVEL;
    argv.push_back(prog.data());
    std::vector<std::string> copia = args;
    for (auto& a : copia) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(prog.c_str(), argv.data());
    ::_exit(127);
  }
  Saida s;
  int st = 0;
  ::waitpid(pid, &st, 0);
  s.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  s.out = Ler(fo);
  s.err = Ler(fe);
  fs::remove_all(modelo);
  return s;
}

}  // namespace zelva::teste
