#include "web/paginas.h"

namespace zelva::web {

// The board's handlers ("/quadro", "/ui/quadro", "/ui/quadro/apagar", "/ui/quadro/modal").
void PaginasQuadro(Paginas&) {}

}  // namespace zelva::web
