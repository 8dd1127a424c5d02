/*
 * Keeps per-session counters and flags in the RAM session memory and turns them into the protocol
 * texts. Each fact function takes the memory's lock itself, shared to read and exclusive to write.
 * One-time flags are tested and set in the same hold, so overlapping callers see them once.
 * fixosFaltantes is the pure core shared by the stop-time reminder, the post-edit order and the
 * pre-tool check. PendenciaPreTool denies nothing until InstrucaoPosEdicao has raised the
 * session's order level.
 */
#include "cerebro/turnos.h"

#include <algorithm>
#include <fmt/format.h>
#include <set>

#include "plataforma/caminho.h"
#include "plataforma/mutex.h"
#include "plataforma/texto.h"

namespace zelva::cerebro {

namespace {

// Tool names, compared after lower-casing, that PendenciaPreTool lets through before it touches
// the session. They are never denied and do not use up the one free call after the order.
constexpr std::string_view kIsentas[] = {"read", "glob", "grep", "task", "agent", "todowrite", "taskcreate",
                                         "taskupdate"};

// A substring match after lower-casing only the names, so parte must already be lower-case.
// "meu-reindexador" satisfies "reindexador", and "ZELVA-SEGURANCA" satisfies "seguranca".
bool algumContem(const std::vector<std::string>& nomes, std::string_view parte) {
  for (const auto& n : nomes) {
    if (texto::Minusculas(n).find(parte) != std::string::npos) return true;
  }
  return false;
}

std::string juntar(const std::vector<std::string>& v, std::string_view sep) { return texto::Juntar(v, sep); }

}  // namespace

// An empty key returns 0 without creating anything. Otherwise the session is created on its first
// turn, so the first call returns 1.
int64_t RegistrarVolta(RAM& ram, std::string_view sessao) {
  if (sessao.empty()) return 0;
  Trava l(ram.mu);
  Interacao& s = ram.novaInteracaoBloqueado(sessao);
  return ++s.Voltas;
}

std::pair<int64_t, int64_t> UsoSessao(const RAM& ram, std::string_view sessao) {
  TravaCompartilhada l(ram.mu);
  const Interacao* s = ram.buscarBloqueado(sessao);
  if (!s) return {0, 0};
  return {s->Voltas, (s->BytesLidos + 3) / 4};
}

std::string AvisoLeitor(RAM& ram, std::string_view sessao) {
  if (sessao.empty() || !EhSessaoPrincipal(sessao)) return "";
  int64_t voltas = 0, tokens = 0;
  {
    Trava l(ram.mu);
    Interacao* s = ram.buscarBloqueado(sessao);
    if (!s || s->AvisoLeitorDado) return "";
    voltas = s->Voltas;
    tokens = (s->BytesLidos + 3) / 4;
    // Both marks are strict: the 4th turn or the 35001st read token fires, the 3rd turn does not.
    // The flag is set in the same hold as this check, so of two overlapping calls only one gets
    // the text, which is formatted after the lock is released.
    if (voltas <= kVoltasAviso && tokens <= kTokensAviso) return "";
    s->AvisoLeitorDado = true;
  }
  return fmt::format(
      "ZELVANOR PROTOCOLO: a sessão cresceu ({} voltas, ~{} tokens lidos). A partir de agora delegue toda "
      "leitura exploratória (3+ arquivos desconhecidos, varredura de pasta) ao subagente zelva-leitor (modelo "
      "fraco): ele devolve até 30 linhas com arquivo:linha e preserva o contexto principal. Leitura pontual de 1 "
      "arquivo que você vai editar continua direta.",
      voltas, tokens);
}

// Unlike RegistrarVolta, this does not create an unknown session, so it stays false until
// something else has made the session.
bool ConsumirCobrancaFixos(RAM& ram, std::string_view sessao) {
  if (sessao.empty()) return false;
  Trava l(ram.mu);
  Interacao* s = ram.buscarBloqueado(sessao);
  if (!s || s->FixosCobrados) return false;
  s->FixosCobrados = true;
  return true;
}

void RegistrarAgenteInvocado(RAM& ram, std::string_view sessao, std::string_view tipo) {
  std::string t = texto::Minusculas(texto::AparaEspacos(tipo));
  // For a key without ":", find returns npos and substr keeps the whole key. "s1:ag7" becomes
  // "s1", while ":x" becomes empty and is dropped.
  std::string_view pai = sessao.substr(0, sessao.find(':'));
  if (t.empty() || pai.empty()) return;
  Trava l(ram.mu);
  ram.novaInteracaoBloqueado(pai).AgentesInvocados.insert(std::move(t));
}

std::vector<std::string> AgentesInvocados(const RAM& ram, std::string_view sessao) {
  TravaCompartilhada l(ram.mu);
  const Interacao* s = ram.buscarBloqueado(sessao);
  if (!s) return {};
  return {s->AgentesInvocados.begin(), s->AgentesInvocados.end()};  // a set: already sorted
}

std::string TipoSubagenteDaChamada(const nlohmann::json& entrada) {
  if (!entrada.is_object()) return "";
  for (const char* k : {"subagent_type", "agent_type", "subagent", "agent"}) {
    auto it = entrada.find(k);
    // A non-string value, such as a number under subagent_type, or a blank string falls through to
    // the next key instead of ending the search.
    if (it == entrada.end() || !it->is_string()) continue;
    std::string_view v = texto::AparaEspacos(it->get_ref<const std::string&>());
    if (!v.empty()) return std::string(v);
  }
  return "";
}

Faltantes fixosFaltantes(const std::vector<std::string>& editados, const std::vector<std::string>& invocados) {
  Faltantes f;
  std::set<std::string> arquivos(editados.begin(), editados.end());
  std::set<std::string> pastas;
  for (const auto& a : arquivos) pastas.insert(caminho::Dir(a));
  // Counts are over distinct paths. Three files in /p/a are not wide; a fourth file there, or one
  // file each in /p/a and /p/b, is wide.
  f.ampla = pastas.size() >= 2 || arquivos.size() > 3;
  if (!algumContem(invocados, "reindexador")) f.nomes.emplace_back("zelva-reindexador");
  if (!algumContem(invocados, "seguranca")) f.nomes.emplace_back("zelva-seguranca");
  if (f.ampla && !algumContem(invocados, "testador")) f.nomes.emplace_back("zelva-testador");
  return f;
}

std::string CobrancaSubagentesFixos(const std::vector<std::string>& editados,
                                    const std::vector<std::string>& invocados) {
  if (editados.empty()) return "";
  Faltantes f = fixosFaltantes(editados, invocados);
  if (f.nomes.empty()) return "";
  return "ZELVANOR PROTOCOLO (não é erro): houve edição de código nesta sessão e ainda faltam subagentes fixos. "
         "Antes de encerrar, acione via Agent/Task: " +
         juntar(f.nomes, ", ") + ". Depois feche o relatório normalmente.";
}

std::string InstrucaoPosEdicao(Store& cb, const Contexto& ctx, std::string_view sessao,
                               const std::vector<std::string>& extras) {
  if (sessao.empty() || !EhSessaoPrincipal(sessao) || !cb.SubagentesAtivo(ctx)) return "";
  auto ram = cb.RAM();
  std::vector<std::string> editados = ram->ArquivosEditadosNaSessao(sessao);
  if (editados.empty()) return "";
  // The extras count as invoked for this call only. They are not recorded, and PendenciaPreTool
  // does not see them.
  std::vector<std::string> nomes = extras;
  for (auto& n : AgentesInvocados(*ram, sessao)) nomes.push_back(std::move(n));
  Faltantes f = fixosFaltantes(editados, nomes);
  if (f.nomes.empty()) return "";
  const int64_t nivel = f.ampla ? 2 : 1;
  {
    Trava l(ram->mu);
    Interacao& s = ram->novaInteracaoBloqueado(sessao);
    // InstrucaoNivel only rises. A level-1 session that later turns wide gets the level-2 order
    // once, while a repeat at the same or a lower level gets nothing.
    if (s.InstrucaoNivel >= nivel) return "";
    s.InstrucaoNivel = nivel;
  }
  std::string ordem =
      nivel == 1
          ? std::string("Edição detectada: antes de concluir esta tarefa, acione obrigatoriamente os subagentes "
                        "`zelva-reindexador` e `zelva-seguranca` (e `zelva-testador` se houver testes a validar) "
                        "via ferramenta Agent/Task.")
          : fmt::format("Edição ampla detectada ({} arquivos): antes de concluir esta tarefa, acione "
                        "obrigatoriamente os subagentes `zelva-reindexador`, `zelva-seguranca` e `zelva-testador` "
                        "via ferramenta Agent/Task.",
                        editados.size());
  (void)cb.RegistrarInjecao(ctx, sessao, "protocolo", static_cast<int64_t>(ordem.size()));
  return "ZELVANOR PROTOCOLO: " + ordem + " Ainda faltam: " + juntar(f.nomes, ", ") + ".";
}

std::pair<bool, std::string> PendenciaPreTool(Store& cb, const Contexto& ctx, std::string_view sessao,
                                              std::string_view tool) {
  if (sessao.empty() || !EhSessaoPrincipal(sessao) || !cb.SubagentesAtivo(ctx)) return {false, ""};
  const std::string nome = texto::Minusculas(tool);
  if (std::find(std::begin(kIsentas), std::end(kIsentas), nome) != std::end(kIsentas)) return {false, ""};
  auto ram = cb.RAM();
  std::vector<std::string> editados = ram->ArquivosEditadosNaSessao(sessao);
  if (editados.empty()) return {false, ""};
  Faltantes f = fixosFaltantes(editados, AgentesInvocados(*ram, sessao));
  if (f.nomes.empty()) return {false, ""};
  {
    Trava l(ram->mu);
    Interacao& s = ram->novaInteracaoBloqueado(sessao);
    // Level 0 means no order was given yet, so nothing is denied. After three denials the session
    // passes for good, because these counters are never reset.
    if (s.InstrucaoNivel == 0 || s.NegadosFixos >= kMaxNegadosFixos) return {false, ""};
    // The first non-exempt call after the order passes and is remembered; the following ones are
    // denied up to the cap. For example, Bash passes, then Edit, Write and Bash are denied, then
    // Bash passes.
    if (s.NegadosFixos == 0 && !s.PrimeiraPassou) {
      s.PrimeiraPassou = true;
      return {false, ""};
    }
    ++s.NegadosFixos;
  }
  return {true, "ZELVANOR PROTOCOLO: houve edição de código e faltam subagentes fixos (" + juntar(f.nomes, ", ") +
                    "). Chame AGORA a ferramenta Agent/Task com subagent_type igual a cada um deles antes de usar " +
                    std::string(tool) + "."};
}

}  // namespace zelva::cerebro
