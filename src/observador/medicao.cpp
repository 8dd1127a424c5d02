/*
 * Measures a regular file or a line range of it by streaming 64 KiB chunks. Each line that falls
 * in the range is fed to SHA-256 and counted in bytes and lines. The overload without a context
 * delegates with Contexto::Fundo(). Before every read the deadline and the context are checked,
 * and a bounded range returns as soon as its last line is complete.
 */
#include "observador/medicao.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

#include "plataforma/hash.h"

namespace zelva::observador {

Resultado<MetadadosArquivo> CalcularMetadadosArquivoComFaixa(std::string_view p, int64_t inicio,
                                                             int64_t limite,
                                                             std::chrono::steady_clock::time_point prazo) {
  return CalcularMetadadosArquivoComFaixa(Contexto::Fundo(), p, inicio, limite, prazo);
}

Resultado<MetadadosArquivo> CalcularMetadadosArquivoComFaixa(const Contexto& ctx, std::string_view p,
                                                             int64_t inicio, int64_t limite,
                                                             std::chrono::steady_clock::time_point prazo) {
  auto fd = AbrirArquivoRegular(p);
  if (!fd) return Falha(fd.error());

  // An upper bound exists only when both values are at least 1; otherwise reading runs to the end
  // of the file.
  const bool comFim = inicio >= 1 && limite >= 1;
  int64_t depois = std::numeric_limits<int64_t>::max();  // first line no longer taken
  if (comFim && __builtin_add_overflow(inicio, limite, &depois)) {
    depois = std::numeric_limits<int64_t>::max();
  }
  auto tomada = [&](int64_t n) { return (inicio <= 1 || n >= inicio) && (!comFim || n < depois); };

  Sha256 sha;
  MetadadosArquivo m;
  int64_t n = 1;
  bool linhaAberta = false;  // bytes of line n seen without its line feed yet
  static constexpr size_t kBuf = 64 * 1024;
  std::string buf(kBuf, '\0');
  for (;;) {
    // Both checks come before each read, so an already expired deadline or context fails before
    // any byte is read, even for a tiny file.
    if (prazo != std::chrono::steady_clock::time_point::max() && std::chrono::steady_clock::now() >= prazo)
      return Falha(std::string(kPrazoMedicao));
    if (auto e = ctx.Err()) return Falha("medição interrompida", std::move(*e));
    ssize_t lidos = ::read(fd->fd(), buf.data(), kBuf);
    if (lidos < 0) {
      // A read interrupted by a signal is retried rather than reported.
      if (errno == EINTR) continue;
      return Falha(caminho::ErroDoSistema("read", p, errno));
    }
    if (lidos == 0) break;
    const char* b = buf.data();
    size_t i = 0, total = static_cast<size_t>(lidos);
    while (i < total) {
      const void* nl = std::memchr(b + i, '\n', total - i);
      // fim is one past the line feed or, when none remains, the chunk's end. A line longer than
      // the buffer is therefore hashed in pieces across chunks while n stays the same.
      size_t fim = nl ? static_cast<size_t>(static_cast<const char*>(nl) - b) + 1 : total;
      bool pega = tomada(n);
      if (pega) {
        sha.Escrever(std::string_view(b + i, fim - i));
        m.Bytes += static_cast<int64_t>(fim - i);
      }
      i = fim;
      if (!nl) {
        linhaAberta = true;
        break;
      }
      linhaAberta = false;
      // A line is counted only when its line feed is reached. The unterminated tail is handled
      // after the loop.
      if (pega) ++m.Linhas;
      if (comFim && n >= depois - 1) {
        m.Hash = sha.Hex();
        return m;
      }
      ++n;
    }
  }
  // A final line without a line feed counts if it is taken, as "sem-fim" does in the tests.
  if (linhaAberta && tomada(n)) ++m.Linhas;
  m.Hash = sha.Hex();
  return m;
}

}  // namespace zelva::observador
