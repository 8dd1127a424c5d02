/*
 * Handles the hook's observe command: it parses flags, reads a JSON payload from the input, turns
 * it into an event and posts it to /api/observar, all within 1800 ms of the start time passed in.
 * LerPayload checks the payload's types. cmdObservar then fills the event from the tool input, the
 * tool's response and extra, and Medir adds line, byte and hash counts from the file while time
 * remains. Every path returns 0, including flag errors, pre events, bad input and exceptions, and
 * nothing is written to the output stream.
 */
#include "gancho/gancho.h"

#include <chrono>
#include <cmath>
#include <ostream>

#include "plataforma/http/token.h"
#include "cerebro/faixa.h"
#include "cerebro/leitura_comando.h"
#include "observador/evento.h"
#include "observador/medicao.h"
#include "plataforma/caminho.h"
#include "plataforma/flags.h"
#include "plataforma/jsongo.h"
#include "plataforma/texto.h"

namespace zelva::gancho {

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Reading the input, measuring files and posting all stop at the one deadline derived from this
// budget.
constexpr auto kOrcamentoObservar = 1800ms;

// The keys of the generic payload this client reads, typed as the payload is: a value
// of another type rejects the whole payload.
struct Payload {
  std::string ferramenta, sessao, agente, cwd, status;
  json entrada;  // object or null
  json extra;    // object or null
  // Points into the parsed JSON it came from, so that document must outlive the payload; null when
  // neither result nor tool_response is present.
  const json* resultado = nullptr;
  int64_t duracaoMs = 0;
};

// A non-object, or any key whose value jsongo rejects, discards the whole payload; the tests show
// that absent keys are accepted.
std::optional<Payload> LerPayload(const json& j) {
  if (!j.is_object()) return std::nullopt;
  Payload p;
  struct {
    const char* chave;
    std::string* destino;
  } textos[] = {{"tool_name", &p.ferramenta}, {"session_id", &p.sessao}, {"agent_id", &p.agente},
                {"cwd", &p.cwd},              {"status", &p.status}};
  for (auto& t : textos) {
    auto v = jsongo::Texto(j, t.chave);
    if (!v) return std::nullopt;
    *t.destino = std::move(*v);
  }
  // profile is only type-checked and never kept.
  if (!jsongo::Texto(j, "profile")) return std::nullopt;
  // The outer result is empty for a wrong type, which rejects the payload; an empty inner value
  // leaves the field as null json.
  for (auto [chave, destino] : {std::pair{"tool_input", &p.entrada}, std::pair{"extra", &p.extra}}) {
    auto o = jsongo::Objeto(j, chave);
    if (!o) return std::nullopt;
    *destino = *o ? **o : json();
  }
  if (auto it = j.find("duration_ms"); it != j.end() && !it->is_null()) {
    if (!it->is_number()) return std::nullopt;
    if (it->is_number_float()) {
      double d = it->get<double>();
      // 12.0 passes and is read as 12, while 1.5 rejects the whole payload.
      if (d != std::trunc(d)) return std::nullopt;  // a whole number of milliseconds only
    }
    p.duracaoMs = hook::NumeroTruncado(*it);  // beyond 64 bits: 0
  }
  // A non-null result wins over tool_response, and a null result falls back to it; tool_response
  // is taken even when it is null.
  if (auto it = j.find("result"); it != j.end() && !it->is_null()) {
    p.resultado = &*it;
  } else if (auto it2 = j.find("tool_response"); it2 != j.end()) {
    p.resultado = &*it2;
  }
  return p;
}

// Does nothing once the deadline has passed, and leaves the event as it was if measuring fails
// (the FIFO and folder tests expect no hash then). Otherwise it overwrites any earlier lines,
// bytes and hash.
void Medir(observador::Evento& ev, RelogioHook::time_point prazo, int64_t inicio, int64_t limite) {
  if (RelogioHook::now() >= prazo) return;
  auto m = observador::CalcularMetadadosArquivoComFaixa(ev.Arquivo, inicio, limite, prazo);
  if (!m) return;
  ev.Linhas = m->Linhas;
  ev.Bytes = m->Bytes;
  ev.Hash = m->Hash;
}

}  // namespace

