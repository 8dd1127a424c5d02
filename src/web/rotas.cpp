/*
 * Registers the dashboard's HTTP routes: the embedded static files under "/static/", each page in
 * kRotas that the meter, map and board page sets provide, and the root. Every handler is wrapped
 * so a disallowed Host header gets 403 before the handler runs. RegistrarSite loads the embedded
 * templates and builds the observer and cerebro once from the usage store's database. It then
 * shares one read-only Site with every page handler.
 */
#include <algorithm>
#include <utility>

#include "cerebro/cerebro.h"
#include "consumo/consumo.h"
#include "observador/observador.h"
#include "web/embutidos.h"
#include "web/formato.h"
#include "web/markdown.h"
#include "web/paginas.h"
#include "web/web.h"

namespace zelva::web {

namespace {

constexpr std::string_view kPastaEstatica = "static/";

// Content type by file suffix, first match winning. Unknown suffixes are served as raw bytes.
std::string tipoPorExtensao(std::string_view nome) {
  struct Tipo {
    std::string_view ext, tipo;
  };
  static constexpr Tipo kTipos[] = {
      {".css", "text/css; charset=utf-8"},        {".js", "text/javascript; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},      {".svg", "image/svg+xml"},
      {".json", "application/json"},              {".png", "image/png"},
      {".ico", "image/vnd.microsoft.icon"},       {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& t : kTipos)
    if (nome.ends_with(t.ext)) return std::string(t.tipo);
  return "application/octet-stream";
}

// A 301 to a path relative to the request, the way directory slashes are settled.
void redirecionarLocal(http::Resposta& r, std::string destino) {
  r.Definir("Location", std::move(destino));
  r.Status(301);
}

// The embedded "static/" folder as a standard file server: the request path is looked
// up as it is ("/static/style.css" is the file static/style.css); the folder lists its
// files. Nothing outside that folder is in the table, templates included.
void servirEstatico(http::Pedido& p, http::Resposta& r) {
  const std::string& caminho = p.Caminho();
  // A request for index.html is sent to its folder, "./".
  if (caminho.ends_with("/index.html")) return redirecionarLocal(r, "./");
  // Drops the leading slash so the path matches embedded names such as "static/style.css".
  const std::string_view nome = std::string_view(caminho).substr(1);  // "static/..."
  const auto& arquivos = ArquivosEmbutidos();
  // The bare folder lists the embedded static files sorted by name. Each link is percent-encoded
  // first, then HTML-escaped.
  if (nome == kPastaEstatica) {
    std::vector<std::string_view> nomes;
    for (const auto& a : arquivos)
      if (a.nome.starts_with(kPastaEstatica)) nomes.push_back(a.nome.substr(kPastaEstatica.size()));
    std::sort(nomes.begin(), nomes.end());
    std::string corpo = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
    for (auto n : nomes) {
      corpo += "<a href=\"" + EscaparHTML(CodificarComponente(n)) + "\">" + EscaparHTML(n) + "</a>\n";
    }
    corpo += "</pre>\n";
    return r.Texto(200, corpo, "text/html; charset=utf-8");
  }
  std::string_view semBarra = nome;
  // A trailing slash on a file name redirects to the name without it: "static/a.css/" goes to
  // "../a.css".
  const bool barraFinal = semBarra.ends_with('/');
  if (barraFinal) semBarra.remove_suffix(1);
  for (const auto& a : arquivos) {
    // Names outside "static/" are skipped, so other embedded files requested through this route
    // still get 404.
    if (a.nome != semBarra || !a.nome.starts_with(kPastaEstatica)) continue;
    if (barraFinal) {
      const size_t b = semBarra.rfind('/');
      return redirecionarLocal(r, "../" + std::string(semBarra.substr(b + 1)));
    }
    r.Definir("Accept-Ranges", "bytes");
    return r.Texto(200, a.bytes, tipoPorExtensao(a.nome));
  }
  http::ErroTexto(r, 404, "404 page not found");
}

void servirRaiz(http::Pedido& p, http::Resposta& r) {
  // Only "/" itself redirects (302) to the meter, and every other unmatched path gets 404. Only
  // GET and HEAD carry the small link body.
  if (p.Caminho() != "/") return http::ErroTexto(r, 404, "404 page not found");
  r.Definir("Location", "/medidor");
  r.Status(302);
  if (p.Metodo() == "GET" || p.Metodo() == "HEAD") {
    r.Texto(302, "<a href=\"/medidor\">Found</a>.\n\n", "text/html; charset=utf-8");
  }
}

}  // namespace

Status PrepararSite() {
  auto m = Modelos::Embutidos();
  if (!m) return Falha(m.error());
  return PrepararMarkdown();
}

Status RegistrarSite(http::Roteador& rot, Site site) {
  auto m = Modelos::Embutidos();
  if (!m) return Falha(m.error());
  site.modelos = *m;
  if (site.consumo && site.consumo->DB()) {
    // Made once here: their table set-up would otherwise run (and lock) on every poll.
    if (auto o = observador::Observador::Novo(site.consumo->DB())) site.observador = *o;
    if (auto c = cerebro::Novo(site.consumo->DB())) site.cerebro = *c;
  }
  // One shared immutable Site captured by every page handler, so all of them see the same
  // templates and stores.
  auto s = std::make_shared<const Site>(std::move(site));

  // Every dashboard route checks the Host first.
  auto guardar = [s](auto h) {
    return [s, h = std::move(h)](http::Pedido& p, http::Resposta& r) {
      // An empty Host passes, as do loopback names, IP literals and the configured service host;
      // any other name is refused here.
      if (!HostPermitido(p.Cabecalho("Host"), s->hostServico)) {
        return http::ErroTexto(r, 403, "host não permitido");
      }
      h(p, r);
    };
  };

  if (auto st = rot.Registrar("/static/", guardar([](http::Pedido& p, http::Resposta& r) { servirEstatico(p, r); }));
      !st) {
    return st;
  }
  Paginas paginas;
  PaginasMedidor(paginas);
  PaginasMapa(paginas);
  PaginasQuadro(paginas);
  // Routes are registered in kRotas order. A listed path with no handler is skipped, and the first
  // registration error ends the set-up.
  for (std::string_view caminho : kRotas) {
    auto it = paginas.find(caminho);
    if (it == paginas.end()) continue;
    auto h = it->second;
    if (auto st = rot.Registrar(std::string(caminho),
                                guardar([s, h](http::Pedido& p, http::Resposta& r) { h(*s, p, r); }));
        !st) {
      return st;
    }
  }
  return rot.Registrar("/", guardar([](http::Pedido& p, http::Resposta& r) { servirRaiz(p, r); }));
}

}  // namespace zelva::web
