#pragma once
// How a page joins the dashboard. Each page module fills its handlers by exact path in
// its own function below; the registration (rotas.cpp) walks kRotas in order and
// registers every path that some module filled, each behind the Host check. A path no
// module fills is not registered: it answers as any unknown path (404).
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "plataforma/http/http.h"
#include "web/site.h"

namespace zelva::web {

using ManipuladorPagina = std::function<void(const Site&, http::Pedido&, http::Resposta&)>;
using Paginas = std::map<std::string, ManipuladorPagina, std::less<>>;

// The dashboard's paths in their registration order ("/static/" comes first, "/" last).
inline constexpr std::string_view kRotas[] = {
    "/medidor", "/ui/medidor",
    "/mapa", "/ui/mapa/nota", "/ui/mapa/busca", "/mapa/cofre.zip",
    "/quadro", "/ui/quadro", "/ui/quadro/apagar", "/ui/quadro/modal",
};

void PaginasMedidor(Paginas& p);  // medidor.cpp
void PaginasMapa(Paginas& p);     // mapa_paginas.cpp
void PaginasQuadro(Paginas& p);   // quadro_paginas.cpp

}  // namespace zelva::web
