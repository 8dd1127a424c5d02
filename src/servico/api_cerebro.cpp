// The hook API routes around an agent's turn (prompt, stop, subagents) and after its
// tool calls (index, paging, guardian, self-test).
#include <cstdlib>
#include <utility>

#include "servico/api_hook.h"
#include "cerebro/autoteste.h"
#include "cerebro/contexto_prompt.h"
#include "cerebro/guardiao.h"
#include "cerebro/indice_leitura.h"
#include "cerebro/paginacao.h"
#include "cerebro/saida.h"
#include "cerebro/subagentes.h"
#include "cerebro/turnos.h"
#include "cerebro/verificacao.h"
#include "plataforma/caminho.h"
#include "plataforma/tempo.h"
#include "plataforma/texto.h"

namespace zelva::servico::api {

using nlohmann::json;

// True only when Stat succeeds and reports a regular file. A missing path, a folder, a FIFO or a
// device all give false.
bool EhArquivoRegular(const std::string& c) {
  auto i = caminho::Stat(c);
  return i && i->tipo == caminho::Tipo::Arquivo;
}

namespace {

// One plain file-name element: what a session id must be before it names a file.
bool ElementoSimples(std::string_view n) {
  // Rejects the empty name, the two dot names, any slash and any NUL, so joining the name under a
  // folder adds exactly one element.
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string_view::npos &&
         n.find('\0') == std::string_view::npos;
}

// Wraps the text as a JSON object with the single key "context" and sends it through
// ResponderValor.
void ResponderContexto(http::Resposta& r, std::string texto) {
  jsongo::Valor o = jsongo::Valor::Objeto();
  o.Adicionar("context", std::move(texto));
  ResponderValor(r, o);
}

// An owned copy of s with surrounding spaces trimmed.
std::string Aparar(std::string_view s) { return std::string(texto::AparaEspacos(s)); }

}  // namespace

// Candidates come in the order they are tried. The given transcript path is first, if any. Then,
// only when the session id is a plain element, comes the file under the cwd's project folder, then
// the same file name under every folder or link listed in the projects folder. A session id that
// is not plain yields only the given path, and duplicates are not removed.
std::vector<std::string> CandidatosTranscript(const std::string& home, const std::string& sessao,
                                              const std::string& transcript, const std::string& cwd) {
  std::vector<std::string> c;
  if (!transcript.empty()) c.push_back(transcript);
  if (!ElementoSimples(sessao)) return c;
  const std::string projetos = caminho::Juntar(home, ".claude", "projects");
  const std::string nome = sessao + ".jsonl";
  if (!cwd.empty()) {
    // The folder of a working directory is that directory with every "/" as "-"; a
    // name that is no folder of its own ("." or "..") gives no candidate.
    std::string pasta = texto::SubstituirTodos(cwd, "/", "-");
    // For example, cwd "/srv/app" becomes "-srv-app", giving projects/-srv-app/<session>.jsonl.
    if (ElementoSimples(pasta)) c.push_back(projetos + "/" + pasta + "/" + nome);
  }
  // A missing or unreadable projects folder just skips this scan.
  if (auto ents = caminho::LerPasta(projetos)) {
    for (const auto& e : *ents) {
      // Links are listed without checking their target; each candidate is checked as a regular
      // file later.
      if (e.tipo == caminho::Tipo::Pasta || e.tipo == caminho::Tipo::Link) c.push_back(projetos + "/" + e.nome + "/" + nome);
    }
  }
  return c;
}

// Closes the session's turn on the board and registers its last report. The turn text is the
// report's trimmed text, falling back to the last assistant text when that is blank. The turn is
// closed even when no transcript is found. A null board does nothing.
void capturarRelatorioDoTranscript(const Contexto& ctx, quadro::Store* q, const std::string& chave,
                                   const std::string& transcript, const std::string& cwd,
                                   const std::string& projeto, const std::vector<std::string>& nomes) {
  if (!q) return;
  // With no ':' in the key, find gives npos and substr keeps the whole key; "s1:x" gives "s1".
  const std::string sessao = chave.substr(0, chave.find(':'));
  // An unset or empty HOME falls back to "/root".
  const char* h = std::getenv("HOME");
  const std::string home = h && *h ? h : "/root";
  std::string achado;
  // The first regular file wins; later candidates are not checked.
  for (const auto& c : CandidatosTranscript(home, sessao, transcript, cwd)) {
    if (EhArquivoRegular(c)) {
      achado = c;
      break;
    }
  }
  quadro::UltimoRelatorio rel;
  std::string turno;
  if (!achado.empty()) {
    rel = quadro::ExtrairUltimoRelatorioJSONL(achado);
    turno = Aparar(rel.Texto);
    if (turno.empty()) turno = cerebro::UltimoTextoAssistente(achado);
  }
  (void)q->ConcluirTurno(ctx, projeto, sessao, turno);
  // A report needs both extracted lines and non-blank text; otherwise only the turn closure above
  // happens.
  if (rel.Linhas.empty() || texto::AparaEspacos(rel.Texto).empty()) return;
  std::string t = rel.Texto;
  // Trailing newlines are dropped first, so the subagent line follows exactly one blank line. For
  // example, "R\n\n" with names a and b becomes "R\n\nSubagentes da execução: a, b\n".
  if (!nomes.empty()) {
    while (!t.empty() && t.back() == '\n') t.pop_back();
    t += "\n\nSubagentes da execução: " + texto::Juntar(nomes, ", ") + "\n";
  }
  // The title is read after the subagent line is appended. An empty title falls back to
  // "Relatório" with the current day and hour in the Brazil time zone.
  std::string titulo = quadro::ExtrairTituloRelatorio(t);
  if (titulo.empty()) titulo = "Relatório " + tempo::DiaMesHora(tempo::AgoraUnix(), tempo::FusoBrasil());
  (void)q->RegistrarRelatorioComTexto(ctx, projeto, titulo, "claude", t, std::move(rel.Linhas));
}

namespace {

// Short accessor for the request's context, used by every route below.
const Contexto& Ctx(const http::Pedido& p) { return p.Ctx(); }

// Prompt hook. It counts real prompts, records the prompt on the board, and answers with the
// brain's prompt context or the fixed empty reply. All fields are read before l.Ok() is checked,
// so a malformed body gets 400 before anything is recorded.
void LLM(const Servico& s, http::Pedido& p, http::Resposta& r) {
  auto j = Admitir(p, r, s.token);
  if (!j) return;
  LeitorCorpo l(*j);
  const std::string sessao = l.Texto("session_id"), cwd = l.Texto("cwd");
  const bool primeiro = l.Booleano("is_first_turn");
  const std::string prompt = l.Texto("prompt");
  const bool bancada = l.Booleano("bancada");
  if (!l.Ok()) return http::ErroTexto(r, 400, kJSONInvalido);
  const Contexto& ctx = Ctx(p);
  const PassosApi& t = s.passos;
  const std::string aparado = Aparar(prompt);
  // Only a non-blank prompt that is not command-line noise is counted, and bench requests are
  // counted too.
  if (s.consumo && !aparado.empty() && !quadro::EhRuidoCLI(aparado)) (void)s.consumo->RegistrarPrompt(ctx, sessao);
  // Bench requests skip the board entirely.
  if (s.quadro && !bancada) {
    // On the first turn the project's execution is cleared before this prompt is recorded, so the
    // new card survives the reset.
    if (primeiro) (void)s.quadro->LimparExecucao(ctx, s.quadro->ResolverProjeto(ctx, cwd, ""));
    if (!aparado.empty()) {
      const std::string projeto = s.quadro->ResolverProjeto(ctx, cwd, "");
      // A step set in the table replaces the direct board call. The routes below follow the same
      // table-or-default pattern for their steps.
      if (t.registrarPromptSessao) {
        t.registrarPromptSessao(*s.quadro, ctx, projeto, sessao, prompt);
      } else {
        (void)s.quadro->RegistrarPromptSessao(ctx, projeto, sessao, prompt);
      }
    }
  }
  // Without a brain, or with its state off, the reply is the fixed empty one; the board work above
  // has already happened.
  if (!s.cerebro || !s.cerebro->EstadoAtivo(ctx)) return ResponderFixo(r, kVazio);
  // The atlas and the project store are handed to the brain on every request before it builds the
  // context.
  if (s.atlas) s.cerebro->DefinirAtlas(s.atlas);
  if (s.registro) s.cerebro->DefinirStoreProjetos(s.registro);
  auto c = t.processarHookLLM ? t.processarHookLLM(*s.cerebro, ctx, sessao, cwd, primeiro, prompt)
                              : cerebro::ProcessarHookLLM(*s.cerebro, ctx, sessao, cwd, primeiro, prompt);
  // An error, or a context that is only whitespace, gives the empty reply instead of an empty
  // context field.
  if (!c || texto::AparaEspacos(*c).empty()) return ResponderFixo(r, kVazio);
  ResponderContexto(r, std::move(*c));
}

// Stop hook. It closes the turn on the board from the transcript, then gathers up to three
// messages: a failing quick verification, the fixed-subagent reminder and citation warnings. These
// are joined by newlines into a "block" action; with no message the reply is the fixed empty
// action.
void Verificar(const Servico& s, http::Pedido& p, http::Resposta& r) {
  // Taken before admission and parsing, so the verification deadline below counts the whole
  // request's time.
  const auto inicio = Contexto::Relogio::now();
  auto j = Admitir(p, r, s.token);
  if (!j) return;
  LeitorCorpo l(*j);
  const std::string sessao = l.Texto("session_id"), transcript = l.Texto("transcript_path"),
                    cwd = l.Texto("cwd");
  std::vector<std::string> alterados = l.Textos("changed_paths");
  const bool bancada = l.Booleano("bancada");
  if (!l.Ok()) return http::ErroTexto(r, 400, kJSONInvalido);
  const Contexto& ctx = Ctx(p);
  const PassosApi& t = s.passos;
  // Queries the consumption store on each call, and may be called twice. A missing store or a
  // failed query gives an empty list.
  auto nomesDoConsumo = [&] {
    std::vector<std::string> n;
    if (s.consumo) {
      if (auto v = s.consumo->NomesSubagentes(ctx, sessao)) n = std::move(*v);
    }
    return n;
  };
  if (s.quadro && !bancada) {
    const std::string projeto = s.quadro->ResolverProjeto(ctx, cwd, "");
    capturarRelatorioDoTranscript(ctx, s.quadro.get(), sessao, transcript, cwd, projeto, nomesDoConsumo());
  }
  if (!s.cerebro) return ResponderFixo(r, kAcaoVazia);
  cerebro::Store& cb = *s.cerebro;
  // Passed on as given: the quick verification confines them itself.
  if (alterados.empty()) alterados = cb.RAM()->ArquivosEditadosNaSessao(sessao);
  // The cheap verdicts come first, so a verification that runs to its deadline (tens of
  // seconds on a loaded machine) can never leave them unsaid; the reply still lists the
  // messages by their weight: the failing build or test, the reminder, the citations.
  std::string lembrete;
  // The reminder needs a non-bench request with changed files, a consumption store and active
  // subagents. Its names merge the consumption store's list with the brain's invoked types,
  // keeping duplicates.
  if (!bancada && !alterados.empty() && s.consumo && cb.SubagentesAtivo(ctx)) {
    std::vector<std::string> nomes = nomesDoConsumo();
    for (auto& n : cerebro::AgentesInvocados(*cb.RAM(), sessao)) nomes.push_back(std::move(n));
    lembrete = t.cobrancaSubagentesFixos ? t.cobrancaSubagentesFixos(alterados, nomes)
                                         : cerebro::CobrancaSubagentesFixos(alterados, nomes);
  }
  std::string aviso;
  // Only a regular file is read: a FIFO or a device would hold this worker forever.
  if (!transcript.empty() && cb.EstadoAtivo(ctx) && EhArquivoRegular(transcript)) {
    // Citations are checked only for a non-empty assistant text, and always with symbols.
    const std::string ultimo =
        t.ultimoTextoAssistente ? t.ultimoTextoAssistente(transcript) : cerebro::UltimoTextoAssistente(transcript);
    if (!ultimo.empty()) {
      aviso = t.conferirCitacoes ? t.conferirCitacoes(cb, ctx, sessao, cwd, ultimo, true)
                                 : cerebro::ConferirCitacoes(cb, ctx, sessao, cwd, ultimo, true);
    }
  }
  std::vector<std::string> msgs;
  // Runs only with changed files and verification active.
  if (!alterados.empty() && cb.VerificarAtivo(ctx)) {
    // Its budget counts from the request's arrival, so the whole reply stays inside the
    // time the stop hook's client waits for it.
    auto [ctxV, cancelar] = ctx.ComPrazo(inicio + (s.limiteParada.count() > 0 ? s.limiteParada
                                                                               : std::chrono::nanoseconds(cerebro::kLimiteVerificar)));
    // The deadline is the arrival time plus limiteParada when that is positive, otherwise plus
    // cerebro::kLimiteVerificar. For example, with a 30 s limit and 2 s already spent on the
    // board, the check has about 28 s.
    auto [bloquear, msg] = t.avaliarFimSessaoHermes ? t.avaliarFimSessaoHermes(ctxV, sessao, cwd, alterados)
                                                    : cerebro::AvaliarFimSessaoHermes(ctxV, sessao, cwd, alterados);
    // Releases the derived deadline as soon as the check returns.
    cancelar();
    // A block verdict without a message adds nothing.
    if (bloquear && !msg.empty()) msgs.push_back(std::move(msg));
  }
  // The reminder is given once per session: a reply nobody will read does not spend it.
  if (!lembrete.empty() && !ctx.Feito() && cerebro::ConsumirCobrancaFixos(*cb.RAM(), sessao)) {
    msgs.push_back(std::move(lembrete));
  }
  if (!aviso.empty()) msgs.push_back(std::move(aviso));
  if (msgs.empty()) return ResponderFixo(r, kAcaoVazia);
  jsongo::Valor o = jsongo::Valor::Objeto();
  o.Adicionar("action", "block").Adicionar("message", texto::Juntar(msgs, "\n"));
  ResponderObjeto(r, std::move(o));
}

// Subagent start. It records the type as invoked and starts consumption tracking when both id and
// type are known. When subagents are active, it replies with the briefing built around the goal
// taken from the session's queue.
void Subagentes(const Servico& s, http::Pedido& p, http::Resposta& r) {
  auto j = Admitir(p, r, s.token);
  if (!j) return;
  LeitorCorpo l(*j);
  const std::string sessao = l.Texto("session_id"), cwd = l.Texto("cwd"), id = l.Texto("agent_id"),
                    tipo = l.Texto("agent_type");
  if (!l.Ok()) return http::ErroTexto(r, 400, kJSONInvalido);
  const Contexto& ctx = Ctx(p);
  // Recorded before the active check, so invocations are tracked even while subagents are off, and
  // even with an empty type.
  if (s.cerebro) cerebro::RegistrarAgenteInvocado(*s.cerebro->RAM(), sessao, tipo);
  if (s.consumo && !id.empty() && !tipo.empty()) (void)s.consumo->Inicio(ctx, sessao, id, tipo);
  if (!s.cerebro || !s.cerebro->SubagentesAtivo(ctx)) return ResponderFixo(r, kContextoVazio);
  // The goal is taken off the queue only when subagents are active; with them off, the queue is
  // left as is.
  const std::string objetivo = cerebro::DesempilharObjetivoSubagente(*s.cerebro->RAM(), sessao);
  const PassosApi& t = s.passos;
  cerebro::Store& cb = *s.cerebro;
  ResponderContexto(r, t.gerarContextoSubagente ? t.gerarContextoSubagente(cb, ctx, sessao, cwd, objetivo)
                                                : cerebro::GerarContextoSubagente(&cb, ctx, sessao, cwd, objetivo));
}

// Subagent end: ends consumption tracking when id and type are present, and always answers the
// fixed OK.
void SubagentesFim(const Servico& s, http::Pedido& p, http::Resposta& r) {
  auto j = Admitir(p, r, s.token);
  if (!j) return;
  LeitorCorpo l(*j);
  const std::string sessao = l.Texto("session_id"), id = l.Texto("agent_id"), tipo = l.Texto("agent_type");
  if (!l.Ok()) return http::ErroTexto(r, 400, kJSONInvalido);
  if (s.consumo && !id.empty() && !tipo.empty()) (void)s.consumo->Fim(Ctx(p), sessao, id, tipo);
  ResponderFixo(r, kOK);
}

// Subagent return: summarises what changed under the project root since desde_ts, appends the
// validation against the given criterion, and sends both as context.
void SubagentesRetorno(const Servico& s, http::Pedido& p, http::Resposta& r) {
  auto j = Admitir(p, r, s.token);
  if (!j) return;
  LeitorCorpo l(*j);
  const std::string sessao = l.Texto("session_id"), cwd = l.Texto("cwd");
  const int64_t desde = l.Inteiro("desde_ts");
  const std::string criterio = l.Texto("criterio");
  if (!l.Ok()) return http::ErroTexto(r, 400, kJSONInvalido);
  if (!s.cerebro) return ResponderFixo(r, kContextoVazio);
  const Contexto& ctx = Ctx(p);
  const PassosApi& t = s.passos;
  cerebro::Store& cb = *s.cerebro;
  const std::string raiz = cerebro::DescobrirRaiz(cb, cwd);
  std::string resumo = t.resumoRetornoSubagente ? t.resumoRetornoSubagente(cb, ctx, sessao, raiz, desde)
                                                : cerebro::ResumoRetornoSubagente(&cb, ctx, sessao, raiz, desde);
  const std::string validacao =
      t.validarRetornoSubagente ? t.validarRetornoSubagente(cb, ctx, sessao, raiz, criterio, desde)
                                : cerebro::ValidarRetornoSubagente(&cb, ctx, sessao, raiz, criterio, desde);
  // Trimmed so an empty summary leaves no leading newline; without a validation the summary is
  // sent untrimmed.
  if (!validacao.empty()) resumo = Aparar(resumo + "\n" + validacao);
  ResponderContexto(r, std::move(resumo));
}

// Post-tool index route: joins the index re-check and the reader advice in that order, either of
// which may be empty.
void Indice(const Servico& s, http::Pedido& p, http::Resposta& r) {
  auto j = Admitir(p, r, s.token);
  if (!j) return;
  LeitorCorpo l(*j);
  const std::string sessao = l.Texto("session_id"), cwd = l.Texto("cwd");
  if (!l.Ok()) return http::ErroTexto(r, 400, kJSONInvalido);
  if (!s.cerebro) return ResponderFixo(r, kContextoVazio);
  const Contexto& ctx = Ctx(p);
  const PassosApi& t = s.passos;
  cerebro::Store& cb = *s.cerebro;
  const std::string raiz = cerebro::DescobrirRaiz(cb, cwd);
  std::string aviso =
      t.conferirIndice ? t.conferirIndice(cb, ctx, sessao, raiz) : cerebro::ConferirIndice(cb, ctx, sessao, raiz);
  const std::string leitor =
      t.avisoLeitorSessao ? t.avisoLeitorSessao(cb, ctx, sessao) : cerebro::AvisoLeitorSessao(cb, ctx, sessao);
  // The newline goes in only when both parts exist, so a lone part has no stray separator.
  if (!aviso.empty() && !leitor.empty()) aviso += "\n";
  ResponderContexto(r, aviso + leitor);
}

// Paging route. A passing test command's output is replaced by one line. Otherwise, output the
// brain chooses to page is stored in session memory and answered with a summary and its reference.
// Every other case gets the fixed not-modified reply.
void Paginar(const Servico& s, http::Pedido& p, http::Resposta& r) {
  auto j = Admitir(p, r, s.token);
  if (!j) return;
  LeitorCorpo l(*j);
  const std::string sessao = l.Texto("session_id"), tool = l.Texto("tool_name");
  // Read only so a wrongly typed args field fails the body check; the value itself is taken from
  // the raw JSON below.
  l.Objeto("args");
  const std::string resultado = l.Texto("result"), cwd = l.Texto("cwd");
  if (!l.Ok()) return http::ErroTexto(r, 400, kJSONInvalido);
  const Contexto& ctx = Ctx(p);
  if (!s.cerebro || !s.cerebro->PaginacaoAtiva(ctx)) return ResponderFixo(r, kNaoModificado);
  // A missing args field points at this static null, so the lambda below never dereferences a null
  // pointer.
  static const json kNulo;
  const json* args = &kNulo;
  if (j->is_object()) {
    if (auto it = j->find("args"); it != j->end()) args = &*it;
  }
  // The string value of a key in args, or empty when args is not an object, the key is absent or
  // the value is not a string.
  auto texto = [&](std::string_view k) -> std::string {
    if (!args->is_object()) return {};
    auto it = args->find(k);
    return it != args->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string alvo;
  // The target is the first non-empty of path, file_path and command; {"command":"go test ./..."}
  // gives that command.
  for (std::string_view k : {"path", "file_path", "command"}) {
    if (alvo = texto(k); !alvo.empty()) break;
  }
  bool editado = false;
  // Only reads can be marked as edited. A relative path with no cwd is only cleaned and stays
  // relative.
  if (!alvo.empty() && (tool == "read_file" || tool == "read" || tool == "Read")) {
    // Cleaned like the memory's keys, so "./x" and "a/../x" find the edit of x.
    const std::string abs = !caminho::EhAbsoluto(alvo) && !cwd.empty() ? caminho::Juntar(cwd, alvo)
                                                                        : caminho::Limpar(alvo);
    editado = s.cerebro->RAM()->ArquivoFoiEditadoNaSessao(sessao, abs);
  }
  // Compression is tried before the paging decision, so a passing test's output becomes one line
  // even when it would have been paged.
  if (const std::string cmd = texto("command"); !cmd.empty()) {
    if (auto linha = cerebro::ComprimirSaidaTesteOk(cmd, resultado)) {
      jsongo::Valor o = jsongo::Valor::Objeto();
      o.Adicionar("modificado", true).Adicionar("resumo", std::move(*linha));
      return ResponderObjeto(r, std::move(o));
    }
  }
  const PassosApi& t = s.passos;
  // The edited flag reaches the decision, so a file edited in this session can be judged
  // differently.
  if (t.devePaginar ? t.devePaginar(tool, *args, resultado, editado)
                    : cerebro::DevePaginar(tool, *args, resultado, editado)) {
    // An output the memory's pruning dropped at once has no reference to give.
    cerebro::BufferGuardado g = cerebro::GuardarMemoriaBuffer(*s.cerebro->RAM(), sessao, "", resultado);
    if (g.Guardado) {
      jsongo::Valor o = jsongo::Valor::Objeto();
      o.Adicionar("modificado", true)
          .Adicionar("resumo", cerebro::ResumirResultado(tool, alvo, resultado, g.Referencia))
          .Adicionar("uri", g.Referencia);
      return ResponderObjeto(r, std::move(o));
    }
  }
  // Reached when no compression applies, paging is declined, or storing the output failed.
  ResponderFixo(r, kNaoModificado);
}

// Citation guardian route. With the brain active, it checks cited paths, and symbols when asked.
// After an edit it adds the post-edit order. "context" holds the order followed by the warning,
// and "ordem" holds the order alone; both are empty when the brain is off.
void Guardiao(const Servico& s, http::Pedido& p, http::Resposta& r) {
  auto j = Admitir(p, r, s.token);
  if (!j) return;
  LeitorCorpo l(*j);
  const std::string sessao = l.Texto("session_id"), cwd = l.Texto("cwd"), txt = l.Texto("texto");
  const bool simbolos = l.Booleano("simbolos"), edicao = l.Booleano("edicao");
  if (!l.Ok()) return http::ErroTexto(r, 400, kJSONInvalido);
  const Contexto& ctx = Ctx(p);
  std::string contexto, ordem;
  if (s.cerebro && s.cerebro->EstadoAtivo(ctx)) {
    const PassosApi& t = s.passos;
    cerebro::Store& cb = *s.cerebro;
    // Only the project store is handed over here; the atlas is not set on this route.
    if (s.registro) cb.DefinirStoreProjetos(s.registro);
    const std::string aviso = t.conferirCitacoes ? t.conferirCitacoes(cb, ctx, sessao, cwd, txt, simbolos)
                                                 : cerebro::ConferirCitacoes(cb, ctx, sessao, cwd, txt, simbolos);
    if (edicao) {
      ordem = t.instrucaoPosEdicao ? t.instrucaoPosEdicao(cb, ctx, sessao)
                                   : cerebro::InstrucaoPosEdicao(cb, ctx, sessao);
    }
    // The order comes first: both present give "order\nwarning", and one present is sent alone.
    contexto = ordem.empty() ? aviso : aviso.empty() ? ordem : ordem + "\n" + aviso;
  }
  jsongo::Valor o = jsongo::Valor::Objeto();
  o.Adicionar("context", std::move(contexto)).Adicionar("ordem", std::move(ordem));
  ResponderObjeto(r, std::move(o));
}

// Self-test route. When enabled, it runs the brain's detailed self-test of the file and records a
// pass for its package folder when a session is named. The test text is returned as context, empty
// when the feature is off.
void AutoTeste(const Servico& s, http::Pedido& p, http::Resposta& r) {
  auto j = Admitir(p, r, s.token);
  if (!j) return;
  LeitorCorpo l(*j);
  const std::string arquivo = l.Texto("arquivo"), sessao = l.Texto("session_id");
  if (!l.Ok()) return http::ErroTexto(r, 400, kJSONInvalido);
  const Contexto& ctx = Ctx(p);
  std::string texto;
  if (s.cerebro && s.cerebro->AutoTesteAtivo(ctx)) {
    const PassosApi& t = s.passos;
    cerebro::AutoTeste a =
        t.autoTesteDetalhado ? t.autoTesteDetalhado(ctx, arquivo) : cerebro::AutoTesteDetalhado(ctx, arquivo);
    // A pass without a session id is not recorded.
    if (a.Passou && !sessao.empty()) {
      if (t.registrarAutoTestePass) {
        t.registrarAutoTestePass(*s.cerebro, sessao, a.Pasta);
      } else {
        cerebro::RegistrarAutoTestePass(*s.cerebro->RAM(), sessao, a.Pasta);
      }
    }
    texto = std::move(a.Texto);
  }
  ResponderContexto(r, std::move(texto));
}

// Registers each pattern and handler pair in the order listed.
void Registrar(Servico& s, std::initializer_list<std::pair<const char*, Rota>> rotas) {
  for (const auto& [padrao, f] : rotas) RegistrarRota(s, padrao, f);
}

}  // namespace

// Routes around the agent's turn: prompt, stop verification, and subagent start, end and return.
void RegistrarRotasTurno(Servico& s) {
  Registrar(s, {{"/api/cerebro/llm", LLM},
                {"/api/cerebro/verificar", Verificar},
                {"/api/cerebro/subagentes", Subagentes},
                {"/api/cerebro/subagentes/fim", SubagentesFim},
                {"/api/cerebro/subagentes/retorno", SubagentesRetorno}});
}

// Routes that act after a tool call: paging, index, guardian and self-test.
void RegistrarRotasSaida(Servico& s) {
  Registrar(s, {{"/api/cerebro/paginar", Paginar},
                {"/api/cerebro/indice", Indice},
                {"/api/cerebro/guardiao", Guardiao},
                {"/api/cerebro/autoteste", AutoTeste}});
}

}  // namespace zelva::servico::api
