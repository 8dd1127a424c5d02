/*
 * Implements the client side of the agent hooks: input readers capped by a byte limit and, for
 * standard input, by a deadline; an estimate of when the process started, so a hook's budget
 * counts from launch; and helpers that post JSON to the server with a bearer token, read tool
 * events and merge hook outputs into one line. ClienteGenerico runs these steps in a fixed order:
 * parse flags, read input before the deadline, build the body, post, decode and print. In the
 * generic clients every failure is silent and the command still returns 0, so a broken server
 * never stops the calling agent.
 */
#include "gancho/gancho.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <ostream>

#include "plataforma/http/token.h"
#include "cerebro/leitura_comando.h"
#include "cerebro/saida.h"
#include "observador/evento.h"
#include "observador/medicao.h"
#include "plataforma/caminho.h"
#include "plataforma/contexto.h"
#include "plataforma/flags.h"
#include "plataforma/http/http.h"
#include "plataforma/jsongo.h"
#include "plataforma/processo.h"
#include "plataforma/texto.h"

namespace zelva::gancho {

using json = nlohmann::json;
using namespace std::chrono_literals;

// ---- standard input ----

LeitorEntrada LeitorDeFluxo(std::istream& in) {
  // The deadline is ignored here, so a stream read blocks until the limit or the end of the
  // stream. Only a bad stream counts as failure; end of file or a fail state just ends the loop
  // and returns what was read. The stream is captured by reference and must outlive the reader.
  return [&in](RelogioHook::time_point, size_t limite) -> std::optional<std::string> {
    std::string s;
    char buf[65536];
    while (s.size() < limite && in) {
      in.read(buf, static_cast<std::streamsize>(std::min(sizeof buf, limite - s.size())));
      s.append(buf, static_cast<size_t>(in.gcount()));
    }
    if (in.bad()) return std::nullopt;
    return s;
  };
}

// Reads a raw descriptor under the deadline and polls before each read, so a writer that stays
// silent cannot hold the hook past its budget. Reaching the deadline returns nullopt and throws
// away any partial input. End of file returns what was read so far.
LeitorEntrada LeitorDescritor(int fd) {
  return [fd](RelogioHook::time_point prazo, size_t limite) -> std::optional<std::string> {
    std::string s;
    char buf[65536];  // not zero-filled: the start of every hook pays for what it touches
    while (s.size() < limite) {
      // Time left, truncated to whole milliseconds: 3.4 ms left gives 3. The +1 below then makes
      // poll wait 4 ms instead of spinning on a zero timeout. The cap keeps the timeout inside an
      // int.
      auto falta = std::chrono::duration_cast<std::chrono::milliseconds>(prazo - RelogioHook::now());
      if (falta.count() <= 0) return std::nullopt;
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(falta.count() + 1, 1'000'000)));
      if (r < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      if (r == 0) continue;  // re-check the clock
      // Never asks for more than the limit allows: with 10 bytes still allowed, at most 10 are
      // read.
      ssize_t n = ::read(fd, buf, std::min(sizeof buf, limite - s.size()));
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return std::nullopt;
      }
      if (n == 0) break;
      s.append(buf, static_cast<size_t>(n));
    }
    return s;
  };
}

// Only std::cin itself gets the deadline-aware reader on descriptor 0. Any other stream is read
// with no deadline.
LeitorEntrada EntradaDoProcesso(std::istream& in) {
  if (&in == &std::cin) return LeitorDescritor(0);
  return LeitorDeFluxo(in);
}

// ---- the process's start ----

