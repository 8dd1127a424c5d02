// `hook-claude`: the hook client of Claude Code and Codex CLI. One run reads one event,
// asks the service what it needs and prints at most one line in the agent's
// hook-output format. The post-tool road is a pipeline of independent steps whose
// outputs are merged into that one line, even when a later step fails.
#include <fmt/format.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <thread>

#include "plataforma/http/token.h"
#include "gancho/gancho.h"
#include "cerebro/faixa.h"
#include "cerebro/leitura_comando.h"
#include "cerebro/saida.h"
#include "cerebro/subagentes.h"
#include "observador/evento.h"
#include "observador/medicao.h"
#include "plataforma/caminho.h"
#include "plataforma/contexto.h"
#include "plataforma/flags.h"
#include "plataforma/jsongo.h"
#include "plataforma/processo.h"
#include "plataforma/texto.h"

namespace zelva::gancho {

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Budgets, counted from the process's start (the agent's clock starts when it starts us).
// The agents kill a hook at the time-out the installers register (2 s for most events,
// 8 s after a tool, 60 s at a stop), so each road ends before its own, leaving time to
// print and exit on a loaded machine: a hook killed at its time-out loses all it had.
constexpr auto kOrcamento = 1500ms;          // reading the event; every road but these two
constexpr auto kOrcamentoParada = 55'000ms;  // Stop: the quick verification's 50 s, and its reply
constexpr auto kOrcamentoPos = 6500ms;       // PostToolUse, all its steps together
// The budget of the road an event name takes.
RelogioHook::duration OrcamentoDaVia(std::string_view nome) {
  if (nome == "PostToolUse" || nome == "PostToolUseFailure") return kOrcamentoPos;
  if (nome == "Stop") return kOrcamentoParada;
  return kOrcamento;
}

// The post-tool road's shares: each step is bounded by its own and by the road's end, so
// no step's delay is taken out of another's. The follow-ups of the record run side by
// side; only the Go checks wait for each other (vet, then the self-test).
constexpr auto kParteRegistro = 1500ms;   // collecting the event, and again its record
constexpr auto kParteServico = 2500ms;    // index, output, subagent return, guardian: each
constexpr auto kParteGofmt = 1500ms;
constexpr auto kTempoVet = 3000ms;        // a cold build cache on a loaded machine takes ~3 s
constexpr auto kParteAutoTeste = 4500ms;
// What vet leaves of the road for the self-test: the service's own run of the package's
// tests is bounded at 3 s, and its reply has to come back.
constexpr auto kReservaAutoTeste = 3500ms;

constexpr std::string_view kPrefixoReindexador = "[ZELVA REINDEXADOR] Bash bloqueado: ";
constexpr std::string_view kSufixoReindexador =
    ". O zelva-reindexador \u00e9 somente inspe\u00e7\u00e3o: use git diff, git show, git status ou gofmt -l.";
constexpr std::string_view kOrdemGuardiao =
    "A\u00c7\u00c3O OBRIGAT\u00d3RIA DO C\u00c9REBRO: Voc\u00ea editou c\u00f3digo. Chame AGORA os subagentes "
    "zelva-reindexador e zelva-seguranca (e zelva-testador se aplic\u00e1vel) usando a ferramenta Agent/Task "
    "antes de prosseguir. ";

// The event record. Claude Code's PostToolUseFailure carries `error` instead of a
// tool_response; nothing else here reads it.
struct EventoHookClaude {
  std::string evento, sessao, transcript, cwd, agente, tipoAgente, ferramenta, prompt, erro;
  json entrada;  // tool_input: an object, or null
  bool temResposta = false;
  json resposta;  // tool_response
  int64_t duracaoMs = 0;
  bool stopAtivo = false;
};

