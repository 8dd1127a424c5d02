#include "web/paginas.h"
#include "web/quadro_pagina.h"

namespace zelva::web {

// The board's handlers ("/quadro", "/ui/quadro", "/ui/quadro/apagar", "/ui/quadro/modal").
void PaginasQuadro(Paginas& p) { RotasQuadro(p); }

}  // namespace zelva::web
