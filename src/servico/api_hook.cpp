/*
 * Implements the /api/ hook routes on top of a few shared steps: check the method, then the bearer
 * token, then read a size-capped JSON body, and reply with fixed bytes, an encoded value or a
 * key-sorted object. The pre-tool gate reads the generic payload through LeitorCorpo and
 * LerCargaHook. It then walks numbered steps in order and returns at the first one that blocks or
 * rewrites the tool input. The other handlers query or report the brain store, end an interaction,
 * feed observer events and store usage batches under their own token and body rules. Routes are
 * bound to the Servico through a pointer, so each request reads whatever stores it holds at that
 * moment.
 */
#include "servico/api_hook.h"

#include <utility>

#include "cerebro/autoteste.h"
#include "cerebro/faixa.h"
#include "cerebro/leitura_comando.h"
#include "cerebro/revarredura.h"
#include "cerebro/subagentes.h"
#include "cerebro/turnos.h"
#include "observador/evento.h"
#include "plataforma/texto.h"

namespace zelva::servico {
namespace api {

using nlohmann::json;

// The method is compared exactly. On a mismatch the 405 is already written, so the caller must
// return without writing to the response again.
bool ExigirMetodo(const http::Pedido& p, http::Resposta& r, std::string_view metodo) {
  if (p.Metodo() == metodo) return true;
  http::ErroTexto(r, 405, kMetodo);
  return false;
}

// A missing header, a header http::Bearer does not accept and a wrong token all end in the same
// 401 text.
bool ExigirToken(const http::Pedido& p, http::Resposta& r, const std::string& token) {
  const std::string cab = p.Cabecalho("Authorization");
  auto b = http::Bearer(cab);
  if (b && http::TokensIguais(*b, token)) return true;
  http::ErroTexto(r, 401, kNaoAutorizado);
  return false;
}

// A read failure, such as a body over kLimiteCorpo, and a value that does not decode both give the
// same 400. AnalisarPrimeiro keeps only the first value, so bytes after it are ignored.
std::optional<json> LerJSON(http::Pedido& p, http::Resposta& r) {
  auto corpo = p.LerCorpo(kLimiteCorpo);
  if (corpo) {
    if (auto j = jsongo::AnalisarPrimeiro(*corpo)) return std::move(*j);
  }
  http::ErroTexto(r, 400, kJSONInvalido);
  return std::nullopt;
}

// The order is the contract: the body is read only after method and token pass, so a refused
// request leaves its body unread.
std::optional<json> Admitir(http::Pedido& p, http::Resposta& r, const std::string& token) {
  if (!ExigirMetodo(p, r, "POST") || !ExigirToken(p, r, token)) return std::nullopt;
  return LerJSON(p, r);
}

// The bytes go out as given, with no line end added, unlike ResponderValor.
void ResponderFixo(http::Resposta& r, std::string_view fixo) { r.JSON(200, fixo); }

// If encoding fails, the encoder's message is answered as a 500. On success a '\n' is appended
// before the 200.
void ResponderValor(http::Resposta& r, const jsongo::Valor& v) {
  auto t = jsongo::Codificar(v);
  if (!t) return http::ErroTexto(r, 500, t.error().Mensagem());
  t->push_back('\n');
  r.JSON(200, *t);
}

// Taken by value because sorting the keys changes the object.
void ResponderObjeto(http::Resposta& r, jsongo::Valor v) {
  v.OrdenarChaves();
  ResponderValor(r, v);
}

// Uses an explicit stack of open containers instead of recursion, so output depth is bounded only
// by what the parser accepted. Trace for {"a":[1]}: the root writes '{' and pushes a frame; the
// loop writes "a": and '[' and pushes a frame; it writes 1; the array's end writes ']' and pops;
// the object's end writes '}'.
std::string CodificarComoGo(const json& raiz) {
  std::string out;
  // One open container: the value, the iterator to its next child, and whether that child is the
  // first one (no comma before it).
  struct Quadro {
    const json* c;
    json::const_iterator it;
    bool primeiro;
  };
  std::vector<Quadro> pilha;
  // Scalars are written whole. A non-empty container gets only its opening bracket and a pushed
  // frame; the loop below writes its children and the closing bracket. Empty containers are closed
  // at once because no frame is pushed for them.
  auto emitir = [&](const json& v) {
    switch (v.type()) {
      case json::value_t::object:
      case json::value_t::array:
        if (v.empty()) {
          out += v.is_object() ? "{}" : "[]";
        } else {
          out.push_back(v.is_object() ? '{' : '[');
          pilha.push_back({&v, v.cbegin(), true});
        }
        break;
      case json::value_t::string: jsongo::EscreverTexto(out, v.get_ref<const std::string&>()); break;
      case json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
      case json::value_t::number_integer:
      case json::value_t::number_unsigned:
      case json::value_t::number_float: {
        // Go holds every number of an interface{} as a float64.
        const double d = v.is_number_unsigned() ? static_cast<double>(v.get<uint64_t>())
                         : v.is_number_integer()  ? static_cast<double>(v.get<int64_t>())
                                                  : v.get<double>();
        // Every integer passes through a double first, so 12345678901234567890 comes out as
        // 12345678901234567000 (shown in the tests). If CodificarReal fails for a value, 0 is
        // written in its place.
        auto t = jsongo::CodificarReal(d);
        out += t ? *t : "0";
        break;
      }
      // Null and any other JSON kinds not listed above are written as null.
      default: out += "null"; break;
    }
  };
  emitir(raiz);
  while (!pilha.empty()) {
    Quadro& q = pilha.back();
    // The container's children are exhausted, so the closing bracket is written and the frame is
    // dropped.
    if (q.it == q.c->cend()) {
      out.push_back(q.c->is_object() ? '}' : ']');
      pilha.pop_back();
      continue;
    }
    // A comma goes before every child except the first of each container.
    if (!q.primeiro) out.push_back(',');
    q.primeiro = false;
    const json& v = *q.it;
    if (q.c->is_object()) {
      // With nlohmann::json's default std::map object storage, keys come out in sorted order. Keys
      // use the same escaping as string values.
      jsongo::EscreverTexto(out, q.it.key());
      out.push_back(':');
    }
    // The iterator is advanced before emitir, because pushing a frame can reallocate pilha and
    // leave q dangling.
    ++q.it;
    emitir(v);  // may grow the stack: q is not used after this
  }
  return out;
}

// Each reader returns the zero value on a type error and clears ok_. A caller can read every key
// and check Ok() once at the end.
std::string LeitorCorpo::Texto(std::string_view chave) {
  auto v = jsongo::Texto(j_, chave);
  if (!v) {
    ok_ = false;
    return {};
  }
  return std::move(*v);
}

// False both for an absent key and for a failed read. Only Ok() tells the two apart.
bool LeitorCorpo::Booleano(std::string_view chave) {
  auto v = jsongo::Booleano(j_, chave);
  if (!v) ok_ = false;
  return v && *v;
}

int64_t LeitorCorpo::Inteiro(std::string_view chave) {
  auto v = jsongo::Inteiro(j_, chave);
  if (!v) {
    ok_ = false;
    return 0;
  }
  return *v;
}

std::vector<std::string> LeitorCorpo::Textos(std::string_view chave) {
  auto v = jsongo::ListaDeTextos(j_, chave);
  if (!v) {
    ok_ = false;
    return {};
  }
  return std::move(*v);
}

// This only validates the type; the value itself is not returned.
void LeitorCorpo::Objeto(std::string_view chave) {
  if (!jsongo::Objeto(j_, chave)) ok_ = false;
}

// Every key is read before Ok() is checked, so one mistyped key rejects the whole payload; for
// example {"session_id":1} gives nullopt. tool_input is moved out only after validation passed.
std::optional<CargaHook> LerCargaHook(json& j) {
  LeitorCorpo l(j);
  CargaHook h;
  h.Ferramenta = l.Texto("tool_name");
  l.Objeto("tool_input");
  h.Sessao = l.Texto("session_id");
  h.Agente = l.Texto("agent_id");
  h.Pasta = l.Texto("cwd");
  h.Perfil = l.Texto("profile");
  l.Objeto("extra");
  h.DuracaoMS = l.Inteiro("duration_ms");
  h.Situacao = l.Texto("status");
  if (!l.Ok()) return std::nullopt;
  // j is null for a "null" body, and Entrada then stays null. A tool_input that is not an object
  // also leaves Entrada null.
  if (j.is_object()) {
    if (auto it = j.find("tool_input"); it != j.end() && it->is_object()) h.Entrada = std::move(*it);
  }
  return h;
}

namespace {

const Contexto& Ctx(const http::Pedido& p) { return p.Ctx(); }

// The string value of a key of the tool input, when it holds one.
const std::string* TextoDe(const json& entrada, std::string_view chave) {
  // A non-object input, a missing key or a value that is not a string all give nullptr, so
  // {"path":1} counts as no path.
  if (!entrada.is_object()) return nullptr;
  auto it = entrada.find(chave);
  if (it == entrada.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

std::string TextoOuVazio(const json& entrada, std::string_view chave) {
  const std::string* t = TextoDe(entrada, chave);
  return t ? *t : std::string();
}

// ResponderObjeto sorts the keys, so the body is {"action":"block","message":...} followed by a
// line end.
void ResponderBloqueio(http::Resposta& r, std::string msg) {
  jsongo::Valor o = jsongo::Valor::Objeto();
  o.Adicionar("action", "block").Adicionar("message", std::move(msg));
  ResponderObjeto(r, std::move(o));
}

// Only these exact spellings count; for example "BASH" is not a shell tool.
bool EhShell(std::string_view t) { return t == "Bash" || t == "bash" || t == "terminal"; }

// The pre-tool gate: the first step that decides ends the request, so a later step's
// state is never touched by a call an earlier step stopped.
void Portao(const Servico& s, http::Pedido& p, http::Resposta& r) {
  // A missing brain store gets the empty action, but only after method, token and payload types
  // have passed.
  auto j = Admitir(p, r, s.token);
  if (!j) return;
  auto hp = LerCargaHook(*j);
  if (!hp) return http::ErroTexto(r, 400, kJSONInvalido);
  if (!s.cerebro) return ResponderFixo(r, kAcaoVazia);
  cerebro::Store& cb = *s.cerebro;
  const Contexto& ctx = Ctx(p);
  // Each overridable step checks for a replacement in s.passos and falls back to the cerebro
  // function when it is empty.
  const PassosApi& t = s.passos;
  const std::string& S = hp->Sessao;
  const std::string& T = hp->Ferramenta;
  const std::string& C = hp->Pasta;
  json& I = hp->Entrada;

  // The read target, taken once for steps 2 and 7.
  std::optional<cerebro::LeituraReconhecida> leitura;
  // Extracted lazily, so a request that ends before step 2 or step 7 never parses the read. The
  // deadline is now plus kPrazoLeituraArquivo, taken at the first call.
  auto alvoLeitura = [&]() -> const cerebro::LeituraReconhecida& {
    if (!leitura) leitura = cerebro::ExtrairLeitura(T, I, C, Contexto::Relogio::now() + cerebro::kPrazoLeituraArquivo);
    return *leitura;
  };

  // 1. A fixed-subagent duty still pending.
  if (auto [bloquear, msg] = t.pendenciaPreTool ? t.pendenciaPreTool(cb, ctx, S, T)
                                                : cerebro::PendenciaPreTool(cb, ctx, S, T);
      bloquear) {
    // The pending-duty check runs before all other steps, for every tool name, Agent and Task
    // included.
    return ResponderBloqueio(r, std::move(msg));
  }
  // Agent and Task calls skip the loop watch and are handled by the bookkeeping in step 5.
  const bool subagente = T == "Agent" || T == "Task";
  // 2. Loop watch.
  if (!subagente && cb.LoopsAtivo(ctx)) {
    // The path comes from the recognised read first, then tool_input.path, then
    // tool_input.file_path. A range is set only for a recognised read.
    const auto& l = alvoLeitura();
    std::string caminho, faixa;
    if (l.Reconhecida) {
      caminho = l.Caminho;
      faixa = l.Faixa;
    } else if (const std::string* pth = TextoDe(I, "path")) {
      caminho = *pth;
    } else if (const std::string* fp = TextoDe(I, "file_path")) {
      caminho = *fp;
    }
    // A finding is recorded, with the result of that record ignored, and the call is blocked with
    // the finding's own message.
    if (auto achado = cb.Vigia()->ObservarChamada(S, T, TextoOuVazio(I, "command"), caminho, faixa)) {
      (void)cb.RegistrarLoopCortado(ctx, S, achado->Padrao, achado->Detalhe);
      return ResponderBloqueio(r, std::move(achado->Mensagem));
    }
  }
  // 3 and 4. Shell commands: the re-scan bar, then the repeated test run.
  if (EhShell(T)) {
    // A missing, non-string or empty command skips both shell checks.
    if (const std::string* cmd = TextoDe(I, "command"); cmd && !cmd->empty()) {
      // The re-scan bar is checked first. When it blocks, the repeated-test check is never
      // evaluated for this call.
      if (auto [bloquear, msg] = t.avaliarRevarredura ? t.avaliarRevarredura(cb, ctx, S, *cmd, C)
                                                      : cerebro::AvaliarRevarredura(cb, ctx, S, *cmd, C);
          bloquear) {
        return ResponderBloqueio(r, std::move(msg));
      }
      if (auto [bloquear, msg] = t.avaliarGoTestRepetido ? t.avaliarGoTestRepetido(cb, ctx, S, *cmd, C)
                                                         : cerebro::AvaliarGoTestRepetido(cb, ctx, S, *cmd, C);
          bloquear) {
        return ResponderBloqueio(r, std::move(msg));
      }
    }
  }
  // 5. Subagent bookkeeping (never decides).
  if (subagente) {
    // The subagent type is recorded even when the subagent feature is off; only the goal stack
    // depends on SubagentesAtivo.
    cerebro::RegistrarAgenteInvocado(*cb.RAM(), S, cerebro::TipoSubagenteDaChamada(I));
    if (cb.SubagentesAtivo(ctx)) {
      cerebro::EmpilharObjetivoSubagente(
          *cb.RAM(), S, cerebro::ObjetivoSubagente(TextoOuVazio(I, "description"), TextoOuVazio(I, "prompt")));
    }
  }
  // 6. Subagent briefing for the generic dialect's delegation tools.
  if ((T == "delegate_task" || T == "subagent") && cb.SubagentesAtivo(ctx)) {
    // The first non-empty string among task, prompt and instruction is the source; for example
    // {"task":"","prompt":"x"} uses "x".
    std::string fonte;
    for (std::string_view k : {"task", "prompt", "instruction"}) {
      if (const std::string* v = TextoDe(I, k); v && !v->empty()) {
        fonte = *v;
        break;
      }
    }
    const std::string objetivo = cerebro::ObjetivoSubagente("", fonte);
    std::string briefing = t.gerarContextoSubagente ? t.gerarContextoSubagente(cb, ctx, S, C, objetivo)
                                                    : cerebro::GerarContextoSubagente(&cb, ctx, S, C, objetivo);
    if (!briefing.empty()) {
      json novo = I.is_object() ? std::move(I) : json::object();
      // The briefing goes into prompt when that key exists, else into instruction, else into task.
      // operator[] creates "task" as null when none of the three keys exists.
      const char* alvo = novo.contains("prompt") ? "prompt" : novo.contains("instruction") ? "instruction" : "task";
      json& v = novo[alvo];
      // An instruction that is not text is the agent's own; it is never overwritten.
      if (v.is_null() || v.is_string()) {
        // Existing text keeps its content and gets the briefing after a blank line. A null or
        // empty value is replaced by the briefing alone.
        if (v.is_string() && !v.get_ref<const std::string&>().empty()) {
          v = v.get_ref<const std::string&>() + "\n\n" + briefing;
        } else {
          v = std::move(briefing);
        }
        // The envelope is built by hand so its order is action then input, and only the input is
        // re-encoded the Go way, ending in '\n'.
        std::string corpo = R"({"action":"modify","input":)" + CodificarComoGo(novo) + "}\n";
        return r.JSON(200, corpo);
      }
      // Reached only when tool_input was an object whose target key holds a value that is neither
      // null nor text, so nothing was rewritten.
      I = std::move(novo);  // unchanged: the re-read check below still sees the input
    }
  }
  // 7. Re-read check.
  if (cb.RelidoAtivo(ctx)) {
    const auto& l = alvoLeitura();
    if (l.Reconhecida && !l.Caminho.empty()) {
      // A block that comes with an empty message is not enforced.
      if (auto [bloquear, msg] = cb.AvaliarPreHook(ctx, S, l.Caminho, l.Faixa); bloquear && !msg.empty()) {
        return ResponderBloqueio(r, std::move(msg));
      }
    }
  }
  // No step decided, so the empty action lets the call proceed.
  ResponderFixo(r, kAcaoVazia);
}

// caminho falls back to path. A missing faixa is built from offset and limit, and a non-number or
// overflow counts as 0; for example offset=10 alone becomes the range the tests match with "10-0".
void Consultar(const Servico& s, http::Pedido& p, http::Resposta& r) {
  if (!ExigirMetodo(p, r, "GET") || !ExigirToken(p, r, s.token)) return;
  const std::string sessao = p.Parametro("sessao");
  std::string caminho = p.Parametro("caminho");
  if (caminho.empty()) caminho = p.Parametro("path");
  std::string faixa = p.Parametro("faixa");
  if (faixa.empty()) {
    const std::string off = p.Parametro("offset"), lim = p.Parametro("limit");
    if (!off.empty() || !lim.empty()) faixa = cerebro::NormalizarFaixaOffsetLimit(texto::Inteiro(off).value_or(0), texto::Inteiro(lim).value_or(0));
  }
  // Checked after method and token and before the store, so a missing parameter is a 400 even
  // without a brain store.
  if (sessao.empty() || caminho.empty()) {
    return http::ErroTexto(r, 400, "parâmetros sessao e caminho obrigatórios");
  }
  // Without a store the reply is a default-constructed result, encoded like a real one.
  if (!s.cerebro) return ResponderValor(r, cerebro::ParaValor(cerebro::ResultadoConsulta{}));
  ResponderValor(r, cerebro::ParaValor(s.cerebro->Consultar(Ctx(p), sessao, caminho, faixa)));
}

void Estado(const Servico& s, http::Pedido& p, http::Resposta& r) {
  if (!ExigirMetodo(p, r, "GET") || !ExigirToken(p, r, s.token)) return;
  ResponderValor(r, cerebro::ParaValor(s.cerebro ? s.cerebro->EstadoRAM() : cerebro::EstadoRAM{}));
}

// The query parameter wins. The body is read only when the parameter is empty.
void Fim(const Servico& s, http::Pedido& p, http::Resposta& r) {
  if (!ExigirMetodo(p, r, "POST") || !ExigirToken(p, r, s.token)) return;
  std::string sessao = p.Parametro("sessao");
  if (sessao.empty()) {
    // The body is a second source; one that does not decode counts as none.
    if (auto corpo = p.LerCorpo(kLimiteCorpo)) {
      if (auto j = jsongo::AnalisarPrimeiro(*corpo)) {
        if (auto t = jsongo::Texto(*j, "sessao")) sessao = std::move(*t);
      }
    }
  }
  if (sessao.empty()) return http::ErroTexto(r, 400, "parâmetro sessao obrigatório");
  // The reply is ok even when there is no brain store to notify.
  if (s.cerebro) s.cerebro->FimInteracao(sessao);
  ResponderFixo(r, kOK);
}

void Observar(const Servico& s, http::Pedido& p, http::Resposta& r) {
  auto j = Admitir(p, r, s.token);
  if (!j) return;
  auto ev = observador::EventoDeJson(*j);
  // An event that EventoDeJson rejects is a 400. A store error after that is a 500.
  if (!ev) return http::ErroTexto(r, 400, kJSONInvalido);
  const Contexto& ctx = Ctx(p);
  if (s.observador) {
    // Storing runs the save callback: the brain and the board see the event before
    // the reply goes.
    if (auto st = s.observador->GravarEvento(ctx, *ev); !st) return http::ErroTexto(r, 500, st.error().Mensagem());
  } else if (s.cerebro) {
    // Binding the session to its folder needs both cwd and session id. Event processing needs only
    // the session id.
    if (!ev->Cwd.empty() && !ev->Sessao.empty()) {
      if (s.passos.vincularSessao) {
        s.passos.vincularSessao(*s.cerebro, ctx, ev->Cwd, ev->Sessao, ev->TS);
      } else {
        (void)s.cerebro->VincularSessao(ctx, ev->Cwd, ev->Sessao, ev->TS);
      }
    }
    if (!ev->Sessao.empty()) s.cerebro->ProcessarEventoObservador(ctx, *ev);
  }
  ResponderFixo(r, kOK);
}

// The usage batch: its own token and body rules.
void Hook(const Servico& s, http::Pedido& p, http::Resposta& r) {
  // Only the method is checked through the shared helper; token and body rules differ from the
  // other routes.
  if (!ExigirMetodo(p, r, "POST")) return;
  const std::string cab = p.Cabecalho("Authorization");
  auto b = http::Bearer(cab);
  if (!b) return http::ErroTexto(r, 401, kNaoAutorizado);
  // The token is trimmed before comparison, so "Bearer  tok" and "Bearer tok \t" pass here, while
  // ExigirToken refuses both. A missing scheme and a wrong token get different 401 texts.
  if (!http::TokensIguais(texto::AparaEspacos(*b), s.token)) {
    return http::ErroTexto(r, 401, "não autorizado: token inválido");
  }
  auto corpo = p.LerCorpo(kLimiteCorpoHook);
  if (!corpo) {
    // Only the first 16 MiB are taken: what is cut there is a document cut short.
    if (corpo.error().EhCorpoGrande()) {
      // A body over kLimiteCorpoHook is reported as a truncated JSON document rather than as a
      // read error.
      return http::ErroTexto(r, 400, "json inválido: unexpected end of JSON input");
    }
    return http::ErroTexto(r, 400, "erro ao ler corpo: " + corpo.error().Mensagem());
  }
  // The strict parser is used here, so bytes after the value fail, unlike LerJSON.
  auto j = jsongo::Analisar(*corpo);
  if (!j) return http::ErroTexto(r, 400, "json inválido: " + j.error().Mensagem());
  auto ped = consumo::PedidoHookDeJson(*j);
  if (!ped) return http::ErroTexto(r, 400, "json inválido: " + ped.error().Mensagem());
  if (ped->Sessao.empty()) return http::ErroTexto(r, 400, "sessao obrigatória");
  // On success n is the number of stored records. A store error is answered as a 500 with its
  // message.
  auto n = s.consumo->Gravar(Ctx(p), ped->Sessao, "", "", ped->Uso);
  if (!n) return http::ErroTexto(r, 500, "erro ao gravar consumo: " + n.error().Mensagem());
  jsongo::Valor o = jsongo::Valor::Objeto();
  // Sorted keys give gravados, ok, registros; registros counts the records received, not the
  // records stored.
  o.Adicionar("gravados", *n).Adicionar("ok", true).Adicionar("registros", static_cast<int64_t>(ped->Uso.size()));
  ResponderObjeto(r, std::move(o));
}

}  // namespace

// The handler captures a pointer to s, so s must outlive the router, and each request reads the
// fields of s as they are then. The result of Registrar is discarded.
void RegistrarRota(Servico& s, std::string padrao, Rota f, int64_t limite) {
  const Servico* sp = &s;
  (void)s.roteador->Registrar(
      std::move(padrao), [sp, f](http::Pedido& p, http::Resposta& r) { f(*sp, p, r); },
      {.limiteCorpo = limite});
}

}  // namespace api

// /api/hook exists only when a usage store is present. The other routes here are always
// registered.
void RegistrarRotasHook(Servico& s) {
  using namespace api;
  // Routes registered without an explicit limit get kLimiteCorpo.
  auto rota = [&](std::string padrao, Rota f, int64_t limite = kLimiteCorpo) {
    RegistrarRota(s, std::move(padrao), f, limite);
  };
  if (s.consumo) rota("/api/hook", Hook, kLimiteCorpoHook);
  rota("/api/observar", Observar);
  rota("/api/cerebro/consultar", Consultar);
  rota("/api/cerebro/pre", Portao);
  rota("/api/cerebro/fim", Fim);
  rota("/api/cerebro/estado", Estado);
  RegistrarRotasTurno(s);
  RegistrarRotasSaida(s);
}

}  // namespace zelva::servico
