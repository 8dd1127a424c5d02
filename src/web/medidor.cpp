/*
 * Builds the token meter page and its fragment. ObterDadosMedidorHora gathers today's totals from
 * the consumo store into a MedidorDados, narrowed to one hour when an hour is selected. It adds
 * observer and cerebro figures when those exist and the store has a database. CalcularRosca then
 * turns the token split into SVG dash and offset strings for a donut, and GerarHorasSVGSel draws
 * the 24-hour bar chart. VisaoMedidor flattens the result into template values, and
 * responderMedidor runs this chain for both routes.
 */
#include "web/medidor.h"

#include <algorithm>

#include <fmt/format.h>

#include "cerebro/cerebro.h"
#include "observador/observador.h"
#include "plataforma/jsongo.h"
#include "plataforma/tempo.h"
#include "web/formato.h"
#include "web/paginas.h"

namespace zelva::web {

namespace {

// Every dash, offset and bar coordinate string goes through this one-decimal format.
std::string f1(double v) { return fmt::format("{:.1f}", v); }

// Builds a stroke-dasharray value: the arc's length, then a gap as long as the whole
// circumference, so the dash is drawn once and not repeated around the ring. For example, an arc
// of 25 gives "25.0 " followed by the circumference.
std::string traco(double arco) { return f1(arco) + " " + f1(kCircunferenciaRosca); }

// Visiting the map in key order; the n-th entry takes the n-th colour in turn.
std::vector<ItemBarra> barras(const std::map<std::string, int64_t>& real, const std::map<std::string, int64_t>& total,
                              int64_t divisor, std::initializer_list<std::string_view> cores) {
  // The real map replaces the total map whole when it has any entry; the two are never merged.
  const auto& mapa = real.empty() ? total : real;
  std::vector<ItemBarra> r;
  // Colours cycle by position in key order: with two colours, the third key takes the first colour
  // again.
  const std::vector<std::string_view> paleta(cores);
  size_t n = 0;
  for (const auto& [nome, valor] : mapa) {
    ItemBarra b;
    b.Nome = nome;
    b.Cor = std::string(paleta[n % paleta.size()]);
    b.Valor = valor;
    // The percentage is of the caller's divisor, not of this map's sum: 250 over 1000 gives 25.0.
    // A divisor below 1 gives 0, so nothing is divided by zero.
    b.Pct = divisor < 1 ? 0 : static_cast<double>(valor) * 100 / static_cast<double>(divisor);
    r.push_back(std::move(b));
    ++n;
  }
  // Colours were assigned before sorting, so each bar keeps the colour of its key position.
  // stable_sort puts larger values first and keeps key order among ties.
  std::stable_sort(r.begin(), r.end(), [](const ItemBarra& a, const ItemBarra& b) { return a.Valor > b.Valor; });
  return r;
}

}  // namespace

// Fills the dash and offset strings for one of three donuts: five segments, two segments, or
// empty. VisaoMedidor picks the template form by testing the same conditions.
void CalcularRosca(MedidorDados& d) {
  const double C = kCircunferenciaRosca;
  const double E = static_cast<double>(d.Entrada), S = static_cast<double>(d.Saida);
  const double L = static_cast<double>(d.LidoTokens), R = static_cast<double>(d.RelidoTokens),
               O = static_cast<double>(d.OutrosTokens);
  // The five-segment ring is drawn only when the observer saw events and read, reread or other
  // tokens exist. Each arc is its share of T: with L=50, E=30, S=20 and T=100, aL=0.5C, aE=0.3C
  // and aS=0.2C.
  if (d.TemEventos && d.LidoTokens + d.RelidoTokens + d.OutrosTokens > 0) {
    const double T = L + R + O + E + S;
    const double aL = L / T * C, aR = R / T * C, aE = E / T * C, aS = S / T * C;
    // Outros takes whatever remains, so the five arcs always total C. Floating-point rounding can
    // push it slightly below zero, hence the clamp.
    double aO = C - (aL + aR + aE + aS);
    if (aO < 0) aO = 0;
    d.RoscaDashLido = traco(aL);
    d.RoscaOffsetLido = "0.0";
    d.RoscaDashRelido = traco(aR);
    // Each offset is minus the sum of the arcs before it, so the segments follow one another
    // around the ring: lido, relido, entrada, saída, outros.
    d.RoscaOffsetRelido = f1(-aL);
    d.RoscaDashEntrada = traco(aE);
    d.RoscaOffsetEntrada = f1(-(aL + aR));
    d.RoscaDashSaida = traco(aS);
    d.RoscaDashOffsetSaida = f1(-(aL + aR + aE));
    d.RoscaDashOutros = traco(aO);
    d.RoscaOffsetOutros = f1(-(aL + aR + aE + aS));
    return;
  }
  // With no input or output tokens, both arcs have zero length.
  if (d.Entrada + d.Saida < 1) {
    d.RoscaDashEntrada = "0.0 " + f1(C);
    d.RoscaDashSaida = "0.0 " + f1(C);
    d.RoscaOffsetEntrada = "0";
    d.RoscaDashOffsetSaida = "0";
    return;
  }
  // Two segments split the ring by share: E=300 and S=100 give aE=0.75C, and saída draws the
  // remaining 0.25C starting at -aE.
  const double aE = E / (E + S) * C;
  d.RoscaDashEntrada = traco(aE);
  d.RoscaOffsetEntrada = "0";
  d.RoscaDashSaida = traco(C - aE);
  d.RoscaDashOffsetSaida = f1(-aE);
}

// The scale top M is at least 2.2 times normal, so the normal line and the 2× peak threshold fit,
// and it is raised to the largest value. When everything is zero, 100 keeps the division finite.
// With normal 1000 and a highest bar of 1500, M=2200, and a value of 1100 gives h = 1100/2200*140
// = 70.
std::string GerarHorasSVGSel(int64_t normal, int horaAtual, int horaSel, const std::vector<int64_t>& valores) {
  const double N = static_cast<double>(normal);
  double M = 2.2 * N;
  for (int64_t v : valores) M = std::max(M, static_cast<double>(v));
  if (M <= 0) M = 100;
  std::string s;
  s.reserve(12000);
  s += "<svg viewBox=\"0 0 720 190\" role=\"img\" aria-label=\"tokens por hora\">";
  s += "<defs>"
       "<linearGradient id=\"gb\" x1=\"0\" y1=\"1\" x2=\"0\" y2=\"0\">"
       "<stop offset=\"0%\" stop-color=\"var(--rosa-claro)\"/><stop offset=\"100%\" stop-color=\"var(--branco)\"/>"
       "</linearGradient>"
       "<linearGradient id=\"gp\" x1=\"0\" y1=\"1\" x2=\"0\" y2=\"0\">"
       "<stop offset=\"0%\" stop-color=\"var(--rosa-forte)\"/><stop offset=\"100%\" stop-color=\"var(--rosa)\"/>"
       "</linearGradient>"
       "<filter id=\"glow\"><feGaussianBlur stdDeviation=\"2.5\" result=\"b\"/>"
       "<feMerge><feMergeNode in=\"b\"/><feMergeNode in=\"SourceGraphic\"/></feMerge></filter>"
       "</defs>";
  s += "<g class=\"barras\">";
  for (int i = 0; i < 24; ++i) {
    // Hours past the end of valores are drawn as zero.
    const int64_t v = i < static_cast<int>(valores.size()) ? valores[static_cast<size_t>(i)] : 0;
    double h = static_cast<double>(v) / M * 140;
    if (h < 0) h = 0;
    // A bar at or above twice the normal counts as a peak and gets the strong gradient plus the
    // glow filter; with no normal, no bar is a peak.
    const bool pico = normal > 0 && static_cast<double>(v) >= 2 * N;
    s += fmt::format("<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"20\" height=\"{:.1f}\" fill=\"url(#{})\"{}{}>",
                     30.0 * i + 5, 160 - h, h, pico ? "gp" : "gb", pico ? " filter=\"url(#glow)\"" : "",
                     i == horaAtual ? " stroke=\"var(--amarelo)\" stroke-width=\"2\"" : "");
    s += fmt::format("<title>{}h: {} tokens</title></rect>", i, v);
    // A dashed outline marks the selected hour; a horaSel outside 0..23 matches no bar.
    if (i == horaSel) {
      s += fmt::format(
          "<rect x=\"{:.1f}\" y=\"18\" width=\"24\" height=\"144\" fill=\"none\" stroke=\"var(--branco)\" "
          "stroke-width=\"2\" stroke-dasharray=\"4 3\" pointer-events=\"none\"/>",
          30.0 * i + 3);
    }
  }
  // One transparent 30×160 hit area per hour, carrying data-hora and aria-pressed. It is drawn
  // after the bars, so it lies on top of them.
  s += "</g><g class=\"zonas-hora\" fill=\"transparent\">";
  for (int k = 0; k < 24; ++k) {
    s += fmt::format(
        "<rect class=\"zona-hora\" data-hora=\"{0}\" role=\"button\" tabindex=\"0\" aria-label=\"gasto das {0}h\" "
        "aria-pressed=\"{1}\" x=\"{2}\" y=\"0\" width=\"30\" height=\"160\">"
        "<title>{0}h: clique para ver o gasto desta hora</title></rect>",
        k, k == horaSel ? "true" : "false", 30 * k);
  }
  s += "</g>";
  // The normal line uses the bars' scale: when M=2.2N, y = 160 - 140/2.2 ≈ 96.4.
  if (normal > 0) {
    const double y = 160 - N / M * 140;
    s += fmt::format(
        "<line x1=\"0\" y1=\"{0:.1f}\" x2=\"720\" y2=\"{0:.1f}\" stroke=\"var(--sub)\" stroke-width=\"1.5\" "
        "stroke-dasharray=\"8 6\"><title>Média normal: {1} tokens/h</title></line>",
        y, normal);
  }
  s += "<line x1=\"0\" y1=\"160\" x2=\"720\" y2=\"160\" stroke=\"var(--aresta)\" stroke-width=\"1\"/>";
  s += "<g fill=\"var(--sub-rosa)\" font-size=\"12\" font-family=\"monospace\" text-anchor=\"middle\">";
  // Labels every third hour, 0h to 21h, centred in each 30-wide slot at 30k+15.
  for (int k = 0; k < 24; k += 3) s += fmt::format("<text x=\"{:.1f}\" y=\"182\">{}h</text>", 30.0 * k + 15, k);
  s += "</g></svg>";
  return s;
}

Resultado<MedidorDados> ObterDadosMedidorHora(const Contexto& ctx, const Site& site,
                                              const std::string& projetoAtual,
                                              const std::vector<std::string>& projetos, int hora) {
  MedidorDados d;
  // An hour outside 0..23 leaves HoraSel and HoraRotulo as MedidorDados sets them. The label wraps
  // at midnight: 23 gives "23h–0h".
  if (hora >= 0 && hora <= 23) {
    d.HoraSel = hora;
    d.HoraRotulo = fmt::format("{}h–{}h", hora, (hora + 1) % 24);
  }
  d.ProjetoAtual = projetoAtual;
  d.Projetos = projetos;
  // Only a missing store or a failed TotaisHoje fail the request; every later lookup that fails
  // just leaves its fields at their defaults.
  if (!site.consumo) return Falha("consumo indisponível");
  const consumo::Store& st = *site.consumo;

  auto hoje = st.TotaisHoje(ctx);
  if (!hoje) return Falha(hoje.error());
  d.TokensHoje = hoje->Total;
  // GastoReal falls back to the raw total when it is zero but tokens exist, and PesoReal falls
  // back in turn to GastoReal.
  d.GastoReal = hoje->GastoReal == 0 && hoje->Total > 0 ? hoje->Total : hoje->GastoReal;
  d.PesoReal = hoje->PesoReal == 0 ? d.GastoReal : hoje->PesoReal;
  d.GastoLeve = hoje->GastoLeve;
  d.EconomiaPct = hoje->EconomiaPct;
  d.CacheLido = hoje->CacheLido;
  d.CacheEscrito = hoje->CacheEscrito;
  d.Entrada = hoje->Entrada;
  d.Saida = hoje->Saida;
  d.TemDados = d.TokensHoje > 0;

  // A selected hour replaces only Entrada and Saida; the other figures stay the day's. If
  // TotaisHora fails, the day's values remain.
  if (d.HoraSel >= 0) {
    if (auto h = st.TotaisHora(ctx, d.HoraSel)) {
      d.Entrada = h->Entrada;
      d.Saida = h->Saida;
    }
  }

  if (auto u = st.UltimaHora(ctx)) d.UltimaHora = *u;
  consumo::Store::Normal normal;
  if (auto n = st.NormalHora(ctx)) normal = *n;
  d.NormalHora = normal.porHora;
  // The factor is the last hour's tokens over the normal per hour: 3000 over 1500 gives 2.0, shown
  // as "2.0× o normal da hora".
  d.FatorHora = normal.existe && normal.porHora > 0
                    ? static_cast<double>(d.UltimaHora) / static_cast<double>(normal.porHora)
                    : 0;
  if (normal.existe && d.FatorHora > 0) {
    d.HoraDica = fmt::format("{:.1f}× o normal da hora", d.FatorHora);
  } else if (d.TokensHoje < 1) {
    d.HoraDica = "sem atividade";
  } else {
    d.HoraDica = "histórico inicial";
  }

  // The list and its JSON are both stored only when encoding succeeds, so the drawn navigator and
  // its JSON always come from the same interactions.
  if (auto is = st.Interacoes(ctx, 10)) {
    jsongo::Valor lista = jsongo::Valor::Lista();
    for (const auto& i : *is) lista.Acrescentar(consumo::ParaJson(i));
    if (auto j = jsongo::Codificar(lista)) {
      d.Interacoes = std::move(*is);
      d.InteracoesJSON = std::move(*j);
    }
  }

  // Observer and cerebro figures are read only when the store has a database.
  if (st.DB()) {
    if (site.observador) {
      // Without a selected hour, the range starts at midnight and ate stays 0. Hour 14 gives
      // [midnight+50400, midnight+54000).
      int64_t desde = st.meiaNoite(), ate = 0;
      if (d.HoraSel >= 0) {
        desde = st.meiaNoite() + int64_t{d.HoraSel} * 3600;
        ate = desde + 3600;
      }
      const auto t = site.observador->TotaisIntervalo(ctx, desde, ate);
      d.LidoTokens = t.LidoTokens;
      d.RelidoTokens = t.RelidoTokens;
      d.OutrosTokens = t.OutrosTokens;
      d.TemEventos = t.TemEventos;
      d.TemRelido = t.TemRelido;
    }
    if (site.cerebro) {
      if (auto n = ListarExecucoesBancada(ctx, site)) d.ExecucoesBancada = std::move(*n);
      d.CerebroPecasLigadas = site.cerebro->PecasLigadasTexto(ctx);
      const auto ram = site.cerebro->EstadoRAM();
      d.CerebroPaginasRAM = ram.Paginas;
      d.CerebroRAMMB = ram.MB;
      d.CerebroInteracoes = ram.Interacoes;
      const auto m = site.cerebro->MetricasCerebro(ctx);
      d.CerebroBarradas = m.Barradas;
      d.CerebroTokensEvitados = m.TokensEvitados;
      d.CerebroInsistencias = m.Insistencias;
      d.CerebroDisjuntores = m.Disjuntores;
      d.CerebroInjecoes = m.Injecoes;
      d.CerebroMediaChars = m.MediaChars;
    }
  }

  // Runs after Entrada, Saida and the observer totals are set, so the ring matches the selected
  // hour.
  CalcularRosca(d);

  // If Horas fails, the chart draws 24 zero bars.
  std::vector<int64_t> horas(24, 0);
  if (auto h = st.Horas(ctx)) horas = std::move(*h);
  // The current hour, in the Brazil time zone, gets the highlighted outline.
  const int horaAtual = tempo::EmFuso(st.Agora().unix, tempo::FusoBrasil()).hora;
  d.HorasSVG = GerarHorasSVGSel(d.NormalHora, horaAtual, d.HoraSel, horas);

  // Both bar sets share one denominator, so their percentages compare. GastoReal is used unless it
  // is below 1, in which case today's total is used.
  const int64_t divisor = d.GastoReal < 1 ? d.TokensHoje : d.GastoReal;
  d.PorCLI = barras(hoje->PorCLIReal, hoje->PorCLI, divisor, {"var(--rosa)", "var(--branco)"});
  d.PorModelo = barras(hoje->PorModeloReal, hoje->PorModelo, divisor,
                       {"var(--rosa-claro)", "var(--ciano)", "var(--amarelo)", "var(--lilas)"});
  return d;
}

namespace {

// Only exactly 1 takes the singular: 2 gives "2 disjuntores".
std::string plural(int64_t n, std::string_view um, std::string_view varios) {
  return std::to_string(n) + " " + std::string(n == 1 ? um : varios);
}

// The full page also writes the project cookie and fills the frame; the fragment renders only the
// meter template. A data failure answers 500 with the error's message.
void responderMedidor(const Site& s, http::Pedido& p, http::Resposta& r, bool pagina) {
  const auto pj = s.projetoAtual(p);
  if (pagina) GravarCookieSeEscolhido(p, r, pj.atual);
  auto d = ObterDadosMedidorHora(p.Ctx(), s, pj.atual, pj.lista, HoraDaRequisicao(p));
  if (!d) return http::ErroTexto(r, 500, "erro ao obter métricas: " + d.error().Mensagem());
  Visao v = VisaoMedidor(*d);
  if (pagina) PreencherMoldura(v, pj, "medidor", "/medidor");
  s.ResponderModelo(r, pagina ? "medidor.html" : "medidor_frag.html", v);
}

}  // namespace

Visao VisaoMedidor(const MedidorDados& d) {
  Visao v = Objeto();
  v["PesoReal"] = Milhar(d.PesoReal);
  v["GastoReal"] = Milhar(d.GastoReal);
  v["CacheLido"] = Milhar(d.CacheLido);
  v["EconomiaPct"] = fmt::format("{:.0f}", d.EconomiaPct);
  v["GastoLeve"] = Milhar(d.GastoLeve);
  v["UltimaHora"] = Milhar(d.UltimaHora);
  v["HoraDica"] = d.HoraDica;
  // The reread figure shows only when the observer flagged rereads and the count is positive.
  const bool relido = d.TemRelido && d.RelidoTokens > 0;
  v["TemRelido"] = relido;
  v["RelidoTokens"] = Milhar(d.RelidoTokens);
  v["CerebroBarradas"] = std::to_string(d.CerebroBarradas);
  v["CerebroTokensEvitados"] = Milhar(d.CerebroTokensEvitados);
  v["CerebroInjecoes"] = std::to_string(d.CerebroInjecoes);
  v["CerebroMediaChars"] = std::to_string(d.CerebroMediaChars);
  v["CerebroPaginasRAM"] = std::to_string(d.CerebroPaginasRAM);
  v["CerebroRAMMB"] = fmt::format("{:.1f}", d.CerebroRAMMB);
  std::string protecao;
  // Breakers take priority over insistences; when neither happened, the text is "0 disjuntores".
  if (d.CerebroDisjuntores > 0) {
    protecao = plural(d.CerebroDisjuntores, "disjuntor", "disjuntores");
  } else if (d.CerebroInsistencias > 0) {
    protecao = plural(d.CerebroInsistencias, "insistência", "insistências");
  } else {
    protecao = "0 disjuntores";
  }
  v["CerebroProtecao"] = protecao;
  v["CerebroPecasLigadas"] = d.CerebroPecasLigadas;
  v["HorasSVG"] = d.HorasSVG;

  const auto listaBarras = [](const std::vector<ItemBarra>& itens) {
    Visao l = Lista();
    for (const auto& b : itens) {
      Visao o = Objeto();
      o["Nome"] = b.Nome;
      o["Cor"] = b.Cor;
      // Largura keeps one decimal for the bar width, while Pct is rounded to a whole number for
      // the label.
      o["Largura"] = fmt::format("{:.1f}", b.Pct);
      o["Valor"] = Milhar(b.Valor);
      o["Pct"] = fmt::format("{:.0f}", b.Pct);
      l.push_back(o);
    }
    return l;
  };
  v["PorCLI"] = listaBarras(d.PorCLI);
  v["TemPorCLI"] = !d.PorCLI.empty();
  v["PorModelo"] = listaBarras(d.PorModelo);
  v["TemPorModelo"] = !d.PorModelo.empty();

  v["HoraSel"] = std::to_string(d.HoraSel);
  v["TemHora"] = d.HoraSel >= 0;
  v["HoraRotulo"] = d.HoraRotulo;

  // Exactly one of the three flags is true. They test the same conditions as CalcularRosca, so the
  // template draws the ring whose strings were filled.
  const bool cinco = d.TemEventos && d.LidoTokens + d.RelidoTokens + d.OutrosTokens > 0;
  v["RoscaCinco"] = cinco;
  v["RoscaDuas"] = !cinco && d.Entrada + d.Saida > 0;
  v["RoscaVazia"] = !cinco && d.Entrada + d.Saida <= 0;
  v["RoscaDashLido"] = d.RoscaDashLido;
  v["RoscaOffsetLido"] = d.RoscaOffsetLido;
  v["RoscaDashRelido"] = d.RoscaDashRelido;
  v["RoscaOffsetRelido"] = d.RoscaOffsetRelido;
  v["RoscaDashEntrada"] = d.RoscaDashEntrada;
  v["RoscaOffsetEntrada"] = d.RoscaOffsetEntrada;
  v["RoscaDashSaida"] = d.RoscaDashSaida;
  v["RoscaDashOffsetSaida"] = d.RoscaDashOffsetSaida;
  v["RoscaDashOutros"] = d.RoscaDashOutros;
  v["RoscaOffsetOutros"] = d.RoscaOffsetOutros;
  v["LidoTokens"] = Milhar(d.LidoTokens);
  v["TemLido"] = d.LidoTokens > 0;
  v["Entrada"] = Milhar(d.Entrada);
  v["Saida"] = Milhar(d.Saida);
  v["OutrosTokens"] = Milhar(d.OutrosTokens);
  v["TemOutros"] = d.OutrosTokens > 0;

  // The navigator as the page first draws it, before its script takes over (which it
  // does only when there are interactions): the newest one, an older one to go to.
  v["TemInteracoes"] = !d.Interacoes.empty();
  v["TemAnterior"] = d.Interacoes.size() > 1;
  if (!d.Interacoes.empty()) {
    const auto& i = d.Interacoes.front();
    // When the interaction has no total, the sum of its agents' tokens is shown instead.
    int64_t total = i.TotalTok;
    if (total == 0)
      for (const auto& it : i.Itens) total += it.Tok;
    v["PrimeiraPedido"] = i.Pedido;
    v["PrimeiraQuando"] = i.Quando;
    v["PrimeiraAgentes"] = std::to_string(i.Itens.size()) + (i.Itens.size() == 1 ? " agente" : " agentes");
    v["PrimeiraTotal"] = Milhar(total);
    Visao itens = Lista();
    for (const auto& it : i.Itens) {
      Visao o = Objeto();
      o["Nome"] = it.Nome;
      o["Modelo"] = it.Modelo;
      o["Tok"] = Milhar(it.Tok);
      o["Est"] = it.Est;
      o["Sub"] = it.Sub;
      o["TemTurnos"] = it.Turnos != 0;
      o["Turnos"] = std::to_string(it.Turnos);
      o["Rodando"] = it.Est == "rodando";
      o["Falhou"] = it.Est == "falhou";
      itens.push_back(o);
    }
    v["Itens"] = std::move(itens);
  } else {
    v["Itens"] = Lista();
  }
  v["InteracoesTotal"] = std::to_string(d.Interacoes.size());
  // An empty JSON string becomes "[]", so the page always receives a JSON array.
  v["InteracoesJSON"] = d.InteracoesJSON.empty() ? std::string("[]") : d.InteracoesJSON;
  return v;
}

std::optional<std::vector<cerebro::Execucao>> ListarExecucoesBancada(const Contexto& ctx, const Site& site) {
  if (!site.cerebro) return std::nullopt;
  // The Hermes database where BuscarHermesStateDB finds it; the runs' metrics are
  // recomputed and stored by the listing itself.
  auto r = site.cerebro->ListarExecucoes(ctx, 50, "");
  // Both a missing cerebro and a failed listing give nullopt, and the caller then keeps its
  // default list.
  if (!r) return std::nullopt;
  return std::move(*r);
}

// Both routes share responderMedidor and differ only in whether the full page is rendered.
void PaginasMedidor(Paginas& p) {
  p["/medidor"] = [](const Site& s, http::Pedido& pd, http::Resposta& r) { responderMedidor(s, pd, r, true); };
  p["/ui/medidor"] = [](const Site& s, http::Pedido& pd, http::Resposta& r) { responderMedidor(s, pd, r, false); };
}

}  // namespace zelva::web
