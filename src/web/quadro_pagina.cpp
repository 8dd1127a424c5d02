/*
 * Gathers and draws the work board of one project. ObterDadosQuadro imports the newest transcript,
 * then reads the card columns, reports, recent prompts and per-card x-rays into a DadosQuadro
 * record. VisaoQuadro and visaoCard turn that record into the Mustache view, encoding every value
 * placed in a URL. ModalQuadro builds the modal's HTML directly with EscaparHTML and the markdown
 * renderer. RotasQuadro registers four handlers: page, fragment, delete and modal. The delete
 * handler checks the method and the request's origin before changing anything, then redraws the
 * fragment.
 */
#include "web/quadro_pagina.h"

#include <charconv>

#include <fmt/format.h>

#include "plataforma/jsongo.h"
#include "plataforma/texto.h"
#include "web/markdown.h"
#include "web/paginas.h"
#include "web/formato.h"

namespace zelva::web {

namespace {

// The number of done cards requested from the store unless "ver_todos" is on, in which case the
// limit passed is 0.
constexpr int64_t kLimiteFeito = 20;
// Only the first 30 cards of the done column are looked up for an x-ray.
constexpr size_t kMaxRaioX = 30;
constexpr int64_t kMaxPrompts = 10;

// Lets the modal body take the remaining flex height and scroll inside it.
constexpr std::string_view kEstiloCorpo =
    "overflow-y:auto !important; min-height:0; flex:1; scrollbar-width:thin; "
    "scrollbar-color:var(--ciano) rgba(0,0,0,0.4);";

// A missing column yields a reference to a static empty vector, so callers can copy from it
// without checking and the reference stays valid after the call.
const std::vector<quadro::Card>& coluna(const quadro::ColunasCards& c, std::string_view nome) {
  static const std::vector<quadro::Card> vazia;
  auto it = c.Colunas.find(std::string(nome));
  return it == c.Colunas.end() ? vazia : it->second;
}

std::string cabecalho(std::string_view titulo, std::string_view sub) {
  std::string b = "<div class=\"modal-cabecalho\"><div><h3 class=\"modal-titulo\">";
  b += EscaparHTML(titulo);
  b += "</h3><div class=\"modal-sub\">";
  b += EscaparHTML(sub);
  b += "</div></div><button type=\"button\" class=\"btn-fechar-modal\" onclick=\"fecharModal()\" "
       "title=\"Fechar (Esc)\">✕</button></div>";
  return b;
}

std::string naoEncontrado(std::string_view titulo) {
  return fmt::format(
      "<div class=\"modal-cabecalho\"><h3>{}</h3><button type=\"button\" class=\"btn-fechar-modal\" "
      "onclick=\"fecharModal()\">✕</button></div>",
      titulo);
}

std::string corpo(std::string_view classe, std::string_view conteudo) {
  return fmt::format("<div class=\"{}\" style=\"{}\">{}</div>", classe, kEstiloCorpo, conteudo);
}

// The commit modal's body shows the escaped title, the shortened hash and one list item per listed
// file.
std::string corpoCommit(const quadro::Card& c) {
  std::string b = "<div class=\"modal-secao\"><div class=\"modal-rotulo\">Mensagem do commit</div>"
                  "<div class=\"modal-valor-destaque\">";
  b += EscaparHTML(c.Titulo);
  b += "</div></div><div class=\"modal-secao\"><div class=\"modal-rotulo\">Hash do commit</div>"
       "<div class=\"modal-hash\"><code>";
  b += EscaparHTML(HashDoCommit(c.Prova));
  b += "</code></div></div><div class=\"modal-secao\"><div class=\"modal-rotulo\">Arquivos alterados</div>";
  std::string_view arquivos = texto::AparaEspacos(c.Arquivos);
  if (arquivos.empty()) {
    b += "<p><em>(Nenhum arquivo alterado listado)</em></p>";
  } else {
    b += "<ul class=\"modal-lista-arquivos\">\n";
    bool primeiro = true;
    // Files are split on newlines, each line is trimmed and blank lines are skipped. For example,
    // "a.cpp\n\n b.h " gives two items.
    for (std::string_view l : texto::Dividir(arquivos, "\n")) {
      l = texto::AparaEspacos(l);
      if (l.empty()) continue;
      // The newline is written only between items, never before the first one.
      if (!primeiro) b += "\n";
      primeiro = false;
      b += "<li><code>";
      b += EscaparHTML(l);
      b += "</code></li>";
    }
    b += "\n</ul>";
  }
  b += "</div>";
  return b;
}

// One card of a column. `comRaioX`: the done column's x-ray lines and proof; `resumido`:
// the deleted panel's short form (number, seal, title, files).
Visao visaoCard(const DadosQuadro& d, const quadro::Card& c, bool comRaioX, bool resumido) {
  const std::string p = CodificarComponente(d.ProjetoAtual);
  const std::string numero = std::to_string(c.Numero);
  Visao o = Objeto();
  o["Numero"] = numero;
  o["Titulo"] = c.Titulo;
  o["ModalUrl"] = "/ui/quadro/modal?tipo=card&projeto=" + p + "&numero=" + numero;
  o["TemSelo"] = !c.Selo.empty();
  o["Selo"] = c.Selo;
  o["TemEtiqueta"] = !resumido && !c.Etiqueta.empty();
  o["Etiqueta"] = c.Etiqueta;
  o["PodeApagar"] = !resumido;
  // The delete URL carries the current flags, so the redrawn fragment keeps the same view.
  o["ApagarUrl"] = "/ui/quadro/apagar?numero=" + numero + "&" + ConsultaQuadro(d.ProjetoAtual, d.VerTodos, d.VerApagados);
  o["TemArquivos"] = !c.Arquivos.empty();
  o["Arquivos"] = c.Arquivos;
  o["TemProva"] = comRaioX && !c.Prova.empty();
  o["Prova"] = c.Prova;
  o["TemPendente"] = !resumido && !c.Pendente.empty();
  o["Pendente"] = c.Pendente;
  // Outside the done column the lookup is skipped and the result is end(), so TemRaioX is false.
  auto rx = comRaioX ? d.RaioX.find(c.Numero) : d.RaioX.end();
  o["TemRaioX"] = rx != d.RaioX.end();
  if (rx != d.RaioX.end()) {
    // Marks the last name so the template can leave out the separator after it. For three names,
    // Ultimo is true only at index 2.
    auto nomes = [](const std::vector<std::string>& v) {
      Visao l = Lista();
      for (size_t i = 0; i < v.size(); ++i) {
        Visao n = Objeto();
        n["Nome"] = v[i];
        n["Ultimo"] = i + 1 == v.size();
        l.push_back(n);
      }
      return l;
    };
    const quadro::RaioX& x = rx->second;
    o["RaioXHash"] = x.Hash;
    o["TemSimbolos"] = !x.Simbolos.empty();
    o["Simbolos"] = nomes(x.Simbolos);
    o["TemTestes"] = !x.Testes.empty();
    o["Testes"] = nomes(x.Testes);
    o["TemArquivosRaioX"] = !x.Arquivos.empty();
    Visao arqs = Lista();
    for (size_t i = 0; i < x.Arquivos.size(); ++i) {
      Visao a = Objeto();
      a["Nome"] = x.Arquivos[i].Nome;
      a["Mais"] = std::to_string(x.Arquivos[i].Mais);
      a["Menos"] = std::to_string(x.Arquivos[i].Menos);
      a["Ultimo"] = i + 1 == x.Arquivos.size();
      arqs.push_back(a);
    }
    o["ArquivosRaioX"] = std::move(arqs);
  }
  return o;
}

Visao listaCards(const DadosQuadro& d, const std::vector<quadro::Card>& cards, bool comRaioX, bool resumido) {
  Visao l = Lista();
  for (const auto& c : cards) l.push_back(visaoCard(d, c, comRaioX, resumido));
  return l;
}

}  // namespace

std::string ConsultaQuadro(std::string_view projeto, bool verTodos, bool verApagados) {
  std::string q = "projeto=" + CodificarComponente(projeto);
  if (verTodos) q += "&ver_todos=1";
  if (verApagados) q += "&ver_apagados=1";
  return q;
}

Visao VisaoQuadro(const DadosQuadro& d) {
  Visao v = Objeto();
  v["ProjetoAtual"] = d.ProjetoAtual;
  v["ProjetoURL"] = CodificarComponente(d.ProjetoAtual);
  v["Consulta"] = ConsultaQuadro(d.ProjetoAtual, d.VerTodos, d.VerApagados);
  // Each of these two queries flips one flag and keeps the other, for the toggle links.
  v["ConsultaTodos"] = ConsultaQuadro(d.ProjetoAtual, !d.VerTodos, d.VerApagados);
  v["ConsultaApagados"] = ConsultaQuadro(d.ProjetoAtual, d.VerTodos, !d.VerApagados);
  v["VerTodos"] = d.VerTodos;
  v["VerApagados"] = d.VerApagados;
  // The "see all" toggle appears only when more than 20 cards are done and the view is not already
  // showing all.
  v["MostrarVerTodos"] = d.TotalFeito > 20 && !d.VerTodos;
  v["TotalFeito"] = std::to_string(d.TotalFeito);
  v["TotalExecucao"] = std::to_string(d.TotalExecucao);
  v["TotalPendencias"] = std::to_string(d.TotalPendencias);
  v["TotalRelatorios"] = std::to_string(d.TotalRelatorios);
  v["TotalApagado"] = std::to_string(d.TotalApagado);
  v["TemFeito"] = !d.Feito.empty();
  v["TemPendencias"] = !d.Pendencias.empty();
  v["TemRelatorios"] = !d.Relatorios.empty();
  v["TemApagado"] = !d.Apagado.empty();
  v["Feito"] = listaCards(d, d.Feito, true, false);
  v["Pendencias"] = listaCards(d, d.Pendencias, false, false);
  v["Apagado"] = listaCards(d, d.Apagado, false, true);
  Visao rels = Lista();
  for (const auto& r : d.Relatorios) {
    Visao o = Objeto();
    o["ID"] = std::to_string(r.ID);
    o["CLI"] = r.CLI;
    o["CriadoFormatado"] = r.CriadoFormatado;
    o["LinhasFeito"] = std::to_string(r.LinhasFeito);
    o["LinhasPendente"] = std::to_string(r.LinhasPendente);
    o["Titulo"] = r.Titulo;
    rels.push_back(o);
  }
  v["Relatorios"] = std::move(rels);
  // Placed as already-encoded JSON text.
  v["ExecucaoHistJSON"] = d.ExecucaoHistJSON;
  return v;
}

int64_t InteiroOuZero(std::string_view s) {
  std::string_view d = s;
  // The sign is stripped only to check that the rest is digits, so "+" or "-" alone gives 0.
  if (!d.empty() && (d[0] == '+' || d[0] == '-')) d.remove_prefix(1);
  if (d.empty() || d.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  // Parsed with its sign so that the least 64-bit value still fits.
  std::string comSinal = s[0] == '-' ? "-" + std::string(d) : std::string(d);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(comSinal.data(), comSinal.data() + comSinal.size(), v);
  // An out-of-range value fails from_chars and gives 0: "9223372036854775808" is 0, while
  // "-9223372036854775808" parses to the least int64.
  return ec == std::errc() && p == comSinal.data() + comSinal.size() ? v : 0;
}

std::string HashDoCommit(std::string_view prova) {
  constexpr std::string_view kPrefixo = "commit ";
  if (!prova.starts_with(kPrefixo)) return std::string(prova);
  return texto::CortarRunasSemMarca(prova.substr(kPrefixo.size()), 7);
}

bool OrigemPermitida(std::string_view origin, bool temOrigin, std::string_view host,
                     std::string_view secFetchSite, bool temSecFetchSite) {
  if (temOrigin && origin != "http://" + std::string(host)) return false;
  // Fetch Metadata: "none" is a navigation the user started, and "same-site" or "cross-site" are
  // refused.
  if (temSecFetchSite && secFetchSite != "same-origin" && secFetchSite != "none") return false;
  return true;
}

Resultado<DadosQuadro> ObterDadosQuadro(const Contexto& ctx, quadro::Store* q, std::string projetoAtual,
                                        std::vector<std::string> projetos, bool verTodos, bool verApagados) {
  DadosQuadro d;
  d.ProjetoAtual = std::move(projetoAtual);
  d.Projetos = std::move(projetos);
  d.VerTodos = verTodos;
  d.VerApagados = verApagados;
  // Without a store there is no sync and no listing; the record holds only the project and flags.
  if (!q) return d;

  // The import's outcome is not checked, so the board is drawn even if it fails.
  q->SincronizarTranscriptClaude(ctx, d.ProjetoAtual);
  auto cols = q->ListarCards(ctx, d.ProjetoAtual, verTodos ? 0 : kLimiteFeito);
  if (!cols) return Falha(cols.error());
  // A failing report or prompt listing just leaves that list empty; only the card listing is an
  // error.
  if (auto rel = q->ListarRelatorios(ctx, d.ProjetoAtual, 0)) d.Relatorios = std::move(*rel);
  if (auto hist = q->ListarUltimosPrompts(ctx, d.ProjetoAtual, kMaxPrompts)) {
    d.ExecucaoHist = std::move(*hist);
    // A nil list in the original form: "null", which the page's script reads as empty.
    jsongo::Valor lista;
    if (!d.ExecucaoHist.empty()) {
      lista = jsongo::Valor::Lista();
      for (const auto& c : d.ExecucaoHist) lista.Acrescentar(quadro::ParaJson(c));
    }
    // If encoding fails, ExecucaoHistJSON stays empty.
    if (auto js = jsongo::Codificar(lista)) d.ExecucaoHistJSON = std::move(*js);
  }

  d.Apagado = coluna(*cols, quadro::kColunaApagado);
  d.UltimoRelatorio = coluna(*cols, quadro::kColunaUltimoRelatorio);
  // The done column shows the last report's cards first, followed by the store's done cards.
  d.Feito = d.UltimoRelatorio;
  const auto& feito = coluna(*cols, quadro::kColunaFeito);
  d.Feito.insert(d.Feito.end(), feito.begin(), feito.end());
  d.Execucao = coluna(*cols, quadro::kColunaExecucao);
  d.Pendencias = coluna(*cols, quadro::kColunaPendencias);

  d.TotalRelatorios = static_cast<int64_t>(d.Relatorios.size());
  d.TotalUltimo = static_cast<int64_t>(d.UltimoRelatorio.size());
  // The store's done total does not include the last report's cards, so they are added here.
  d.TotalFeito = cols->TotalFeito + d.TotalUltimo;
  // This counts the prompt history, not the Execucao column.
  d.TotalExecucao = static_cast<int64_t>(d.ExecucaoHist.size());
  d.TotalPendencias = static_cast<int64_t>(d.Pendencias.size());
  d.TotalApagado = static_cast<int64_t>(d.Apagado.size());

  for (size_t i = 0; i < d.Feito.size() && i < kMaxRaioX; ++i) {
    const auto& c = d.Feito[i];
    // A card whose x-ray lookup fails simply has no entry in RaioX.
    if (auto rx = q->RaioX(ctx, d.ProjetoAtual, c)) d.RaioX.emplace(c.Numero, std::move(*rx));
  }
  return d;
}

std::string ModalQuadro(const Contexto& ctx, quadro::Store& q, std::string_view projeto, std::string_view tipo,
                        std::string_view id, std::string_view numero) {
  // Any tipo other than "relatorio", including an empty one, is treated as a card.
  if (tipo == "relatorio") {
    // Non-numeric ids such as "3x" are read as 0 by InteiroOuZero.
    auto r = q.ObterRelatorioPorID(ctx, InteiroOuZero(id));
    if (!r) return naoEncontrado("Relatório não encontrado");
    std::string md = RenderizarMarkdown(r->Texto);
    // A report whose rendered markdown is blank shows a placeholder instead.
    if (texto::AparaEspacos(md).empty()) md = "<p><em>(Relatório sem texto em markdown)</em></p>";
    return cabecalho(r->Titulo, fmt::format("{} · {} · ✔ {} / ✘ {}", r->CLI, r->CriadoFormatado, r->LinhasFeito,
                                            r->LinhasPendente)) +
           corpo("modal-corpo markdown-corpo", md);
  }
  auto c = q.ObterCardPorNumero(ctx, std::string(projeto), InteiroOuZero(numero));
  if (!c) return naoEncontrado("Card não encontrado");
  // A card with markdown text is shown as text; one without is shown as a commit with its hash and
  // files.
  if (!texto::AparaEspacos(c->Texto).empty())
    return cabecalho(fmt::format("Card #{} · {}", c->Numero, c->Titulo), c->OrigemRelatorio) +
           corpo("modal-corpo markdown-corpo", RenderizarMarkdown(c->Texto));
  return cabecalho(fmt::format("Commit #{}", c->Numero), c->OrigemRelatorio) +
         corpo("modal-corpo", corpoCommit(*c));
}

namespace {

// Only the exact value "1" turns a flag on.
bool ligado(const http::Pedido& p, std::string_view nome) { return p.Parametro(nome) == "1"; }

// The first value of a header and whether the request carries it at all (an empty
// Origin is still an Origin).
std::pair<std::string, bool> cabecalho(const http::Pedido& p, std::string_view nome) {
  // Header names are matched ignoring case, and the first match wins.
  for (const auto& [n, v] : p.TodosCabecalhos())
    if (texto::IguaisSemCaixa(n, nome)) return {v, true};
  return {"", false};
}

// The board page or its fragment, after the transcript import.
void desenhar(const Site& s, http::Pedido& pd, http::Resposta& r, const ProjetosDaPagina& pj, bool pagina,
              std::string_view prefixo) {
  auto d = ObterDadosQuadro(pd.Ctx(), s.quadro.get(), pj.atual, pj.lista, ligado(pd, "ver_todos"),
                            ligado(pd, "ver_apagados"));
  // A failing card listing answers 500 with the caller's prefix before the message.
  if (!d) return http::ErroTexto(r, 500, std::string(prefixo) + d.error().Mensagem());
  Visao v = VisaoQuadro(*d);
  // Only the full page gets the frame with the project selector.
  if (pagina) PreencherMoldura(v, pj, "quadro", "/quadro");
  s.ResponderModelo(r, pagina ? "quadro.html" : "quadro_frag.html", v);
}

}  // namespace

// The board's handlers ("/quadro", "/ui/quadro", "/ui/quadro/apagar", "/ui/quadro/modal").
void RotasQuadro(Paginas& p) {
  p["/quadro"] = [](const Site& s, http::Pedido& pd, http::Resposta& r) {
    const auto pj = s.projetoAtual(pd);
    // The chosen project's cookie is written only on the full page, not on the polled fragment.
    GravarCookieSeEscolhido(pd, r, pj.atual);
    desenhar(s, pd, r, pj, true, "erro ao carregar quadro: ");
  };
  p["/ui/quadro"] = [](const Site& s, http::Pedido& pd, http::Resposta& r) {
    desenhar(s, pd, r, s.projetoAtual(pd), false, "erro ao carregar quadro: ");
  };
  p["/ui/quadro/apagar"] = [](const Site& s, http::Pedido& pd, http::Resposta& r) {
    if (!http::ExigirMetodo(pd, r, {"POST"}, "método não permitido")) return;
    // The one change a page can make: only the dashboard's own pages (or a client that
    // names no origin at all) may ask for it, never another site in the same browser.
    auto [origin, temOrigin] = cabecalho(pd, "Origin");
    auto [site, temSite] = cabecalho(pd, "Sec-Fetch-Site");
    if (!OrigemPermitida(origin, temOrigin, pd.Cabecalho("Host"), site, temSite))
      return http::ErroTexto(r, 403, "origem não permitida");
    const auto pj = s.projetoAtual(pd);
    const int64_t numero = InteiroOuZero(pd.Parametro("numero"));
    // A number of 0 or less, including unparsable text, deletes nothing. The deletion's result is
    // ignored, and the board is redrawn either way.
    if (s.quadro && numero > 0) (void)s.quadro->ApagarCard(pd.Ctx(), pj.atual, numero);
    desenhar(s, pd, r, pj, false, "erro ao recarregar quadro: ");
  };
  p["/ui/quadro/modal"] = [](const Site& s, http::Pedido& pd, http::Resposta& r) {
    if (!s.quadro) return http::ErroTexto(r, 503, "quadro não disponível");
    const auto pj = s.projetoAtual(pd);
    // The modal is written directly, not through a template, since ModalQuadro already escapes its
    // values.
    r.Status(200);
    r.Definir("Content-Type", "text/html; charset=utf-8");
    r.Escrever(ModalQuadro(pd.Ctx(), *s.quadro, pj.atual, pd.Parametro("tipo"), pd.Parametro("id"),
                           pd.Parametro("numero")));
  };
}

}  // namespace zelva::web