RelogioHook::time_point InicioDoProcesso() {
  // The fallback for every failure below: no earlier start is assumed.
  const auto agora = RelogioHook::now();
  // Field 22 of the stat line, the start in clock ticks since boot, is the 20th after
  // the ")" that closes the command name (which may itself hold blanks and parentheses).
  char buf[1024];
  const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return agora;
  // One read is expected to hold the whole line. A longer line is cut, and it may then fail to
  // parse, which falls back to now.
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  timespec boot{};
  const long tiques = ::sysconf(_SC_CLK_TCK);
  if (n <= 0 || tiques <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0) return agora;
  std::string_view linha(buf, static_cast<size_t>(n));
  // rfind, not find: the command name inside the parentheses may itself contain ')'.
  const size_t fecha = linha.rfind(')');
  if (fecha == std::string_view::npos) return agora;
  linha.remove_prefix(fecha + 1);
  uint64_t inicio = 0;
  // Skips 20 blank-separated fields after ')'. The last one (campo 19) must be a whole unsigned
  // number, otherwise the estimate is dropped.
  for (int campo = 0; campo < 20; ++campo) {
    while (!linha.empty() && linha.front() == ' ') linha.remove_prefix(1);
    const size_t fim = std::min(linha.find(' '), linha.size());
    if (campo == 19) {
      auto [p, ec] = std::from_chars(linha.data(), linha.data() + fim, inicio);
      if (ec != std::errc() || p != linha.data() + fim) return agora;
    }
    linha.remove_prefix(fim);
  }
  const int64_t desdeBootMs = static_cast<int64_t>(boot.tv_sec) * 1000 + boot.tv_nsec / 1'000'000;
  // Ticks to milliseconds. At 100 ticks per second, a start at tick 12345 is 123450 ms after boot.
  // With 123600 ms since boot, the process has lived 150 ms.
  const int64_t inicioMs = static_cast<int64_t>(inicio * 1000 / static_cast<uint64_t>(tiques));
  const int64_t vivido = desdeBootMs - inicioMs;
  if (vivido <= 0) return agora;
  // However old the process reads, the start moves back by at most kAtrasoInicioContado.
  return agora - std::min(std::chrono::milliseconds(vivido), kAtrasoInicioContado);
}

namespace hook {

std::string UrlRota(std::string_view servidor, std::string_view rota) {
  while (!servidor.empty() && servidor.back() == '/') servidor.remove_suffix(1);
  std::string u(servidor);
  u += rota;
  return u;
}

// A non-empty MCP_ZELVANOR2_API_KEY wins over the token file. With neither, the empty result makes
// Postar send no Authorization header.
std::string TokenHook(const std::string& pasta) {
  if (const char* e = std::getenv("MCP_ZELVANOR2_API_KEY"); e && *e) return e;
  auto t = http::carregarOuGerarToken(pasta);
  return t ? *t : std::string();
}

// With SIGPIPE ignored, writing to a closed socket or pipe fails with EPIPE instead of ending the
// process.
void IgnorarSigpipe() { ::signal(SIGPIPE, SIG_IGN); }

// Returns nullopt when the deadline has already passed, when the request fails or its reply is
// over kLimiteRespostaHook, or when the status is not 200 and qualquerStatus is false.
std::optional<std::string> Postar(std::string_view servidor, std::string_view rota,
                                  const std::string& token, std::string corpo,
                                  RelogioHook::time_point prazo, bool qualquerStatus) {
  if (RelogioHook::now() >= prazo) return std::nullopt;
  http::PedidoCliente p;
  p.metodo = "POST";
  p.url = UrlRota(servidor, rota);
  p.cabecalhos.emplace_back("Content-Type", "application/json");
  if (!token.empty()) p.cabecalhos.emplace_back("Authorization", "Bearer " + token);
  p.corpo = std::move(corpo);
  auto r = http::Requisitar(p, prazo, kLimiteRespostaHook);
  if (!r) return std::nullopt;
  if (!qualquerStatus && r->status != 200) return std::nullopt;
  return std::move(r->corpo);
}

// Uses the first JSON value in the body. A literal null becomes an empty object; any other value,
// an array included, is returned as it is.
std::optional<json> DecodificarResposta(const std::string& corpo) {
  auto j = jsongo::AnalisarPrimeiro(corpo);
  if (!j) return std::nullopt;
  if (j->is_null()) return json::object();
  return std::move(*j);
}

// An exact, case-sensitive match, checked one list at a time. Anything else, such as "Task" or
// "READ", is kTool.
std::string_view ClassificarFerramenta(std::string_view f) {
  static constexpr std::string_view comando[] = {"Bash", "bash", "process", "terminal"};
  static constexpr std::string_view edicao[] = {"Edit",      "edit",       "Write",      "write",
                                                "patch",     "MultiEdit",  "write_file", "apply_patch"};
  static constexpr std::string_view busca[] = {"Glob", "glob", "Grep", "grep", "web_search", "search_files"};
  static constexpr std::string_view leitura[] = {"Read", "read", "read_file", "web_extract"};
  for (auto n : comando) if (f == n) return observador::kComando;
  for (auto n : edicao) if (f == n) return observador::kEdicao;
  for (auto n : busca) if (f == n) return observador::kBusca;
  for (auto n : leitura) if (f == n) return observador::kLeitura;
  return observador::kTool;
}

// Truncates toward zero: 7.9 gives 7 and -7.9 gives -7. An integer above INT64_MAX, a non-finite
// float, a float outside [-2^63, 2^63) and any non-number all give 0. The bounds are written as
// doubles because 2^63 is exact in a double.
int64_t NumeroTruncado(const json& v) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return 0;
    return v.get<int64_t>();
  }
  if (v.is_number_float()) {
    double d = std::trunc(v.get<double>());
    // Beyond 64 bits the number means nothing we could measure: 0, not a clamped bound.
    if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return 0;
    return static_cast<int64_t>(d);
  }
  return 0;
}

