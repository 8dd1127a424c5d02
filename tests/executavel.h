#pragma once
// Runs the built executable for the tests of tests/.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "teste/teste.h"

namespace zelva::teste {

namespace fs = std::filesystem;

inline std::string Ler(const std::string& p) { return LerTudo(p); }

// Runs the executable with the arguments (in `pasta` when given); see RodarPrograma.
inline Saida Rodar(const std::vector<std::string>& args, const std::string& pasta = {},
                   const std::string& entrada = {},
                   const std::vector<std::pair<std::string, std::string>>& ambiente = {}) {
  return RodarPrograma(ZELVA_EXECUTAVEL, args, pasta, entrada, ambiente);
}

// A loopback port that nothing listens on (free when asked; a test binds it next).
inline uint16_t PortaLivre() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t n = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &n);
  ::close(fd);
  return ntohs(sa.sin_port);
}

// Sends one raw request to 127.0.0.1:porta ([::1]:porta with v6) on a new connection and
// reads the reply until the service closes it or is silent for `esperaMs`; empty when
// nothing listens there.
inline std::string TrocaHttp(uint16_t porta, const std::string& req, int esperaMs, bool v6 = false) {
  int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(porta);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in6 sa6{};
  sa6.sin6_family = AF_INET6;
  sa6.sin6_port = htons(porta);
  sa6.sin6_addr = in6addr_loopback;
  const int ligou = v6 ? ::connect(fd, reinterpret_cast<sockaddr*>(&sa6), sizeof sa6)
                       : ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  if (ligou != 0) {
    ::close(fd);
    return {};
  }
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string s;
  char buf[8192];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, esperaMs) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    s.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return s;
}

}  // namespace zelva::teste
