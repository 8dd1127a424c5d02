#pragma once
// Paths and files. The lexical helpers follow Go's path/filepath on Unix exactly
// (Clean, Rel, Abs, Join, Base, Dir, Ext, IsLocal), because paths stored by the
// stores must be byte-identical to what earlier versions wrote. The file helpers
// report errors as Go's os package words them ("open /x: no such file or directory"),
// with kind kNaoExiste when the file is missing.
//
// Usage:
//
//   auto raiz = caminho::ResolverRaiz(flagRaiz);     // once, where a root comes from a user
//   if (!raiz) return Falha(raiz.error());
//   auto mod = caminho::LerRegular(*raiz, "go.mod", 1 << 20);   // no link followed, no FIFO hang
//   if (!mod && !mod.error().EhNaoExiste()) return Falha(mod.error());
//   Status s = caminho::Caminhar(*raiz, [&](const std::string& c, caminho::Tipo tipo,
//                                           const Erro* erro) -> Resultado<caminho::Passo> {
//     if (tipo == caminho::Tipo::Pasta && caminho::Base(c) == ".git")
//       return caminho::Passo::PularPasta;        // not entered
//     return caminho::Passo::Continuar;
//   });
//   Status w = caminho::EscreverAtomico(caminho::Juntar(pasta, "estado.json"), json, 0600);
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "plataforma/erro.h"

