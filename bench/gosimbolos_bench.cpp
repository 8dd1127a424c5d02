// One analysis per root given, each in a child process so that its peak memory is its
// own: wall time, peak resident memory, packages, files, definitions and uses.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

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

// --tudo <root>: every field of the analysis (definitions in their order, each key's
// uses in their order, links), keys sorted: two builds must print the same bytes.
static int Tudo(const char* raiz) {
  auto r = zelva::gosimbolos::Analisar(raiz);
  if (!r) return 1;
  const auto& a = **r;
  std::printf("R\t%s\t%s\t%d\t%d\t%s\n", a.Raiz.c_str(), a.Modulo.c_str(), a.Pacotes, a.Arquivos, a.Aviso.c_str());
  for (const auto& d : a.Defs)
    std::printf("D\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s:%d:%d\t%d\n", d->Chave.c_str(), d->Nome.c_str(),
                d->Pacote.c_str(), d->PacoteCur.c_str(), d->Receptor.c_str(), d->Tipo.c_str(),
                d->Assinatura.c_str(), d->Pos.Arquivo.c_str(), d->Pos.Linha, d->Pos.Col, d->Teste ? 1 : 0);
  std::vector<std::string> chaves;
  for (const auto& [k, us] : a.usos) chaves.push_back(k);
  std::sort(chaves.begin(), chaves.end());
  for (const auto& k : chaves)
    for (const auto& u : a.usos.at(k))
      std::printf("U\t%s\t%s:%d:%d\t%s\t%d\t%d\t%s\t%d\t%d\n", k.c_str(), u.Pos.Arquivo.c_str(), u.Pos.Linha,
                  u.Pos.Col, u.Quem.c_str(), u.Chamada ? 1 : 0, u.Teste ? 1 : 0, u.ViaInterface.c_str(),
                  u.Importa ? 1 : 0, u.Aprox ? 1 : 0);
  chaves.clear();
  for (const auto& [m, is] : a.implementa) chaves.push_back(m);
  std::sort(chaves.begin(), chaves.end());
  for (const auto& m : chaves)
    for (const auto& i : a.implementa.at(m)) std::printf("I\t%s\t%s\n", m.c_str(), i.c_str());
  std::printf("P\t%zu\n", a.porChave.size());
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--linhas") return Linhas(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "--tudo") return Tudo(argv[2]);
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
