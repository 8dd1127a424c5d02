// Readers of the agents' files: Claude Code transcripts, Codex session files, the
// subagent calls of a transcript, and where each agent keeps them.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "consumo/interno.h"
#include "plataforma/caminho.h"
#include "plataforma/texto.h"

namespace zelva::consumo {

namespace interno {

// Unsigned and signed integers are checked apart because the JSON library stores a non-negative
// literal as unsigned and a negative one as signed; floats, strings, booleans, arrays and objects
// fall through to nullopt. Example: 1000000000000 is kept, while 1000000000001 and -1 are
// rejected.
std::optional<int64_t> Contador(const nlohmann::json& obj, std::string_view chave) {
  auto it = obj.find(chave);
  if (it == obj.end() || it->is_null()) return 0;
  if (it->is_number_unsigned()) {
    uint64_t v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(kMaxContador)) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  if (it->is_number_integer()) {
    int64_t v = it->get<int64_t>();
    if (v < 0 || v > kMaxContador) return std::nullopt;
    return v;
  }
  return std::nullopt;
}

// The buffer holds only the pending partial line plus the newest block, so memory stays near
// kLinhaMax plus kBloco whatever the file size. The callbacks get views into the buffer that are
// valid only during the call. A null ctx disables cancellation; with one, it is checked before
// each read.
Resultado<FimLinhas> Linhas(const std::function<int64_t(char*, size_t)>& ler, const Contexto* ctx,
                            const std::function<void(std::string_view)>& linha,
                            const std::function<void(std::string_view)>& cauda) {
  std::string buf;
  size_t inicio = 0;     // start of the pending line in buf
  bool pulando = false;  // inside a line over the cap: drop bytes up to its end
  FimLinhas fim;
  auto emite = [&](std::string_view l) {
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    linha(l);
  };
  while (true) {
    if (ctx && ctx->Feito()) return Falha(*ctx->Err());
    // Keep only the pending line; read the next block behind it.
    if (inicio > 0) {
      // Shifting the pending bytes to the front keeps inicio at 0 for the scan below.
      buf.erase(0, inicio);
      inicio = 0;
    }
    const size_t antes = buf.size();
    buf.resize(antes + kBloco);
    int64_t n = ler(buf.data() + antes, kBloco);
    if (n < 0) {
      // An interrupted read is retried after dropping the unfilled space, so no stale bytes stay
      // in the buffer.
      if (errno == EINTR) {
        buf.resize(antes);
        continue;
      }
      return Falha(caminho::ErroDoSistema("read", "", errno));
    }
    // Trimming to the bytes actually read comes before the end check, so the final block's bytes
    // are in buf for the tail.
    buf.resize(antes + static_cast<size_t>(n));
    fim.lido += n;
    if (n == 0) break;
    // The scan starts at the new block, because the pending bytes are already known to hold no
    // newline.
    size_t busca = antes;
    while (true) {
      const char* nl = static_cast<const char*>(memchr(buf.data() + busca, '\n', buf.size() - busca));
      if (!nl) break;
      const size_t p = static_cast<size_t>(nl - buf.data());
      // The newline that ends an over-long line only clears the skip; nothing of that line is
      // emitted.
      if (pulando) {
        pulando = false;
      } else {
        emite(std::string_view(buf.data() + inicio, p - inicio));
      }
      inicio = busca = p + 1;
      // completo is lido minus the bytes still pending after this newline. Example: with
      // "ab\ncd\nef" read one byte at a time, at the second newline lido is 6 and nothing follows,
      // so completo is 6.
      fim.completo = fim.lido - static_cast<int64_t>(buf.size() - inicio);
    }
    // Once the pending line passes the cap, its bytes are discarded and the skip flag drops the
    // rest up to its newline; while skipping, each new block is discarded the same way.
    if (buf.size() - inicio > kLinhaMax) {
      pulando = true;
      inicio = buf.size();
    } else if (pulando) {
      inicio = buf.size();
    }
  }
  // The tail goes to its own callback so callers can treat an unterminated last line differently;
  // an over-long tail, a lone "\r" or no bytes at all yield no call.
  if (!pulando && inicio < buf.size()) {
    std::string_view resto(buf.data() + inicio, buf.size() - inicio);
    if (!resto.empty() && resto.back() == '\r') resto.remove_suffix(1);
    if (!resto.empty()) cauda(resto);
  }
  return fim;
}

namespace {

bool Contem(std::string_view s, std::string_view sub) {
  // The size check short-circuits needles longer than the haystack before memmem runs.
  return sub.size() <= s.size() && memmem(s.data(), s.size(), sub.data(), sub.size()) != nullptr;
}

// A member that must be an object when present (null and absent: none).
const nlohmann::json* Obj(const nlohmann::json& o, std::string_view chave, bool& ruim) {
  // ruim is only ever set, never cleared, so a caller can read several members and test it once; a
  // wrong type counts as bad, while absent and null do not.
  auto it = o.find(chave);
  if (it == o.end() || it->is_null()) return nullptr;
  if (!it->is_object()) {
    ruim = true;
    return nullptr;
  }
  return &*it;
}
// A member that must be a string when present.
std::string Txt(const nlohmann::json& o, std::string_view chave, bool& ruim) {
  auto it = o.find(chave);
  if (it == o.end() || it->is_null()) return {};
  if (!it->is_string()) {
    ruim = true;
    return {};
  }
  return it->get<std::string>();
}
// Falls back to seNao when the text does not parse, an empty string included.
int64_t Quando(const std::string& ts, int64_t seNao) {
  auto t = tempo::AnalisarRFC3339(ts);
  return t ? *t : seNao;
}

Erro MuitasRespostas() { return Erro(fmt::format("histórico com mais de {} respostas", interno::kMaxRespostas)); }

}  // namespace

void LeituraClaude::Linha(std::string_view linha) {
  // Once an error is set, every later line is ignored, so the first error is the one reported.
  if (erro || linha.empty()) return;
  // Most lines are prompts and tool results, some of them megabytes long.
  if (!Contem(linha, "\"usage\"") || !Contem(linha, "assistant")) return;
  // Lines that pass the substring test but fail to parse, or are not objects, are skipped without
  // an error.
  auto j = jsongo::Analisar(linha);
  if (!j || !j->is_object()) return;
  bool ruim = false;
  if (Txt(*j, "type", ruim) != "assistant" || ruim) return;
  const nlohmann::json* msg = Obj(*j, "message", ruim);
  if (ruim || !msg) return;
  const nlohmann::json* uso = Obj(*msg, "usage", ruim);
  std::string id = Txt(*msg, "id", ruim);
  std::string modelo = Txt(*msg, "model", ruim);
  std::string ts = Txt(*j, "timestamp", ruim);
  // A line with any mistyped member, no usage object or an empty id is dropped whole.
  if (ruim || !uso || id.empty()) return;
  if (texto::AparaEspacos(modelo) == "<synthetic>") return;
  auto e = Contador(*uso, "input_tokens"), s = Contador(*uso, "output_tokens"),
       r = Contador(*uso, "cache_read_input_tokens"), w = Contador(*uso, "cache_creation_input_tokens");
  // One bad counter drops the line rather than recording a partial row.
  if (!e || !s || !r || !w) return;
  Registro x;
  x.MsgID = std::move(id);
  x.Modelo = std::move(modelo);
  x.Entrada = *e;
  x.Saida = *s;
  x.CacheLeitura = *r;
  x.CacheEscrita = *w;
  x.TS = Quando(ts, 0);
  // Repeated lines for one id merge by taking the maximum of each counter and of the time; the
  // model of the first line is kept.
  auto it = pos.find(x.MsgID);
  if (it != pos.end()) {
    Registro& a = registros[it->second];
    a.Entrada = std::max(a.Entrada, x.Entrada);
    a.Saida = std::max(a.Saida, x.Saida);
    a.CacheLeitura = std::max(a.CacheLeitura, x.CacheLeitura);
    a.CacheEscrita = std::max(a.CacheEscrita, x.CacheEscrita);
    a.TS = std::max(a.TS, x.TS);
    estado.ultimoID = a.MsgID;
    return;
  }
  // A read that starts inside the previous read's last message does not count it again.
  if (!(pos.empty() && x.MsgID == estado.ultimoID)) ++estado.ids;
  // estado.ids counts distinct ids over all reads of the file, while pos covers only this read.
  // The limit allows exactly kMaxRespostas; the next new id sets the error and is not stored.
  if (estado.ids > kMaxRespostas) {
    erro = MuitasRespostas();
    return;
  }
  estado.ultimoID = x.MsgID;
  pos.emplace(x.MsgID, registros.size());
  registros.push_back(std::move(x));
}

void LeituraCodex::Linha(std::string_view linha) {
  if (erro || linha.empty()) return;
  // Only three event kinds matter, and the substring test avoids parsing every other line.
  if (!Contem(linha, "token_count") && !Contem(linha, "session_meta") && !Contem(linha, "turn_context")) return;
  auto j = jsongo::Analisar(linha);
  if (!j || !j->is_object()) return;
  bool ruim = false;
  const std::string tipo = Txt(*j, "type", ruim);
  const std::string ts = Txt(*j, "timestamp", ruim);
  const nlohmann::json* p = Obj(*j, "payload", ruim);
  if (ruim || !p) return;
  if (tipo == "session_meta") {
    std::string id = Txt(*p, "id", ruim);
    // A session id or model is replaced only by a non-empty string of the right type, so a later
    // bad line cannot erase it.
    if (!ruim && !id.empty()) estado.sessao = std::move(id);
    return;
  }
  if (tipo == "turn_context") {
    std::string m = Txt(*p, "model", ruim);
    if (!ruim && !m.empty()) estado.modelo = std::move(m);
    return;
  }
  // ruim is tested last because Txt sets it while producing the value being compared.
  if (tipo != "event_msg" || Txt(*p, "type", ruim) != "token_count" || ruim) return;
  const nlohmann::json* info = Obj(*p, "info", ruim);
  if (ruim || !info) return;
  const nlohmann::json* total = Obj(*info, "total_token_usage", ruim);
  const nlohmann::json* ultimo = Obj(*info, "last_token_usage", ruim);
  if (ruim) return;
  // A missing total or last block reads as an empty object, so all its counters are 0.
  static const nlohmann::json kVazio = nlohmann::json::object();
  const nlohmann::json& u = ultimo ? *ultimo : kVazio;
  auto T = Contador(total ? *total : kVazio, "total_tokens");
  auto in = Contador(u, "input_tokens"), cached = Contador(u, "cached_input_tokens"),
       out = Contador(u, "output_tokens"), tot = Contador(u, "total_tokens"),
       raciocinio = Contador(u, "reasoning_output_tokens");
  if (!T || !in || !cached || !out || !tot || !raciocinio) return;
  // Events with no input, output or total in the last block add nothing and are skipped.
  if (*tot == 0 && *in == 0 && *out == 0) return;
  // A cumulative total already seen marks a repeated event and is skipped; a total of 0 cannot
  // tell events apart, so such events are always kept.
  if (*T > 0) {
    if (estado.vistos.contains(*T)) return;
    estado.vistos.insert(*T);
  }
  // The limit is checked before the record is built, so at most kMaxRespostas records are kept.
  if (registros.size() >= kMaxRespostas || estado.n >= static_cast<int64_t>(kMaxRespostas)) {
    erro = MuitasRespostas();
    return;
  }
  Registro x;
  // The id joins the cumulative total and the running count, as in tc-100-0 and tc-0-1; the count
  // keeps ids distinct even when T is 0.
  x.MsgID = fmt::format("tc-{}-{}", *T, estado.n);
  // Events before any turn_context get the placeholder model "codex".
  x.Modelo = estado.modelo.empty() ? "codex" : estado.modelo;
  // Input minus cached, clamped at 0: input 5 with cached 9 gives 0.
  x.Entrada = std::max<int64_t>(0, *in - *cached);
  x.Saida = *out;
  x.CacheLeitura = *cached;
  x.TS = Quando(ts, 0);
  ++estado.n;
  registros.push_back(std::move(x));
}

void LeituraChamadas::Linha(std::string_view linha) {
  // Only lines naming an Agent or Task tool, or carrying an agentId, can hold a subagent call or
  // its result.
  if (!Contem(linha, "\"name\":\"Agent\"") && !Contem(linha, "\"name\":\"Task\"") && !Contem(linha, "\"agentId\""))
    return;
  auto j = jsongo::Analisar(linha);
  if (!j || !j->is_object()) return;
  // A line without a usable timestamp takes the reader's agora as its time.
  int64_t t = agora;
  if (auto it = j->find("timestamp"); it != j->end() && it->is_string()) t = Quando(it->get<std::string>(), agora);
  auto m = j->find("message");
  if (m == j->end() || !m->is_object()) return;
  auto c = m->find("content");
  if (c == m->end() || !c->is_array()) return;
  for (const auto& item : *c) {
    if (!item.is_object()) continue;
    bool ruim = false;
    const std::string tipo = Txt(item, "type", ruim);
    if (ruim) continue;
    if (tipo == "tool_use") {
      const std::string nome = Txt(item, "name", ruim);
      const std::string id = Txt(item, "id", ruim);
      // Only Agent and Task tool calls are subagent runs; other tools in the same content array
      // are skipped.
      if (ruim || (nome != "Agent" && nome != "Task")) continue;
      std::string sub = "general-purpose";
      if (auto in = item.find("input"); in != item.end() && in->is_object()) {
        // The first non-blank value of subagent_type, then agent_type, wins; general-purpose is
        // the default.
        for (const char* k : {"subagent_type", "agent_type"}) {
          auto v = in->find(k);
          if (v != in->end() && v->is_string()) {
            auto a = texto::AparaEspacos(v->get_ref<const std::string&>());
            if (!a.empty()) {
              sub = std::string(a);
              break;
            }
          }
        }
      }
      // A repeated tool-call id replaces the earlier call and clears its end, agent and written
      // flag.
      chamadas[id] = Chamada{std::move(sub), t, std::nullopt, {}, false};
    } else if (tipo == "tool_result") {
      const std::string id = Txt(item, "tool_use_id", ruim);
      if (ruim) continue;
      auto it = chamadas.find(id);
      // A result whose call is not in chamadas is ignored.
      if (it == chamadas.end()) continue;
      it->second.fim = t;
      // The agent id comes from the top-level toolUseResult of the same line; without one, the
      // call is written under its tu- id.
      if (auto r = j->find("toolUseResult"); r != j->end() && r->is_object()) {
        if (auto a = r->find("agentId"); a != r->end() && a->is_string() && !a->get_ref<const std::string&>().empty())
          it->second.agente = a->get<std::string>();
      }
    }
  }
}

Resultado<int64_t> LeituraChamadas::Gravar(const Contexto& ctx, Store& st, std::string_view sessao) {
  int64_t n = 0;
  for (auto it = chamadas.begin(); it != chamadas.end();) {
    Chamada& c = it->second;
    // Open calls already written are skipped, so an open call is written once while open and once
    // more when it ends.
    if (!c.fim && c.escrito) {
      ++it;
      continue;
    }
    // Without an agentId, the row is keyed by "tu-" plus the tool-call id.
    const std::string agente = !c.agente.empty() ? c.agente : "tu-" + it->first;
    // An open call is written with its start time as both start and end. On a failure, the calls
    // handled earlier in this pass keep their new state and the failing call is written again on
    // the next call.
    if (auto s = st.RegistrarAgenteHistorico(ctx, sessao, agente, c.tipo, c.ts, c.fim ? *c.fim : c.ts); !s)
      return Falha(s.error());
    ++n;
    if (c.fim) {
      it = chamadas.erase(it);
    } else {
      c.escrito = true;
      ++it;
    }
  }
  return n;
}

Resultado<int> AbrirRegular(const std::string& caminho) {
  // O_NONBLOCK keeps open from waiting on a FIFO, O_NOFOLLOW fails on a final symlink, and
  // O_CLOEXEC keeps the descriptor out of child processes.
  int fd = ::open(caminho.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Falha(caminho::ErroDoSistema("open", caminho, errno));
  struct stat st {};
  // The type is checked on the open descriptor, so the file checked is the file read; on success
  // the caller owns the descriptor and must close it.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Falha(caminho + ": não é um arquivo comum");
  }
  return fd;
}

}  // namespace interno

namespace {

std::function<int64_t(char*, size_t)> DeStream(std::istream& in) {
  // The lambda holds a reference to the stream, so it must not outlive in. A short read at end of
  // file sets failbit but not badbit, so the partial count is returned and the next call returns
  // 0.
  return [&in](char* p, size_t n) -> int64_t {
    in.read(p, static_cast<std::streamsize>(n));
    if (in.bad()) {
      errno = EIO;
      return -1;
    }
    return in.gcount();
  };
}

}  // namespace

Resultado<std::vector<Registro>> LerHistorico(std::istream& in) {
  interno::LeituraClaude l;
  auto f = [&](std::string_view s) { l.Linha(s); };
  // The same callback takes complete lines and the tail, so a last line without a newline still
  // counts; no context means no cancellation.
  auto r = interno::Linhas(DeStream(in), nullptr, f, f);
  if (!r) return Falha(r.error());
  // A read error is reported before the reader's own error.
  if (l.erro) return Falha(*l.erro);
  return std::move(l.registros);
}

HistoricoCodex LerHistoricoCodex(std::istream& in) {
  interno::LeituraCodex l;
  auto f = [&](std::string_view s) { l.Linha(s); };
  auto r = interno::Linhas(DeStream(in), nullptr, f, f);
  HistoricoCodex h;
  // The session id is returned even when reading fails; the records are returned only when both
  // reading and parsing succeeded.
  h.sessao = l.estado.sessao;
  if (!r)
    h.erro = r.error();
  else if (l.erro)
    h.erro = *l.erro;
  else
    h.registros = std::move(l.registros);
  return h;
}

// ---- where the agents keep their files ----

namespace {

// Empty when HOME is unset; the searches below then skip the home candidate.
std::string Casa() {
  const char* h = getenv("HOME");
  return h ? std::string(h) : std::string();
}
std::string Var(const char* nome) {
  const char* v = getenv(nome);
  return v ? std::string(v) : std::string();
}

}  // namespace

// Candidates in order: the given path if it exists, CLAUDE_CONFIG_DIR/projects,
// HOME/.claude/projects, then /root/.claude/projects; when none exists, the given path comes back
// unchanged, even if empty.
std::string BuscarClaudeProjectsDir(std::string_view pasta) {
  if (!pasta.empty() && caminho::Existe(pasta)) return std::string(pasta);
  if (auto d = Var("CLAUDE_CONFIG_DIR"); !d.empty()) {
    std::string p = caminho::Juntar(d, "projects");
    if (caminho::Existe(p)) return p;
  }
  if (auto h = Casa(); !h.empty()) {
    std::string p = caminho::Juntar(h, ".claude", "projects");
    if (caminho::Existe(p)) return p;
  }
  if (caminho::Existe("/root/.claude/projects")) return "/root/.claude/projects";
  return std::string(pasta);
}

// Same order as the Claude search, without a /root fallback.
std::string BuscarCodexSessionsDir(std::string_view pasta) {
  if (!pasta.empty() && caminho::Existe(pasta)) return std::string(pasta);
  if (auto d = Var("CODEX_HOME"); !d.empty()) {
    std::string p = caminho::Juntar(d, "sessions");
    if (caminho::Existe(p)) return p;
  }
  if (auto h = Casa(); !h.empty()) {
    std::string p = caminho::Juntar(h, ".codex", "sessions");
    if (caminho::Existe(p)) return p;
  }
  return std::string(pasta);
}

// Same order with HERMES_HOME and .hermes/state.db, including the /root fallback.
std::string BuscarHermesStateDB(std::string_view cam) {
  if (!cam.empty() && caminho::Existe(cam)) return std::string(cam);
  if (auto d = Var("HERMES_HOME"); !d.empty()) {
    std::string p = caminho::Juntar(d, "state.db");
    if (caminho::Existe(p)) return p;
  }
  if (auto h = Casa(); !h.empty()) {
    std::string p = caminho::Juntar(h, ".hermes", "state.db");
    if (caminho::Existe(p)) return p;
  }
  if (caminho::Existe("/root/.hermes/state.db")) return "/root/.hermes/state.db";
  return std::string(cam);
}

}  // namespace zelva::consumo
