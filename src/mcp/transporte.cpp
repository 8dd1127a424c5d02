// The streamable-HTTP transport: sessions, JSON-RPC framing over POST, the GET event
// stream, DELETE and HEAD, and the Host and Origin checks of loopback connections.
#include <algorithm>
#include <cctype>
#include <thread>
#include <unordered_map>

#include "mcp/mcp.h"
#include "plataforma/hash.h"
#include "plataforma/mutex.h"
#include "plataforma/tempo.h"
#include "plataforma/texto.h"

namespace zelva::mcp {

namespace {

using json = nlohmann::json;

struct Sessao {
  std::string id;
  std::string versao;  // negotiated at initialize
  int64_t ultimo = 0;  // Unix ns of the last request (or stream comment)
  std::shared_ptr<http::Fluxo> fluxo;
};

std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// The id of a reply is JSON text: the request's id as it was written, or "null".
constexpr std::string_view kIdNulo = "null";

// A JSON-RPC error object; id is the request's id as sent (null when unknown).
std::string ErroRPC(std::string_view id, int codigo, std::string_view mensagem) {
  std::string s = "{\"jsonrpc\":\"2.0\",\"id\":";
  s.append(id);
  s += ",\"error\":{\"code\":" + std::to_string(codigo) + ",\"message\":";
  jsongo::EscreverTexto(s, mensagem);
  return s + "}}";
}

std::string RespostaRPC(std::string_view id, const jsongo::Valor& resultado) {
  auto r = jsongo::Codificar(resultado);
  if (!r) return ErroRPC(id, kErroInterno, r.error().Mensagem());
  std::string s = "{\"jsonrpc\":\"2.0\",\"id\":";
  s.append(id);
  return s + ",\"result\":" + *r + "}";
}

void ResponderErro(http::Resposta& r, int status, std::string_view id, int codigo, std::string_view msg) {
  r.JSON(status, ErroRPC(id, codigo, msg));
}

// The text of each message's "id" member as the client wrote it: a parsed id loses it
// (2^70 becomes 1.1805916207174113e+21, 1e3 becomes 1000.0, -0 becomes 0) and the
// client could not match its reply. The body has already been parsed as JSON, so this
// only walks it: the document's own id when it is an object, else each element's of a
// batch (empty where an element has none or is no object). A repeated key counts by
// its last value, as the parser does.
class IdsCrus {
 public:
  static std::vector<std::string_view> De(std::string_view corpo) {
    IdsCrus v{corpo};
    std::vector<std::string_view> r;
    v.Espacos();
    if (v.Ve('{')) {
      r.push_back(v.IdDoObjeto());
    } else if (v.Ve('[')) {
      ++v.i_;
      for (v.Espacos(); v.i_ < v.s_.size() && !v.Ve(']');) {
        r.push_back(v.Ve('{') ? v.IdDoObjeto() : (v.Pular(), std::string_view()));
        v.Espacos();
        if (v.Ve(',')) {
          ++v.i_;
          v.Espacos();
        }
      }
    }
    return r;
  }