// Strict, as the agents' record is: a value of the wrong type makes the event unreadable.
std::optional<EventoHookClaude> LerEvento(const std::string& texto) {
  auto j = jsongo::Analisar(texto);
  if (!j || !j->is_object()) return std::nullopt;
  EventoHookClaude e;
  struct {
    const char* chave;
    std::string* destino;
  } textos[] = {{"hook_event_name", &e.evento}, {"session_id", &e.sessao},  {"transcript_path", &e.transcript},
                {"cwd", &e.cwd},                {"agent_id", &e.agente},    {"agent_type", &e.tipoAgente},
                {"tool_name", &e.ferramenta},   {"prompt", &e.prompt}};
  for (auto& t : textos) {
    auto v = jsongo::Texto(*j, t.chave);
    if (!v) return std::nullopt;
    *t.destino = std::move(*v);
  }
  auto entrada = jsongo::Objeto(*j, "tool_input");
  if (!entrada) return std::nullopt;
  e.entrada = *entrada ? **entrada : json();
  if (auto it = j->find("tool_response"); it != j->end()) {
    e.temResposta = true;
    e.resposta = *it;
  }
  if (auto it = j->find("duration_ms"); it != j->end() && !it->is_null()) {
    if (!it->is_number()) return std::nullopt;
    e.duracaoMs = hook::NumeroTruncado(*it);
  }
  auto stop = jsongo::Booleano(*j, "stop_hook_active");
  if (!stop) return std::nullopt;
  e.stopAtivo = *stop;
  if (auto it = j->find("error"); it != j->end() && it->is_string()) e.erro = it->get<std::string>();
  return e;
}

std::string Corpo(const json& j) {
  auto s = jsongo::Codificar(jsongo::DeJson(j));
  return s ? *s : std::string();
}

// Everything one run shares.
struct Execucao {
  std::string servidor, pasta, cli;
  RelogioHook::time_point prazo;
  EventoHookClaude ev;
  std::string nomeEvento, chaveSessao;
  std::optional<std::string> token;

  const std::string& Token() {
    if (!token) token = hook::TokenHook(pasta);
    return *token;
  }
  bool Claude() const { return cli == "claude"; }
  static bool Bancada() {
    const char* b = std::getenv("ZELVA_BANCADA");
    return b && std::string_view(b) == "1";
  }
  // The reply object of a route, or nothing (transport failure, another status, a body
  // that is not a JSON object).
  std::optional<json> Pedir(std::string_view rota, const json& corpo) { return Pedir(rota, corpo, prazo); }
  std::optional<json> Pedir(std::string_view rota, const json& corpo, RelogioHook::time_point ate) {
    auto r = hook::Postar(servidor, rota, Token(), Corpo(corpo), ate);
    if (!r) return std::nullopt;
    return hook::DecodificarResposta(*r);
  }
};

std::optional<std::string> Campo(const json& j, std::string_view chave) {
  auto t = jsongo::Texto(j, chave);
  if (!t) return std::nullopt;
  return *t;
}

void Imprimir(std::ostream& saida, const json& objeto) {
  saida << hook::LinhaHook(objeto);
  saida.flush();
}

json ComContexto(std::string_view evento, const std::string& texto) {
  return json{{"hookSpecificOutput", {{"additionalContext", texto}, {"hookEventName", evento}}}};
}

void Recusar(std::ostream& saida, const std::string& motivo) {
  Imprimir(saida, json{{"hookSpecificOutput",
                        {{"hookEventName", "PreToolUse"},
                         {"permissionDecision", "deny"},
                         {"permissionDecisionReason", motivo}}}});
}

void ViaPre(Execucao& x, std::ostream& saida) {
  const auto& ev = x.ev;
  if (texto::IguaisSemCaixa(ev.tipoAgente, "zelva-reindexador") && texto::IguaisSemCaixa(ev.ferramenta, "Bash")) {
    std::string cmd;
    if (ev.entrada.is_object()) {
      auto it = ev.entrada.find("command");
      if (it != ev.entrada.end() && it->is_string()) cmd = it->get<std::string>();
    }
    auto insp = cerebro::ComandoInspecaoPermitido(cmd);
    if (!insp.Permitido) {
      Recusar(saida, std::string(kPrefixoReindexador) + insp.Motivo + std::string(kSufixoReindexador));
      return;
    }
  }
  auto r = x.Pedir("/api/cerebro/pre", json{{"cwd", ev.cwd},
                                           {"session_id", x.chaveSessao},
                                           {"tool_input", ev.entrada},
                                           {"tool_name", ev.ferramenta}});
  if (!r) return;
  auto acao = Campo(*r, "action");
  auto msg = Campo(*r, "message");
  if (!acao || !msg || *acao != "block" || msg->empty()) return;
  Recusar(saida, *msg);
}

