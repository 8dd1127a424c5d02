// The two bench report tables: one line per run, and a summary per task and piece set.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "cerebro/bancada.h"
#include "plataforma/texto.h"

namespace zelva::cerebro {

namespace {

// Known piece sets in their display order. Any other set is listed after these, in byte order.
constexpr std::string_view kConjuntosConhecidos[] = {"nenhuma", "ram", "ram+relido", "ram+relido+estado",
                                                     "ram+relido+estado+paginacao"};
// Tasks shown first, in this order. Other tasks follow in byte order.
constexpr std::string_view kTarefasPrimeiro[] = {"T1", "T2", "T3"};

// A median shown as an integer: nearest, halves away from zero, held inside 64 bits.
int64_t Arredondar(double v) {
  // std::round sends halves away from zero: 150.5 becomes 151 and -3.5 becomes -4. The literal
  // 9223372036854775807.0 is the double 2^63, so anything at or above it, and NaN (which fails
  // both comparisons), gives INT64_MAX. Values below -2^63 give INT64_MIN.
  const double r = std::round(v);
  if (!(r < 9223372036854775807.0)) return INT64_MAX;
  if (!(r >= -9223372036854775808.0)) return INT64_MIN;
  return static_cast<int64_t>(r);
}

// Projects one integer field of each run into a vector, in the runs' order.
template <class F>
std::vector<int64_t> Valores(const std::vector<Execucao>& g, F campo) {
  std::vector<int64_t> v;
  v.reserve(g.size());
  for (const auto& e : g) v.push_back(campo(e));
  return v;
}

// An empty list gives 0 rather than dereferencing an end iterator.
int64_t Maximo(const std::vector<int64_t>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

}  // namespace

// Sorts a copy, so the caller's vector keeps its order. An odd count returns the middle value; an
// even count averages the two middle values; an empty list returns 0. Example: {100, 201} gives
// 301 / 2 = 150.5.
double medianaInt64(const std::vector<int64_t>& valores) {
  if (valores.empty()) return 0;
  std::vector<int64_t> v = valores;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  if (n % 2 == 1) return static_cast<double>(v[n / 2]);
  // The sum of two 64-bit values needs 65 bits.
  const __int128 soma = static_cast<__int128>(v[n / 2 - 1]) + v[n / 2];
  // For two INT64_MAX values the sum 2^64 - 2 converts to the double 2^64, and halving gives 2^63,
  // the same double as INT64_MAX.
  return static_cast<double>(soma) / 2.0;
}

// Trims and lowercases, then maps "", "desligado" and "nenhuma" to "nenhuma" and "ligado" to the
// full set. Any other text passes through lowercased, for example "Ram+Loops" becomes "ram+loops".
std::string normalizarPecas(std::string_view pecas) {
  std::string p = texto::Minusculas(texto::AparaEspacos(pecas));
  if (p.empty() || p == "desligado" || p == "nenhuma") return "nenhuma";
  if (p == "ligado") return "ram+relido+estado+paginacao";
  return p;
}

// An empty group returns a summary with Tem false and zero figures. Otherwise a run counts as
// correct only when Acertou is "sim" after trimming and lowercasing, so "não avaliado" counts as a
// miss. One correct run out of three gives 33.3%.
resumoBancada calcularResumo(const std::vector<Execucao>& g) {
  resumoBancada r;
  if (g.empty()) return r;
  r.Execucoes = static_cast<int64_t>(g.size());
  for (const auto& e : g)
    if (texto::Minusculas(texto::AparaEspacos(e.Acertou)) == "sim") ++r.Acertos;
  // The percentage is taken over all runs in the group, including those not yet judged.
  r.PctAcerto = static_cast<double>(r.Acertos) / static_cast<double>(r.Execucoes) * 100.0;
  const auto tokens = Valores(g, [](const Execucao& e) { return e.TokensTotal; });
  const auto voltas = Valores(g, [](const Execucao& e) { return e.Voltas; });
  const auto tempo = Valores(g, [](const Execucao& e) { return e.TempoS; });
  r.TokensMed = medianaInt64(tokens);
  r.TokensPior = Maximo(tokens);
  r.CacheMed = medianaInt64(Valores(g, [](const Execucao& e) { return e.CacheLido; }));
  r.VoltasMed = medianaInt64(voltas);
  r.VoltasPior = Maximo(voltas);
  r.RelidoMed = medianaInt64(Valores(g, [](const Execucao& e) { return e.Relido; }));
  r.BarradasMed = medianaInt64(Valores(g, [](const Execucao& e) { return e.Barradas; }));
  r.TempoMed = medianaInt64(tempo);
  r.TempoPior = Maximo(tempo);
  r.Tem = true;
  return r;
}

// One row per run in the order given, cancelled runs included. An empty verdict shows as an em
// dash, and a stored TempoFormatado wins over formatting TempoS.
std::string GerarTabelaRelatorio(const std::vector<Execucao>& execucoes) {
  std::string t =
      "| execução | tarefa | cérebro | acertou | tokens | cache lido | voltas | relido | barradas | estado | tempo |\n"
      "|---|---|---|---|---|---|---|---|---|---|---|\n";
  for (const auto& e : execucoes) {
    t += fmt::format("| {} | {} | {} | {} | {} | {} | {} | {} | {} | {} | {} |\n", e.ID, e.Tarefa, e.Cerebro,
                     e.Acertou.empty() ? "—" : e.Acertou, e.TokensTotal, e.CacheLido, e.Voltas, e.Relido,
                     e.BarradasFormatado(), e.Estado,
                     e.TempoFormatado.empty() ? FormatarTempo(e.TempoS) : e.TempoFormatado);
  }
  return t;
}

std::string GerarTabelaResumo(const std::vector<Execucao>& execucoes) {
  // Task, then piece set; std::map keeps the other keys in byte order.
  std::map<std::string, std::map<std::string, std::vector<Execucao>>> grupos;
  // Cancelled runs stay out of the summary. The keys are the trimmed, uppercased task and the
  // normalized piece set, so "t1 " with "RAM" joins "T1" with "ram".
  for (const auto& e : execucoes) {
    if (e.Status == kCancelada) continue;
    grupos[texto::Maiusculas(texto::AparaEspacos(e.Tarefa))][normalizarPecas(e.Cerebro)].push_back(e);
  }
  // First the fixed tasks that occur, then the remaining map keys in byte order, for example T4
  // before T5.
  std::vector<std::string> tarefas;
  for (auto t : kTarefasPrimeiro)
    if (grupos.count(std::string(t))) tarefas.emplace_back(t);
  for (const auto& [t, _] : grupos)
    if (std::find(std::begin(kTarefasPrimeiro), std::end(kTarefasPrimeiro), t) == std::end(kTarefasPrimeiro))
      tarefas.push_back(t);

  std::string out =
      "| tarefa | peças | exec | acertou | tokens med | tokens pior | cache lido | voltas med | voltas pior | relido | "
      "barradas | tempo med | tempo pior |\n"
      "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
  for (const auto& t : tarefas) {
    // Every t came from grupos, so operator[] only finds an existing entry here and never adds
    // one.
    const auto& porPecas = grupos[t];
    std::vector<std::string> conjuntos;
    // The same ordering rule applies to piece sets: known sets in list order, then others in byte
    // order, for example "loops" before "verificar".
    for (auto c : kConjuntosConhecidos)
      if (porPecas.count(std::string(c))) conjuntos.emplace_back(c);
    for (const auto& [c, _] : porPecas)
      if (std::find(std::begin(kConjuntosConhecidos), std::end(kConjuntosConhecidos), c) ==
          std::end(kConjuntosConhecidos))
        conjuntos.push_back(c);
    for (const auto& c : conjuntos) {
      const resumoBancada r = calcularResumo(porPecas.at(c));
      if (!r.Tem) continue;
      // Medians are rounded and clamped with Arredondar, while the worst figures are the raw
      // maxima. Both times go through FormatarTempo.
      out += fmt::format("| {} | {} | {} | {:.1f}% | {} | {} | {} | {} | {} | {} | {} | {} | {} |\n", t, c,
                         r.Execucoes, r.PctAcerto, Arredondar(r.TokensMed), r.TokensPior, Arredondar(r.CacheMed),
                         Arredondar(r.VoltasMed), r.VoltasPior, Arredondar(r.RelidoMed), Arredondar(r.BarradasMed),
                         FormatarTempo(Arredondar(r.TempoMed)), FormatarTempo(r.TempoPior));
    }
  }
  return out;
}

}  // namespace zelva::cerebro