// Also accepts a decimal integer written as text. Blanks are trimmed, one leading '+' is dropped,
// and the whole rest must parse: " 12 " gives 12, but "1.5" and the out-of-range
// "99999999999999999999" give 0.
int64_t extrairNumeroIntClaude(const json& v) {
  if (v.is_string()) {
    std::string_view s = texto::AparaEspacos(v.get_ref<const std::string&>());
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    int64_t n = 0;
    auto [fim, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || fim != s.data() + s.size() || s.empty()) return 0;
    return n;
  }
  return NumeroTruncado(v);
}

// A relative path is joined to a non-empty cwd before cleaning, so ("/w", "a/../b.go") gives
// "/w/b.go". An absolute path, or any path with an empty cwd, is only cleaned.
std::string resolverCaminhoClaude(std::string_view cwd, std::string_view p) {
  if (!p.starts_with("/") && !cwd.empty()) {
    std::string j(cwd);
    j += '/';
    j += p;
    return caminho::Limpar(j);
  }
  return caminho::Limpar(p);
}

// Returns the path from the first trimmed line that starts an update or an add. Delete lines are
// skipped, and no match gives an empty string.
std::string caminhoDoPatchCodex(std::string_view patch) {
  for (auto linha : texto::Dividir(patch, "\n")) {
    std::string_view l = texto::AparaEspacos(linha);
    for (std::string_view pre : {std::string_view("*** Update File: "), std::string_view("*** Add File: ")}) {
      if (l.starts_with(pre)) return std::string(texto::AparaEspacos(l.substr(pre.size())));
    }
  }
  return {};
}