void ViaParada(Execucao& x, std::ostream& saida) {
  if (x.ev.stopAtivo) return;
  auto r = x.Pedir("/api/cerebro/verificar", json{{"bancada", Execucao::Bancada()},
                                                 {"cwd", x.ev.cwd},
                                                 {"session_id", x.chaveSessao},
                                                 {"transcript_path", x.ev.transcript}});
  if (!r) return;
  auto acao = Campo(*r, "action");
  auto msg = Campo(*r, "message");
  if (!acao || !msg || *acao != "block" || msg->empty()) return;
  // Codex drops a hook's whole output when it holds a key outside its schema.
  if (!x.Claude()) return Imprimir(saida, json{{"decision", "block"}, {"reason", *msg}});
  Imprimir(saida, json{{"decision", "block"},
                       {"hookSpecificOutput",
                        {{"hookEventName", "Stop"}, {"permissionDecision", "deny"}, {"permissionDecisionReason", *msg}}},
                       {"reason", *msg}});
}

void ViaContexto(Execucao& x, std::ostream& saida, std::string_view rota, const json& corpo) {
  auto r = x.Pedir(rota, corpo);
  if (!r) return;
  auto ctx = Campo(*r, "context");
  if (!ctx || texto::AparaEspacos(*ctx).empty()) return;
  Imprimir(saida, ComContexto(x.nomeEvento, *ctx));
}

// "Exit code 2\n..." as Claude Code words a failed command; any other failure is 1.
int64_t CodigoDaFalha(std::string_view erro) {
  constexpr std::string_view pre = "Exit code ";
  if (erro.starts_with(pre)) {
    std::string_view resto = erro.substr(pre.size());
    size_t n = 0;
    while (n < resto.size() && (std::isdigit(static_cast<unsigned char>(resto[n])) || (n == 0 && resto[n] == '-'))) ++n;
    if (int64_t c = hook::extrairNumeroIntClaude(json(std::string(resto.substr(0, n)))); c != 0) return c;
  }
  return 1;
}

bool TerminaGo(std::string_view p) { return p.ends_with(".go"); }

std::optional<observador::MetadadosArquivo> Medir(RelogioHook::time_point prazo, const std::string& p,
                                                  int64_t inicio, int64_t limite) {
  // Only a regular file is opened (a FIFO would block, /dev/zero never ends).
  if (RelogioHook::now() >= prazo) return std::nullopt;
  auto m = observador::CalcularMetadadosArquivoComFaixa(p, inicio, limite, prazo);
  if (!m) return std::nullopt;
  return *m;
}

// Runs the steps side by side, the first on this thread, and returns once all ended.
// A thread that cannot be started leaves its step to this thread, after the others.
void LadoALado(std::vector<std::function<void()>>& passos) {
  std::vector<std::thread> ts;
  std::vector<std::function<void()>*> aqui;
  for (size_t i = 1; i < passos.size(); ++i) {
    try {
      ts.emplace_back(passos[i]);
    } catch (...) {
      aqui.push_back(&passos[i]);
    }
  }
  if (!passos.empty()) passos[0]();
  for (auto* p : aqui) (*p)();
  for (auto& t : ts) t.join();
}

// What the post-tool road's steps share: the run, its end, the recorded event and the
// tool's result as read.
struct Pos {
  Execucao& x;
  RelogioHook::time_point fim;
  std::string nomeSaida;
  observador::Evento oe;
  hook::RespostaFerramenta resp;

  // A step's deadline: its share from now, and never past the road's end.
  RelogioHook::time_point Parte(RelogioHook::duration d) const { return std::min(fim, RelogioHook::now() + d); }
};

template <class F>
void Tentar(F&& passo) {
  try {
    passo();
  } catch (...) {
  }
}

