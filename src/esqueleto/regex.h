#pragma once
// The line rules: an approximate, flat outline found line by line with regular
// expressions (the only outline of Rust, the fallback of the tree-sitter languages).
#include <string_view>
#include <vector>

#include "esqueleto/esqueleto.h"

namespace zelva::esqueleto {

// Flat symbols in line order, at most one per line, without end lines. A language
// without rules gives an empty list. Never fails.
std::vector<Simbolo> extrairRegex(std::string_view linguagem, std::string_view conteudo);

}  // namespace zelva::esqueleto