namespace {

// Gives an empty string for a non-object, a missing key or a value that is not text, so callers
// cannot tell these cases apart.
std::string TextoDe(const json& obj, std::string_view chave) {
  if (!obj.is_object()) return {};
  auto it = obj.find(chave);
  if (it == obj.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// A text holding a JSON object that looks like a wrapped shell reply.
const json* ObjetoEmbrulhado(const json& t, json& guarda) {
  auto j = jsongo::Analisar(t.get_ref<const std::string&>());
  if (!j || !j->is_object()) return nullptr;
  for (auto k : {"stdout", "stderr", "exit_code", "exitCode"}) {
    if (j->contains(k)) {
      guarda = std::move(*j);
      return &guarda;
    }
  }
  return nullptr;
}

// exit_code is tried first, and a non-number there falls through to exitCode:
// {"exit_code":"2","exitCode":1} gives 1. A float truncates, so 1.9 gives 1.
int64_t CodigoDoObjeto(const json& o) {
  for (auto k : {"exit_code", "exitCode"}) {
    auto it = o.find(k);
    if (it != o.end() && it->is_number()) return NumeroTruncado(*it);
  }
  return 0;
}

}  // namespace

// The tool name is compared in lower case, so "WRITE" reads content. In multiedit, each object in
// edits adds its new_string and a newline, even when the value is missing or not text. For
// apply_patch, the first non-empty of input, patch and command wins. Any other tool gives an empty
// string.
std::string textoEscritoPelaEdicao(std::string_view ferramenta, const json& e) {
  const std::string f = texto::Minusculas(ferramenta);
  if (!e.is_object()) return {};
  if (f == "edit") return TextoDe(e, "new_string");
  if (f == "write") return TextoDe(e, "content");
  if (f == "multiedit") {
    auto it = e.find("edits");
    if (it == e.end() || !it->is_array()) return {};
    std::string s;
    for (const auto& x : *it) {
      if (!x.is_object()) continue;
      s += TextoDe(x, "new_string");
      s += '\n';
    }
    return s;
  }
  if (f == "apply_patch") {
    for (auto k : {"input", "patch", "command"}) {
      if (auto t = TextoDe(e, k); !t.empty()) return t;
    }
  }
  return {};
}

// A null pointer, or a value that is neither an object nor a string, gives the defaults. A string
// sets ehTexto and its byte count. If it holds a wrapped reply, the fields come from that;
// otherwise the whole text is stdout.
RespostaFerramenta LerRespostaFerramenta(const json* r) {
  RespostaFerramenta out;
  if (!r) return out;
  json guarda;
  const json* obj = nullptr;
  if (r->is_object()) {
    obj = r;
  } else if (r->is_string()) {
    out.ehTexto = true;
    out.bytesTexto = r->get_ref<const std::string&>().size();
    obj = ObjetoEmbrulhado(*r, guarda);
    if (!obj) out.stdoutTexto = r->get<std::string>();
  }
  if (obj) {
    out.codigoSaida = CodigoDoObjeto(*obj);
    out.stdoutTexto = TextoDe(*obj, "stdout");
    out.stderrTexto = TextoDe(*obj, "stderr");
  }
  return out;
}

// If encoding fails, the result is an empty string with no newline, so callers write nothing.
std::string LinhaHook(const json& objeto) {
  // nlohmann's objects are ordered maps: DeJson keeps that byte order at every level.
  auto s = jsongo::Codificar(jsongo::DeJson(objeto));
  return s ? *s + "\n" : std::string();
}

// Objects merge in order, and the first non-object ends the merge. A later key replaces an earlier
// one, at the top and inside hookSpecificOutput, except additionalContext. Non-blank contexts are
// kept and joined by newlines, so "a", "  ", "b" gives "a\nb". A hookSpecificOutput that is not an
// object is dropped, and nothing is written when the result is empty.
void fundirSaidasHook(std::ostream& saida, const std::vector<json>& objetos) {
  json topo = json::object();
  json interno = json::object();
  std::vector<std::string> contextos;
  for (const auto& o : objetos) {
    if (!o.is_object()) break;
    for (const auto& [k, v] : o.items()) {
      if (k == "hookSpecificOutput" && v.is_object()) {
        for (const auto& [ki, vi] : v.items()) {
          if (ki == "additionalContext" && vi.is_string()) {
            const auto& c = vi.get_ref<const std::string&>();
            if (!texto::AparaEspacos(c).empty()) contextos.push_back(c);
            continue;
          }
          interno[ki] = vi;
        }
      } else if (k != "hookSpecificOutput") {
        topo[k] = v;
      }
    }
  }
  if (!contextos.empty()) interno["additionalContext"] = texto::Juntar(contextos, "\n");
  if (!interno.empty()) topo["hookSpecificOutput"] = std::move(interno);
  if (topo.empty()) return;
  saida << LinhaHook(topo);
  saida.flush();
}

std::pair<std::string, std::string> checarPacoteGo(RelogioHook::time_point prazo,
                                                   const std::string& arquivo,
                                                   std::chrono::milliseconds tempo) {
  std::string pasta = caminho::Dir(arquivo);
  std::string raiz;
  // Climbs from the file's folder for at most 13 levels, or up to the root, looking for a go.mod
  // that is not a folder. Without one, vet does not run.
  for (int i = 0; i <= 12; ++i) {
    auto info = caminho::Stat(caminho::Juntar(pasta, "go.mod"));
    if (info && info->tipo != caminho::Tipo::Pasta) {
      raiz = pasta;
      break;
    }
    std::string pai = caminho::Dir(pasta);
    if (pai == pasta) break;
    pasta = pai;
  }
  if (raiz.empty()) return {};
  std::string pacote = ".";
  // The package path is relative to the module root: a file in root/sub/pkg gives "./sub/pkg", and
  // one in the root gives ".".
  if (auto rel = caminho::Rel(raiz, caminho::Dir(arquivo)); rel && *rel != ".") pacote = "./" + *rel;
  // Vet gets the smaller of its own time and what is left of the hook's deadline.
  auto fim = std::min(prazo, RelogioHook::now() + tempo);
  auto [ctx, cancelar] = Contexto::Fundo().ComPrazo(fim);
  Comando c{.programa = "go", .args = {"vet", pacote}, .pasta = raiz, .limiteSaida = 1 << 20,
            .limiteErro = 1 << 20};
  auto r = Rodar(ctx, c);
  cancelar();
  // Only a finished run with a positive status reports findings. A clean vet (0), a failed start
  // or an interruption gives empty results.
  if (!r || r->interrompido || r->status <= 0) return {};
  std::string saida = r->saida + r->erro;
  std::vector<std::string> linhas;
  // Keeps the first six non-blank lines that do not start with '#', then caps them at 600 runes
  // plus an ellipsis.
  for (auto l : texto::Dividir(texto::AparaEspacos(saida), "\n")) {
    std::string_view t = texto::AparaEspacos(l);
    if (t.empty() || t.starts_with("#")) continue;
    linhas.emplace_back(t);
    if (linhas.size() == 6) break;
  }
  std::string achados = texto::Juntar(linhas, "\n");
  if (texto::ContarRunas(achados) > 600) achados = texto::CortarRunasSemMarca(achados, 600) + "\u2026";
  return {pacote, achados};
}

}  // namespace hook

namespace {

using hook::Postar;

// Where the flag parser's complaints go in a hook client: nowhere.
struct Descarte {
  // A stream with no buffer: each write only sets badbit, so the parser's messages are thrown
  // away.
  std::ostream os{nullptr};
};

struct OpcoesHook {
  std::string servidor;
  std::string pasta;
};

// The three generic clients share everything but the route, the budget and what they
// make of the input and the reply.
int ClienteGenerico(const std::string& nome, const std::vector<std::string>& args,
                    const LeitorEntrada& entrada, std::ostream& saida, std::string_view rota,
                    RelogioHook::time_point inicio, std::chrono::milliseconds orcamento,
                    const std::function<std::optional<std::string>(std::string)>& corpoDe,
                    const std::function<void(const json&, std::ostream&)>& imprimir) {
  hook::IgnorarSigpipe();
  try {
    Descarte d;
    ConjuntoFlags fs(nome, d.os);
    auto* servidor = fs.Texto("servidor", std::string(kServidorPadrao), "endere\u00e7o do servidor Zelvanor 2.0");
    auto* pasta = fs.Texto("pasta", std::string(http::kPastaPadrao), "pasta onde fica o .env com o token");
    // A bad flag ends the run silently with status 0, before any input is read.
    if (!fs.Analisar(args)) return 0;
    // The budget counts from inicio, the process's start, so time already spent starting up is
    // taken from it.
    const auto prazo = inicio + orcamento;
    auto in = entrada(prazo, kLimiteEntradaHook);
    // Empty input, or input that is not read before the deadline, sends nothing to the server.
    if (!in || in->empty()) return 0;
    auto corpo = corpoDe(std::move(*in));
    if (!corpo) return 0;
    auto r = Postar(*servidor, rota, hook::TokenHook(*pasta), std::move(*corpo), prazo);
    if (!r) return 0;
    auto j = hook::DecodificarResposta(*r);
    if (!j) return 0;
    imprimir(*j, saida);
  } catch (...) {
  }
  // Every path returns 0, including a thrown exception.
  return 0;
}

// Reads a text key of a reply; a wrong type is a reply that does not decode.
std::optional<std::string> TextoResposta(const json& j, std::string_view chave) {
  auto t = jsongo::Texto(j, chave);
  if (!t) return std::nullopt;
  return *t;
}

// Flushed at once, so the line is written out as soon as it is ready.
void Imprimir(std::ostream& saida, const std::string& linha) {
  saida << linha;
  saida.flush();
}

}  // namespace

// ---- generic clients ----

int cmdCerebroHookPre(const std::vector<std::string>& args, const LeitorEntrada& entrada,
                      std::ostream& saida, RelogioHook::time_point inicio) {
  // Forwards the hook's input unchanged, with a 1.5 s budget.
  return ClienteGenerico(
      "hook-pre", args, entrada, saida, "/api/cerebro/pre", inicio, 1500ms,
      [](std::string in) { return std::optional<std::string>(std::move(in)); },
      [](const json& j, std::ostream& saida) {
        auto acao = TextoResposta(j, "action");
        auto msg = TextoResposta(j, "message");
        auto input = jsongo::Objeto(j, "input");
        // A reply whose action, message or input has the wrong type prints nothing. The tests show
        // that a missing message reads as empty text.
        if (!acao || !msg || !input) return;
        // The gate's record order: action, message, input (left out when empty).
        jsongo::Valor o = jsongo::Valor::Objeto();
        o.Adicionar("action", *acao).Adicionar("message", *msg);
        // Only two replies print: block with a non-empty message, and modify with an input object.
        // Action matching is case-sensitive. {"action":"modify","input":{}} prints
        // {"action":"modify","message":""}, because an empty input is left out.
        if (*acao == "block") {
          if (msg->empty()) return;
        } else if (*acao != "modify" || !*input) {
          return;
        }
        if (*input && !(*input)->empty()) o.Adicionar("input", jsongo::DeJson(**input));
        if (auto s = jsongo::Codificar(o)) Imprimir(saida, *s + "\n");
      });
}

// Rebuilds the body from four keys of the input; if any of them has the wrong type, nothing is
// sent. The prompt and all other keys are dropped.
int cmdCerebroHookLLM(const std::vector<std::string>& args, const LeitorEntrada& entrada,
                      std::ostream& saida, RelogioHook::time_point inicio) {
  return ClienteGenerico(
      "hook-llm", args, entrada, saida, "/api/cerebro/llm", inicio, 1500ms,
      [](std::string in) -> std::optional<std::string> {
        auto j = jsongo::Analisar(in);
        if (!j || !j->is_object()) return std::nullopt;
        auto sessao = jsongo::Texto(*j, "session_id");
        auto cwd = jsongo::Texto(*j, "cwd");
        auto primeiro = jsongo::Booleano(*j, "is_first_turn");
        auto extra = jsongo::Objeto(*j, "extra");
        if (!sessao || !cwd || !primeiro || !extra) return std::nullopt;
        bool p = *primeiro;
        if (*extra) {
          auto pe = jsongo::Booleano(**extra, "is_first_turn");
          if (!pe) return std::nullopt;
          // It is a first turn if either flag says so: false at the top and true in extra gives
          // true.
          p = p || *pe;
        }
        jsongo::Valor o = jsongo::Valor::Objeto();
        // Keys go in alphabetical order, which is the exact body the server receives.
        o.Adicionar("cwd", *cwd).Adicionar("is_first_turn", p).Adicionar("session_id", *sessao);
        auto s = jsongo::Codificar(o);
        if (!s) return std::nullopt;
        return *s;
      },
      [](const json& j, std::ostream& saida) {
        auto ctx = TextoResposta(j, "context");
        // A blank context prints nothing; any other context is printed untrimmed.
        if (!ctx || texto::AparaEspacos(*ctx).empty()) return;
        Imprimir(saida, hook::LinhaHook(json{{"context", *ctx}}));
      });
}

int cmdCerebroHookVerificar(const std::vector<std::string>& args, const LeitorEntrada& entrada,
                            std::ostream& saida, RelogioHook::time_point inicio) {
  // Same shape as hook-pre, but with a 55 s budget so a slow verification still gets its answer
  // through.
  return ClienteGenerico(
      "hook-verificar", args, entrada, saida, "/api/cerebro/verificar", inicio, 55'000ms,
      [](std::string in) { return std::optional<std::string>(std::move(in)); },
      [](const json& j, std::ostream& saida) {
        auto acao = TextoResposta(j, "action");
        auto msg = TextoResposta(j, "message");
        // Only a block with a message prints. Any other keys in the reply are dropped.
        if (!acao || !msg || *acao != "block" || msg->empty()) return;
        Imprimir(saida, hook::LinhaHook(json{{"action", *acao}, {"message", *msg}}));
      });
}

}  // namespace zelva::gancho