int cmdObservar(const std::vector<std::string>& args, const LeitorEntrada& entrada, std::ostream&,
                RelogioHook::time_point inicio) {
  hook::IgnorarSigpipe();
  try {
    // A stream with no buffer swallows the flag parser's messages.
    std::ostream descarte(nullptr);
    ConjuntoFlags fs("observar", descarte);
    auto* evento = fs.Texto("evento", "post", "tipo de evento: pre | post");
    auto* cli = fs.Texto("cli", "hermes", "CLI de origem: hermes | claude");
    auto* servidor = fs.Texto("servidor", std::string(kServidorPadrao), "endere\u00e7o do servidor Zelvanor 2.0");
    auto* pasta = fs.Texto("pasta", std::string(http::kPastaPadrao), "pasta onde fica o .env com o token");
    // A parse failure such as an unknown flag ends with 0 and posts nothing.
    if (!fs.Analisar(args)) return 0;
    // Pre events are dropped whatever their case or surrounding spaces (" PRE " too), before any
    // input is read.
    if (texto::Minusculas(texto::AparaEspacos(*evento)) == "pre") return 0;
    const auto prazo = inicio + kOrcamentoObservar;

    auto in = entrada(prazo, kLimiteEntradaHook);
    if (!in || in->empty()) return 0;
    auto j = jsongo::Analisar(*in);
    if (!j) return 0;
    auto p = LerPayload(*j);
    if (!p) return 0;

    observador::Evento ev;
    ev.CLI = *cli;
    // This type is overwritten below when a shell command is recognized as a pure read.
    ev.Tipo = std::string(hook::ClassificarFerramenta(p->ferramenta));
    ev.Item = p->ferramenta;
    // The payload's status wins; otherwise the --evento value is used, "post" by default.
    ev.Estado = p->status.empty() ? *evento : p->status;
    ev.Cwd = p->cwd;
    ev.DuracaoMS = p->duracaoMs;

    int64_t offset = 0, limite = 0;
    if (p->entrada.is_object()) {
      const json& e = p->entrada;
      std::string arq;
      // path is preferred only when it is a non-empty string; an empty path falls through to
      // file_path, as the first test relies on.
      for (auto k : {"path", "file_path"}) {
        auto it = e.find(k);
        if (it != e.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
          arq = it->get<std::string>();
          break;
        }
      }
      // The 200 limit counts characters, not bytes: 150 copies of "éa" are 450 bytes and keep 300.
      if (auto it = e.find("command"); it != e.end() && it->is_string())
        ev.Comando = texto::CortarRunasSemMarca(it->get_ref<const std::string&>(), 200);
      if (auto it = e.find("offset"); it != e.end()) offset = hook::NumeroTruncado(*it);
      if (auto it = e.find("limit"); it != e.end()) limite = hook::NumeroTruncado(*it);
      // A range is kept only for a positive offset or limit: offset 10 with limit 5 gives "10-5",
      // and limit 50 alone gives "1-50".
      if (offset > 0 || limite > 0) ev.FaixaLinhas = cerebro::NormalizarFaixaOffsetLimit(offset, limite);
      if (!arq.empty()) {
        // Without cwd a relative path is measured where we run and sent as given.
        ev.Arquivo = !arq.starts_with("/") && !p->cwd.empty() ? caminho::Juntar(p->cwd, arq) : arq;
        // Measures with the raw offset and limit, not with the normalized range.
        Medir(ev, prazo, offset, limite);
      }
    }

    auto resp = hook::LerRespostaFerramenta(p->resultado);
    ev.CodigoSaida = resp.codigoSaida;
    // The text response's size is used only when measuring left bytes at 0, so a measured file's
    // size wins.
    if (resp.ehTexto && ev.Bytes == 0) ev.Bytes = static_cast<int64_t>(resp.bytesTexto);

    const std::string& f = p->ferramenta;
    // Only a successful shell tool with a kept command is checked. A recognized read becomes a
    // leitura on that command's file, with the range and measure taken from the command: sed -n
    // '2,4p' gives "2-3" and 3 lines.
    if ((f == "terminal" || f == "Bash" || f == "bash") && ev.CodigoSaida == 0 && !ev.Comando.empty()) {
      auto l = cerebro::AnalisarComandoLeituraPura(ev.Comando, p->cwd, prazo);
      if (l.Reconhecida) {
        ev.Tipo = std::string(observador::kLeitura);
        ev.Arquivo = l.Caminho;
        ev.FaixaLinhas = l.Faixa;
        auto [o, lim] = cerebro::AnalisarFaixaOffsetLimit(l.Faixa);
        // Replaces any measure taken from tool_input, since the file may have changed.
        Medir(ev, prazo, o, lim);
      }
    }

    ev.Sessao = p->sessao;
    // The agent id is taken from the top level first, else from extra only when it is a non-empty
    // string: session "s" with extra agent "sub" gives "s:sub".
    if (!p->agente.empty()) {
      ev.Sessao += ":" + p->agente;
    } else if (p->extra.is_object()) {
      auto it = p->extra.find("agent_id");
      if (it != p->extra.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
        ev.Sessao += ":" + it->get<std::string>();
    }
    if (p->extra.is_object()) {
      auto it = p->extra.find("turn_id");
      if (it != p->extra.end() && it->is_string()) ev.Turno = it->get<std::string>();
    }
    ev.TS = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();

    const std::string token = hook::TokenHook(*pasta);
    // The token is fetched before this last deadline check, so a slow lookup still skips the post;
    // the post's outcome is ignored.
    if (RelogioHook::now() >= prazo) return 0;
    (void)hook::Postar(*servidor, "/api/observar", token, observador::CodificarEvento(ev), prazo, true);
  } catch (...) {
  }
  return 0;
}

}  // namespace zelva::gancho
