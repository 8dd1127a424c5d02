#include "busca/impressao.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "busca/busca.h"
#include "plataforma/hash.h"
#include "plataforma/mutex.h"
#include "ruido/ruido.h"

namespace zelva::busca {
namespace {

// Every change that can move a file's size or time, or add, drop or rename an entry;
// reads and opens are left out, so the walk itself leaves no events.
constexpr uint32_t kMascara = IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                              IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW | IN_ONLYDIR;

// File systems whose changes made by other machines never reach inotify.
constexpr std::array<uint32_t, 10> kSistemasRemotos = {
    0x6969,      // NFS
    0x517B,      // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x65735546,  // FUSE
    0x01021997,  // 9P
    0x00C36400,  // Ceph
    0x5346414F,  // AFS
    0x73757245,  // Coda
    0x47504653,  // GPFS
};

bool Remoto(const std::string& raiz) {
  struct statfs s {};
  if (::statfs(raiz.c_str(), &s) != 0) return true;
  return std::find(kSistemasRemotos.begin(), kSistemasRemotos.end(), static_cast<uint32_t>(s.f_type)) !=
         kSistemasRemotos.end();
}

struct Descritor {
  int fd;
  ~Descritor() {
    if (fd >= 0) ::close(fd);
  }
};

// linux_dirent64, as getdents64 lays it out.
struct EntradaBruta {
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char tipo;
  char nome[];
};

struct Entrada {
  std::string nome;
  unsigned char tipo;
};

// The entries of an open folder, "." and ".." left out; false when reading fails
// part way (the folder then counts as unreadable, as a whole).
bool LerEntradas(int fd, std::vector<Entrada>& saida) {
  alignas(8) char buf[32768];
  for (;;) {
    long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    for (long pos = 0; pos < n;) {
      auto* e = reinterpret_cast<const EntradaBruta*>(buf + pos);
      pos += e->reclen;
      std::string_view nome(e->nome);
      if (nome == "." || nome == "..") continue;
      saida.push_back({std::string(nome), e->tipo});
    }
  }
}

}  // namespace

// One walk: folders are read by a small pool of threads; each folder keeps its own
// part of the hashed text, with its subfolders in their places, so the text put
// together afterwards is the one an ordered walk writes.
class Caminhada {
 public:
  Caminhada(const std::string& raiz, Vigia* vigia) : raiz_(raiz), filtro_(ruido::Novo(raiz)), vigia_(vigia) {}

  std::string Executar(int threads) EXCLUI(mu_) {
    {
      Trava lk(mu_);
      nos_.emplace_back();
      fila_.push_back(0);
    }
    std::vector<std::thread> ts;
    for (int i = 1; i < threads; i++) ts.emplace_back([this] { Trabalhar(); });
    Trabalhar();
    for (auto& t : ts) t.join();
    Sha256 h;
    Trava lk(mu_);
    Juntar(0, h);
    return h.Hex();
  }

  bool Falhou() const { return falhouVigia_; }

 private:
  // A folder's text: runs of file lines, each followed by the subfolder (if any)
  // that comes next in name order.
  struct Parte {
    std::string linhas;
    size_t filho = SIZE_MAX;
  };
  struct No {
    std::string rel;  // "" for the root
    std::vector<Parte> partes;
  };

  void Trabalhar() EXCLUI(mu_) {
    Trava lk(mu_);
    for (;;) {
      cv_.Esperar(lk, [&]() EXIGE(mu_) { return !fila_.empty() || ativos_ == 0; });
      if (fila_.empty()) return;
      size_t i = fila_.back();
      fila_.pop_back();
      ativos_++;
      lk.Destravar();
      Ler(i);
      lk.Travar();
      if (--ativos_ == 0 && fila_.empty()) cv_.AvisarTodos();
    }
  }