namespace zelva::caminho {

// Error kinds of this layer (besides kNaoExiste).
inline constexpr TipoErro kMuitoGrande = TipoErro::MuitoGrande;  // over the byte limit
inline constexpr TipoErro kForaDaRaiz = TipoErro::ForaDaRaiz;    // confined open refused
inline constexpr TipoErro kNaoRegular = TipoErro::NaoRegular;    // a pipe, device, socket, folder

// ---- lexical (no file system access) ----

// filepath.Clean: shortest equivalent path; "" gives ".".
std::string Limpar(std::string_view p);
// filepath.IsAbs.
bool EhAbsoluto(std::string_view p);
// filepath.Join: joins the non-empty parts with "/" and cleans; all empty gives "".
std::string Juntar(std::initializer_list<std::string_view> partes);
std::string JuntarLista(const std::vector<std::string>& partes);
template <class... T>
std::string Juntar(const T&... partes) {
  return Juntar({std::string_view(partes)...});
}
// filepath.Base ("" gives ".", all slashes give "/"), Dir, Ext (".go", or "").
std::string Base(std::string_view p);
std::string Dir(std::string_view p);
std::string Ext(std::string_view p);
// filepath.Rel: a path lexically equal to alvo when joined to base. Both absolute or
// both relative, else the error "Rel: can't make <alvo> relative to <base>".
Resultado<std::string> Rel(std::string_view base, std::string_view alvo);
// filepath.IsLocal: not absolute, not empty and does not leave its folder lexically
// ("a/../b" is local, "../a" and "a/../.." are not; "." is local).
bool Local(std::string_view p);

// ---- working folder ----

// os.Getwd.
Resultado<std::string> PastaAtual();
// filepath.Abs: joined to the working folder when relative, then cleaned.
Resultado<std::string> Abs(std::string_view p);

// The one way a project root is resolved: made absolute, then every symbolic link of it
// resolved (realpath). The walk and the readers below never follow a link below the
// root, and they do not enter a root that is itself a link; so whoever takes a root
// from a user (a command's flag, the registry) resolves it here once, before any
// store sees it. A root that does not exist is an error (kNaoExiste).
Resultado<std::string> ResolverRaiz(std::string_view p);

// ---- file information ----

enum class Tipo { Arquivo, Pasta, Link, Outro };

struct Info {
  int64_t tamanho = 0;   // bytes (st_size)
  int64_t mtime_ns = 0;  // modification time, nanoseconds since the Unix epoch
  uint32_t modo = 0;     // permission bits and setuid/setgid/sticky (st_mode & 07777)
  Tipo tipo = Tipo::Outro;
};

// lstat (does not follow a final symbolic link) / stat (follows).
Resultado<Info> Lstat(std::string_view p);
Resultado<Info> Stat(std::string_view p);
// True when lstat succeeds.
bool Existe(std::string_view p);

// An error in Go's os wording: "<op> <caminho>: <lowercase strerror>", kind kNaoExiste
// for ENOENT.
Erro ErroDoSistema(std::string_view op, std::string_view caminho, int errnum);

// ---- folders ----

struct EntradaPasta {
  std::string nome;
  Tipo tipo = Tipo::Outro;  // from the folder entry, symbolic links not followed
};
// os.ReadDir: the entries of a folder (without "." and ".."), sorted by name in byte order.
Resultado<std::vector<EntradaPasta>> LerPasta(std::string_view p);

// What a walk callback asks for next.
enum class Passo {
  Continuar,
  PularPasta,  // on a folder: do not enter it; on anything else: skip the rest of its folder
  Parar,       // end the walk now; Caminhar returns success
};

// Called for every entry. caminho is raiz joined with the entry's path (raiz itself
// first). erro is null normally; it is set (a) for raiz when raiz cannot be lstat'ed
// (tipo Outro) and (b) for a folder that cannot be read: that folder is then reported
// a second time, after its first report, with the error. Returning an error stops the
// walk and Caminhar returns it.
using FuncaoCaminhar =
    std::function<Resultado<Passo>(const std::string& caminho, Tipo tipo, const Erro* erro)>;

// filepath.WalkDir: depth first, the entries of each folder in byte order of their
// names, symbolic links reported as Tipo::Link and never followed (raiz included).
Status Caminhar(std::string_view raiz, const FuncaoCaminhar& f);

// ---- reading and writing ----

// The whole file. limite > 0: a file larger than limite bytes is an error of kind
// kMuitoGrande ("<path>: arquivo maior que <limite> bytes"); 0 means no limit.
Resultado<std::string> LerArquivo(std::string_view p, int64_t limite = 0);

// The one reader of project files. Only a regular file is read: it is opened
// non-blocking (a FIFO or a device cannot hang the open), checked with fstat, and
// anything else is refused with kind kNaoRegular ("<path>: não é um arquivo regular").
// No symbolic link is followed below raiz, the last element included (a link there is
// "open <path>: too many levels of symbolic links"); rel must be relative and stay
// below raiz lexically (kForaDaRaiz otherwise). limite must be positive: a larger file
// is kMuitoGrande and never more than limite + 1 bytes are read, even when the file
// grows meanwhile. A missing file gives kNaoExiste.
Resultado<std::string> LerRegular(std::string_view raiz, std::string_view rel, int64_t limite);

// An open file descriptor, closed on destruction.
class Descritor {
 public:
  Descritor() = default;
  explicit Descritor(int fd) : fd_(fd) {}
  Descritor(Descritor&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Descritor& operator=(Descritor&& o) noexcept;
  Descritor(const Descritor&) = delete;
  Descritor& operator=(const Descritor&) = delete;
  ~Descritor();
  int fd() const { return fd_; }
  bool valido() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Opens raiz/rel read-only, confined below raiz. Refused with kind kForaDaRaiz:
// an absolute rel ("caminho absoluto: <rel>"), a rel that leaves raiz lexically
// ("caminho fora da raiz: <rel>"), and a path that leaves raiz through a symbolic
// link ("caminho sai da raiz por link simbólico: <rel>"). Links that stay below raiz
// are followed. A missing file gives kNaoExiste. The file is opened non-blocking, so a
// FIFO cannot hang the open; the descriptor keeps O_NONBLOCK (harmless on a regular file).
Resultado<Descritor> AbrirConfinado(std::string_view raiz, std::string_view rel);
// AbrirConfinado, then read the whole file with LerArquivo's limit rule; anything but a
// regular file is refused with kind kNaoRegular.
Resultado<std::string> LerConfinado(std::string_view raiz, std::string_view rel,
                                    int64_t limite = 0);

// Writes dados to raiz/rel, confined below raiz with no symbolic link followed on the
// way, the last element included (openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS,
// one element at a time): a checked-out "docs -> /etc" cannot carry a write out of a
// scratch tree. Missing folders on the way are made with modoPastas; a new file gets
// modo (both before umask); an existing regular file is truncated and keeps its mode.
// Refused with kind kForaDaRaiz: rel absolute, empty or climbing out ("caminho ... :
// <rel>"), and a link on the way ("caminho passa por link simbólico: <rel>"). An
// existing FIFO, device or folder at rel is kNaoRegular and is never blocked on.
Status EscreverConfinado(std::string_view raiz, std::string_view rel, std::string_view dados,
                         mode_t modo = 0644, mode_t modoPastas = 0755);

// Writes through a unique temporary file in the same folder (fsync'ed, given the mode),
// then renames it over p: readers see the old or the new content, never a torn file.
// The temporary file is removed on any failure.
Status EscreverAtomico(std::string_view p, std::string_view dados, mode_t modo = 0644);

// os.MkdirAll: creates p and the missing parents with modo (before umask); an existing
// folder is success, an existing non-folder an error.
Status CriarPastas(std::string_view p, mode_t modo = 0755);

}  // namespace zelva::caminho
