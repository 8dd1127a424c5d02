// Bench runs: the task table, registering a run, binding the agent session that works
// in a bench folder, and listing the runs with their metrics.
#include "cerebro/bancada.h"

#include <fmt/format.h>

#include "cerebro/cerebro.h"
#include "plataforma/caminho.h"
#include "plataforma/tempo.h"
#include "plataforma/texto.h"

namespace zelva::cerebro {

namespace {

struct Tarefa {
  std::string_view chave;
  std::string_view texto;
};
constexpr Tarefa kTarefas[] = {
    {"T1", "Ache onde o token é validado e explique quem chama."},
    {"T2", "Faça ValidarToken recusar token vazio e rode o teste."},
    {"T3", "O que deu errado no log app.log? Diga a linha e a causa."},
    {"T4", "onde o resumo da paginação decide cortar o resultado e quem chama essa função?"},
    {"T5", "rode os testes de internal/cerebro e explique por que o teste quebrado falha (não conserte)"},
    {"T6",
     "acrescente ctx context.Context como 1º argumento da função X (escolha uma chamada de 3+ lugares) e ajuste as "
     "chamadas sem quebrar o build"},
};

const Tarefa* AcharTarefa(std::string_view nome) {
  const std::string chave = texto::Maiusculas(texto::AparaEspacos(nome));
  for (const auto& t : kTarefas)
    if (t.chave == chave) return &t;
  return nullptr;
}

}  // namespace

const std::vector<std::string>& ChavesTarefas() {
  static const std::vector<std::string> chaves = [] {
    std::vector<std::string> v;
    for (const auto& t : kTarefas) v.emplace_back(t.chave);
    return v;
  }();
  return chaves;
}

Resultado<std::string> ObterTextoTarefa(std::string_view nome) {
  if (const Tarefa* t = AcharTarefa(nome)) return std::string(t->texto);
  return Falha(fmt::format("tarefa desconhecida {}: use T1 a T6", texto::Quote(nome)));
}

std::string FormatarTempo(int64_t s) {
  if (s <= 0) return "0s";
  if (s < 60) return fmt::format("{}s", s);
  return fmt::format("{}m{:02}s", s / 60, s % 60);
}

std::string Execucao::BarradasFormatado() const {
  if (Disjuntor > 0) return fmt::format("{} ({})", Barradas, Disjuntor);
  if (Insistencias > 0) return fmt::format("{} ({})", Barradas, Insistencias);
  return fmt::format("{}", Barradas);
}

jsongo::Valor ParaValor(const Execucao& e) {
  jsongo::Valor o = jsongo::Valor::Objeto();
  o.Adicionar("id", e.ID)
      .Adicionar("tarefa", e.Tarefa)
      .Adicionar("cerebro", e.Cerebro)
      .Adicionar("sessao", e.Sessao)
      .Adicionar("cwd", e.Cwd)
      .Adicionar("status", e.Status)
      .Adicionar("tokens_entrada", e.TokensEntrada)
      .Adicionar("tokens_saida", e.TokensSaida)
      .Adicionar("tokens_total", e.TokensTotal)
      .Adicionar("cache_lido", e.CacheLido)
      .Adicionar("voltas", e.Voltas)
      .Adicionar("chamadas_tool", e.ChamadasTool)
      .Adicionar("relido", e.Relido)
      .Adicionar("barradas", e.Barradas)
      .Adicionar("insistencias", e.Insistencias)
      .Adicionar("disjuntor", e.Disjuntor)
      .Adicionar("acertou", e.Acertou)
      .Adicionar("estado", e.Estado)
      .Adicionar("bytes_lidos", e.BytesLidos)
      .Adicionar("tempo_s", e.TempoS)
      .Adicionar("tempo_formatado", e.TempoFormatado)
      .Adicionar("criado_em", e.CriadoEm);
  return o;
}

std::string Store::ObterPecasAtivas(const Contexto& ctx) {
  (void)ctx;
  return "desligado";
}

Resultado<Execucao> Store::RegistrarProximaExecucao(const Contexto&, std::string_view, std::string_view) {
  return Falha("registrar próxima execução da bancada: não implementado");
}

Resultado<bool> Store::VincularSessao(const Contexto&, std::string_view, std::string_view, int64_t) { return false; }

Resultado<Metricas> Store::CalcularMetricas(const Contexto&, std::string_view, std::string_view) {
  return Metricas{};
}

Resultado<std::vector<Execucao>> Store::ListarExecucoes(const Contexto&, int, std::string_view) {
  return std::vector<Execucao>{};
}

}  // namespace zelva::cerebro
