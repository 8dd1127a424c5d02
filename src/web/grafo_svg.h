#pragma once
// The drawing of the atlas's area graph on the code map page: one SVG text, built on
// the server, that the map script (static/mapa.js) zooms, pans and lights up.
#include <string>
#include <string_view>

#include "atlas/atlas.h"

namespace zelva::web {

// The SVG of the map data (null, not built or without nodes: the "Grafo vazio"
// drawing), with the node of id `selecionada` marked "sel". Every atlas text is
// escaped; ids placed in URLs are query-encoded.
std::string GerarGrafoSVG(const atlas::DadosGrafoAtlas* dados, std::string_view selecionada);

}  // namespace zelva::web
