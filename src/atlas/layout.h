#pragma once
// The area map layout: the full view (force-directed, cached per atlas version by
// Atlas::ObterDadosGrafo) and its pieces, exposed for tests.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "atlas/atlas.h"

namespace zelva::atlas {

// A small fixed generator (splitmix64) so that one atlas version always gives the same
// picture, on every build and every run; values uniform in [0, 1) with 53 bits.
class GeradorLayout {
 public:
  explicit GeradorLayout(uint64_t semente = 42) : estado_(semente) {}
  double Proximo();

 private:
  uint64_t estado_;
};

// One area as the layout sees it.
struct areaInfo {
  std::string id;
  std::string titulo;
  int64_t membros = 0;
  std::string pasta;
};

// Area pair (byte order) -> summed weight of the file links between them.
using PesosAreas = std::map<std::pair<std::string, std::string>, double>;

// The short label of an area title: the part after the first ":" (up to the next),
// else the first part, trimmed; at most 18 bytes, cut at a character boundary.
std::string rotuloArea(std::string_view id, std::string_view titulo);

// The full view of the given areas (id order) with their colours and sorted folders.
DadosGrafoAtlas layoutObsidian(std::string_view versao, const std::vector<areaInfo>& areas,
                               const PesosAreas& pesos,
                               const std::map<std::string, std::string>& cores,
                               const std::vector<std::string>& pastas);

}  // namespace zelva::atlas
