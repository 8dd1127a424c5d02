/*
 * Routes requests by path much as Go's ServeMux does. A pattern ending in '/' matches its whole
 * subtree, and the longest such prefix wins; any other pattern matches only itself. Atender cleans
 * the path first. It answers with a 301 to the cleaned form, or to the subtree when only that
 * exists, and with 404 when nothing matches.
 */
#include "plataforma/caminho.h"
#include "plataforma/http/http.h"
#include "plataforma/http/interno.h"

namespace zelva::http {

// An empty path becomes "/". A trailing slash that caminho::Limpar drops is put back unless the
// result is the root, so "/a//b/" still names a subtree.
std::string LimparCaminho(std::string_view p) {
  if (p.empty()) return "/";
  std::string q(p);
  if (q[0] != '/') q.insert(q.begin(), '/');
  std::string np = caminho::Limpar(q);
  if (q.back() == '/' && np != "/") {
    // When q differs from np by that one slash alone, q itself is kept as the result.
    if (q.size() == np.size() + 1 && q.starts_with(np)) {
      np = q;
    } else {
      np += '/';
    }
  }
  return np;
}

Status Roteador::Registrar(std::string padrao, Manipulador h, OpcoesRota o) {
  if (padrao.empty() || padrao[0] != '/') return Falha("http: padrão inválido " + padrao);
  if (!h) return Falha("http: manipulador nulo para " + padrao);
  for (const auto& r : rotas_)
    if (r.padrao == padrao) return Falha("http: múltiplos registros para " + padrao);
  rotas_.push_back(Rota{std::move(padrao), std::move(h), o});
  return {};
}

// An exact pattern returns at once. Otherwise the longest subtree pattern that prefixes the path
// wins, so "/static/img/a.png" picks "/static/img/" over "/static/".
const Roteador::Rota* Roteador::Encontrar(std::string_view caminho) const {
  const Rota* melhor = nullptr;
  for (const auto& r : rotas_) {
    if (r.padrao == caminho) return &r;
    if (r.padrao.back() == '/' && caminho.starts_with(r.padrao) &&
        (!melhor || r.padrao.size() > melhor->padrao.size())) {
      melhor = &r;
    }
  }
  return melhor;
}

namespace {

void Redirecionar(const Pedido& p, Resposta& r, const std::string& destino) {
  r.Definir("Location", destino);
  r.Status(301);
  // Only GET and HEAD get the small HTML body. The target is HTML-escaped so its quotes and
  // brackets stay inside the href attribute.
  if (p.Metodo() == "GET" || p.Metodo() == "HEAD") {
    std::string esc;
    for (char c : destino) {
      switch (c) {
        case '<': esc += "&lt;"; break;
        case '>': esc += "&gt;"; break;
        case '&': esc += "&amp;"; break;
        case '"': esc += "&#34;"; break;
        case '\'': esc += "&#39;"; break;
        default: esc += c;
      }
    }
    r.Texto(301, "<a href=\"" + esc + "\">Moved Permanently</a>.\n\n", "text/html; charset=utf-8");
  }
}

std::string ComConsulta(std::string destino, const Pedido& p) {
  if (!p.Consulta().empty()) destino += "?" + p.Consulta();
  return destino;
}

}  // namespace

void Roteador::Atender(Pedido& p, Resposta& r) const {
  const std::string limpo = LimparCaminho(p.Caminho());
  // "/x" when only the subtree "/x/" exists: send the client to the subtree.
  if (!limpo.empty() && limpo.back() != '/') {
    bool exato = false, subarvore = false;
    for (const auto& rt : rotas_) {
      if (rt.padrao == limpo) exato = true;
      if (rt.padrao.size() == limpo.size() + 1 && rt.padrao.starts_with(limpo) &&
          rt.padrao.back() == '/')
        subarvore = true;
    }
    if (!exato && subarvore) {
      Redirecionar(p, r, ComConsulta(interno::EscaparCaminho(limpo + "/"), p));
      return;
    }
  }
  // A raw path that cleaning changes, such as "//mcp", is sent to its clean form with the query
  // kept. Only a path that is already clean reaches a handler.
  if (limpo != p.Caminho()) {
    Redirecionar(p, r, ComConsulta(interno::EscaparCaminho(limpo), p));
    return;
  }
  if (const Rota* rt = Encontrar(limpo)) {
    rt->h(p, r);
    return;
  }
  ErroTexto(r, 404, "404 page not found");
}

}  // namespace zelva::http
