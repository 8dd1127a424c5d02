#pragma once
// The token meter: today's spending of every agent (not filtered by project), the
// hours chart, the spend by CLI and by model, the donut of what the spend is made of
// (the day or one chosen hour) and the latest interactions. "/medidor" is the page,
// "/ui/medidor" the fragment it polls every 10 s.
#include <cstdint>
#include <string>
#include <vector>

#include "cerebro/cerebro.h"
#include "consumo/consumo.h"
#include "plataforma/contexto.h"
#include "plataforma/erro.h"
#include "web/modelos.h"
#include "web/site.h"

namespace zelva::web {

inline constexpr double kCircunferenciaRosca = 99.90264638415543;  // 2π × 15.9

struct ItemBarra {
  std::string Nome;
  std::string Cor;
  int64_t Valor = 0;
  double Pct = 0;
};

struct MedidorDados {
  std::string ProjetoAtual;
  std::vector<std::string> Projetos;
  bool TemDados = false;
  int64_t TokensHoje = 0;
  int64_t GastoReal = 0;
  int64_t PesoReal = 0;
  int64_t GastoLeve = 0;
  double EconomiaPct = 0;
  int64_t UltimaHora = 0;
  int64_t NormalHora = 0;
  double FatorHora = 0;
  std::string HoraDica;
  int64_t CacheLido = 0;
  int64_t CacheEscrito = 0;
  int64_t Entrada = 0;
  int64_t Saida = 0;
  int64_t LidoTokens = 0;
  int64_t RelidoTokens = 0;
  int64_t OutrosTokens = 0;
  bool TemRelido = false;
  bool TemEventos = false;
  std::string HorasSVG;  // trusted: drawn here
  std::vector<ItemBarra> PorCLI;
  std::vector<ItemBarra> PorModelo;
  std::string RoscaDashLido, RoscaOffsetLido;
  std::string RoscaDashRelido, RoscaOffsetRelido;
  std::string RoscaDashEntrada, RoscaOffsetEntrada;
  std::string RoscaDashSaida, RoscaDashOffsetSaida;
  std::string RoscaDashOutros, RoscaOffsetOutros;
  std::vector<consumo::Interacao> Interacoes;
  std::string InteracoesJSON;  // trusted: jsongo escapes "<", ">" and "&"
  std::vector<cerebro::Execucao> ExecucoesBancada;  // not shown
  std::string CerebroPecasLigadas;
  int64_t CerebroPaginasRAM = 0;
  double CerebroRAMMB = 0;
  int64_t CerebroInteracoes = 0;
  int64_t CerebroBarradas = 0;
  int64_t CerebroTokensEvitados = 0;
  int64_t CerebroInsistencias = 0;
  int64_t CerebroDisjuntores = 0;
  int64_t CerebroInjecoes = 0;
  int64_t CerebroMediaChars = 0;
  int HoraSel = -1;
  std::string HoraRotulo;
};

// Every figure afresh from the stores; fails only when today's totals fail.
Resultado<MedidorDados> ObterDadosMedidorHora(const Contexto& ctx, const Site& site,
                                              const std::string& projetoAtual,
                                              const std::vector<std::string>& projetos, int hora);

// The 720 × 190 chart of today's 24 hourly values, the normal line, the current hour
// framed in yellow and the chosen hour (or -1) marked, with one clickable zone per hour.
std::string GerarHorasSVGSel(int64_t normal, int horaAtual, int horaSel, const std::vector<int64_t>& valores);

// The donut's arcs (fills the Rosca* fields from Entrada, Saida and the observer sums).
void CalcularRosca(MedidorDados& d);

// The view of medidor.html / medidor_frag.html (page frame included).
Visao VisaoMedidor(const MedidorDados& d);

// The first 50 bench runs that are not cancelled, oldest first (their metrics
// recomputed and stored by the listing); none when the listing fails.
std::optional<std::vector<cerebro::Execucao>> ListarExecucoesBancada(const Contexto& ctx, const Site& site);

}  // namespace zelva::web
