#include "web/mapa_pagina.h"
#include "web/paginas.h"

namespace zelva::web {

// The map's handlers ("/mapa", "/ui/mapa/nota", "/ui/mapa/busca", "/mapa/cofre.zip").
void PaginasMapa(Paginas& p) { RotasMapa(p); }

}  // namespace zelva::web
