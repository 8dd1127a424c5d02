#pragma once
// Helpers shared by the bench's source files.
#include <cstdint>

namespace zelva::cerebro::bancada_interno {

// Sums saturate: a figure beyond 64 bits shows as the largest one, never wraps.
inline int64_t Somar(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

}  // namespace zelva::cerebro::bancada_interno