// Steps 1 and 2 of the road: the observer event of the call, its file measured.
void ColetarPos(Pos& pos, bool falha, RelogioHook::time_point prazoColeta) {
  const auto& ev = pos.x.ev;
  const std::string& f = ev.ferramenta;
  observador::Evento& oe = pos.oe;
  hook::RespostaFerramenta& resp = pos.resp;

  // 1. Collect.
  int64_t offset = 0, limite = 0;
  if (ev.entrada.is_object()) {
    const json& e = ev.entrada;
    std::string p;
    for (auto k : {"path", "file_path"}) {
      auto it = e.find(k);
      if (it != e.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
        p = it->get<std::string>();
        break;
      }
    }
    if (p.empty() && f == "apply_patch") p = hook::caminhoDoPatchCodex(hook::textoEscritoPelaEdicao(f, e));
    if (!p.empty()) oe.Arquivo = hook::resolverCaminhoClaude(ev.cwd, p);
    if (auto it = e.find("command"); it != e.end() && it->is_string())
      oe.Comando = texto::CortarRunasSemMarca(it->get_ref<const std::string&>(), 200);
    if (auto it = e.find("offset"); it != e.end()) offset = hook::extrairNumeroIntClaude(*it);
    if (auto it = e.find("limit"); it != e.end()) limite = hook::extrairNumeroIntClaude(*it);
    if (offset > 0 || limite > 0) oe.FaixaLinhas = cerebro::NormalizarFaixaOffsetLimit(offset, limite);
    if (!oe.Arquivo.empty()) {
      if (auto m = Medir(prazoColeta, oe.Arquivo, offset, limite)) {
        oe.Linhas = m->Linhas;
        oe.Bytes = m->Bytes;
        oe.Hash = m->Hash;
      }
    }
  }
  if (falha) {
    // A failed call: its error text is the output, and the status fails, so the
    // observer, the loop watcher and the self-test barrier see the failure.
    resp.codigoSaida = CodigoDaFalha(ev.erro);
    resp.ehTexto = true;
    resp.bytesTexto = ev.erro.size();
    resp.stderrTexto = ev.erro;
    oe.Prova = texto::CortarRunasSemMarca(ev.erro, 300);
  } else {
    resp = hook::LerRespostaFerramenta(ev.temResposta ? &ev.resposta : nullptr);
  }
  oe.CodigoSaida = resp.codigoSaida;
  if (resp.ehTexto && oe.Bytes == 0) oe.Bytes = static_cast<int64_t>(resp.bytesTexto);

  // 2. A shell command that only reads one file is a read.
  if ((f == "Bash" || f == "bash" || f == "terminal") && oe.CodigoSaida == 0 && !oe.Comando.empty()) {
    auto l = cerebro::AnalisarComandoLeituraPura(oe.Comando, ev.cwd, prazoColeta);
    if (l.Reconhecida) {
      oe.Tipo = std::string(observador::kLeitura);
      oe.Arquivo = l.Caminho;
      oe.FaixaLinhas = l.Faixa;
      auto [o, lim] = cerebro::AnalisarFaixaOffsetLimit(l.Faixa);
      if (auto m = Medir(prazoColeta, oe.Arquivo, o, lim)) {
        oe.Linhas = m->Linhas;
        oe.Bytes = m->Bytes;
        oe.Hash = m->Hash;
      }
    }
  }
}

// 4. Index.
void PassoIndice(Pos& pos, std::vector<json>& slot) {
  auto r = pos.x.Pedir("/api/cerebro/indice", json{{"cwd", pos.x.ev.cwd}, {"session_id", pos.x.chaveSessao}},
                   pos.Parte(kParteServico));
  if (!r) return;
  auto c = Campo(*r, "context");
  if (c && !texto::AparaEspacos(*c).empty()) slot.push_back(ComContexto(pos.nomeSaida, *c));
}

