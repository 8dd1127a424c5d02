/*
 * Builds the code map page and its fragments from a project's atlas. ObterDadosMapa reads the area
 * index, the graph and the open note into a MapaDados record, and VisaoMapa turns that record into
 * template values. NotaFragmento, BuscaFragmento and CofreZip each return a RespostaMapa, which
 * responder writes to the HTTP reply. RotasMapa registers the handlers; each one resolves the
 * current project, fetches its atlas and passes it down, and every function here accepts a null
 * atlas. textoDaNota is shared by the page and the note fragment, so both resolve an id to an area
 * or a plain note in the same way.
 */
#include "web/mapa_pagina.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <unordered_map>

#include "busca/busca.h"
#include "projeto/projeto.h"
#include "plataforma/texto.h"
#include "web/grafo_svg.h"
#include "web/formato.h"
#include "web/markdown_simples.h"
#include "web/paginas.h"

namespace zelva::web {

namespace {

// Shown in the note panel when an open area id resolves to neither an area text nor a note.
constexpr std::string_view kNotaAusente =
    "<p style='color:var(--sub);'>Nota não encontrada para esta área.</p>";
constexpr std::string_view kTextoHTML = "text/html; charset=utf-8";

// The area query's own answer for an id that names no area. Compared whole, so that a
// note quoting the phrase is still a note.
bool areaAusente(std::string_view resposta, std::string_view id) {
  return resposta == "área " + texto::Quote(texto::AparaEspacos(id)) + " não encontrada";
}

// The text of the area `id`, else of the note `id`; none when neither exists.
std::optional<std::string> textoDaNota(const Contexto& ctx, const atlas::Atlas& a, std::string_view id) {
  // The area query runs first, so an id or title part such as "0001" reaches the area before the
  // note table is tried under the literal id.
  auto area = a.Area(ctx, id, 0);
  if (area && !area->empty() && !areaAusente(*area, id)) return std::move(*area);
  auto nota = a.ObterNota(ctx, id);
  if (!nota || nota->empty()) return std::nullopt;
  return std::move(*nota);
}

}  // namespace

// Each early return keeps the project, project list and requested area but leaves Construido
// false, which is the signal the handler uses to add the build command.
MapaDados ObterDadosMapa(const Contexto& ctx, const atlas::Atlas* a, std::string projetoAtual,
                         std::vector<std::string> projetos, std::string areaAberta,
                         std::string_view pastaFoco) {
  MapaDados d;
  d.ProjetoAtual = std::move(projetoAtual);
  d.Projetos = std::move(projetos);
  d.AreaAberta = std::move(areaAberta);
  if (!a) return d;

  auto indice = a->Areas(ctx);
  // The index text saying the atlas is not yet built counts as not built, the same as a failed
  // query.
  if (!indice || indice->find("ainda não construído") != std::string::npos) return d;

  auto grafo = a->ObterDadosGrafo(ctx, texto::AparaEspacos(pastaFoco));
  // Both the result and the pointer inside it must hold, and an empty node list is treated as
  // unbuilt even when the flag is set.
  if (!grafo || !*grafo || !(*grafo)->Construido || (*grafo)->Nos.empty()) return d;
  const atlas::DadosGrafoAtlas& g = **grafo;

  d.Construido = true;
  d.Versao = g.Versao;
  d.NivelGrafo = g.Nivel;
  d.PastaFoco = g.PastaFoco;
  d.TotalPastas = g.TotalPastas;
  d.TotalArestas = static_cast<int64_t>(g.Arestas.size());
  d.GruposLegenda = g.Grupos;

  auto itens = a->ListarAreasIndice(ctx);
  // Without an index listing, the count falls back to the graph's nodes and no groups are built.
  // With no groups, no default area is picked, so AreaAberta stays as requested.
  if (!itens || itens->empty()) {
    d.TotalAreas = static_cast<int64_t>(g.Nos.size());
  } else {
    d.TotalAreas = static_cast<int64_t>(itens->size());
    d.IndiceAreas.reserve(itens->size());
    // Maps a folder to its position in GruposAreas. An index is stored rather than an iterator, so
    // the push_back below may reallocate the vector safely.
    std::unordered_map<std::string, size_t> grupoDe;
    for (auto& it : *itens) {
      ItemIndiceArea item{it.ID, it.Titulo, 0, it.Membros, it.Pasta};
      // The first area of a folder appends a zeroed group; later areas of the same folder find the
      // stored position and add to it.
      auto [pos, novo] = grupoDe.emplace(item.Pasta, d.GruposAreas.size());
      if (novo) d.GruposAreas.push_back({item.Pasta, 0, {}});
      GrupoAreasIndice& grupo = d.GruposAreas[pos->second];
      grupo.TotalArqs += item.Membros;
      // This copy must come before the move on the next line, or the group would hold a moved-from
      // item.
      grupo.Areas.push_back(item);
      d.IndiceAreas.push_back(std::move(item));
    }
    // Within a folder, larger areas come first and equal member counts fall back to id order. For
    // example, two net areas of 3 files each list ar-0001 before ar-0002.
    for (auto& grupo : d.GruposAreas)
      std::sort(grupo.Areas.begin(), grupo.Areas.end(), [](const ItemIndiceArea& x, const ItemIndiceArea& y) {
        return x.Membros != y.Membros ? x.Membros > y.Membros : x.ID < y.ID;
      });
    // Folders are ordered by their file totals, and ties go by byte order of the name, so "Zeta"
    // sorts before "api" because uppercase letters come first.
    std::sort(d.GruposAreas.begin(), d.GruposAreas.end(),
              [](const GrupoAreasIndice& x, const GrupoAreasIndice& y) {
                return x.TotalArqs != y.TotalArqs ? x.TotalArqs > y.TotalArqs : x.Pasta < y.Pasta;
              });
  }

  // With no requested area, the area with the most members opens. The strict comparison keeps the
  // first of a tie, which is the smallest id when the index comes in id order.
  if (d.AreaAberta.empty() && !d.IndiceAreas.empty()) {
    const ItemIndiceArea* maior = &d.IndiceAreas.front();
    for (const auto& it : d.IndiceAreas)
      if (it.Membros > maior->Membros) maior = &it;
    d.AreaAberta = maior->ID;
  }

  // The open area id is passed to the drawing so it can mark that node as selected; an id naming
  // no node marks none.
  d.GrafoSVG = GerarGrafoSVG(&g, d.AreaAberta);

  // Runs for a requested id even when it names a plain note rather than an area.
  if (!d.AreaAberta.empty()) {
    auto texto = textoDaNota(ctx, *a, d.AreaAberta);
    d.NotaAberta = texto ? RenderizarMarkdownSimples(*texto) : std::string(kNotaAusente);
  }
  return d;
}

std::string ComandoConstruirAtlas(const projeto::Store* registro, const atlas::Atlas* atlas,
                                  std::string_view projeto, std::string_view pastaConfig) {
  std::string c = "zelvanor2 atlas construir";
  std::optional<projeto::Projeto> registrado;
  if (registro) {
    if (auto p = registro->Buscar(projeto)) registrado = std::move(*p);
  }
  // A registered project whose root is not a folder here cannot be built by name; the
  // page then shows the atlas of the service's own root (the default project on a new
  // machine), and the command builds that one.
  std::error_code ec;
  const bool raizAqui = registrado && std::filesystem::is_directory(registrado->Raiz, ec);
  const bool outraRaiz = atlas && !raizAqui && std::filesystem::is_directory(atlas->Raiz(), ec);
  // The registered id is used when its root is a folder here, or when no other atlas root is. A
  // registered project with a missing root and a null atlas therefore still gets --projeto with
  // its id.
  if (registrado && !outraRaiz) {
    c += " --projeto " + texto::CitarShell(registrado->ID);
  } else if (atlas) {
    c += " --raiz " + texto::CitarShell(atlas->Raiz());
  } else {
    c += " --projeto " + texto::CitarShell(projeto);
  }
  // Adds no flag for an empty folder or the default one.
  if (!pastaConfig.empty() && pastaConfig != projeto::kPastaConfigPadrao) {
    c += " --pasta " + texto::CitarShell(pastaConfig);
  }
  return c;
}

// Counts are converted to strings here so the template prints them as they are.
Visao VisaoMapa(const MapaDados& d) {
  Visao v = Objeto();
  v["ProjetoAtual"] = d.ProjetoAtual;
  v["Construido"] = d.Construido;
  v["Versao"] = d.Versao;
  v["TotalAreas"] = std::to_string(d.TotalAreas);
  v["TotalArestas"] = std::to_string(d.TotalArestas);
  v["AreaAberta"] = d.AreaAberta;
  v["GrafoSVG"] = d.GrafoSVG;
  v["NotaAberta"] = d.NotaAberta;
  v["ComandoAtlas"] = d.ComandoAtlas;
  Visao grupos = Lista();
  for (const auto& g : d.GruposAreas) {
    Visao o = Objeto();
    o["Pasta"] = g.Pasta;
    // The folder is percent-encoded for the query string, so a name containing markup or '&' stays
    // a single parameter.
    o["Url"] = "/mapa?pasta=" + CodificarComponente(g.Pasta);
    o["TotalArqs"] = std::to_string(g.TotalArqs);
    Visao areas = Lista();
    for (const auto& a : g.Areas) {
      Visao i = Objeto();
      i["ID"] = a.ID;
      i["IdUrl"] = CodificarComponente(a.ID);
      i["Titulo"] = a.Titulo;
      i["Membros"] = std::to_string(a.Membros);
      // Marks the index entry of the area whose note is open.
      i["Ativo"] = a.ID == d.AreaAberta;
      areas.push_back(i);
    }
    o["Areas"] = std::move(areas);
    grupos.push_back(o);
  }
  v["GruposAreas"] = std::move(grupos);
  Visao legenda = Lista();
  for (const auto& g : d.GruposLegenda) {
    Visao o = Objeto();
    o["Pasta"] = g.Pasta;
    o["Cor"] = g.Cor;
    o["TotalAreas"] = std::to_string(g.TotalAreas);
    legenda.push_back(o);
  }
  v["GruposLegenda"] = std::move(legenda);
  return v;
}

// A null atlas gives 503 and an unknown id gives 404, both as plain text. The rendered note is
// HTML.
RespostaMapa NotaFragmento(const Contexto& ctx, const atlas::Atlas* a, std::string_view id) {
  if (!a) return {503, "", "atlas indisponível", ""};
  auto texto = textoDaNota(ctx, *a, id);
  if (!texto) return {404, "", "nota não encontrada", ""};
  return {200, std::string(kTextoHTML), RenderizarMarkdownSimples(*texto), ""};
}

RespostaMapa BuscaFragmento(const Contexto& ctx, const atlas::Atlas* a, busca::MotorBusca* motor,
                            std::string_view projeto, std::string_view q) {
  // An empty query or a missing engine gives an empty 200 body with no content type.
  if (q.empty() || !motor) return {200, "", "", ""};
  // At most ten hits are requested.
  auto hits = motor->Buscar(ctx, q, 10);
  if (!hits || hits->empty())
    return {200, std::string(kTextoHTML),
            "<div class='item-busca-res' style='color:var(--sub)'>Nenhum resultado</div>", ""};
  const std::string p = CodificarComponente(projeto);
  std::string b;
  for (const auto& h : *hits) {
    std::string area = a ? a->AreaDoArquivo(ctx, h.Arquivo) : std::string("desconhecida");
    std::string_view id = area;
    // The area label begins with its id, so only the text before the first space goes into the
    // link: "ar-0001 (net: http)" gives "ar-0001". A label with no space, such as "(raiz)", is
    // used whole.
    if (auto sp = id.find(' '); sp != std::string_view::npos) id = id.substr(0, sp);
    // The "&amp;" separator is needed because the parameters sit inside an HTML attribute; both
    // values are percent-encoded first.
    const std::string alvo = CodificarComponente(id) + "&amp;projeto=" + p;
    b += "<div class='item-busca-res'>\n<a href=\"/mapa?area=" + alvo + "\" hx-get=\"/ui/mapa/nota?id=" + alvo +
         "\" hx-target=\"#painel-nota\" hx-push-url=\"/mapa?area=" + alvo + "\">";
    b += EscaparHTML(h.Arquivo);
    b += ":" + std::to_string(h.Linha) + "</a>\n";
    b += "<span style=\"color:var(--amarelo); margin-left:6px; font-size:10px;\">[";
    b += EscaparHTML(area);
    b += "]</span><br>\n<span style=\"color:var(--texto); font-family:monospace; font-size:10px;\">";
    b += EscaparHTML(h.Trecho);
    b += "</span>\n</div>";
  }
  return {200, std::string(kTextoHTML), std::move(b), ""};
}

RespostaMapa CofreZip(const Contexto& ctx, const atlas::Atlas* a) {
  if (!a) return {503, "", "atlas não configurado", ""};
  // The archive is gathered whole before the reply starts: a failure is then a clean
  // 500, never half an archive behind a 200.
  std::string bytes;
  // The callback collects every chunk; returning an empty Status lets the export go on.
  auto s = a->ExportarCofreZip(ctx, [&](std::string_view parte) -> Status {
    bytes.append(parte);
    return {};
  });
  // Any export error, including an unbuilt atlas, becomes a 500 reply that carries its message.
  if (!s) return {500, "", "erro ao exportar zip: " + s.error().Mensagem(), ""};
  return {200, "application/zip", std::move(bytes), "attachment; filename=\"cofre-obsidian.zip\""};
}

namespace {

void responder(http::Resposta& r, const RespostaMapa& m) {
  // Every status other than 200 goes out as a plain-text error whose text is the body.
  if (m.Status != 200) return http::ErroTexto(r, m.Status, m.Corpo);
  r.Status(200);
  if (!m.Tipo.empty()) r.Definir("Content-Type", m.Tipo);
  if (!m.Disposicao.empty()) r.Definir("Content-Disposition", m.Disposicao);
  r.Escrever(m.Corpo);
}

}  // namespace

// The map's handlers ("/mapa", "/ui/mapa/nota", "/ui/mapa/busca", "/mapa/cofre.zip").
void RotasMapa(Paginas& p) {
  p["/mapa"] = [](const Site& s, http::Pedido& pd, http::Resposta& r) {
    const auto pj = s.projetoAtual(pd);
    GravarCookieSeEscolhido(pd, r, pj.atual);
    auto a = s.atlasDoProjeto(pj.atual);
    auto d = ObterDadosMapa(pd.Ctx(), a.get(), pj.atual, pj.lista, pd.Parametro("area"), pd.Parametro("pasta"));
    // Computed only for the not-built notice, since it touches the registry and the file system.
    if (!d.Construido) d.ComandoAtlas = ComandoConstruirAtlas(s.registro.get(), a.get(), pj.atual, s.pastaConfig);
    Visao v = VisaoMapa(d);
    PreencherMoldura(v, pj, "mapa", "/mapa");
    s.ResponderModelo(r, "mapa.html", v);
  };
  p["/ui/mapa/nota"] = [](const Site& s, http::Pedido& pd, http::Resposta& r) {
    const auto pj = s.projetoAtual(pd);
    auto a = s.atlasDoProjeto(pj.atual);
    responder(r, NotaFragmento(pd.Ctx(), a.get(), pd.Parametro("id")));
  };
  p["/ui/mapa/busca"] = [](const Site& s, http::Pedido& pd, http::Resposta& r) {
    const auto pj = s.projetoAtual(pd);
    auto a = s.atlasDoProjeto(pj.atual);
    auto motor = s.buscaDoProjeto(pj.atual);
    // The query is trimmed here because BuscaFragmento expects an already trimmed query; a blank
    // query then counts as empty.
    const std::string q(texto::AparaEspacos(pd.Parametro("q")));
    responder(r, BuscaFragmento(pd.Ctx(), a.get(), motor.get(), pj.atual, q));
  };
  p["/mapa/cofre.zip"] = [](const Site& s, http::Pedido& pd, http::Resposta& r) {
    const auto pj = s.projetoAtual(pd);
    auto a = s.atlasDoProjeto(pj.atual);
    responder(r, CofreZip(pd.Ctx(), a.get()));
  };
}

}  // namespace zelva::web
