#pragma once
// Measuring a file or a line range of it: line count, byte count and the SHA-256 of
// exactly those bytes. No database and no store: the hook clients call this in their
// own short-lived process before they post a read, and step reports measure their
// first file with it.
//
//   auto m = observador::CalcularMetadadosArquivoComFaixa("/p/a.go", 10, 20);  // lines 10..29
//   if (m) use(m->Linhas, m->Bytes, m->Hash);
//
// Paths come from agents, so the file is opened without blocking and only a regular
// file is read: a folder fails with "caminho é diretório", a FIFO, socket or device
// with "<path>: não é um arquivo regular" of kind caminho::kNaoRegular (a FIFO would
// otherwise hang the caller and a device never end).
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "plataforma/caminho.h"
#include "plataforma/contexto.h"
#include "plataforma/erro.h"

namespace zelva::observador {

struct MetadadosArquivo {
  int64_t Linhas = 0;  // lines taken
  int64_t Bytes = 0;   // their size, line feeds included
  std::string Hash;    // lowercase hex SHA-256 of the lines taken, in order

  bool operator==(const MetadadosArquivo&) const = default;
};

inline constexpr std::string_view kErroDiretorio = "caminho é diretório";

// Line n (from 1; a line holds its line feed, a last line without one counts) is
// taken when (inicio <= 1 or n >= inicio) and (limite < 1 or inicio < 1 or
// n < inicio + limite): an inicio below 1 is the whole file, a limite below 1 runs to
// the end. With both >= 1 reading stops after line inicio + limite - 1 (the sum
// saturates, so huge values mean "to the end"). An inicio past the last line gives
// 0 lines, 0 bytes and the hash of empty input. Errors: the open or status error as
// the system words it ("open /x: no such file or directory"), the two above, or a
// read error.
// A deadline (the hook client's budget) ends a long measurement with the error
// kPrazoMedicao, so no figure is reported for a file that could not be read in time.
// In the service the request's context is passed too: once it ends (the client left,
// or its own deadline passed) the measurement stops with "medição interrompida: " and
// the context's error (kind kCancelado or kPrazo). Both are looked at once per chunk
// read, so a file of any size stops within one chunk.
inline constexpr std::string_view kPrazoMedicao = "medição interrompida: prazo esgotado";
Resultado<MetadadosArquivo> CalcularMetadadosArquivoComFaixa(
    const Contexto& ctx, std::string_view caminho, int64_t inicio, int64_t limite,
    std::chrono::steady_clock::time_point prazo = std::chrono::steady_clock::time_point::max());
Resultado<MetadadosArquivo> CalcularMetadadosArquivoComFaixa(
    std::string_view caminho, int64_t inicio, int64_t limite,
    std::chrono::steady_clock::time_point prazo = std::chrono::steady_clock::time_point::max());

// Opens a file that an agent named, for reading: without blocking, regular files only
// (the errors above; a NUL inside the text is refused rather than naming a shorter
// path). Inline, so the brain's pure readers share it without linking the store.
inline Resultado<caminho::Descritor> AbrirArquivoRegular(std::string_view p) {
  if (p.find('\0') != std::string_view::npos) return Falha(caminho::ErroDoSistema("open", p, EINVAL));
  std::string s(p);
  caminho::Descritor fd(::open(s.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valido()) return Falha(caminho::ErroDoSistema("open", p, errno));
  struct stat st {};
  if (::fstat(fd.fd(), &st) != 0) return Falha(caminho::ErroDoSistema("stat", p, errno));
  if (S_ISDIR(st.st_mode)) return Falha(std::string(kErroDiretorio));
  if (!S_ISREG(st.st_mode)) {
    return Falha(s + ": não é um arquivo regular", caminho::kNaoRegular);
  }
  return fd;
}

}  // namespace zelva::observador