 private:
  explicit IdsCrus(std::string_view s) : s_(s) {}
  bool Ve(char c) const { return i_ < s_.size() && s_[i_] == c; }
  void Espacos() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  // At an opening quote: past the closing one.
  void PularTexto() {
    for (++i_; i_ < s_.size() && s_[i_] != '"'; ++i_)
      if (s_[i_] == '\\') ++i_;
    ++i_;
  }
  // Past one value of any kind.
  void Pular() {
    if (Ve('"')) return PularTexto();
    if (Ve('{') || Ve('[')) {
      int profundidade = 0;
      do {
        if (Ve('"')) {
          PularTexto();
          continue;
        }
        if (Ve('{') || Ve('[')) ++profundidade;
        if (Ve('}') || Ve(']')) --profundidade;
        ++i_;
      } while (profundidade > 0 && i_ < s_.size());
      return;
    }
    while (i_ < s_.size() && std::string_view(",]} \t\n\r").find(s_[i_]) == std::string_view::npos) ++i_;
  }
  // At an opening quote: whether the key decodes to "id" (escapes included), and past it.
  bool ChaveId() {
    std::string decodificada;
    for (++i_; i_ < s_.size() && s_[i_] != '"'; ++i_) {
      if (s_[i_] != '\\') {
        decodificada += s_[i_];
      } else if (i_ + 1 < s_.size() && s_[i_ + 1] == 'u' && i_ + 5 < s_.size()) {
        unsigned v = 0;
        for (size_t k = i_ + 2; k < i_ + 6; ++k) {
          const unsigned char c = static_cast<unsigned char>(s_[k]);
          v = v * 16 + (std::isdigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
        }
        // Only ASCII letters can spell "id"; anything else stands in as a non-letter.
        decodificada += v < 0x80 ? static_cast<char>(v) : '\x80';
        i_ += 5;
      } else {
        decodificada += '\x80';
        ++i_;
      }
    }
    ++i_;
    return decodificada == "id";
  }
  // At an object's '{': the text of its last "id" member, and past the object.
  std::string_view IdDoObjeto() {
    std::string_view id;
    ++i_;
    for (Espacos(); i_ < s_.size() && !Ve('}');) {
      bool ehId = ChaveId();
      Espacos();
      ++i_;  // ':'
      Espacos();
      size_t ini = i_;
      Pular();
      if (ehId) id = s_.substr(ini, i_ - ini);
      Espacos();
      if (Ve(',')) {
        ++i_;
        Espacos();
      }
    }
    ++i_;
    return id;
  }

  std::string_view s_;
  size_t i_ = 0;
};

bool ConexaoLoopback(const http::Pedido& p) {
  auto hp = http::SepararHostPorta(p.Remoto());
  return hp && HostLoopback(hp->first);
}

// The host named by an Origin ("http://localhost:3000" -> "localhost"); "" when it
// names none.
std::string HostDaOrigem(std::string_view origem) {
  auto s = origem.find("://");
  if (s == std::string_view::npos) return {};
  auto autoridade = origem.substr(s + 3);
  autoridade = autoridade.substr(0, autoridade.find_first_of("/?#"));
  if (auto a = autoridade.rfind('@'); a != std::string_view::npos) autoridade = autoridade.substr(a + 1);
  return HostDe(autoridade);
}

// Whether the Accept header asks for an event stream only (no JSON, no wildcard).
bool SoFluxo(std::string_view accept) {
  std::string a = texto::Minusculas(accept);
  return a.find("text/event-stream") != std::string::npos &&
         a.find("application/json") == std::string::npos && a.find("*/*") == std::string::npos &&
         a.find("application/*") == std::string::npos;
}

bool AceitaFluxo(std::string_view accept) {
  std::string a = texto::Minusculas(accept);
  return a.find("text/event-stream") != std::string::npos || a.find("*/*") != std::string::npos ||
         a.find("text/*") != std::string::npos;
}

// A message of a POST, classified.
struct Mensagem {
  enum Tipo { Pedido, Notificacao, Resposta, Invalida } tipo = Invalida;
  std::string id{kIdNulo};  // JSON text: null unless a usable id came
  std::string metodo;
  const json* params = nullptr;
};

// m's id as its client wrote it is `cru` (see IdsCrus).
Mensagem Classificar(const json& m, std::string_view cru) {
  Mensagem r;
  if (!m.is_object()) return r;
  auto id = m.find("id");
  bool idValido = id != m.end() && (id->is_string() || id->is_number());
  // A body with invalid UTF-8 was read with U+FFFD in its place: such a string id goes
  // back as it was read, never with the invalid bytes.
  if (idValido) r.id = !cru.empty() && texto::UTF8Valido(cru) ? std::string(cru) : Dump(*id);
  auto v = m.find("jsonrpc");
  if (v == m.end() || !v->is_string() || *v != "2.0") return r;
  auto met = m.find("method");
  if (met == m.end()) {
    // A client's answer to a request of ours (we send none, so it is only acknowledged).
    if (idValido && (m.contains("result") || m.contains("error"))) r.tipo = Mensagem::Resposta;
    return r;
  }
  if (!met->is_string()) return r;
  r.metodo = met->get<std::string>();
  if (auto p = m.find("params"); p != m.end() && !p->is_null()) {
    if (!p->is_object() && !p->is_array()) return r;
    r.params = &*p;
  }
  if (id == m.end()) {
    r.tipo = Mensagem::Notificacao;
    return r;
  }
  // The protocol forbids a null id, and an object or a boolean is no id at all.
  if (!idValido) return r;
  r.tipo = Mensagem::Pedido;
  return r;
}

}  // namespace

struct TransporteHTTP::Estado {
  std::shared_ptr<const Servidor> srv;
  OpcoesTransporte o;
  mutable Mutex mu;
  std::unordered_map<std::string, std::shared_ptr<Sessao>> sessoes GUARDADO_POR(mu);
  Condicao cv;
  bool parar GUARDADO_POR(mu) = false;
  std::thread comentarios GUARDADO_POR(mu);  // started with the first stream

