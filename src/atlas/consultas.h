#pragma once
// Helpers of the atlas queries shared with the map layout and exposed for tests. The
// queries themselves are methods of Atlas (atlas.h).
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "atlas/atlas.h"
#include "plataforma/contexto.h"

namespace zelva::atlas {

// Keeps the first lines of s (never fewer than 3) whose token estimate fits the limit,
// then appends "\n\n*(truncado pelo teto de tokens)*\n". Callers cut only texts that
// exceed the limit, so every cut text ends with the marker.
std::string truncarPorTokens(std::string_view s, int64_t limite);

// The folder of an area from its member files: the first-level folder holding most of
// them (ties keep the first folder in byte order to reach the count), falling back to
// the title's "pasta/...:" prefix when that gives "(raiz)".
std::string pastaDaArea(std::string_view titulo, const std::vector<std::string>& membros);

// Every row of atlas_membros in one read (the table has no index, so one scan serves
// all areas): area id -> its member files. A failed query gives no members at all, so
// the areas' folders then come from their titles alone.
std::map<std::string, std::vector<std::string>> membrosPorArea(const Atlas& a, const Contexto& ctx);

// The free-text search expression for the note index: each word quoted ("" inside a
// word doubled), joined by " OR "; empty when the text has no word.
std::string expressaoBuscaArea(std::string_view texto);

}  // namespace zelva::atlas
