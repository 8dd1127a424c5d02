#pragma once
// Helpers of the area step shared with its tests and the notes.
#include <map>
#include <string>
#include <vector>

#include "atlas/atlas.h"

namespace zelva::atlas {

// "ar-" + the first 8 hex digits of the SHA-256 of the members (sorted in byte order
// by the caller) joined by "\n".
std::string idArea(const std::vector<std::string>& membrosOrdenados);

// Merges every one-file community into the community its file is most heavily linked
// to (the lowest-numbered among equal sums), when that sum is above 0. Communities are
// visited in order and later ones see the earlier merges; merged communities are
// dropped from the result, the others keep their order.
std::vector<std::vector<std::string>> unirUnitarias(std::vector<std::vector<std::string>> coms,
                                                    const std::map<ParArquivos, double>& pesos);

}  // namespace zelva::atlas