// 5. Shell output.
void PassoSaida(Pos& pos, std::vector<json>& slot) {
  const std::string& out = pos.resp.stdoutTexto;
  bool pedir = cerebro::ComprimirSaidaTesteOk(pos.oe.Comando, out).has_value() ||
               cerebro::DevePaginar(pos.x.ev.ferramenta, pos.x.ev.entrada, out, false);
  if (!pedir) return;
  auto r = pos.x.Pedir("/api/cerebro/paginar", json{{"args", pos.x.ev.entrada},
                                               {"cwd", pos.x.ev.cwd},
                                               {"result", out},
                                               {"session_id", pos.x.chaveSessao},
                                               {"tool_name", pos.x.ev.ferramenta}},
                   pos.Parte(kParteServico));
  if (!r) return;
  auto mod = jsongo::Booleano(*r, "modificado");
  auto resumo = Campo(*r, "resumo");
  auto uri = Campo(*r, "uri");
  if (!mod || !resumo || !uri || !*mod || resumo->empty()) return;
  slot.push_back(json{{"hookSpecificOutput",
                         {{"hookEventName", pos.nomeSaida},
                          {"updatedToolOutput",
                           {{"interrupted", false}, {"isImage", false}, {"stderr", pos.resp.stderrTexto}, {"stdout", *resumo}}}}}});
}

// 6. Subagent return.
void PassoSubagente(Pos& pos, std::vector<json>& slot) {
  auto agoraMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  int64_t desde = (agoraMs - pos.x.ev.duracaoMs);
  desde = desde >= 0 ? desde / 1000 : -((-desde + 999) / 1000);
  std::string prompt;
  if (pos.x.ev.entrada.is_object()) {
    auto it = pos.x.ev.entrada.find("prompt");
    if (it != pos.x.ev.entrada.end() && it->is_string()) prompt = it->get<std::string>();
  }
  auto r = pos.x.Pedir("/api/cerebro/subagentes/retorno", json{{"criterio", cerebro::CriterioSubagente(prompt)},
                                                           {"cwd", pos.x.ev.cwd},
                                                           {"desde_ts", desde},
                                                           {"session_id", pos.x.chaveSessao}},
                   pos.Parte(kParteServico));
  if (!r) return;
  auto c = Campo(*r, "context");
  if (c && !texto::AparaEspacos(*c).empty()) slot.push_back(ComContexto(pos.nomeSaida, *c));
}

// 7. Go checks after an edit: gofmt, then vet, then the service's self-test.
void PassoGo(Pos& pos, std::vector<json>& slot) {
  auto info = caminho::Stat(pos.oe.Arquivo);
  if (!info || info->tipo != caminho::Tipo::Arquivo) return;
  auto [ctx, cancelar] = zelva::Contexto::Fundo().ComPrazo(pos.Parte(kParteGofmt));
  auto g = Rodar(ctx, Comando{.programa = "gofmt", .args = {"-e", pos.oe.Arquivo}, .limiteSaida = 1 << 20,
                              .limiteErro = 1 << 20});
  cancelar();
  if (!g) return;  // gofmt cannot run: nothing to say, and no vet either
  if (!g->Ok()) {
    std::string out(texto::AparaEspacos(g->saida + g->erro));
    if (!out.empty())
      slot.push_back(ComContexto(
          pos.nomeSaida, "[ZELVANOR SINTAXE GO] Erro de sintaxe detectado pelo gofmt -e ap\u00f3s edi\u00e7\u00e3o:\n" + out));
    return;
  }
  // Vet stops short of the self-test's reserve, so the self-test is still asked after
  // a vet that ran out of time.
  auto [pacote, achados] = hook::checarPacoteGo(pos.fim - kReservaAutoTeste, pos.oe.Arquivo, kTempoVet);
  if (!achados.empty()) {
    observador::Evento vet;
    vet.CLI = pos.x.cli;
    vet.Sessao = pos.x.chaveSessao;
    vet.Tipo = std::string(observador::kComando);
    vet.Item = "go-vet-pos-edicao";
    vet.Estado = "erro";
    vet.Arquivo = pos.oe.Arquivo;
    vet.Comando = "go vet " + pacote;
    vet.Prova = achados;
    vet.CodigoSaida = 1;
    vet.Cwd = pos.x.ev.cwd;
    vet.TS = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
    (void)hook::Postar(pos.x.servidor, "/api/observar", pos.x.Token(), observador::CodificarEvento(vet),
                       pos.Parte(kParteServico), true);
    slot.push_back(ComContexto(pos.nomeSaida, "[ZELVANOR VET GO] go vet " + pacote +
                                             " falhou ap\u00f3s a edi\u00e7\u00e3o; corrija agora:\n" + achados));
    return;
  }
  auto r = hook::Postar(pos.x.servidor, "/api/cerebro/autoteste", pos.x.Token(),
                        Corpo(json{{"arquivo", pos.oe.Arquivo}, {"session_id", pos.x.chaveSessao}}),
                        pos.Parte(kParteAutoTeste));
  if (!r) return;
  auto j = hook::DecodificarResposta(*r);
  if (!j) return;
  auto c = Campo(*j, "context");
  if (!c) return;
  std::string t(texto::AparaEspacos(*c));
  if (!t.empty()) slot.push_back(ComContexto(pos.nomeSaida, t));
}

