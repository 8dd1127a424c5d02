#pragma once
// The running service for the dashboard's tests: `zelvanor2 servir` started on a free
// loopback port with HOME and its configuration folder in a scratch folder, and one
// raw HTTP exchange parsed into status, headers and body.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "executavel.h"

extern char** environ;

namespace zelva::teste {

struct Http {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> cabecalhos;  // names in lower case
  std::string corpo;
  std::string cru;
  std::vector<std::string> Todos(std::string_view nome) const {
    std::vector<std::string> r;
    for (const auto& [n, v] : cabecalhos)
      if (n == nome) r.push_back(v);
    return r;
  }
  std::string Um(std::string_view nome) const {
    auto t = Todos(nome);
    return t.empty() ? std::string() : t.front();
  }
};

inline Http Analisar(std::string cru) {
  Http h;
  h.cru = cru;
  const size_t fim = cru.find("\r\n\r\n");
  if (cru.size() < 12 || fim == std::string::npos) return h;
  h.status = std::atoi(cru.substr(9, 3).c_str());
  h.corpo = cru.substr(fim + 4);
  size_t i = cru.find("\r\n") + 2;
  while (i < fim) {
    const size_t f = cru.find("\r\n", i);
    const std::string linha = cru.substr(i, f - i);
    const size_t dois = linha.find(':');
    std::string nome = linha.substr(0, dois);
    std::transform(nome.begin(), nome.end(), nome.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string valor = dois == std::string::npos ? "" : linha.substr(dois + 1);
    while (!valor.empty() && valor.front() == ' ') valor.erase(0, 1);
    h.cabecalhos.emplace_back(std::move(nome), std::move(valor));
    i = f + 2;
  }
  return h;
}

// `zelvanor2 servir --pasta <pasta>/cfg --raiz <pasta>/home` on a free port, in
// <pasta>/home with HOME there; its outputs go to <pasta>/out and <pasta>/err. Ready
// once the banner is out (it is printed after the routes are registered).
class ServicoWeb {
 public:
  ~ServicoWeb() { Parar(); }

  void Iniciar(const std::string& pasta) {
    pasta_ = pasta;
    const std::string home = pasta + "/home";
    fs::create_directories(home);
    porta = PortaLivre();
    const std::string out = pasta + "/out";
    std::vector<std::string> args{ZELVA_EXECUTAVEL, "servir", "--pasta", pasta + "/cfg",
                                  "--end", "127.0.0.1:" + std::to_string(porta), "--raiz", home};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> amb{"HOME=" + home};
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("HOME=")) amb.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& a : amb) envp.push_back(a.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, (pasta + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&fa, home.c_str());
    if (::posix_spawn(&pid, ZELVA_EXECUTAVEL, &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    using namespace std::chrono_literals;
    auto fim = std::chrono::steady_clock::now() + 60s;
    while (pid > 0 && Ler(out).find('\n') == std::string::npos && std::chrono::steady_clock::now() < fim) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) pid = -1;
      std::this_thread::sleep_for(20ms);
    }
  }

  void Parar() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    pid = -1;
  }

  // Still running (no request may take it down).
  bool Vivo() const { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) != pid; }
  std::string Erros() const { return Ler(pasta_ + "/err"); }
  std::string Host() const { return "127.0.0.1:" + std::to_string(porta); }

  // A request with the given extra header lines (each ending in "\r\n"); the Host line
  // is part of them, so a request can go without one (HTTP/1.0 then, where that is valid).
  Http Pedir(const std::string& metodo, const std::string& alvo, const std::string& extras,
             bool comHost = true) const {
    std::string req = metodo + " " + alvo + (comHost ? " HTTP/1.1\r\n" : " HTTP/1.0\r\n");
    if (comHost) req += "Host: " + Host() + "\r\n";
    req += extras + "Connection: close\r\n\r\n";
    return Analisar(TrocaHttp(porta, req, 30000));
  }

  pid_t pid = -1;
  uint16_t porta = 0;

 private:
  std::string pasta_;
};

}  // namespace zelva::teste