  int64_t Agora() const { return o.relogio ? o.relogio() : tempo::AgoraUnixNano(); }
  int64_t LimiteOcioso() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(o.ociosoSessao).count();
  }

  void Descartar(std::unordered_map<std::string, std::shared_ptr<Sessao>>::iterator it) EXIGE(mu) {
    if (it->second->fluxo) it->second->fluxo->Fechar();
    sessoes.erase(it);
  }
  void ExpirarBloqueado(int64_t agora) EXIGE(mu) {
    for (auto it = sessoes.begin(); it != sessoes.end();) {
      if (agora - it->second->ultimo > LimiteOcioso()) {
        auto prox = std::next(it);
        Descartar(it);
        it = prox;
      } else {
        ++it;
      }
    }
  }
  size_t FluxosBloqueado() const EXIGE(mu) {
    size_t n = 0;
    for (const auto& [_, s] : sessoes) n += s->fluxo && s->fluxo->Aberto();
    return n;
  }

  std::shared_ptr<Sessao> Criar(std::string versao) EXCLUI(mu) {
    auto s = std::make_shared<Sessao>();
    s->id = HexAleatorio(16);
    s->versao = std::move(versao);
    Trava l(mu);
    s->ultimo = Agora();
    ExpirarBloqueado(s->ultimo);
    while (!sessoes.empty() && sessoes.size() >= o.maxSessoes) {
      auto velha = std::min_element(sessoes.begin(), sessoes.end(), [](const auto& a, const auto& b) {
        return a.second->ultimo < b.second->ultimo;
      });
      Descartar(velha);
    }
    sessoes.emplace(s->id, s);
    return s;
  }

  // The live session of the id (touched), or null; an idle one is dropped here.
  std::shared_ptr<Sessao> Buscar(const std::string& id) EXCLUI(mu) {
    Trava l(mu);
    auto it = sessoes.find(id);
    if (it == sessoes.end()) return nullptr;
    int64_t agora = Agora();
    if (agora - it->second->ultimo > LimiteOcioso()) {
      Descartar(it);
      return nullptr;
    }
    it->second->ultimo = agora;
    return it->second;
  }

