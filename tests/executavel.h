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
// files so that neither can fill a pipe.
inline Saida Rodar(const std::vector<std::string>& args, const std::string& pasta = {}) {
  std::string modelo = (fs::temp_directory_path() / "zelva-exec-XXXXXX").string();
  EXPECT_NE(::mkdtemp(modelo.data()), nullptr);
  std::string fo = modelo + "/out", fe = modelo + "/err";
  pid_t pid = ::fork();
  if (pid == 0) {
    int o = ::open(fo.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open(fe.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int n = ::open("/dev/null", O_RDONLY);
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
