#include "web/paginas.h"

namespace zelva::web {

// The map's handlers ("/mapa", "/ui/mapa/nota", "/ui/mapa/busca", "/mapa/cofre.zip").
void PaginasMapa(Paginas&) {}

}  // namespace zelva::web
