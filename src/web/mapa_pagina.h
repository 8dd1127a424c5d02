#pragma once
// The code map page: the area index grouped by folder, the area graph, the open area's
// note, the code search and the vault download of the current project's atlas.
// Nothing here writes to a store.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "atlas/atlas.h"
#include "plataforma/contexto.h"
#include "web/modelos.h"
#include "web/paginas.h"

namespace zelva::busca {
class MotorBusca;
}
namespace zelva::projeto {
class Store;
}

namespace zelva::web {

struct ItemIndiceArea {
  std::string ID;
  std::string Titulo;
  int64_t Tokens = 0;  // never filled by this page
  int64_t Membros = 0;
  std::string Pasta;
};

struct GrupoAreasIndice {
  std::string Pasta;
  int64_t TotalArqs = 0;
  std::vector<ItemIndiceArea> Areas;
};

// The record of the template "mapa.html".
struct MapaDados {
  std::string ProjetoAtual;
  std::vector<std::string> Projetos;
  bool Construido = false;
  std::string Versao;
  int64_t NivelGrafo = 0;
  std::string PastaFoco;
  int64_t TotalPastas = 0;
  int64_t TotalAreas = 0;
  int64_t TotalArestas = 0;
  std::vector<ItemIndiceArea> IndiceAreas;
  std::vector<GrupoAreasIndice> GruposAreas;
  std::string GrafoSVG;    // trusted: written unescaped
  std::string AreaAberta;
  std::string NotaAberta;  // trusted: written unescaped
  std::vector<atlas::GrupoLegenda> GruposLegenda;
  // The not-built notice's command line (ComandoConstruirAtlas); set by the handler.
  std::string ComandoAtlas;
};

// Never fails: atlas failures fold into Construido false or the missing-note text.
MapaDados ObterDadosMapa(const Contexto& ctx, const atlas::Atlas* a, std::string projetoAtual,
                         std::vector<std::string> projetos, std::string areaAberta,
                         std::string_view pastaFoco);

// The command that builds the atlas the map of `projeto` shows, every word quoted for
// a POSIX shell: "zelvanor2 atlas construir" with "--projeto <id>" of the registered
// project, else "--raiz <root>" of the atlas the page falls back on (`atlas`), else
// "--projeto <name>"; then "--pasta <folder>" when the configuration folder is not the
// default one.
std::string ComandoConstruirAtlas(const projeto::Store* registro, const atlas::Atlas* atlas,
                                  std::string_view projeto, std::string_view pastaConfig);

// The view of "mapa.html" (the page frame is added by the handler): every value that
// goes into a URL is encoded here, the drawing and the note are the trusted kinds.
Visao VisaoMapa(const MapaDados& d);

// The outcome of a map fragment or download: a status, a content type and a body
// (plain-text errors carry the message alone; the caller adds the line end).
struct RespostaMapa {
  int Status = 200;
  std::string Tipo;  // "" for a plain-text error
  std::string Corpo;
  std::string Disposicao;  // Content-Disposition, for the download
};

// /ui/mapa/nota: the note of an area id (or of any note id).
RespostaMapa NotaFragmento(const Contexto& ctx, const atlas::Atlas* a, std::string_view id);
// /ui/mapa/busca: the code search hits of q (already trimmed) linked to their areas.
RespostaMapa BuscaFragmento(const Contexto& ctx, const atlas::Atlas* a, busca::MotorBusca* motor,
                            std::string_view projeto, std::string_view q);
// /mapa/cofre.zip: the whole archive, or the error before any byte of it.
RespostaMapa CofreZip(const Contexto& ctx, const atlas::Atlas* a);

// The handlers of "/mapa", "/ui/mapa/nota", "/ui/mapa/busca", "/mapa/cofre.zip".
void RotasMapa(Paginas& p);

}  // namespace zelva::web
