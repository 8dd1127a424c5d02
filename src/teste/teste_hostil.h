#pragma once
// Test helpers shared by every store's tests: trees holding hostile file-system
// entries (a FIFO, a link to a device, a socket, a huge sparse file, links out of the
// tree, link loops, a root that is itself a link) under the names the stores read on
// their own (go.mod, .gitignore) and under names their walks take (code, text), and a
// time-out that ends the test binary when a call hangs instead of letting it wait.
//
// Usage:
//
//   for (const auto& caso : teste::CasosHostis()) {
//     teste::ArvoreHostil arv(caso.tipo);          // arv.raiz() is what the store is given
//     teste::SemTravar(caso.nome, std::chrono::seconds(20), [&] {
//       auto r = caminho::LerRegular(arv.raiz(), "go.mod", 1 << 20);   // must return
//       if (r) EXPECT_EQ(r->find("segredo de fora"), std::string::npos) << caso.nome;
//     });
//   }
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "teste/teste.h"

namespace zelva::teste {

// Runs f on its own thread; when it does not return within `prazo`, the whole test
// binary fails at once (a hung call cannot be stopped, and waiting would hang CI).
inline void SemTravar(const std::string& nome, std::chrono::seconds prazo,
                      const std::function<void()>& f) {
  struct Estado {
    std::mutex mu;
    std::condition_variable cv;
    bool feito = false;
  };
  auto e = std::make_shared<Estado>();
  std::thread t([e, &f] {
    f();
    std::lock_guard g(e->mu);
    e->feito = true;
    e->cv.notify_all();
  });
  std::unique_lock g(e->mu);
  if (!e->cv.wait_for(g, prazo, [&] { return e->feito; })) {
    std::fprintf(stderr, "TRAVOU: %s não voltou em %llds\n", nome.c_str(),
                 static_cast<long long>(prazo.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }
  g.unlock();
  t.join();
}

// The kinds of hostile entry.
enum class Hostil { Fifo, LinkDispositivo, Soquete, Ilegivel, Enorme, LinkFora, LinkLaco, RaizLink };

struct CasoHostil {
  Hostil tipo;
  const char* nome;
};

inline const std::vector<CasoHostil>& CasosHostis() {
  static const std::vector<CasoHostil> casos = {
      {Hostil::Fifo, "fifo"},           {Hostil::LinkDispositivo, "link para /dev/zero"},
      {Hostil::Soquete, "soquete"},     {Hostil::Ilegivel, "ilegível"},
      {Hostil::Enorme, "enorme"},       {Hostil::LinkFora, "link para fora"},
      {Hostil::LinkLaco, "laço de links"}, {Hostil::RaizLink, "raiz por link"},
  };
  return casos;
}

// The names each hostile entry takes in the tree (besides its good files).
inline const std::vector<std::string>& NomesHostis() {
  static const std::vector<std::string> n = {".gitignore", "go.mod", "z.go", "pkg/pipe.go",
                                             "notas.md", "sub/z.py", "LEIAME.txt"};
  return n;
}

// A tree with good files (a Go module of one package, a Markdown note, a Python file)
// and, under each of NomesHostis(), one entry of the given kind. `raiz` is the root to
// hand to the stores (for RaizLink: a link to the real tree); `real` is the real tree;
// `fora` is a folder beside it holding "segredo.txt", which no store may read.
class ArvoreHostil {
 public:
  explicit ArvoreHostil(Hostil tipo) {
    real_ = base_ + "/proj";
    fora_ = base_ + "/fora";
    std::filesystem::create_directories(real_ + "/pkg");
    std::filesystem::create_directories(real_ + "/sub");
    std::filesystem::create_directories(fora_);
    Escrever(fora_ + "/segredo.txt", "segredo de fora\n");
    Escrever(real_ + "/a.go", "package main\n\nfunc A() {}\n");
    Escrever(real_ + "/pkg/b.go", "package pkg\n\nfunc B() {}\n");
    Escrever(real_ + "/guia.md", "# Guia\n\nTexto do guia.\n");
    Escrever(real_ + "/sub/c.py", "def c():\n    return 1\n");
    raiz_ = real_;
    if (tipo == Hostil::RaizLink) {
      // The tree itself is sound; only the way to it is a link.
      Escrever(real_ + "/go.mod", "module exemplo.com/hostil\n");
      raiz_ = base_ + "/link";
      std::filesystem::create_directory_symlink(real_, raiz_);
      return;
    }
    for (const auto& n : NomesHostis()) Criar(tipo, real_ + "/" + n);
    if (tipo == Hostil::LinkLaco) {
      // A folder link back up the tree as well as file links to themselves.
      std::filesystem::create_directory_symlink("..", real_ + "/sub/volta");
    }
    if (tipo == Hostil::LinkFora) std::filesystem::create_directory_symlink(fora_, real_ + "/pasta_fora");
  }
  ArvoreHostil(const ArvoreHostil&) = delete;
  ArvoreHostil& operator=(const ArvoreHostil&) = delete;

  const std::string& raiz() const { return raiz_; }
  const std::string& real() const { return real_; }
  const std::string& base() const { return base_; }

  static void Escrever(const std::string& p, const std::string& dados) { ::zelva::teste::Escrever(p, dados); }

 private:
  void Criar(Hostil tipo, const std::string& p) {
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    switch (tipo) {
      case Hostil::Fifo: ::mkfifo(p.c_str(), 0644); break;
      case Hostil::LinkDispositivo: std::filesystem::create_symlink("/dev/zero", p); break;
      case Hostil::Soquete: {
        int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, p.c_str(), sizeof a.sun_path - 1);
        (void)::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::close(s);  // the socket file stays
        break;
      }
      case Hostil::Ilegivel:
        // Running as root the mode does not stop reading; the content is harmless then.
        Escrever(p, "package main\n");
        ::chmod(p.c_str(), 0);
        break;
      case Hostil::Enorme: {
        // 4 GiB without using the disk: any reader that ignores its limit hangs or dies.
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        (void)::ftruncate(fd, int64_t{4} << 30);
        ::close(fd);
        break;
      }
      case Hostil::LinkFora: std::filesystem::create_symlink(fora_ + "/segredo.txt", p); break;
      case Hostil::LinkLaco: std::filesystem::create_symlink(std::filesystem::path(p).filename(), p); break;
      case Hostil::RaizLink: break;
    }
  }

  // Removed with everything in it (the unreadable entries given their rights back first).
  PastaTemp pasta_{"zelva-hostil"};
  std::string base_ = pasta_.str(), real_, fora_, raiz_;
};

}  // namespace zelva::teste
