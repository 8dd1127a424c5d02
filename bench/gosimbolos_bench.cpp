// One analysis per root given, each in a child process so that its peak memory is its
// own: wall time, peak resident memory, packages, files, definitions and uses.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "gosimbolos/gosimbolos.h"

// --linhas <root>: the uses and links in the line format of tools/gotypes-ref, for a
// whole-tree comparison (bench/gosimbolos.sh with ORACULO=1).
static int Linhas(const char* raiz) {
  auto a = zelva::gosimbolos::Analisar(raiz);
  if (!a) return 1;
  for (auto& [k, us] : (*a)->usos)
    for (auto& u : us)
      std::printf("U\t%s\t%s:%d:%d\t%s\t%d\t%d\n", k.c_str(), u.Pos.Arquivo.c_str(), u.Pos.Linha, u.Pos.Col,
                  u.Quem.empty() ? "-" : u.Quem.c_str(), u.Chamada ? 1 : 0, u.Teste ? 1 : 0);
  for (auto& [m, is] : (*a)->implementa)
    for (auto& i : is) std::printf("I\t%s\t%s\n", m.c_str(), i.c_str());
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--linhas") return Linhas(argv[2]);
  std::printf("root\tms\tpeak_MiB\tpackages\tfiles\tdefs\tuses\n");
  for (int i = 1; i < argc; ++i) {
    std::fflush(stdout);
    pid_t p = fork();
    if (p == 0) {
      auto t0 = std::chrono::steady_clock::now();
      auto a = zelva::gosimbolos::Analisar(argv[i]);
      auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      if (!a) {
        std::fprintf(stderr, "%s: %s\n", argv[i], a.error().what());
        _exit(1);
      }
      size_t usos = 0;
      for (auto& [k, l] : (*a)->usos) usos += l.size();
      struct rusage ru {};
      getrusage(RUSAGE_SELF, &ru);
      std::printf("%s\t%.0f\t%.0f\t%d\t%d\t%zu\t%zu\n", argv[i], ms, ru.ru_maxrss / 1024.0, (*a)->Pacotes,
                  (*a)->Arquivos, (*a)->Defs.size(), usos);
      std::fflush(stdout);
      _exit(0);
    }
    int st = 0;
    waitpid(p, &st, 0);
  }
  return 0;
}