  void LacoComentarios() EXCLUI(mu) {
    Trava l(mu);
    while (!parar) {
      (void)cv.EsperarPor(l, o.intervaloComentario, [&]() EXIGE(mu) { return parar; });
      if (parar) break;
      int64_t agora = Agora();
      std::vector<std::shared_ptr<http::Fluxo>> vivos;
      for (auto& [_, s] : sessoes) {
        if (!s->fluxo) continue;
        if (!s->fluxo->Aberto()) {
          s->fluxo.reset();
          continue;
        }
        s->ultimo = agora;  // a client that keeps its stream open is still there
        vivos.push_back(s->fluxo);
      }
      ExpirarBloqueado(agora);
      l.Destravar();
      // A write to a client that vanished fails, and the layer then closes the stream.
      for (auto& f : vivos) f->Enviar(": ping\n\n");
      l.Travar();
    }
  }
};

std::shared_ptr<TransporteHTTP> TransporteHTTP::Novo(std::shared_ptr<const Servidor> srv,
                                                     OpcoesTransporte o) {
  std::shared_ptr<TransporteHTTP> t(new TransporteHTTP());
  t->e_ = std::make_shared<Estado>();
  t->e_->srv = std::move(srv);
  t->e_->o = std::move(o);
  return t;
}

TransporteHTTP::~TransporteHTTP() { Encerrar(); }

void TransporteHTTP::Encerrar() {
  if (!e_) return;
  std::thread comentarios;  // none starts once parar is set
  {
    Trava l(e_->mu);
    e_->parar = true;
    for (auto& [_, s] : e_->sessoes)
      if (s->fluxo) s->fluxo->Fechar();
    comentarios = std::move(e_->comentarios);
  }
  e_->cv.AvisarTodos();
  if (comentarios.joinable()) comentarios.join();
}

size_t TransporteHTTP::Sessoes() const {
  Trava l(e_->mu);
  return e_->sessoes.size();
}

size_t TransporteHTTP::Fluxos() const {
  Trava l(e_->mu);
  return e_->FluxosBloqueado();
}

http::Manipulador TransporteHTTP::Manipulador() {
  auto eu = shared_from_this();
  return [eu](http::Pedido& p, http::Resposta& r) { eu->Atender(p, r); };
}

namespace {

constexpr std::string_view kCabSessao = "Mcp-Session-Id";
constexpr std::string_view kCabVersao = "MCP-Protocol-Version";

// The session named by the request, with the 400 / 404 answers of the protocol; also
// checks the version header. Null after an answer was written.
std::shared_ptr<Sessao> SessaoDoPedido(TransporteHTTP::Estado& e, const http::Pedido& p,
                                       http::Resposta& r) {
  std::string id = p.Cabecalho(kCabSessao);
  if (id.empty()) {
    ResponderErro(r, 400, kIdNulo, -32000, "Bad Request: Mcp-Session-Id header is required");
    return nullptr;
  }
  auto s = e.Buscar(id);
  if (!s) {
    ResponderErro(r, 404, kIdNulo, -32001, "Session not found");
    return nullptr;
  }
  std::string v = p.Cabecalho(kCabVersao);
  if (v.empty()) v = kVersaoSemCabecalho;
  if (!VersaoSuportada(v)) {
    ResponderErro(r, 400, kIdNulo, -32000,
                  "Bad Request: Unsupported protocol version: " + v +
                      " (supported versions: 2025-11-25, 2025-06-18, 2025-03-26)");
    return nullptr;
  }
  r.Definir(kCabSessao, s->id);
  return s;
}

// One request of a session: the response text.
std::string Despachar(const Servidor& srv, const Contexto& ctx, const Mensagem& m) {
  if (m.metodo == "ping") return RespostaRPC(m.id, jsongo::Valor::Objeto());
  if (m.metodo == "tools/list") return RespostaRPC(m.id, srv.ResultadoListar());
  if (m.metodo == "initialize")
    return ErroRPC(m.id, kPedidoInvalido, "Invalid Request: session already initialized");
  if (m.metodo != "tools/call") return ErroRPC(m.id, kMetodoDesconhecido, "Method not found: " + m.metodo);
  if (!m.params || !m.params->is_object())
    return ErroRPC(m.id, kParametrosInvalidos, "Invalid params: tools/call needs an object");
  auto nome = m.params->find("name");
  if (nome == m.params->end() || !nome->is_string())
    return ErroRPC(m.id, kParametrosInvalidos, "Invalid params: missing tool name");
  Chamada c;
  c.nome = nome->get<std::string>();
  if (auto a = m.params->find("arguments"); a != m.params->end() && !a->is_null()) {
    if (!a->is_object()) return ErroRPC(m.id, kParametrosInvalidos, "Invalid params: arguments must be an object");
    c.argumentos = *a;
  }
  auto r = srv.Chamar(ctx, c);
  if (!r) return ErroRPC(m.id, kParametrosInvalidos, "unknown tool " + texto::Quote(c.nome));
  if (!*r) return ErroRPC(m.id, kErroInterno, r->error().Mensagem());
  return RespostaRPC(m.id, ParaJson(**r));
}

void Enviar(const http::Pedido& p, http::Resposta& r, std::string corpo) {
  if (SoFluxo(p.Cabecalho("Accept"))) {
    r.Texto(200, http::EventoSSE(corpo, "message"), "text/event-stream");
    r.Definir("Cache-Control", "no-cache");
  } else {
    r.JSON(200, corpo);
  }
}

}  // namespace

void TransporteHTTP::Atender(http::Pedido& p, http::Resposta& r) {
  Estado& e = *e_;
  if (ConexaoLoopback(p)) {
    // DNS rebinding: a page elsewhere must not reach a loopback service through a name
    // that resolves to it.
    std::string host = p.Cabecalho("Host");
    if (!HostLoopback(HostDe(host)))
      return http::ErroTexto(r, 403, "Forbidden: invalid Host header " + texto::Quote(host));
    std::string origem = p.Cabecalho("Origin");
    if (!origem.empty() && (origem == "null" || !HostLoopback(HostDaOrigem(origem))))
      return http::ErroTexto(r, 403, "Forbidden: invalid Origin header " + texto::Quote(origem));
  }
  const std::string& metodo = p.Metodo();
  if (metodo == "HEAD") {
    r.Status(200);
    return;
  }
  if (metodo == "DELETE") {
    auto s = SessaoDoPedido(e, p, r);
    if (!s) return;
    {
      Trava l(e.mu);
      if (auto it = e.sessoes.find(s->id); it != e.sessoes.end()) e.Descartar(it);
    }
    r.Status(200);
    return;
  }
  if (metodo == "GET") {
    if (!AceitaFluxo(p.Cabecalho("Accept")))
      return ResponderErro(r, 406, kIdNulo, -32000, "Not Acceptable: Client must accept text/event-stream");
    auto s = SessaoDoPedido(e, p, r);
    if (!s) return;
    Trava l(e.mu);
    if (s->fluxo && s->fluxo->Aberto()) {
      l.Destravar();
      return ResponderErro(r, 409, kIdNulo, -32000, "Conflict: Only one SSE stream is allowed per session");
    }
    if (e.FluxosBloqueado() >= e.o.maxFluxos) {
      l.Destravar();
      // Clients read 405 as "this server offers no stream" and carry on with POSTs.
      r.Definir("Allow", "POST, DELETE");
      return ResponderErro(r, 405, kIdNulo, -32000, "Method Not Allowed: too many open streams");
    }
    if (!e.comentarios.joinable() && !e.parar) e.comentarios = std::thread([&e] { e.LacoComentarios(); });
    // The head goes out now; the stream outlives this handler and holds no thread.
    s->fluxo = r.IniciarFluxo(200);
    return;
  }
  if (metodo != "POST") return http::ErroTexto(r, 404, "404 page not found");

  auto corpo = p.LerCorpo(kLimiteCorpo);
  if (!corpo) {
    if (corpo.error().EhCorpoGrande())
      return ResponderErro(r, 413, kIdNulo, kPedidoInvalido, "Request body too large (limit 16 MiB)");
    return ResponderErro(r, 400, kIdNulo, kPedidoInvalido, "Invalid Request: " + corpo.error().Mensagem());
  }
  auto doc = jsongo::Analisar(*corpo);
  if (!doc) return ResponderErro(r, 400, kIdNulo, kErroParse, "Parse error: " + doc.error().Mensagem());

  bool lote = doc->is_array();
  if (lote && doc->empty()) return ResponderErro(r, 400, kIdNulo, kPedidoInvalido, "Invalid Request: empty batch");

  // initialize: alone, and it opens a new session.
  const std::vector<std::string_view> idsCrus = IdsCrus::De(*corpo);
  auto idCru = [&](size_t i) { return i < idsCrus.size() ? idsCrus[i] : std::string_view(); };
  if (!lote) {
    Mensagem m = Classificar(*doc, idCru(0));
    if (m.tipo == Mensagem::Pedido && m.metodo == "initialize") {
      std::string velho = p.Cabecalho(kCabSessao);
      if (!velho.empty() && e.Buscar(velho))
        return ResponderErro(r, 400, m.id, kPedidoInvalido, "Invalid Request: session already initialized");
      std::string pedida;
      if (m.params && m.params->is_object())
        if (auto v = m.params->find("protocolVersion"); v != m.params->end() && v->is_string())
          pedida = v->get<std::string>();
      auto s = e.Criar(NegociarVersao(pedida));
      r.Definir(kCabSessao, s->id);
      return Enviar(p, r, RespostaRPC(m.id, e.srv->ResultadoInicializar(s->versao)));
    }
  } else {
    for (size_t i = 0; i < doc->size(); ++i) {
      Mensagem m = Classificar((*doc)[i], idCru(i));
      if (m.tipo == Mensagem::Pedido && m.metodo == "initialize")
        return ResponderErro(r, 400, m.id, kPedidoInvalido, "Invalid Request: initialize must not be batched");
    }
  }

  auto s = SessaoDoPedido(e, p, r);
  if (!s) return;
  if (lote && s->versao != "2025-03-26")
    return ResponderErro(r, 400, kIdNulo, kPedidoInvalido,
                         "Invalid Request: batches are not part of protocol version " + s->versao);

  std::vector<std::string> respostas;
  size_t pedidos = 0;
  auto processar = [&](const json& item, std::string_view cru) {
    Mensagem m = Classificar(item, cru);
    switch (m.tipo) {
      case Mensagem::Invalida:
        respostas.push_back(ErroRPC(m.id, kPedidoInvalido, "Invalid Request"));
        break;
      case Mensagem::Pedido:
        ++pedidos;
        respostas.push_back(Despachar(*e.srv, p.Ctx(), m));
        break;
      case Mensagem::Notificacao:
      case Mensagem::Resposta:
        break;
    }
  };
  if (lote) {
    for (size_t i = 0; i < doc->size(); ++i) processar((*doc)[i], idCru(i));
  } else {
    processar(*doc, idCru(0));
  }
  if (respostas.empty()) {
    r.Status(202);
    return;
  }
  if (!lote) {
    if (pedidos == 0) return r.JSON(400, respostas[0]);  // a lone invalid message
    return Enviar(p, r, std::move(respostas[0]));
  }
  std::string arr = "[";
  for (size_t i = 0; i < respostas.size(); ++i) arr += (i ? "," : "") + respostas[i];
  Enviar(p, r, arr + "]");
}

}  // namespace zelva::mcp
