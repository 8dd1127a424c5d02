/*
 * Builds the map SVG as one string. With nothing to show it returns a fixed empty drawing.
 * Otherwise it writes the root element sized from the data, a glow filter, a group of edge lines
 * and then a group of node items. Edges look up their ends in an id index of the nodes. Every
 * atlas text goes through EscaparHTML, and ids placed in URLs also go through CodificarComponente.
 */
#include "web/grafo_svg.h"

#include <unordered_map>

#include <fmt/format.h>

#include "plataforma/texto.h"
#include "web/formato.h"

namespace zelva::web {

namespace {

constexpr std::string_view kVazio =
    "<svg viewBox=\"0 0 1200 800\" class=\"grafo-svg palco\" data-w=\"1200\" data-h=\"800\">"
    "<text x=\"600\" y=\"400\" text-anchor=\"middle\" fill=\"var(--sub)\">Grafo vazio</text></svg>";

void coord(std::string& b, double v) { fmt::format_to(std::back_inserter(b), "{:.1f}", v); }

}  // namespace

std::string GerarGrafoSVG(const atlas::DadosGrafoAtlas* dados, std::string_view selecionada) {
  if (!dados || !dados->Construido || dados->Nos.empty()) return std::string(kVazio);
  // Sizes of zero or less fall back to 1200 by 800. FormatarReal prints the size without a fixed
  // decimal count, as 1200, 960.5 or 640.25.
  const std::string w = texto::FormatarReal(dados->Width > 0 ? dados->Width : 1200, 'f');
  const std::string h = texto::FormatarReal(dados->Height > 0 ? dados->Height : 800, 'f');

  std::string b;
  // A size guess per node and edge; it only avoids regrowing the buffer.
  b.reserve(512 + dados->Nos.size() * 420 + dados->Arestas.size() * 140);
  fmt::format_to(std::back_inserter(b),
                 "<svg viewBox=\"0 0 {0} {1}\" class=\"grafo-svg palco\" data-w=\"{0}\" data-h=\"{1}\" "
                 "xmlns=\"http://www.w3.org/2000/svg\">\n",
                 w, h);
  b += "<defs><filter id=\"glow\" x=\"-20%\" y=\"-20%\" width=\"140%\" height=\"140%\">"
       "<feGaussianBlur stdDeviation=\"3\" result=\"glow\"/>"
       "<feMerge><feMergeNode in=\"glow\"/><feMergeNode in=\"SourceGraphic\"/></feMerge>"
       "</filter></defs>\n";

  std::unordered_map<std::string_view, const atlas::NoGrafo*> porId;
  porId.reserve(dados->Nos.size());
  // Keys view the nodes' own ID strings, so the index is valid only while dados is unchanged. On a
  // duplicate id the first node wins.
  for (const auto& n : dados->Nos) porId.emplace(n.ID, &n);

  b += "<g class=\"grafo-arestas\">\n";
  for (const auto& a : dados->Arestas) {
    auto de = porId.find(a.De), para = porId.find(a.Para);
    // An edge with an end that is not a node is dropped whole, so its ids never reach the output.
    if (de == porId.end() || para == porId.end()) continue;
    b += "<line class=\"aresta-linha\" data-de=\"";
    b += EscaparHTML(a.De);
    b += "\" data-para=\"";
    b += EscaparHTML(a.Para);
    b += "\" x1=\"";
    coord(b, de->second->X);
    b += "\" y1=\"";
    coord(b, de->second->Y);
    b += "\" x2=\"";
    coord(b, para->second->X);
    b += "\" y2=\"";
    coord(b, para->second->Y);
    b += "\"/>\n";
  }
  // Edges are written before nodes so that circles and labels are painted over the lines.
  b += "</g>\n<g class=\"grafo-nos\">\n";
  for (const auto& n : dados->Nos) {
    const std::string idURL = CodificarComponente(n.ID);
    // Exact string match: a prefix or a different case marks nothing.
    b += n.ID == selecionada ? "<g class=\"no-item sel\" data-id=\"" : "<g class=\"no-item\" data-id=\"";
    b += EscaparHTML(n.ID);
    b += "\" data-vizinhos=\"";
    b += EscaparHTML(n.Vizinhos);
    b += "\" hx-get=\"/ui/mapa/nota?id=";
    b += idURL;
    b += "\" hx-target=\"#painel-nota\" hx-push-url=\"/mapa?area=";
    b += idURL;
    b += "\" tabindex=\"0\">";
    b += "<circle class=\"no-circle\" cx=\"";
    coord(b, n.X);
    b += "\" cy=\"";
    coord(b, n.Y);
    b += "\" r=\"";
    coord(b, n.Raio);
    b += "\" fill=\"";
    b += EscaparHTML(n.Cor);
    b += "\"><title>";
    b += EscaparHTML(fmt::format("{} ({} · {} arquivos)", n.ID, n.Titulo, n.Membros));
    b += "</title></circle>";
    b += n.Grande ? "<text class=\"no-label rot-grande\" x=\"" : "<text class=\"no-label rot-pequeno\" x=\"";
    coord(b, n.X);
    b += "\" y=\"";
    coord(b, n.Y);
    b += "\" text-anchor=\"middle\" dy=\"";
    // The label sits below the circle: radius 7.25 gives dy 19.25, printed as 19.2.
    coord(b, n.Raio + 12);
    b += "\">";
    // An empty label falls back to the id.
    b += EscaparHTML(n.Rotulo.empty() ? n.ID : n.Rotulo);
    b += "</text></g>\n";
  }
  b += "</g>\n</svg>";
  return b;
}

}  // namespace zelva::web
