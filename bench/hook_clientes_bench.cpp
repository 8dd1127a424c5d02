// Times whole hook-client runs: start the command with the given bytes on standard
// input, wait for it to exit, N times; prints "mediana_ms p99_ms" (wall time from the
// spawn to the reaped exit, standard output to /dev/null as an agent would read it).
//   hook_clientes_bench N entrada.json cmd [args...]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "uso: %s N entrada cmd [args...]\n", argv[0]);
    return 2;
  }
  const int n = std::atoi(argv[1]);
  const char* entrada = argv[2];
  std::vector<double> ms;
  ms.reserve(n);
  for (int i = 0; i < n; ++i) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, entrada, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, argv[3], &fa, nullptr, argv + 3, environ) != 0) {
      std::perror("posix_spawn");
      return 1;
    }
    int st = 0;
    waitpid(pid, &st, 0);
    auto t1 = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&fa);
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%.3f %.3f\n", ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]);
  return 0;
}
