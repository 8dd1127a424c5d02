/*
 * Converts a read's range text between its canonical "first-count" form and an (offset, limit)
 * pair. Both normalizers share one separator search and the rule that unreadable text reads as 0.
 * NormalizarFaixa hands any text with a separator to NormalizarFaixaOffsetLimit, so they produce
 * identical canonical text.
 */
#include "cerebro/faixa.h"

#include <limits>

#include "plataforma/texto.h"

namespace zelva::cerebro {

namespace {

// Overflow is unreadable text like any other, so 0.
int64_t lerOuZero(std::string_view s) { return texto::Inteiro(texto::AparaEspacos(s)).value_or(0); }

// Position of the separator by preference ("-", then ":", then ","), or npos.
size_t separador(std::string_view t) {
  for (char c : {'-', ':', ','}) {
    if (auto p = t.find(c); p != std::string_view::npos) return p;
  }
  return std::string_view::npos;
}

}  // namespace

std::string NormalizarFaixaOffsetLimit(int64_t offset, int64_t limite) {
  int64_t o = offset < 1 ? 1 : offset;
  if (limite <= 0) {
    // An offset of 0 or 1 with no count is the whole file, so it is written as empty: (0, 0) and
    // (1, 0) give "", while (2, 0) gives "2-0".
    if (offset < 2) return {};
    return std::to_string(o) + "-0";
  }
  return std::to_string(o) + "-" + std::to_string(limite);
}

std::pair<int64_t, int64_t> AnalisarFaixaOffsetLimit(std::string_view faixa) {
  std::string_view t = texto::AparaEspacos(faixa);
  if (t.empty()) return {1, 0};
  size_t p = separador(t);
  if (p == std::string_view::npos) {
    int64_t n = texto::Inteiro(t).value_or(1);
    if (n < 1) n = 1;
    return {n, 0};
  }
  int64_t a = lerOuZero(t.substr(0, p));
  int64_t b = lerOuZero(t.substr(p + 1));
  if (a < 1) a = 1;
  if (b < 0) b = 0;
  return {a, b};
}

std::string NormalizarFaixa(std::string_view faixa) {
  std::string_view t = texto::AparaEspacos(faixa);
  if (t.empty() || t == "0" || t == "0-0" || t == "1-0") return {};
  size_t p = separador(t);
  if (p != std::string_view::npos) {
    return NormalizarFaixaOffsetLimit(lerOuZero(t.substr(0, p)), lerOuZero(t.substr(p + 1)));
  }
  // A lone number is a start line with no count. "1" gives "1-0" because the shortcut above
  // matches only the literal text "1-0".
  if (auto n = texto::Inteiro(t); n && *n > 0) return std::to_string(*n) + "-0";
  return {};
}

}  // namespace zelva::cerebro
