#pragma once
// What the whole-run benchmarks share: each run in a child process of its own, so that
// its peak resident memory (getrusage ru_maxrss) is its own, and the default tree.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace zelva::bancada {

using Relogio = std::chrono::steady_clock;

inline double segundos(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }
inline double ms(Relogio::time_point a) {
  return std::chrono::duration<double, std::milli>(Relogio::now() - a).count();
}

// Runs f in a child and prints one line: its name (padded to `largura`), wall time,
// CPU time, peak memory and what f returned.
inline void medir(const char* nome, int largura, const std::function<std::string()>& f) {
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid == 0) {
    auto a = Relogio::now();
    std::string extra = f();
    double t = ms(a);
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    std::printf("%-*s %9.0f ms  cpu %7.2f s  pico %7.1f MiB  %s\n", largura, nome, t,
                segundos(ru.ru_utime) + segundos(ru.ru_stime), ru.ru_maxrss / 1024.0, extra.c_str());
    std::fflush(stdout);
    ::_exit(0);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) std::printf("%-*s falhou (estado %d)\n", largura, nome, st);
}

// $(go env GOROOT)/src, or "" when go cannot say.
inline std::string FonteGo() {
  FILE* p = ::popen("go env GOROOT 2>/dev/null", "r");
  if (!p) return {};
  char buf[4096];
  std::string s;
  while (std::fgets(buf, sizeof buf, p)) s += buf;
  ::pclose(p);
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s.empty() ? s : s + "/src";
}

}  // namespace zelva::bancada
