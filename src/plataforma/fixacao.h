#pragma once
// The pin tag "[zelva-ref: <8 lowercase hex digits>]" that ties a memory to the source
// file holding it: written by the memory store, found by the outline, the atlas and the
// brain. Spelled here only, so that writers and readers cannot drift apart.
//
// Usage:
//
//   std::string t = fixacao::Tag("1a2b3c4d");     // "[zelva-ref: 1a2b3c4d]"
//   size_t i = linha.find(fixacao::kAbre);        // a reader's scan: the hash follows kAbre
//   if (i != std::string_view::npos) hash = linha.substr(i + fixacao::kAbre.size(), 8);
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