// 8. Guardian.
void PassoGuardiao(Pos& pos, const std::string& escrito, bool edicao, std::vector<json>& slot) {
  auto r = pos.x.Pedir("/api/cerebro/guardiao", json{{"cwd", pos.x.ev.cwd},
                                                {"edicao", edicao},
                                                {"session_id", pos.x.chaveSessao},
                                                {"simbolos", !TerminaGo(pos.oe.Arquivo)},
                                                {"texto", escrito}},
                   pos.Parte(kParteServico));
  if (!r) return;
  auto c = Campo(*r, "context");
  auto o = Campo(*r, "ordem");
  if (!c || !o) return;
  std::string ctx(texto::AparaEspacos(*c)), ordem(texto::AparaEspacos(*o));
  if (ctx.empty()) return;
  json obj = ComContexto(pos.nomeSaida, ctx);
  if (!ordem.empty() && pos.x.Claude()) {
    obj["decision"] = "block";
    obj["reason"] = std::string(kOrdemGuardiao) + ordem;
  }
  slot.push_back(std::move(obj));
}

// The post-tool road: steps whose outputs are collected into `saidas`; the caller
// merges and prints them whichever way the road ends.
void ViaPos(Execucao& x, bool falha, std::vector<json>& saidas) {
  const auto& ev = x.ev;
  Pos pos{.x = x, .fim = x.prazo, .nomeSaida = x.nomeEvento, .oe = {}, .resp = {}};
  const RelogioHook::time_point prazoColeta = pos.Parte(kParteRegistro);
  const std::string& f = ev.ferramenta;
  observador::Evento& oe = pos.oe;
  oe.CLI = x.cli;
  oe.Sessao = x.chaveSessao;
  oe.Tipo = std::string(hook::ClassificarFerramenta(f));
  oe.Item = f;
  oe.Estado = "post";
  oe.Cwd = ev.cwd;
  oe.DuracaoMS = ev.duracaoMs;
  ColetarPos(pos, falha, prazoColeta);
  oe.TS = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();

  // 3. Record; without the service the road ends here.
  if (!hook::Postar(x.servidor, "/api/observar", x.Token(), observador::CodificarEvento(oe), pos.Parte(kParteRegistro),
                    true))
    return;
  (void)x.Token();  // looked up once, before the steps share it

  // Every follow-up fills a slot of its own; the slots are merged in the steps' order.
  enum { kIndice, kSaida, kSubagente, kGo, kGuardiao, kPassos };
  std::array<std::vector<json>, kPassos> slots;
  std::vector<std::function<void()>> passos;
  if (oe.Tipo == observador::kLeitura || oe.Tipo == observador::kEdicao) {
    passos.push_back([&] { Tentar([&] { PassoIndice(pos, slots[kIndice]); }); });
  }
  // Codex refuses updatedToolOutput (it drops the hook's whole output), so it is not
  // even asked for there.
  if ((f == "Bash" || f == "bash") && oe.CodigoSaida == 0 && !falha && x.Claude()) {
    passos.push_back([&] { Tentar([&] { PassoSaida(pos, slots[kSaida]); }); });
  }
  if (f == "Agent" || f == "Task") {
    passos.push_back([&] { Tentar([&] { PassoSubagente(pos, slots[kSubagente]); }); });
  }
  if ((f == "Edit" || f == "Write" || f == "edit" || f == "write") && TerminaGo(oe.Arquivo)) {
    passos.push_back([&] { Tentar([&] { PassoGo(pos, slots[kGo]); }); });
  }
  std::string escrito;
  Tentar([&] { escrito = hook::textoEscritoPelaEdicao(f, ev.entrada); });
  const bool edicao = oe.Tipo == observador::kEdicao;
  if (!escrito.empty() || edicao) {
    passos.push_back([&] { Tentar([&] { PassoGuardiao(pos, escrito, edicao, slots[kGuardiao]); }); });
  }

  LadoALado(passos);
  for (auto& slot : slots)
    for (auto& o : slot) saidas.push_back(std::move(o));
}

}  // namespace

