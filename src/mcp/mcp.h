#pragma once
// The MCP server: JSON-RPC 2.0 over the streamable-HTTP transport at one path, on the
// service's HTTP layer. It speaks the initialize era of the protocol (2025-03-26,
// 2025-06-18, 2025-11-25), the one the agents and the SDK clients of today negotiate.
//
//   auto srv = std::make_shared<mcp::Servidor>(mcp::Implementacao{"zelvanor2", "2.0.0"});
//   srv->Usar(middleware);                                  // around every tool call
//   srv->AdicionarFerramenta({"status", "desc", {}, handler});
//   auto t = mcp::TransporteHTTP::Novo(srv, {.caminho = "/mcp"});
//   rot->Registrar("/mcp", t->Manipulador(), {.limiteCorpo = mcp::kLimiteCorpo});
//
// The transport keeps the sessions: one per `initialize`, named by a header of 32 hex
// digits from the secure generator. Sessions idle for a day are dropped, and beyond a
// cap the longest idle one goes; a dropped session answers 404 and the client starts
// anew. Each session may hold one GET event stream, and all sessions together a capped
// number of them, since an open stream holds a connection; streams get a comment every
// 15 s so that a client that vanished is noticed and its connection freed.
//
// Tool arguments reach the handlers as the client sent them: nothing is checked against
// the declared schema.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "plataforma/contexto.h"
#include "plataforma/erro.h"
#include "plataforma/http/http.h"
#include "plataforma/jsongo.h"

namespace zelva::mcp {

// The protocol revisions we answer, newest first; the first is offered to a client that
// asks for any other.
inline constexpr std::string_view kVersoes[] = {"2025-11-25", "2025-06-18", "2025-03-26"};
// What a request without the version header speaks.
inline constexpr std::string_view kVersaoSemCabecalho = "2025-03-26";
// Largest POST body; beyond it, 413 with a JSON-RPC error.
inline constexpr int64_t kLimiteCorpo = 16ll << 20;

// JSON-RPC error codes.
inline constexpr int kErroParse = -32700;
inline constexpr int kPedidoInvalido = -32600;
inline constexpr int kMetodoDesconhecido = -32601;
inline constexpr int kParametrosInvalidos = -32602;
inline constexpr int kErroInterno = -32603;

struct Implementacao {
  std::string nome;
  std::string versao;
};

// One content item of a tool result (only text items are produced).
struct Conteudo {
  std::string tipo = "text";
  std::string texto;
};

struct ResultadoFerramenta {
  std::vector<Conteudo> conteudo;
  bool erro = false;  // the protocol's isError
};
// One text item, with or without the error flag.
ResultadoFerramenta Texto(std::string texto);
ResultadoFerramenta ErroTexto(std::string texto);

// One declared parameter: type "string", "number" or "array" (no item schema).
struct Parametro {
  std::string nome;
  std::string tipo;
  std::string descricao;
  bool obrigatorio = false;
};

// A tools/call as the handlers see it.
struct Chamada {
  std::string nome;
  nlohmann::json argumentos = nlohmann::json::object();  // always an object
};

// A handler answers with a result, or with an error that the server turns into a
// JSON-RPC internal error (the tools of the service never do).
using ManipuladorChamada = std::function<Resultado<ResultadoFerramenta>(const Contexto&, const Chamada&)>;
// Wraps the next handler of the chain.
using Middleware = std::function<ManipuladorChamada(ManipuladorChamada)>;

struct Ferramenta {
  std::string nome;
  std::string descricao;
  std::vector<Parametro> parametros;  // in declaration order
  std::function<ResultadoFerramenta(const Contexto&, const nlohmann::json& args)> h;
};

// The input schema of a tool: {"type":"object","properties":{...},"required":[...]}
// ("required" left out when no parameter is required).
jsongo::Valor EsquemaEntrada(const std::vector<Parametro>& ps);

struct OpcoesServidor {
  bool avisarMudancaFerramentas = true;  // capabilities.tools.listChanged
};

// The protocol side: tools, middlewares and the JSON-RPC methods. Configure it before
// the transport serves; afterwards it is only read.
class Servidor {
 public:
  explicit Servidor(Implementacao impl, OpcoesServidor o = {});
  void Usar(Middleware m);
  void AdicionarFerramenta(Ferramenta f);
  const std::vector<Ferramenta>& Ferramentas() const { return ferramentas_; }
  const Implementacao& Identidade() const { return impl_; }

  // tools/call through the middlewares; an unknown tool name gives nullopt (the
  // middlewares never see it).
  std::optional<Resultado<ResultadoFerramenta>> Chamar(const Contexto& ctx, const Chamada& c) const;

  // The result object of initialize for the negotiated revision.
  jsongo::Valor ResultadoInicializar(std::string_view versao) const;
  // The result object of tools/list.
  jsongo::Valor ResultadoListar() const;

 private:
  Implementacao impl_;
  OpcoesServidor opcoes_;
  std::vector<Middleware> middlewares_;
  std::vector<Ferramenta> ferramentas_;
};

// JSON of a tool result: {"content":[{"type":"text","text":...}],"isError":true?}.
jsongo::Valor ParaJson(const ResultadoFerramenta& r);
// The revision answered to a client that asked for `pedida`.
std::string NegociarVersao(std::string_view pedida);
// Whether a revision is one we speak.
bool VersaoSuportada(std::string_view v);
// The host part of a Host header or of an Origin's authority ("[::1]:8421" -> "::1").
std::string HostDe(std::string_view hostPorta);
// "localhost" or a loopback address (127.0.0.0/8, ::1).
bool HostLoopback(std::string_view host);

struct OpcoesTransporte {
  std::string caminho = "/mcp";  // the endpoint path
  size_t maxSessoes = 1000;
  std::chrono::seconds ociosoSessao{24 * 3600};
  size_t maxFluxos = 64;  // GET streams over all sessions
  std::chrono::milliseconds intervaloComentario{15'000};
  // Unix nanoseconds now; the tempo clock when empty (tests drive session ageing).
  std::function<int64_t()> relogio;
};

// The streamable-HTTP transport of one server. The HTTP handler checks Host and Origin
// on loopback connections, then serves POST (JSON-RPC), GET (event stream), DELETE (end
// of session) and HEAD; other methods answer 404 "404 page not found". It must stay
// alive while its handler may be called (the handler holds it).
class TransporteHTTP : public std::enable_shared_from_this<TransporteHTTP> {
 public:
  static std::shared_ptr<TransporteHTTP> Novo(std::shared_ptr<const Servidor> srv,
                                              OpcoesTransporte o = {});
  ~TransporteHTTP();
  http::Manipulador Manipulador();
  void Atender(http::Pedido& p, http::Resposta& r);

  // For tests and the bench.
  size_t Sessoes() const;
  size_t Fluxos() const;
  // Closes every stream and stops the comment thread.
  void Encerrar();

  struct Estado;

 private:
  TransporteHTTP() = default;
  std::shared_ptr<Estado> e_;
};

}  // namespace zelva::mcp
