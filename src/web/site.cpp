#include "web/site.h"

#include <arpa/inet.h>

#include <algorithm>
#include <filesystem>

#include "db/db.h"
#include "projeto/projeto.h"
#include "quadro/quadro.h"
#include "plataforma/texto.h"
#include "web/formato.h"

namespace zelva::web {

namespace {

// A registered project's name for the text (id, name, root or root base name,
// ignoring case), else the first listed name equal to it ignoring case.
std::string resolverProjeto(const Contexto& ctx, const projeto::Store* registro,
                            const std::vector<std::string>& lista, const std::string& projeto) {
  if (registro) {
    if (auto p = registro->Buscar(projeto, ctx); p && !p->Nome.empty()) return p->Nome;
  }
  for (const auto& n : lista)
    if (texto::IguaisSemCaixa(n, projeto)) return n;
  return {};
}

// One text column of the single row a query yields; none on an error or no row.
std::optional<std::string> umTexto(const Contexto& ctx, db::Pool& pool, std::string_view sql) {
  std::optional<std::string> r;
  auto st = pool.Consultar(ctx, sql, {}, [&](const db::Stmt& l) { r = l.Texto(0); });
  if (!st) return std::nullopt;
  return r;
}

bool byteDeCookie(unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\'; }

}  // namespace

std::string ObterProjetoSessaoMaisRecente(const Contexto& ctx, const quadro::Store* quadro,
                                          const projeto::Store* registro,
                                          const std::vector<std::string>& lista) {
  if (quadro && quadro->DB()) {
    db::Pool& pool = *quadro->DB();
    // 1. The newest observer event that names a folder or a project.
    std::string cwd, proj;
    bool achou = false;
    // The table has no index on ts alone, and the plain "newest row" form scans and sorts
    // every event (1.5 s over a million events, on every poll without a cookie). Every
    // row has one of the seven types (the table's CHECK), so the newest of each type
    // through the (tipo, ts) index, then the newest of those seven, is the same row.
    static const std::string kMaisRecente = [] {
      std::string q;
      for (std::string_view t : {"relato", "leitura", "edicao", "comando", "tool", "afirmacao", "busca"}) {
        if (!q.empty()) q += " UNION ALL ";
        q += "SELECT * FROM (SELECT id, ts, cwd, projeto FROM observador_eventos WHERE tipo = '";
        q += t;
        q += "' AND (cwd != '' OR projeto != '') ORDER BY ts DESC, id DESC LIMIT 1)";
      }
      return "SELECT cwd, projeto FROM (" + q + ") ORDER BY ts DESC, id DESC LIMIT 1";
    }();
    auto st = pool.Consultar(ctx, kMaisRecente, {}, [&](const db::Stmt& l) {
      cwd = l.Texto(0);
      proj = l.Texto(1);
      achou = true;
    });
    if (st && achou) {
      if (!cwd.empty() && registro) {
        if (auto p = registro->BuscarPorCwd(cwd, ctx); p && !p->Nome.empty()) return p->Nome;
      }
      if (!proj.empty()) {
        if (auto n = resolverProjeto(ctx, registro, lista, proj); !n.empty()) return n;
      }
    }
    // 2. The newest board report with a project; 3. the newest card with one.
    for (std::string_view sql : {
             std::string_view("SELECT projeto FROM quadro_relatorios WHERE projeto != '' "
                              "ORDER BY criado DESC, id DESC LIMIT 1"),
             std::string_view("SELECT projeto FROM quadro_cards WHERE projeto != '' ORDER BY id DESC LIMIT 1"),
         }) {
      if (auto p = umTexto(ctx, pool, sql); p && !p->empty()) {
        if (auto n = resolverProjeto(ctx, registro, lista, *p); !n.empty()) return n;
      }
    }
  }
  for (const auto& n : lista)
    if (n.find("2.0") != std::string::npos) return n;
  if (!lista.empty()) return lista.front();
  return std::string(kProjetoPadrao);
}

ProjetosDaPagina ProjetoAtual(const Site& s, const http::Pedido& p) {
  const Contexto& ctx = p.Ctx();
  ProjetosDaPagina r;
  if (s.provedor) {
    r.lista = s.provedor->Listar();
  } else if (s.listar) {
    r.lista = s.listar();
  }
  if (r.lista.empty()) r.lista.emplace_back(kProjetoPadrao);

  std::string candidato = p.Parametro("projeto");
  if (candidato.empty()) {
    if (auto c = LerCookieProjeto(p)) candidato = *c;
  }
  if (candidato.empty()) {
    candidato = ObterProjetoSessaoMaisRecente(ctx, s.quadro.get(), s.registro.get(), r.lista);
  }
  if (s.registro && !candidato.empty()) candidato = s.registro->ResolverNome(candidato, ctx);
  if (candidato.empty()) candidato = r.lista.front();
  if (std::find(r.lista.begin(), r.lista.end(), candidato) == r.lista.end()) r.lista.push_back(candidato);
  r.atual = std::move(candidato);
  return r;
}

ProjetosDaPagina Site::projetoAtual(const http::Pedido& p) const { return ProjetoAtual(*this, p); }

namespace {

// The built-in default project with its fixed root absent on this machine: the service
// then reads the code of its own root (the working folder), and so does the dashboard.
bool PadraoSemRaiz(const projeto::Store* registro, std::string_view nome) {
  if (!registro) return false;
  auto p = registro->Buscar(nome);
  if (!p || p->ID != projeto::kIDPadrao) return false;
  std::error_code ec;
  return !std::filesystem::is_directory(p->Raiz, ec);
}

}  // namespace

std::shared_ptr<atlas::Atlas> Site::atlasDoProjeto(std::string_view nome) const {
  if (provedor && !PadraoSemRaiz(registro.get(), nome)) {
    if (auto a = provedor->Atlas(nome)) return a;
  }
  return atlas;
}

std::shared_ptr<busca::MotorBusca> Site::buscaDoProjeto(std::string_view nome) const {
  if (provedor && !PadraoSemRaiz(registro.get(), nome)) {
    if (auto b = provedor->Busca(nome)) return b;
  }
  return busca;
}

void Site::ResponderModelo(http::Resposta& r, std::string_view modelo, const Visao& v) const {
  r.Status(200);
  r.Definir("Content-Type", "text/html; charset=utf-8");
  if (modelos) r.Escrever(modelos->Renderizar(modelo, v));
}

std::optional<std::string> LerCookieProjeto(const http::Pedido& p) {
  for (const auto& [nome, valor] : p.TodosCabecalhos()) {
    if (!texto::IguaisSemCaixa(nome, "cookie")) continue;
    for (auto parte : texto::Dividir(valor, ";")) {
      parte = texto::AparaEspacos(parte);
      const size_t igual = parte.find('=');
      if (igual == std::string_view::npos || parte.substr(0, igual) != kCookieProjeto) continue;
      std::string_view v = parte.substr(igual + 1);
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      if (!std::all_of(v.begin(), v.end(), [](char c) { return byteDeCookie(static_cast<unsigned char>(c)); })) {
        continue;
      }
      auto d = DecodificarComponente(v);
      if (!d || d->empty()) return std::nullopt;
      return d;
    }
  }
  return std::nullopt;
}

std::string CookieProjeto(std::string_view projeto) {
  return std::string(kCookieProjeto) + "=" + CodificarComponente(projeto) +
         "; Path=/; Max-Age=" + std::to_string(kIdadeCookie);
}

void GravarCookieSeEscolhido(const http::Pedido& p, http::Resposta& r, std::string_view atual) {
  if (p.Parametro("projeto").empty()) return;
  r.Adicionar("Set-Cookie", CookieProjeto(atual));
}

int HoraDeTexto(std::string_view s) {
  // A minus sign is refused before the number is read: "-0" is no hour either.
  auto v = s.starts_with('-') ? std::nullopt : texto::Inteiro(s);
  if (!v || *v > 23) return -1;
  return static_cast<int>(*v);
}

int HoraDaRequisicao(const http::Pedido& p) { return HoraDeTexto(p.Parametro("hora")); }

bool HostPermitido(std::string_view host, std::string_view hostServico) {
  if (host.empty()) return true;
  std::string nome;
  if (host.front() == '[') {
    const size_t f = host.find(']');
    if (f == std::string_view::npos) return false;
    const std::string dentro(host.substr(1, f - 1));
    std::string_view resto = host.substr(f + 1);
    if (!resto.empty() && resto.front() != ':') return false;
    in6_addr a6{};
    if (::inet_pton(AF_INET6, dentro.c_str(), &a6) == 1) return true;
    nome = texto::Minusculas(dentro);
  } else {
    const size_t dois = host.find(':');
    if (dois != std::string_view::npos && host.find(':', dois + 1) != std::string_view::npos) return false;
    nome = texto::Minusculas(host.substr(0, dois));
    if (nome.empty()) return false;
    if (nome == "localhost" || nome.ends_with(".localhost")) return true;
    in_addr a4{};
    if (::inet_pton(AF_INET, nome.c_str(), &a4) == 1) return true;
  }
  return !hostServico.empty() && nome == texto::Minusculas(hostServico);
}

void PreencherMoldura(Visao& v, const ProjetosDaPagina& pj, std::string_view pagina, std::string_view caminho) {
  struct Link {
    std::string_view pagina, rotulo, href;
  };
  static constexpr Link kNav[] = {
      {"medidor", "Medidor", "/medidor"}, {"mapa", "Mapa", "/mapa"}, {"quadro", "Quadro", "/quadro"}};
  static constexpr Link kTitulos[] = {
      {"medidor", "Medidor", ""}, {"mapa", "Mapa do Código", ""}, {"quadro", "Quadro", ""}};
  for (const auto& t : kTitulos)
    if (t.pagina == pagina) v["MolduraTitulo"] = std::string(t.rotulo);
  v["MolduraProjeto"] = pj.atual;
  v["MolduraVarios"] = pj.lista.size() > 1;
  Visao lista = Lista();
  for (const auto& n : pj.lista) {
    Visao o = Objeto();
    o["Nome"] = n;
    o["Url"] = std::string(caminho) + "?projeto=" + CodificarComponente(n);
    o["Selecionado"] = n == pj.atual;
    lista.push_back(o);
  }
  v["MolduraProjetos"] = std::move(lista);
  Visao nav = Lista();
  for (const auto& l : kNav) {
    Visao o = Objeto();
    o["Rotulo"] = std::string(l.rotulo);
    o["Href"] = std::string(l.href);
    o["Ativo"] = l.pagina == pagina;
    nav.push_back(o);
  }
  v["MolduraNav"] = std::move(nav);
}

}  // namespace zelva::web
