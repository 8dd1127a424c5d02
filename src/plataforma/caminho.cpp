/*
 * Path handling for Linux: lexical cleanup and joining of slash paths, file information, folder
 * listing and walking, whole-file reads with a size limit, and reads and writes confined below a
 * root folder. Limpar, Juntar, Base, Dir, Ext, Rel and Local work on strings alone and touch no
 * disk. Each confined call first passes rel through RelLocal, then opens with openat2 where the
 * kernel allows it, else falls back to a realpath check or to one O_NOFOLLOW open per element.
 * System-call failures become "op path: description" errors through ErroDoSistema, and Descritor
 * owns one descriptor, closing it on destruction or move-assignment.
 */
#include "plataforma/caminho.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "plataforma/hash.h"

namespace zelva::caminho {

// ---------------------------------------------------------------- lexical

std::string Limpar(std::string_view p) {
  // Example: "a/../../b" becomes "a", then "", then ".." (nothing left to undo), then "../b";
  // under a root, "/../a" becomes "/a" because ".." above "/" is dropped.
  if (p.empty()) return ".";
  const bool raiz = p[0] == '/';
  const size_t n = p.size();
  std::string out;
  out.reserve(n);
  // r is the read index; dotdot marks the end of the prefix that ".." may not undo: the root
  // slash, or a run of leading ".." elements.
  size_t r = 0, dotdot = 0;
  if (raiz) {
    out.push_back('/');
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (p[r] == '/') {
      r++;
    } else if (p[r] == '.' && (r + 1 == n || p[r + 1] == '/')) {
      r++;
    } else if (p[r] == '.' && p[r + 1] == '.' && (r + 2 == n || p[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') w--;
        out.resize(w);
      } else if (!raiz) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        dotdot = out.size();
      }
    } else {
      // A separator goes before each element except right after the root slash or at the very
      // start.
      if ((raiz && out.size() != 1) || (!raiz && !out.empty())) out.push_back('/');
      for (; r < n && p[r] != '/'; r++) out.push_back(p[r]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

bool EhAbsoluto(std::string_view p) { return !p.empty() && p[0] == '/'; }

// Empty parts after the first non-empty one still add a slash, which Limpar collapses: ("", "a",
// "", "b") gives "a//b" and then "a/b". All parts empty give "", not ".".
std::string Juntar(std::initializer_list<std::string_view> partes) {
  auto it = partes.begin();
  while (it != partes.end() && it->empty()) ++it;
  if (it == partes.end()) return "";
  std::string s(*it);
  for (++it; it != partes.end(); ++it) {
    s.push_back('/');
    s.append(*it);
  }
  return Limpar(s);
}

std::string JuntarLista(const std::vector<std::string>& partes) {
  auto it = std::find_if(partes.begin(), partes.end(), [](const auto& s) { return !s.empty(); });
  if (it == partes.end()) return "";
  std::string s(*it);
  for (++it; it != partes.end(); ++it) {
    s.push_back('/');
    s.append(*it);
  }
  return Limpar(s);
}

// Trailing slashes are ignored: "a/b/" gives "b", and "///" gives "/".
std::string Base(std::string_view p) {
  if (p.empty()) return ".";
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  if (auto i = p.rfind('/'); i != std::string_view::npos) p.remove_prefix(i + 1);
  if (p.empty()) return "/";
  return std::string(p);
}

std::string Dir(std::string_view p) {
  auto i = p.rfind('/');
  // Keeps everything up to and including the last slash, then cleans it: "a/b" gives "a", "b"
  // gives ".", "/b" gives "/".
  return Limpar(i == std::string_view::npos ? std::string_view() : p.substr(0, i + 1));
}

std::string Ext(std::string_view p) {
  // Scans back only as far as the last slash, so a dot in a folder name is not an extension:
  // "a.b/c" gives "", "x.tar.gz" gives ".gz".
  for (size_t i = p.size(); i > 0 && p[i - 1] != '/'; i--) {
    if (p[i - 1] == '.') return std::string(p.substr(i - 1));
  }
  return "";
}

// Skips the leading elements base and target share, then climbs one ".." per remaining base
// element. Example: base "a/b", target "a/c/d" share "a"; "b" is left, so the result is "../c/d".
Resultado<std::string> Rel(std::string_view basepath, std::string_view targpath) {
  std::string base = Limpar(basepath);
  std::string targ = Limpar(targpath);
  if (targ == base) return std::string(".");
  // A base of "." is the empty prefix, so a relative target below it comes back unchanged.
  if (base == ".") base.clear();
  const bool baseBarra = !base.empty() && base[0] == '/';
  const bool targBarra = !targ.empty() && targ[0] == '/';
  auto falha = [&] {
    return Falha("Rel: can't make " + std::string(targpath) + " relative to " +
                 std::string(basepath));
  };
  // One absolute and one relative path share no common point.
  if (baseBarra != targBarra) return falha();
  const size_t bl = base.size(), tl = targ.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  for (;;) {
    while (bi < bl && base[bi] != '/') bi++;
    while (ti < tl && targ[ti] != '/') ti++;
    if (std::string_view(targ).substr(t0, ti - t0) != std::string_view(base).substr(b0, bi - b0))
      break;
    if (bi < bl) bi++;
    if (ti < tl) ti++;
    b0 = bi;
    t0 = ti;
  }
  // When the first unmatched base element is "..", no upward path reaches the target.
  if (std::string_view(base).substr(b0, bi - b0) == "..") return falha();
  if (b0 != bl) {
    // Each slash in the rest of base is one more element to climb: a rest of "b/c" gives "../..".
    const auto seps = std::count(base.begin() + b0, base.end(), '/');
    std::string buf = "..";
    for (long i = 0; i < seps; i++) buf += "/..";
    if (t0 != tl) {
      buf.push_back('/');
      buf.append(targ, t0);
    }
    return buf;
  }
  return targ.substr(t0);
}

// Local means relative, non-empty and not climbing out after cleanup: "a/../b" is local,
// "a/../../b" is not.
bool Local(std::string_view p) {
  if (EhAbsoluto(p) || p.empty()) return false;
  bool pontos = false;
  for (std::string_view resto = p; !resto.empty();) {
    auto i = resto.find('/');
    auto parte = resto.substr(0, i);
    if (parte == "." || parte == "..") {
      pontos = true;
      break;
    }
    if (i == std::string_view::npos) break;
    resto.remove_prefix(i + 1);
  }
  // Limpar runs only when some element is "." or "..", since otherwise cleaning cannot make the
  // path start with "..".
  std::string limpo = pontos ? Limpar(p) : std::string(p);
  return !(limpo == ".." || limpo.starts_with("../"));
}

// ---------------------------------------------------------------- system errors

Erro ErroDoSistema(std::string_view op, std::string_view caminho, int errnum) {
  // Go words errno values in lower case ("no such file or directory").
  const char* d = strerrordesc_np(errnum);
  // strerrordesc_np gives null for an unknown number, hence the "errno N" text.
  std::string desc = d ? d : ("errno " + std::to_string(errnum));
  // Lowers the first letter unless the second is a capital too, so a description that opens with
  // an acronym keeps it.
  if (!desc.empty() && desc[0] >= 'A' && desc[0] <= 'Z' &&
      !(desc.size() > 1 && desc[1] >= 'A' && desc[1] <= 'Z')) {
    desc[0] = static_cast<char>(desc[0] - 'A' + 'a');
  }
  std::string m(op);
  m += ' ';
  m += caminho;
  m += ": ";
  m += desc;
  // Only ENOENT gets a kind (kNaoExiste), so callers can tell a missing file from other failures.
  return Erro(std::move(m), errnum == ENOENT ? kNaoExiste : TipoErro::Nenhum);
}

namespace {

std::string Texto(std::string_view s) { return std::string(s); }

Tipo TipoDoModo(mode_t m) {
  if (S_ISREG(m)) return Tipo::Arquivo;
  if (S_ISDIR(m)) return Tipo::Pasta;
  if (S_ISLNK(m)) return Tipo::Link;
  return Tipo::Outro;
}

Info InfoDe(const struct stat& st) {
  Info i;
  i.tamanho = st.st_size;
  // Nanoseconds since the epoch: 2 s and 5 ns give 2000000005.
  i.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  // Keeps the permission bits with setuid, setgid and sticky; the file-type bits go to tipo
  // instead.
  i.modo = st.st_mode & 07777;
  i.tipo = TipoDoModo(st.st_mode);
  return i;
}

// Reads the whole open file, enforcing the limit even when the file grows meanwhile.
Resultado<std::string> LerDescritor(int fd, std::string_view nome, int64_t limite) {
  struct stat st {};
  std::string dados;
  // The early size check applies only to regular files; pipes and devices are just read to the
  // end. A limit of zero or below means no limit.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (limite > 0 && st.st_size > limite) {
      return Falha(Texto(nome) + ": arquivo maior que " + std::to_string(limite) + " bytes",
                   kMuitoGrande);
    }
    dados.reserve(static_cast<size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Falha(ErroDoSistema("read", nome, errno));
    }
    if (n == 0) break;
    dados.append(buf, static_cast<size_t>(n));
    // Checked after each 64 KiB chunk, so up to one chunk past the limit is read before the
    // refusal.
    if (limite > 0 && static_cast<int64_t>(dados.size()) > limite) {
      return Falha(Texto(nome) + ": arquivo maior que " + std::to_string(limite) + " bytes",
                   kMuitoGrande);
    }
  }
  return dados;
}

// Reads an open file that must be a regular one, never more than limite + 1 bytes.
Resultado<std::string> LerRegularDe(int fd, std::string_view nome, int64_t limite) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return Falha(ErroDoSistema("stat", nome, errno));
  if (!S_ISREG(st.st_mode)) {
    return Falha(Texto(nome) + ": não é um arquivo regular", kNaoRegular);
  }
  auto grande = [&] {
    return Falha(Texto(nome) + ": arquivo maior que " + std::to_string(limite) + " bytes",
                 kMuitoGrande);
  };
  if (limite > 0 && st.st_size > limite) return grande();
  std::string dados;
  dados.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    size_t quer = sizeof buf;
    if (limite > 0) {
      // One byte past the limit is enough to know the file grew beyond it.
      const int64_t falta = limite + 1 - static_cast<int64_t>(dados.size());
      if (falta <= 0) return grande();
      quer = std::min<size_t>(quer, static_cast<size_t>(falta));
    }
    ssize_t n = read(fd, buf, quer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Falha(ErroDoSistema("read", nome, errno));
    }
    if (n == 0) break;
    dados.append(buf, static_cast<size_t>(n));
  }
  if (limite > 0 && static_cast<int64_t>(dados.size()) > limite) return grande();
  return dados;
}

// Checks rel the way every confined open does: relative, not empty, not climbing out.
Resultado<std::string> RelLocal(std::string_view rel);

Erro ForaDaRaiz(std::string_view motivo, std::string_view rel) {
  return Erro(Texto(motivo) + ": " + Texto(rel), kForaDaRaiz);
}

// The confined open without openat2: resolve every link, then check that the real
// path stays below the real root.
Resultado<Descritor> AbrirResolvendo(const std::string& raiz, const std::string& rel,
                                     const std::string& nome) {
  // The root is resolved too, so a root reached through a link is compared by its real path.
  char* rr = realpath(raiz.c_str(), nullptr);
  if (!rr) return Falha(ErroDoSistema("open", raiz, errno));
  std::string raizReal(rr);
  free(rr);
  const std::string junto = raizReal + "/" + rel;
  char* ar = realpath(junto.c_str(), nullptr);
  if (!ar) {
    int e = errno;
    // A dangling link is as missing as a missing file, but only when it points inside.
    return Falha(ErroDoSistema("open", nome, e));
  }
  std::string real(ar);
  free(ar);
  // Inside means equal to the real root, or starting with it followed by '/', so "/srv/ab" is not
  // taken as inside "/srv/a"; a root of "/" contains everything.
  if (!(real == raizReal || (real.size() > raizReal.size() && real.starts_with(raizReal) &&
                             (raizReal == "/" || real[raizReal.size()] == '/')))) {
    return Falha(ForaDaRaiz("caminho sai da raiz por link simbólico", rel));
  }
  int fd = open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Falha(ErroDoSistema("open", nome, errno));
  return Descritor(fd);
}

// Checks in order absolute, empty, climbing out; on success returns the cleaned form the opens
// use.
Resultado<std::string> RelLocal(std::string_view rel) {
  if (EhAbsoluto(rel)) return Falha(ForaDaRaiz("caminho absoluto", rel));
  if (rel.empty()) return Falha(ForaDaRaiz("caminho vazio", rel));
  if (!Local(rel)) return Falha(ForaDaRaiz("caminho fora da raiz", rel));
  return Limpar(rel);
}

// Opens raiz/limpo with no symbolic link followed below raiz: one openat2 call where
// the kernel has it, else one openat per element, each refusing a link.
Resultado<Descritor> AbrirSemLinks(const std::string& raiz, const std::string& limpo,
                                   const std::string& nome) {
  Descritor dir(open(raiz.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valido()) return Falha(ErroDoSistema("open", raiz, errno));
  constexpr int kFinal = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;
  struct open_how how {};
  how.flags = kFinal;
  // RESOLVE_NO_SYMLINKS refuses a link anywhere in the path, the last element included.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    long fd = syscall(SYS_openat2, dir.fd(), limpo.c_str(), &how, sizeof how);
    if (fd >= 0) return Descritor(static_cast<int>(fd));
    int e = errno;
    if (e == EINTR || e == EAGAIN) continue;
    // These errors send the call to the per-element walk below; any other error is final.
    if (e == ENOSYS || e == EPERM || e == E2BIG) break;  // old kernel or filtered call
    return Falha(ErroDoSistema("open", nome, e));
  }
  // atual is replaced at each step, which closes the folder just left.
  Descritor atual = std::move(dir);
  for (size_t i = 0;;) {
    const size_t j = limpo.find('/', i);
    const bool ultimo = j == std::string::npos;
    const std::string parte = limpo.substr(i, ultimo ? std::string::npos : j - i);
    int fd = openat(atual.fd(), parte.c_str(),
                    ultimo ? kFinal : (O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (fd < 0) return Falha(ErroDoSistema("open", nome, errno));
    atual = Descritor(fd);
    if (ultimo) return atual;
    i = j + 1;
  }
}

}  // namespace

Resultado<std::string> ResolverRaiz(std::string_view p) {
  auto abs = Abs(p);
  if (!abs) return Falha(abs.error());
  char* r = realpath(abs->c_str(), nullptr);
  // The error says "lstat" whatever realpath failed on.
  if (!r) return Falha(ErroDoSistema("lstat", *abs, errno));
  std::string real(r);
  free(r);
  return real;
}

// ---------------------------------------------------------------- working folder

Resultado<std::string> PastaAtual() {
  // Device and inode of "." are what $PWD must match to be used.
  struct stat ponto {};
  if (stat(".", &ponto) != 0) return Falha(ErroDoSistema("stat", ".", errno));
  // As Go: trust $PWD when it names the same folder, so symbolic links in it stay.
  if (const char* pwd = getenv("PWD"); pwd && pwd[0] == '/') {
    struct stat d {};
    if (stat(pwd, &d) == 0 && d.st_dev == ponto.st_dev && d.st_ino == ponto.st_ino) {
      return std::string(pwd);
    }
  }
  char* c = getcwd(nullptr, 0);
  // The error is worded "getwd: ..." with the system description.
  if (!c) return Falha(Erro(std::string("getwd: ") + strerrordesc_np(errno)));
  std::string s(c);
  free(c);
  return s;
}

Resultado<std::string> Abs(std::string_view p) {
  // An absolute path is only cleaned; a relative one is joined to the working folder, which may
  // fail.
  if (EhAbsoluto(p)) return Limpar(p);
  auto wd = PastaAtual();
  if (!wd) return Falha(wd.error());
  return Juntar(*wd, p);
}

// ---------------------------------------------------------------- information

Resultado<Info> Lstat(std::string_view p) {
  struct stat st {};
  std::string s(p);
  if (lstat(s.c_str(), &st) != 0) return Falha(ErroDoSistema("lstat", p, errno));
  return InfoDe(st);
}

Resultado<Info> Stat(std::string_view p) {
  struct stat st {};
  std::string s(p);
  if (stat(s.c_str(), &st) != 0) return Falha(ErroDoSistema("stat", p, errno));
  return InfoDe(st);
}

bool Existe(std::string_view p) {
  struct stat st {};
  std::string s(p);
  // lstat, so a dangling link still counts as existing.
  return lstat(s.c_str(), &st) == 0;
}

// ---------------------------------------------------------------- folders

Resultado<std::vector<EntradaPasta>> LerPasta(std::string_view p) {
  std::string s(p);
  int fd = open(s.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Falha(ErroDoSistema("open", p, errno));
  // On success the DIR takes the descriptor and closedir closes it; on failure it is closed by
  // hand.
  DIR* d = fdopendir(fd);
  if (!d) {
    int e = errno;
    close(fd);
    return Falha(ErroDoSistema("fdopendir", p, e));
  }
  std::vector<EntradaPasta> out;
  for (;;) {
    // Reset so that a null from readdir can be told apart: end of listing leaves errno 0, a read
    // error sets it.
    errno = 0;
    struct dirent* e = readdir(d);
    if (!e) {
      if (errno != 0) {
        int en = errno;
        closedir(d);
        return Falha(ErroDoSistema("readdirent", p, en));
      }
      break;
    }
    std::string_view nome(e->d_name);
    if (nome == "." || nome == "..") continue;
    EntradaPasta ent{std::string(nome), Tipo::Outro};
    switch (e->d_type) {
      case DT_REG: ent.tipo = Tipo::Arquivo; break;
      case DT_DIR: ent.tipo = Tipo::Pasta; break;
      case DT_LNK: ent.tipo = Tipo::Link; break;
      // Some filesystems leave d_type unknown; the entry is then stat'ed without following a link,
      // and stays Outro if that fails.
      case DT_UNKNOWN: {
        struct stat st {};
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          ent.tipo = TipoDoModo(st.st_mode);
        }
        break;
      }
      default: break;
    }
    out.push_back(std::move(ent));
  }
  closedir(d);
  // Sorted by name, byte order, so a walk visits entries in the same order on any filesystem.
  std::sort(out.begin(), out.end(),
            [](const EntradaPasta& a, const EntradaPasta& b) { return a.nome < b.nome; });
  return out;
}

namespace {

// Result of one walk step: keep going, skip (SkipDir), stop (SkipAll) or fail.
enum class Fim { Nada, Pular, Parar };

// Turns the callback's step into a walk outcome; an error returned by the callback becomes the
// failure of the whole walk.
Resultado<Fim> Chamar(const FuncaoCaminhar& f, const std::string& c, Tipo t, const Erro* e) {
  auto r = f(c, t, e);
  if (!r) return Falha(r.error());
  switch (*r) {
    case Passo::Continuar: return Fim::Nada;
    case Passo::PularPasta: return Fim::Pular;
    case Passo::Parar: return Fim::Parar;
  }
  return Fim::Nada;
}

// The callback sees each entry before its contents. Pular on a folder skips its contents; Pular on
// any other entry returns to the caller's loop and ends its siblings.
Resultado<Fim> Andar(const std::string& caminho, Tipo tipo, const FuncaoCaminhar& f) {
  auto r = Chamar(f, caminho, tipo, nullptr);
  if (!r || *r != Fim::Nada || tipo != Tipo::Pasta) {
    // SkipDir on a folder is consumed here; on anything else it skips its siblings.
    if (r && *r == Fim::Pular && tipo == Tipo::Pasta) return Fim::Nada;
    return r;
  }
  auto entradas = LerPasta(caminho);
  if (!entradas) {
    // A folder that cannot be listed is reported to the callback a second time, with the error;
    // going on or Pular both skip its contents.
    auto r2 = Chamar(f, caminho, tipo, &entradas.error());
    if (!r2 || *r2 != Fim::Nada) {
      if (r2 && *r2 == Fim::Pular) return Fim::Nada;
      return r2;
    }
    return Fim::Nada;
  }
  for (const auto& e : *entradas) {
    auto r3 = Andar(Juntar(caminho, e.nome), e.tipo, f);
    if (!r3) return r3;
    // A Pular coming back from a child ends this folder's remaining entries, not the walk.
    if (*r3 == Fim::Pular) break;
    if (*r3 == Fim::Parar) return r3;
  }
  return Fim::Nada;
}

}  // namespace

Status Caminhar(std::string_view raiz, const FuncaoCaminhar& f) {
  std::string r(raiz);
  auto info = Lstat(r);
  // The root is lstat'ed, so a root that is a link is not followed; if that fails the callback
  // runs once, with the error and Tipo::Outro.
  Resultado<Fim> fim = info ? Andar(r, info->tipo, f) : Chamar(f, r, Tipo::Outro, &info.error());
  // Parar and a Pular from the root both end in success; only an error returned by the callback
  // fails.
  if (!fim) return Falha(fim.error());
  return {};
}

// ---------------------------------------------------------------- reading

Descritor& Descritor::operator=(Descritor&& o) noexcept {
  // Self-assignment is skipped so the descriptor is not closed and then kept.
  if (this != &o) {
    if (fd_ >= 0) close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

Descritor::~Descritor() {
  if (fd_ >= 0) close(fd_);
}

Resultado<std::string> LerArquivo(std::string_view p, int64_t limite) {
  std::string s(p);
  // No confinement: links are followed anywhere.
  Descritor fd(open(s.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valido()) return Falha(ErroDoSistema("open", p, errno));
  return LerDescritor(fd.fd(), p, limite);
}

Resultado<Descritor> AbrirConfinado(std::string_view raiz, std::string_view rel) {
  auto local = RelLocal(rel);
  if (!local) return Falha(local.error());
  const std::string& limpo = *local;
  // nome is used only in error messages.
  const std::string nome = Juntar(raiz, limpo);
  // An empty root means the working folder.
  const std::string r(raiz.empty() ? std::string_view(".") : raiz);

  Descritor dirfd(open(r.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dirfd.valido()) return Falha(ErroDoSistema("open", r, errno));
  // openat2 with RESOLVE_BENEATH lets the kernel follow links only while they stay
  // below the root, with no window between the check and the open.
  struct open_how how {};
  // Non-blocking: opening a FIFO for reading would wait for a writer.
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  // Links are followed while they stay below the root; one that leads out fails with EXDEV, turned
  // below into kForaDaRaiz.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    long fd = syscall(SYS_openat2, dirfd.fd(), limpo.c_str(), &how, sizeof how);
    if (fd >= 0) return Descritor(static_cast<int>(fd));
    int e = errno;
    if (e == EINTR || e == EAGAIN) continue;
    if (e == EXDEV) return Falha(ForaDaRaiz("caminho sai da raiz por link simbólico", rel));
    if (e == ENOSYS || e == EPERM || e == E2BIG) break;  // old kernel or filtered call
    return Falha(ErroDoSistema("open", nome, e));
  }
  // Where openat2 is missing or filtered, the realpath check takes over.
  return AbrirResolvendo(r, limpo, nome);
}

Resultado<std::string> LerConfinado(std::string_view raiz, std::string_view rel,
                                    int64_t limite) {
  auto fd = AbrirConfinado(raiz, rel);
  if (!fd) return Falha(fd.error());
  return LerRegularDe(fd->fd(), Juntar(raiz, rel), limite);
}

Resultado<std::string> LerRegular(std::string_view raiz, std::string_view rel, int64_t limite) {
  auto local = RelLocal(rel);
  if (!local) return Falha(local.error());
  const std::string r(raiz.empty() ? std::string_view(".") : raiz);
  const std::string nome = Juntar(raiz, *local);
  auto fd = AbrirSemLinks(r, *local, nome);
  if (!fd) return Falha(fd.error());
  // A limit of zero or below becomes 1 here, unlike LerConfinado.
  return LerRegularDe(fd->fd(), nome, limite > 0 ? limite : 1);
}

// ---------------------------------------------------------------- writing

Status EscreverAtomico(std::string_view p, std::string_view dados, mode_t modo) {
  const std::string destino(p);
  const std::string pasta = Dir(p);
  // The scratch file sits in the target's own folder so that the rename stays inside one
  // filesystem.
  const std::string temp = Juntar(pasta, "." + Base(p) + ".tmp-" + HexAleatorio(8));
  // O_EXCL: a clash with an existing file fails instead of writing into it.
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, modo);
  if (fd < 0) return Falha(ErroDoSistema("open", temp, errno));
  // Closes the file if it is still open and removes the scratch copy; only a rename failure names
  // the destination.
  auto falhar = [&](const char* op, int e) -> Status {
    if (fd >= 0) close(fd);
    unlink(temp.c_str());
    return Falha(ErroDoSistema(op, op == std::string_view("rename") ? destino : temp, e));
  };
  // The mode asked for, whatever the umask.
  if (fchmod(fd, modo) != 0) return falhar("chmod", errno);
  size_t escrito = 0;
  while (escrito < dados.size()) {
    ssize_t n = write(fd, dados.data() + escrito, dados.size() - escrito);
    if (n < 0) {
      if (errno == EINTR) continue;
      return falhar("write", errno);
    }
    escrito += static_cast<size_t>(n);
  }
  // The data reach disk before the rename, so the destination name never shows a partly written
  // file.
  if (fsync(fd) != 0) return falhar("sync", errno);
  int c = close(fd);
  // Marked closed so that falhar does not close it a second time.
  fd = -1;
  if (c != 0) return falhar("close", errno);
  if (rename(temp.c_str(), destino.c_str()) != 0) return falhar("rename", errno);
  // Make the rename itself durable; a failure here does not undo the write.
  if (int d = open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
    fsync(d);
    close(d);
  }
  return {};
}

namespace {

// One element below dirfd, never through a link: openat2 where the kernel has it,
// else openat with O_NOFOLLOW (the same, element by element). -1 with errno set.
int AbrirElemento(int dirfd, const std::string& nome, int flags, mode_t modo) {
  struct open_how how {};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC | O_NOFOLLOW);
  // The mode is passed only with O_CREAT, since openat2 refuses a mode without it.
  how.mode = (flags & O_CREAT) ? modo : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    long fd = syscall(SYS_openat2, dirfd, nome.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EINTR || errno == EAGAIN) continue;
    if (errno != ENOSYS && errno != EPERM && errno != E2BIG) return -1;
    break;  // old kernel or filtered call
  }
  for (;;) {
    int fd = openat(dirfd, nome.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, modo);
    // Only EINTR is retried; any other failure returns -1 with errno for the caller.
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

}  // namespace

Status EscreverConfinado(std::string_view raiz, std::string_view rel, std::string_view dados,
                         mode_t modo, mode_t modoPastas) {
  auto local = RelLocal(rel);
  if (!local) return Falha(local.error());
  const std::string r(raiz.empty() ? std::string_view(".") : raiz);
  const std::string nome = Juntar(raiz, *local);
  const auto viaLink = [&] { return Falha(ForaDaRaiz("caminho passa por link simbólico", rel)); };

  Descritor pasta(open(r.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!pasta.valido()) return Falha(ErroDoSistema("open", r, errno));
  // A cleaned local path has no "." or ".." elements (except "." alone, a folder).
  std::vector<std::string> partes;
  // Splits the cleaned path on '/': "a/b" gives {"a", "b"}, "." gives {"."}.
  for (size_t i = 0; i <= local->size();) {
    size_t j = local->find('/', i);
    if (j == std::string::npos) j = local->size();
    partes.emplace_back(local->substr(i, j - i));
    i = j + 1;
  }
  // Every part but the last is a folder, opened without following links and made with modoPastas
  // when missing.
  for (size_t k = 0; k + 1 < partes.size(); ++k) {
    int fd = AbrirElemento(pasta.fd(), partes[k], O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0 && errno == ENOENT) {
      // EEXIST is accepted, as the folder may appear between the failed open and mkdirat; it is
      // then opened again.
      if (mkdirat(pasta.fd(), partes[k].c_str(), modoPastas) != 0 && errno != EEXIST) {
        return Falha(ErroDoSistema("mkdir", nome, errno));
      }
      fd = AbrirElemento(pasta.fd(), partes[k], O_RDONLY | O_DIRECTORY, 0);
    }
    if (fd < 0) {
      int e = errno;
      // O_NOFOLLOW on a link gives ELOOP, O_DIRECTORY on it ENOTDIR: tell which.
      struct stat st {};
      if (e == ELOOP || e == EXDEV ||
          (fstatat(pasta.fd(), partes[k].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))) {
        return viaLink();
      }
      return Falha(ErroDoSistema("open", nome, e));
    }
    // Replacing pasta closes the parent just passed.
    pasta = Descritor(fd);
  }
  // Non-blocking: opening a FIFO for writing would wait for a reader (now ENXIO).
  int fd = AbrirElemento(pasta.fd(), partes.back(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY, modo);
  if (fd < 0) {
    int e = errno;
    if (e == ELOOP || e == EXDEV) return viaLink();
    // ENXIO comes from a FIFO with no reader, EISDIR from a folder.
    if (e == ENXIO || e == EISDIR) return Falha(Erro(nome + ": não é um arquivo regular", kNaoRegular));
    return Falha(ErroDoSistema("open", nome, e));
  }
  Descritor arq(fd);
  struct stat st {};
  if (fstat(arq.fd(), &st) != 0) return Falha(ErroDoSistema("stat", nome, errno));
  if (!S_ISREG(st.st_mode)) return Falha(Erro(nome + ": não é um arquivo regular", kNaoRegular));
  // Truncated only now that it is known to be a regular file of ours.
  if (ftruncate(arq.fd(), 0) != 0) return Falha(ErroDoSistema("truncate", nome, errno));
  size_t escrito = 0;
  while (escrito < dados.size()) {
    ssize_t n = write(arq.fd(), dados.data() + escrito, dados.size() - escrito);
    if (n < 0) {
      // EAGAIN is retried because the file was opened non-blocking.
      if (errno == EINTR || errno == EAGAIN) continue;
      return Falha(ErroDoSistema("write", nome, errno));
    }
    escrito += static_cast<size_t>(n);
  }
  return {};  // closed by arq; a scratch copy needs no fsync
}

// Makes the parents first, recursively. Example "a/b/c": the call for "a/b" makes "a", then "a/b",
// then this call makes "a/b/c".
Status CriarPastas(std::string_view p, mode_t modo) {
  std::string s(p);
  struct stat st {};
  if (stat(s.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    // An existing path that is not a folder fails with ENOTDIR.
    return Falha(ErroDoSistema("mkdir", p, ENOTDIR));
  }
  // Parent first (strip trailing slashes, then the last element).
  size_t i = s.size();
  while (i > 0 && s[i - 1] == '/') i--;
  size_t j = i;
  while (j > 0 && s[j - 1] != '/') j--;
  // A parent of length zero ("x") or just "/" ("/x") is not recursed into.
  if (j > 1) {
    auto pai = CriarPastas(std::string_view(s).substr(0, j - 1), modo);
    if (!pai) return pai;
  }
  if (mkdir(s.c_str(), modo) != 0) {
    int e = errno;
    // Someone else may have made it meanwhile, or it is a link to a folder.
    if (lstat(s.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    if (stat(s.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Falha(ErroDoSistema("mkdir", p, e));
  }
  return {};
}

}  // namespace zelva::caminho
