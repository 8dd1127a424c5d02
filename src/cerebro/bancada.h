#pragma once
// The bench: six fixed tasks run by an agent in one of two fixed folders, the run rows
// of bancada_execucoes, their metrics, the two report tables, the bench projects and
// the per-task correctness checks.
//
// The operations that touch the brain's tables are methods of cerebro::Store
// (cerebro.h): ObterPecasAtivas, RegistrarProximaExecucao, VincularSessao,
// CalcularMetricas, ListarExecucoes, AvaliarAcerto, AvaliarAcertosPendentes,
// ReavaliarExecucoes, AtualizarAcerto. This header holds the records, the settings and
// the functions that need no store.
//
//   auto runs = cb->ListarExecucoes(ctx, 50, "");   // Resultado<std::vector<Execucao>>
//   std::cout << GerarTabelaRelatorio(*runs);
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plataforma/erro.h"
#include "plataforma/jsongo.h"

namespace zelva::cerebro {

// ---- settings (the one place that names them) ----

// The two bench folders: fixed, independent of the configuration folder.
inline constexpr std::string_view kBancadaPequena = "/var/lib/zelvanor2/bancada";
inline constexpr std::string_view kBancadaGrande = "/var/lib/zelvanor2/bancada-grande";
// Identity and date of every bench commit: the same files give the same commit id.
inline constexpr std::string_view kNomeBancada = "Bancada";
inline constexpr std::string_view kEmailBancada = "bancada@zelvanor.invalid";
inline constexpr std::string_view kDataBancada = "2026-10-13T00:00:00Z";
// The commit of the source repository that the large bench is a worktree of.
extern const std::string_view kCommitBancadaGrande;

// Run states.
inline constexpr std::string_view kPendente = "pendente";
inline constexpr std::string_view kEmAndamento = "em_andamento";
inline constexpr std::string_view kCancelada = "cancelada";

// One bench run (a row of bancada_execucoes). JSON keys: id, tarefa, cerebro, sessao,
// cwd, status, tokens_entrada, tokens_saida, tokens_total, cache_lido, voltas,
// chamadas_tool, relido, barradas, insistencias, disjuntor, acertou, estado,
// bytes_lidos, tempo_s, tempo_formatado, criado_em.
struct Execucao {
  int64_t ID = 0;
  std::string Tarefa;   // "T1".."T6"
  std::string Cerebro;  // pieces on at registration: "desligado", "ram+relido", "ligado"
  std::string Sessao;   // bound session; "" while unbound
  std::string Cwd;      // bench folder, cleaned absolute path
  std::string Status;   // "pendente", "em_andamento", "cancelada"
  int64_t TokensEntrada = 0;
  int64_t TokensSaida = 0;
  int64_t TokensTotal = 0;  // entrada + saida (not stored)
  int64_t CacheLido = 0;
  int64_t Voltas = 0;
  int64_t ChamadasTool = 0;
  int64_t Relido = 0;
  int64_t Barradas = 0;
  int64_t Insistencias = 0;
  int64_t Disjuntor = 0;
  std::string Acertou;  // "", "sim", "não", "não avaliado"
  int64_t Estado = 0;   // characters injected
  int64_t BytesLidos = 0;
  int64_t TempoS = 0;
  std::string TempoFormatado;  // FormatarTempo(TempoS) (not stored)
  int64_t CriadoEm = 0;        // Unix seconds

  // "%d (%d)" with Barradas and Disjuntor when Disjuntor > 0; else with Insistencias
  // when Insistencias > 0; else "%d".
  std::string BarradasFormatado() const;
  bool operator==(const Execucao&) const = default;
};
jsongo::Valor ParaValor(const Execucao& e);

// The figures of one session, each with the meaning of the same field of Execucao.
struct Metricas {
  int64_t TokensEntrada = 0;
  int64_t TokensSaida = 0;
  int64_t TokensTotal = 0;
  int64_t CacheLido = 0;
  int64_t Voltas = 0;
  int64_t ChamadasTool = 0;
  int64_t Relido = 0;
  int64_t Barradas = 0;
  int64_t Insistencias = 0;
  int64_t Disjuntor = 0;
  int64_t Estado = 0;
  int64_t BytesLidos = 0;
  int64_t TempoS = 0;
  bool operator==(const Metricas&) const = default;
};

// The cleaned bench folder that a working directory names, or "" for any other folder
// (a sub-folder included). Touches no file.
std::string PastaDeBancada(std::string_view cwd);

// ---- tasks ----

// The six keys in order, "T1".."T6".
const std::vector<std::string>& ChavesTarefas();
// The prompt of a task (name trimmed and upper-cased); unknown:
// "tarefa desconhecida %q: use T1 a T6" with the name as given.
Resultado<std::string> ObterTextoTarefa(std::string_view nome);
// "0s" for <= 0, "%ds" below 60, else "%dm%02ds" (minutes may exceed 59).
std::string FormatarTempo(int64_t segundos);

// ---- reports (pure; each text ends with a newline) ----

std::string GerarTabelaRelatorio(const std::vector<Execucao>& execucoes);
std::string GerarTabelaResumo(const std::vector<Execucao>& execucoes);

struct resumoBancada {
  int64_t Execucoes = 0;
  int64_t Acertos = 0;
  double PctAcerto = 0;
  double TokensMed = 0;
  int64_t TokensPior = 0;
  double CacheMed = 0;
  double VoltasMed = 0;
  int64_t VoltasPior = 0;
  double RelidoMed = 0;
  double BarradasMed = 0;
  double TempoMed = 0;
  int64_t TempoPior = 0;
  bool Tem = false;
};
resumoBancada calcularResumo(const std::vector<Execucao>& grupo);
// 0 for an empty list; the list is left unchanged; no overflow on huge values.
double medianaInt64(const std::vector<int64_t>& valores);
// "nenhuma" for "", "desligado", "nenhuma"; "ram+relido+estado+paginacao" for
// "ligado"; else the text lower-cased (trimmed).
std::string normalizarPecas(std::string_view pecas);

// ---- bench projects (no lock; run them one after another) ----

// The cleaned path when it is one of the two bench folders. Errors:
// "caminho da bancada vazio", "caminho da bancada deve ser absoluto: %s",
// "caminho fora de %s ou %s recusado por segurança: %s".
Resultado<std::string> ValidarCaminhoBancada(std::string_view pasta);
Status CriarBancada(std::string_view pasta);
Status CriarBancadaGrande(std::string_view pasta);
Status ResetarBancada(std::string_view pasta);
// git with an argument list in `pasta`, both outputs collected; failure "%v: %s".
Status rodarComandoGit(std::string_view pasta, const std::vector<std::string>& args);
// The first folder from the current one upwards holding ".git"; else git's
// --show-toplevel; else ".".
std::string ObterRaizGitProjeto();

}  // namespace zelva::cerebro