int cmdCerebroHookClaude(const std::vector<std::string>& args, const LeitorEntrada& entrada,
                         std::ostream& saida, RelogioHook::time_point inicio) {
  hook::IgnorarSigpipe();
  std::vector<json> saidas;
  bool postTool = false;
  try {
    std::ostream descarte(nullptr);
    ConjuntoFlags fs("hook-claude", descarte);
    auto* evento = fs.Texto("evento", "", "nome do evento: PreToolUse | PostToolUse | SessionStart | UserPromptSubmit");
    auto* servidor = fs.Texto("servidor", std::string(kServidorPadrao), "endere\u00e7o do servidor Zelvanor 2.0");
    auto* pasta = fs.Texto("pasta", std::string(http::kPastaPadrao), "pasta onde fica o .env com o token");
    auto* cli = fs.Texto("cli", "claude", "CLI de origem do hook: claude | codex");
    if (!fs.Analisar(args)) return 0;

    Execucao x;
    // The event is read within the road's budget, and within the short one on the
    // roads that have a longer budget, so a late start does not leave them nothing.
    const auto orcamentoFlag = OrcamentoDaVia(texto::AparaEspacos(*evento));
    x.prazo = orcamentoFlag == kOrcamento ? inicio + kOrcamento
                                          : std::min(inicio + orcamentoFlag, RelogioHook::now() + kOrcamento);
    auto in = entrada(x.prazo, kLimiteEntradaHook);
    if (!in || in->empty()) return 0;
    auto ev = LerEvento(*in);
    if (!ev) return 0;
    x.ev = std::move(*ev);
    x.servidor = *servidor;
    x.pasta = *pasta;
    x.cli = std::string(texto::AparaEspacos(*cli));
    if (x.cli.empty()) x.cli = "claude";
    std::string_view nome = texto::AparaEspacos(*evento);
    if (nome.empty()) nome = texto::AparaEspacos(x.ev.evento);
    x.nomeEvento = std::string(nome);
    x.prazo = inicio + OrcamentoDaVia(nome);
    x.chaveSessao = x.ev.agente.empty() ? x.ev.sessao : x.ev.sessao + ":" + x.ev.agente;

    const auto& e = x.ev;
    if (nome == "PreToolUse") {
      ViaPre(x, saida);
    } else if (nome == "PostToolUse" || nome == "PostToolUseFailure") {
      postTool = true;
      ViaPos(x, nome == "PostToolUseFailure", saidas);
    } else if (nome == "Stop") {
      ViaParada(x, saida);
    } else if (nome == "SessionStart" || nome == "UserPromptSubmit") {
      json corpo{{"bancada", Execucao::Bancada()},
                 {"cwd", e.cwd},
                 {"is_first_turn", nome == "SessionStart"},
                 {"session_id", x.chaveSessao}};
      if (nome == "UserPromptSubmit") corpo["prompt"] = e.prompt;
      ViaContexto(x, saida, "/api/cerebro/llm", corpo);
    } else if (nome == "SubagentStart") {
      ViaContexto(x, saida, "/api/cerebro/subagentes",
                   json{{"agent_id", e.agente}, {"agent_type", e.tipoAgente}, {"cwd", e.cwd}, {"session_id", e.sessao}});
    } else if (nome == "SubagentStop") {
      if (!e.agente.empty()) {
        (void)hook::Postar(x.servidor, "/api/cerebro/subagentes/fim", x.Token(),
                           Corpo(json{{"agent_id", e.agente}, {"agent_type", e.tipoAgente}, {"session_id", e.sessao}}),
                           x.prazo, true);
      }
    }
  } catch (...) {
  }
  if (postTool) {
    try {
      hook::fundirSaidasHook(saida, saidas);
    } catch (...) {
    }
  }
  return 0;
}

}  // namespace zelva::gancho
