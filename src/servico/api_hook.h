#pragma once
// The JSON hook API under /api/: the routes the hook clients and the usage collector
// call. The routes only sequence the brain's and the board's calls and shape the
// replies; every judgement is theirs.
//
//   RegistrarRotasHook(servico);   // before the first listener serves
//
// Conventions every /api/ route shares, one helper each, in this order: the method
// (405 "método não permitido"), then the token (401 "não autorizado"), then the body
// (400 "json inválido"). Error texts are plain text with a line end; the fixed replies
// are written byte for byte without one; objects built at run time have their keys
// sorted, records keep their field order, both followed by a line end.
//
// Bodies are read only after method and token passed, at most 64 MiB (16 MiB for
// /api/hook); a request refused before its body was read to the end is answered with
// "Connection: close" by the HTTP layer, so unread bytes never pass for a next request.
// The brain's calls get the request's context, which ends when the client leaves.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "servico/servico.h"
#include "plataforma/contexto.h"
#include "plataforma/http/http.h"
#include "plataforma/jsongo.h"

namespace zelva::servico {

// Registers the hook API routes on s.roteador, bound to s.token and to the stores of s
// (read at every request; any but the usage store may be absent).
void RegistrarRotasHook(Servico& s);

namespace api {

// Fixed replies.
inline constexpr std::string_view kAcaoVazia = R"({"action":""})";
inline constexpr std::string_view kOK = R"({"ok":true})";
inline constexpr std::string_view kContextoVazio = R"({"context":""})";
inline constexpr std::string_view kVazio = "{}";
inline constexpr std::string_view kNaoModificado = R"({"modificado":false})";

// Error texts.
inline constexpr std::string_view kMetodo = "método não permitido";
inline constexpr std::string_view kNaoAutorizado = "não autorizado";
inline constexpr std::string_view kJSONInvalido = "json inválido";

// Body limits: far above what the clients send (their input is capped at 10,485,760
// bytes; re-encoding can grow it).
inline constexpr int64_t kLimiteCorpo = 64ll << 20;
inline constexpr int64_t kLimiteCorpoHook = 16ll << 20;

// Method test: false (405 answered) when the method is not `metodo`.
bool ExigirMetodo(const http::Pedido& p, http::Resposta& r, std::string_view metodo);
// Token test of /api/cerebro/ and /api/observar: "Bearer " and the token exactly,
// untrimmed, compared in constant time; false with 401 answered otherwise.
bool ExigirToken(const http::Pedido& p, http::Resposta& r, const std::string& token);
// The first JSON value of the body (an object, or null for an empty payload); none with
// 400 "json inválido" answered when it does not decode or is over the limit.
std::optional<nlohmann::json> LerJSON(http::Pedido& p, http::Resposta& r);
// Method, token and body together, in that order.
std::optional<nlohmann::json> Admitir(http::Pedido& p, http::Resposta& r, const std::string& token);

// Replies.
void ResponderFixo(http::Resposta& r, std::string_view fixo);
// A record or an object already in its final key order, encoded with a line end.
void ResponderValor(http::Resposta& r, const jsongo::Valor& v);
// An object built at run time: keys sorted.
void ResponderObjeto(http::Resposta& r, jsongo::Valor v);

// A decoded JSON value as Go re-encodes an interface{} (keys sorted, every number a
// float64, <, > and & escaped). Iterative: any depth the reader accepts is safe.
std::string CodificarComoGo(const nlohmann::json& v);

// Typed reading of a body's keys with Go's rules: an absent key or null is the zero
// value, a value of another type fails the whole body.
class LeitorCorpo {
 public:
  explicit LeitorCorpo(const nlohmann::json& j) : j_(j) {}
  std::string Texto(std::string_view chave);
  bool Booleano(std::string_view chave);
  int64_t Inteiro(std::string_view chave);
  std::vector<std::string> Textos(std::string_view chave);
  // An object (or null); anything else fails.
  void Objeto(std::string_view chave);
  bool Ok() const { return ok_; }

 private:
  const nlohmann::json& j_;
  bool ok_ = true;
};

// The generic hook payload, as the gate reads it (`tool_input` null when absent).
struct CargaHook {
  // tool_name, session_id, agent_id, cwd, profile, status
  std::string Ferramenta, Sessao, Agente, Pasta, Perfil, Situacao;
  nlohmann::json Entrada;  // tool_input
  int64_t DuracaoMS = 0;
};
// Every key of the payload is checked for its type; tool_input is moved out of j.
std::optional<CargaHook> LerCargaHook(nlohmann::json& j);

// The turn report of a Claude Code stop: closes the session's turn on the board and
// registers the transcript's last report (see api_cerebro.cpp).
void capturarRelatorioDoTranscript(const Contexto& ctx, quadro::Store* q, const std::string& chaveSessao,
                                   const std::string& transcript, const std::string& cwd,
                                   const std::string& projeto, const std::vector<std::string>& nomes);
// The transcript candidates in their order (exposed for tests): the given path, the
// file of the session in the cwd's project folder, the same file name in every project
// folder. A session id that is not one plain file-name element gives none from home.
std::vector<std::string> CandidatosTranscript(const std::string& home, const std::string& sessao,
                                              const std::string& transcript, const std::string& cwd);
// A regular file (links followed): FIFOs, devices and folders are never read.
bool EhArquivoRegular(const std::string& caminho);

// A route bound to the service (read at every request) with its body limit.
using Rota = void (*)(const Servico&, http::Pedido&, http::Resposta&);
void RegistrarRota(Servico& s, std::string padrao, Rota f, int64_t limite = kLimiteCorpo);
// The routes of api_cerebro.cpp, registered by RegistrarRotasHook.
void RegistrarRotasTurno(Servico& s);
void RegistrarRotasSaida(Servico& s);

}  // namespace api
}  // namespace zelva::servico