  void Ler(size_t i) EXCLUI(mu_) {
    std::string rel;
    {
      Trava lk(mu_);
      rel = nos_[i].rel;
    }
    const std::string pasta = rel.empty() ? raiz_ : raiz_ + "/" + rel;
    // Watched before it is read: a change after this leaves an event, one before
    // is in what is read.
    bool vigiada = true;
    if (vigia_) vigiada = ::inotify_add_watch(vigia_->fd_, pasta.c_str(), kMascara) >= 0;
    Descritor d{::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    std::vector<Entrada> entradas;
    const bool lida = d.fd >= 0 && LerEntradas(d.fd, entradas);
    // A folder that cannot be read adds nothing, whether watched or not; its parent's
    // watch sees it become readable (a change of its mode). The root has no such parent.
    if (!vigiada && (lida || rel.empty())) falhouVigia_ = true;
    if (!lida) return;
    std::sort(entradas.begin(), entradas.end(), [](const Entrada& a, const Entrada& b) { return a.nome < b.nome; });

    std::vector<Parte> partes(1);
    std::vector<std::string> subpastas;
    for (const auto& e : entradas) {
      std::string r = rel.empty() ? e.nome : rel + "/" + e.nome;
      unsigned char tipo = e.tipo;
      struct statx st {};
      bool temStat = false;
      if (tipo == DT_UNKNOWN) {
        if (::statx(d.fd, e.nome.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_SIZE | STATX_MTIME, &st) != 0)
          continue;
        temStat = true;
        tipo = S_ISREG(st.stx_mode) ? DT_REG : S_ISDIR(st.stx_mode) ? DT_DIR : DT_UNKNOWN;
      }
      if (tipo == DT_DIR) {
        if (SegredoOuExcluido(e.nome, true) || filtro_.Pular(r, true)) continue;
        partes.back().filho = subpastas.size();
        subpastas.push_back(std::move(r));
        partes.emplace_back();
        continue;
      }
      if (tipo != DT_REG) continue;
      if (SegredoOuExcluido(e.nome, false) || filtro_.Pular(r, false)) continue;
      if (!temStat &&
          ::statx(d.fd, e.nome.c_str(), AT_SYMLINK_NOFOLLOW, STATX_SIZE | STATX_MTIME, &st) != 0)
        continue;
      const int64_t mtime = static_cast<int64_t>(st.stx_mtime.tv_sec) * 1000000000 + st.stx_mtime.tv_nsec;
      fmt::format_to(std::back_inserter(partes.back().linhas), "{}:{}:{}\n", r, st.stx_size, mtime);
    }

    Trava lk(mu_);
    for (auto& p : partes) {
      if (p.filho == SIZE_MAX) continue;
      size_t n = nos_.size();
      nos_.push_back({std::move(subpastas[p.filho]), {}});
      fila_.push_back(n);
      p.filho = n;
    }
    nos_[i].partes = std::move(partes);
    if (!subpastas.empty()) cv_.AvisarTodos();
  }

  void Juntar(size_t i, Sha256& h) EXIGE(mu_) {
    for (const auto& p : nos_[i].partes) {
      h.Escrever(p.linhas);
      if (p.filho != SIZE_MAX) Juntar(p.filho, h);
    }
  }

  const std::string& raiz_;
  const ruido::Filtro filtro_;
  Vigia* vigia_;
  Mutex mu_;
  Condicao cv_;
  std::deque<No> nos_ GUARDADO_POR(mu_);  // references stay valid as it grows
  std::vector<size_t> fila_ GUARDADO_POR(mu_);
  int ativos_ GUARDADO_POR(mu_) = 0;
  std::atomic<bool> falhouVigia_{false};
};

Resultado<std::unique_ptr<Vigia>> Vigia::Novo() {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return Falha(std::string("inotify_init1: ") + strerrordesc_np(errno));
  return std::unique_ptr<Vigia>(new Vigia(fd));
}

Vigia::~Vigia() {
  if (fd_ >= 0) ::close(fd_);
}

bool Vigia::PodeTerMudado(const std::string& raiz) {
  bool mudou = !completa_;
  alignas(inotify_event) char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      mudou = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) mudou = true;
    break;
  }
  // A folder above the root renamed away (and another put in its place) moves
  // nothing that is watched.
  struct stat st {};
  if (::lstat(raiz.c_str(), &st) != 0 || st.st_dev != dev_ || st.st_ino != ino_) mudou = true;
  return mudou;
}

Resultado<std::string> ImpressaoProjeto(const std::string& raiz, Vigia* vigia, int threads) {
  if (threads <= 0) threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
  struct stat st {};
  const bool pasta = ::lstat(raiz.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (vigia) {
    vigia->completa_ = false;
    vigia->dev_ = st.st_dev;
    vigia->ino_ = st.st_ino;
  }
  // The root itself is never followed: a link or a missing root has no files.
  if (!pasta) return Sha256().Hex();
  if (vigia && Remoto(raiz)) vigia = nullptr;
  Caminhada c(raiz, vigia);
  std::string h = c.Executar(threads);
  if (vigia) vigia->completa_ = !c.Falhou();
  return h;
}

}  // namespace zelva::busca
