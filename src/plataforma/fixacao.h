#pragma once
// The pin tag "[zelva-ref: <8 lowercase hex digits>]" that ties a memory to the source
// file holding it: written by the memory store, found by the outline, the atlas and the
// brain. Spelled here only, so that writers and readers cannot drift apart.
#include <string>
#include <string_view>

namespace zelva::fixacao {

inline constexpr std::string_view kAbre = "[zelva-ref: ";
inline constexpr std::string_view kFecha = "]";

// The pin tag of a hash: kAbre + hash + kFecha.
inline std::string Tag(std::string_view hash) {
  std::string t;
  t.reserve(kAbre.size() + hash.size() + kFecha.size());
  t.append(kAbre).append(hash).append(kFecha);
  return t;
}

}  // namespace zelva::fixacao
