// Times whole hook-client runs: start the command with the given bytes on standard
// input, wait for it to exit, N times; prints "mediana_ms p99_ms" (wall time from the
// spawn to the reaped exit, standard output to /dev/null as an agent would read it).
//   hook_clientes_bench N entrada.json cmd [args...]
// Under load: K clients always running for S seconds, each taking the event files of
// `pasta` in turn (each client its own agent session: "session_id" gets the client's
// prefix; a file named codex-* is run with "--cli codex" added), one line per file:
// "arquivo runs mediana_ms p99_ms", then "* runs mediana_ms p99_ms" over every run.
//   hook_clientes_bench --carga K S pasta cmd [args...]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Relogio = std::chrono::steady_clock;

pid_t Iniciar(const char* entrada, char** argv) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, entrada, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv, environ) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

double Ms(Relogio::time_point t0) { return std::chrono::duration<double, std::milli>(Relogio::now() - t0).count(); }

// "mediana p99" of the times (sorted here).
std::string Figuras(std::vector<double>& ms) {
  std::sort(ms.begin(), ms.end());
  char b[64];
  std::snprintf(b, sizeof b, "%.3f %.3f", ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]);
  return b;
}

int Carga(int k, int segundos, const std::string& pasta, char** argv) {
  namespace fs = std::filesystem;
  std::vector<std::string> nomes, textos;
  for (const auto& e : fs::directory_iterator(pasta)) {
    if (e.path().extension() != ".json") continue;
    std::stringstream ss;
    ss << std::ifstream(e.path()).rdbuf();
    nomes.push_back(e.path().filename().string());
    textos.push_back(ss.str());
  }
  if (nomes.empty()) return std::fprintf(stderr, "sem eventos em %s\n", pasta.c_str()), 1;
  // The input of client c on event e: the event with the client's session.
  const std::string tmp = fs::temp_directory_path() / ("hook_carga_" + std::to_string(getpid()));
  fs::create_directories(tmp);
  auto arquivo = [&](int c, size_t e) { return tmp + "/" + std::to_string(c) + "_" + std::to_string(e); };
  for (int c = 0; c < k; ++c) {
    for (size_t e = 0; e < textos.size(); ++e) {
      std::string t = textos[e];
      const std::string chave = "\"session_id\":\"";
      if (auto i = t.find(chave); i != std::string::npos) t.insert(i + chave.size(), "carga" + std::to_string(c) + "-");
      std::ofstream(arquivo(c, e)) << t;
    }
  }
  std::vector<std::vector<double>> ms(nomes.size());
  std::vector<size_t> proximo(static_cast<size_t>(k));
  struct Vivo {
    int cliente;
    size_t evento;
    Relogio::time_point t0;
  };
  std::map<pid_t, Vivo> vivos;
  std::vector<char*> argvCodex;
  for (char** a = argv; *a; ++a) argvCodex.push_back(*a);
  argvCodex.push_back(const_cast<char*>("--cli"));
  argvCodex.push_back(const_cast<char*>("codex"));
  argvCodex.push_back(nullptr);
  const auto fim = Relogio::now() + std::chrono::seconds(segundos);
  auto iniciar = [&](int c) {
    const size_t e = (proximo[c]++ + static_cast<size_t>(c)) % nomes.size();
    const std::string in = arquivo(c, e);
    auto t0 = Relogio::now();
    vivos[Iniciar(in.c_str(), nomes[e].rfind("codex-", 0) == 0 ? argvCodex.data() : argv)] = {c, e, t0};
  };
  for (int c = 0; c < k; ++c) iniciar(c);
  while (!vivos.empty()) {
    int st = 0;
    pid_t pid = waitpid(-1, &st, 0);
    if (pid <= 0) break;
    auto it = vivos.find(pid);
    if (it == vivos.end()) continue;
    ms[it->second.evento].push_back(Ms(it->second.t0));
    const int c = it->second.cliente;
    vivos.erase(it);
    if (Relogio::now() < fim) iniciar(c);
  }
  fs::remove_all(tmp);
  std::vector<double> todos;
  for (size_t e = 0; e < nomes.size(); ++e) {
    if (ms[e].empty()) continue;
    todos.insert(todos.end(), ms[e].begin(), ms[e].end());
    std::printf("%s %zu %s\n", nomes[e].c_str(), ms[e].size(), Figuras(ms[e]).c_str());
  }
  if (!todos.empty()) std::printf("* %zu %s\n", todos.size(), Figuras(todos).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 6 && std::string_view(argv[1]) == "--carga")
    return Carga(std::atoi(argv[2]), std::atoi(argv[3]), argv[4], argv + 5);
  if (argc < 4) {
    std::fprintf(stderr, "uso: %s N entrada cmd [args...] | --carga K S pasta cmd [args...]\n", argv[0]);
    return 2;
  }
  const int n = std::atoi(argv[1]);
  const char* entrada = argv[2];
  std::vector<double> ms;
  ms.reserve(n);
  for (int i = 0; i < n; ++i) {
    auto t0 = Relogio::now();
    pid_t pid = Iniciar(entrada, argv + 3);
    int st = 0;
    waitpid(pid, &st, 0);
    ms.push_back(Ms(t0));
  }
  std::printf("%s\n", Figuras(ms).c_str());
  return 0;
}
