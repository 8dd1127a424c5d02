// The protocol side of the MCP server: tool declarations, the middleware chain and the
// results of initialize and tools/list.
#include <arpa/inet.h>

#include <algorithm>

#include "mcp/mcp.h"
#include "plataforma/texto.h"

namespace zelva::mcp {

ResultadoFerramenta Texto(std::string texto) {
  ResultadoFerramenta r;
  r.conteudo.push_back({"text", std::move(texto)});
  return r;
}

ResultadoFerramenta ErroTexto(std::string texto) {
  auto r = Texto(std::move(texto));
  r.erro = true;
  return r;
}

// Each parameter becomes a property holding only its type and description. Required names keep
// their declaration order.
jsongo::Valor EsquemaEntrada(const std::vector<Parametro>& ps) {
  auto props = jsongo::Valor::Objeto();
  auto obrig = jsongo::Valor::Lista();
  for (const auto& p : ps) {
    props.Adicionar(p.nome, jsongo::Valor::Objeto()
                                .Adicionar("type", p.tipo)
                                .Adicionar("description", p.descricao));
    if (p.obrigatorio) obrig.Acrescentar(p.nome);
  }
  auto o = jsongo::Valor::Objeto();
  o.Adicionar("type", "object").Adicionar("properties", std::move(props));
  if (!obrig.lista().empty()) o.Adicionar("required", std::move(obrig));
  return o;
}

jsongo::Valor ParaJson(const ResultadoFerramenta& r) {
  auto itens = jsongo::Valor::Lista();
  for (const auto& c : r.conteudo)
    itens.Acrescentar(jsongo::Valor::Objeto().Adicionar("type", c.tipo).Adicionar("text", c.texto));
  auto o = jsongo::Valor::Objeto();
  o.Adicionar("content", std::move(itens));
  // isError is written only when set, so a successful result carries just its content list.
  if (r.erro) o.Adicionar("isError", true);
  return o;
}

bool VersaoSuportada(std::string_view v) {
  return std::find(std::begin(kVersoes), std::end(kVersoes), v) != std::end(kVersoes);
}

std::string NegociarVersao(std::string_view pedida) {
  // For example, "2024-11-05" is not in kVersoes, so the answer is "2025-11-25". An empty request
  // gets the same answer.
  return std::string(VersaoSuportada(pedida) ? pedida : kVersoes[0]);
}

std::string HostDe(std::string_view hp) {
  // "[::1]:8421" loses its brackets and port and gives "::1". An unclosed bracket keeps everything
  // after it.
  if (!hp.empty() && hp.front() == '[') {
    auto f = hp.find(']');
    return std::string(f == std::string_view::npos ? hp.substr(1) : hp.substr(1, f - 1));
  }
  auto c = hp.find(':');
  // More than one colon without brackets is a bare IPv6 address.
  if (c != std::string_view::npos && hp.find(':', c + 1) == std::string_view::npos) hp = hp.substr(0, c);
  return std::string(hp);
}

bool HostLoopback(std::string_view host) {
  // The name match ignores case, so "LOCALHOST" passes. No other name is resolved, so it can only
  // fail the address parses below.
  if (texto::IguaisSemCaixa(host, "localhost")) return true;
  std::string h(host);
  in_addr a4{};
  if (inet_pton(AF_INET, h.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6{};
  if (inet_pton(AF_INET6, h.c_str(), &a6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&a6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&a6)) return a6.s6_addr[12] == 127;
  }
  return false;
}

Servidor::Servidor(Implementacao impl, OpcoesServidor o) : impl_(std::move(impl)), opcoes_(o) {}

void Servidor::Usar(Middleware m) { middlewares_.push_back(std::move(m)); }

void Servidor::AdicionarFerramenta(Ferramenta f) { ferramentas_.push_back(std::move(f)); }

std::optional<Resultado<ResultadoFerramenta>> Servidor::Chamar(const Contexto& ctx,
                                                               const Chamada& c) const {
  // The lookup is linear and by exact name. If two tools share a name, the first one added wins.
  auto it = std::find_if(ferramentas_.begin(), ferramentas_.end(),
                         [&](const Ferramenta& f) { return f.nome == c.nome; });
  if (it == ferramentas_.end()) return std::nullopt;
  // This points into ferramentas_, so it stays valid only while no tool is added during a call.
  const Ferramenta* f = &*it;
  // The innermost handler passes only the arguments to the tool. The chain is rebuilt on each
  // call.
  ManipuladorChamada h = [f](const Contexto& cx, const Chamada& ch) -> Resultado<ResultadoFerramenta> {
    return f->h(cx, ch.argumentos);
  };
  // The first middleware added is the outermost.
  for (auto m = middlewares_.rbegin(); m != middlewares_.rend(); ++m) h = (*m)(std::move(h));
  return h(ctx, c);
}

jsongo::Valor Servidor::ResultadoInicializar(std::string_view versao) const {
  auto tools = jsongo::Valor::Objeto();
  // With the option off, "tools" is sent as an empty object.
  if (opcoes_.avisarMudancaFerramentas) tools.Adicionar("listChanged", true);
  return jsongo::Valor::Objeto()
      .Adicionar("protocolVersion", std::string(versao))
      .Adicionar("capabilities", jsongo::Valor::Objeto().Adicionar("tools", std::move(tools)))
      .Adicionar("serverInfo",
                 jsongo::Valor::Objeto().Adicionar("name", impl_.nome).Adicionar("version", impl_.versao));
}

jsongo::Valor Servidor::ResultadoListar() const {
  auto lista = jsongo::Valor::Lista();
  // Tools are listed in the order they were added.
  for (const auto& f : ferramentas_)
    lista.Acrescentar(jsongo::Valor::Objeto()
                          .Adicionar("name", f.nome)
                          .Adicionar("description", f.descricao)
                          .Adicionar("inputSchema", EsquemaEntrada(f.parametros)));
  return jsongo::Valor::Objeto().Adicionar("tools", std::move(lista));
}

}  // namespace zelva::mcp
