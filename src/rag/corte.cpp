/*
 * Cuts a page body for display to at most m bytes, preferring a line break past half of m, and
 * appends the count of newlines cut off.
 */
#include "rag/corte_interno.h"

#include <fmt/format.h>

namespace zelva::rag {

std::string cortar(std::string_view texto, std::size_t m) {
  if (texto.size() <= m) return std::string(texto);
  std::size_t corte = m;
  auto nl = texto.substr(0, m).rfind('\n');
  // Ten 7-byte lines, m=30: the last newline is at 27 > 15, so the cut is at 27.
  if (nl != std::string_view::npos && nl > m / 2) corte = nl;
  // never split a character: step back over continuation bytes
  for (int passos = 0; corte > 0 && passos < 3 && (static_cast<unsigned char>(texto[corte]) & 0xC0) == 0x80; ++passos)
    --corte;
  std::size_t resto = 0;
  for (std::size_t i = corte; i < texto.size(); ++i)
    if (texto[i] == '\n') ++resto;
  return fmt::format("{}\n… (+{} linhas; abra o original só nas linhas que for editar)", texto.substr(0, corte), resto);
}

}  // namespace zelva::rag
