/*
 * Reads, backs up and replaces files in place. gravarAtomico resolves the path through any chain
 * of symbolic links with alvoFinal, limits the requested mode by the old file's permission bits,
 * creates the parent folders and hands the bytes to caminho::EscreverAtomico. criarBackupZelva
 * reads the file through lerSeExistir and copies it to a new timestamped name that is opened
 * exclusively, so a name already taken is skipped rather than overwritten. No state is shared
 * between calls, so a caller that wants the old text kept backs it up before writing.
 */
#include "instalador/hermes_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

#include "plataforma/caminho.h"

namespace zelva::instalador {

namespace {

// The final target of a chain of symbolic links (the path itself when it is none);
// a dangling link gives its missing target, which the write then creates.
Resultado<std::string> alvoFinal(std::string_view caminho) {
  std::string p(caminho);
  // The chain is followed for at most 40 hops; a longer chain or a loop ends in the ELOOP failure
  // below.
  for (int saltos = 0; saltos < 40; saltos++) {
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0) {
      // A missing path returns as it stands: on the first hop that is the requested file, so a new
      // file is written where asked; on a later hop it is a dangling link's target.
      if (errno == ENOENT) return p;
      return Falha(caminho::ErroDoSistema("lstat", p, errno));
    }
    if (!S_ISLNK(st.st_mode)) return p;
    // A link's st_size is the length of its target text; 256 is used when it reports zero, and one
    // extra byte is added.
    std::string destino(static_cast<size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
    ssize_t n = readlink(p.c_str(), destino.data(), destino.size());
    if (n < 0) return Falha(caminho::ErroDoSistema("readlink", p, errno));
    destino.resize(static_cast<size_t>(n));
    // A relative target is resolved from the link's own folder, not the working folder: for link
    // "a/b" pointing to "../c", the next path is "a/../c".
    p = caminho::EhAbsoluto(destino) ? destino : caminho::Juntar(caminho::Dir(p), destino);
  }
  return Falha(caminho::ErroDoSistema("open", caminho, ELOOP));
}

}  // namespace

Resultado<std::string> obterHome() {
  const char* h = std::getenv("HOME");
  if (h == nullptr || *h == '\0') return Falha("obter home: $HOME is not defined");
  return std::string(h);
}

Resultado<std::optional<std::string>> lerSeExistir(std::string_view caminho) {
  auto r = caminho::LerArquivo(caminho);
  if (!r) {
    if (r.error().EhNaoExiste()) return std::optional<std::string>();
    return Falha(r.error());
  }
  return std::optional<std::string>(std::move(*r));
}

Status gravarAtomico(std::string_view caminho, std::string_view dados, mode_t modo) {
  auto alvo = alvoFinal(caminho);
  if (!alvo) return Falha(alvo.error());
  // Bits outside 0777 pass through from modo because ~0777 keeps them. For example, modo 0644 over
  // an old 0600 file gives 0644 & 0600 = 0600. When Stat fails (no old file), 0644 stays.
  mode_t final = modo & 07777;
  if (auto info = caminho::Stat(*alvo)) final &= (info->modo & 0777) | ~mode_t(0777);
  // Missing folders are created with 0755 before the write, so a path under new folders succeeds.
  if (auto r = caminho::CriarPastas(caminho::Dir(*alvo), 0755); !r) return r;
  return caminho::EscreverAtomico(*alvo, dados, final);
}

Resultado<std::string> criarBackupZelva(std::string_view caminho) {
  auto lido = lerSeExistir(caminho);
  if (!lido) return Falha(lido.error());
  // A missing file gives "" and no backup; any other read failure was returned just above.
  if (!*lido) return std::string();
  const std::string& bytes = **lido;

  auto agora = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(agora);
  std::tm local{};
  localtime_r(&t, &local);
  char carimbo[32];
  std::strftime(carimbo, sizeof carimbo, "%Y%m%d-%H%M%S", &local);
  // ms is the millisecond part of the same instant that carimbo formats, so ".mmm" refines the
  // second in the name.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(agora.time_since_epoch()).count() % 1000;
  const std::string base = fmt::format("{}.bak-zelva-{}", caminho, carimbo);

  // O_EXCL with O_NOFOLLOW: an existing backup, or a link planted under its name, is
  // never written through; the next name is tried instead.
  for (int tentativa = 0; tentativa < 1000; tentativa++) {
    // Attempt 0 uses base, attempt 1 uses "base.mmm", attempt 2 uses "base.mmm.1", and so on up to
    // "base.mmm.998".
    std::string nome = tentativa == 0 ? base
                       : tentativa == 1
                           ? fmt::format("{}.{:03d}", base, ms)
                           : fmt::format("{}.{:03d}.{}", base, ms, tentativa - 1);
    int fd = open(nome.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return Falha(caminho::ErroDoSistema("open", nome, errno));
    }
    auto falhar = [&](const char* op, int e) -> Resultado<std::string> {
      close(fd);
      unlink(nome.c_str());
      return Falha(caminho::ErroDoSistema(op, nome, e));
    };
    // fchmod sets exactly 0600 whatever the umask did to the mode given to open.
    if (fchmod(fd, 0600) != 0) return falhar("chmod", errno);
    size_t escrito = 0;
    // write may write fewer bytes than asked, so the loop advances by n until every byte is
    // written; EINTR retries the same chunk.
    while (escrito < bytes.size()) {
      ssize_t n = write(fd, bytes.data() + escrito, bytes.size() - escrito);
      if (n < 0) {
        if (errno == EINTR) continue;
        return falhar("write", errno);
      }
      escrito += static_cast<size_t>(n);
    }
    // An error on close removes the backup, so a copy that may be incomplete is never returned.
    if (close(fd) != 0) {
      int e = errno;
      unlink(nome.c_str());
      return Falha(caminho::ErroDoSistema("close", nome, e));
    }
    return nome;
  }
  // Reached only when all 1000 names already exist; the error names base with EEXIST.
  return Falha(caminho::ErroDoSistema("open", base, EEXIST));
}

}  // namespace zelva::instalador
