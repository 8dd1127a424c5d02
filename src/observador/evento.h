#pragma once
// The observer event: one tool event that an agent reported (a read, an edit, a shell
// command, an MCP tool call, a search, a claim or a step report). It is one row of
// `observador_eventos` and also the JSON body that the hook clients post, so its JSON
// form is fixed: keys in the order of the fields below, every key but "tipo" left out
// when empty or 0, integers as JSON integers. Decoding is strict: a value of the wrong
// JSON type (a text for "linhas", a number for "arquivo", 1.5 for an integer) is an
// error, never a silent zero; absent keys and null read as empty or 0; unknown keys
// are ignored.
//
//   auto ev = observador::DecodificarEvento(corpo);   // Resultado<Evento>
//   std::string json = observador::CodificarEvento(*ev);
//
// Only src/plataforma is included here, so a hook client can build and post events
// without pulling in the store.
#include <cstdint>
#include <string>
#include <string_view>

#include "plataforma/erro.h"
#include "plataforma/jsongo.h"

namespace zelva::observador {

// The seven event types, matched exactly (no trimming, no case folding).
inline constexpr std::string_view kRelato = "relato";
inline constexpr std::string_view kLeitura = "leitura";
inline constexpr std::string_view kEdicao = "edicao";
inline constexpr std::string_view kComando = "comando";
inline constexpr std::string_view kTool = "tool";
inline constexpr std::string_view kAfirmacao = "afirmacao";
inline constexpr std::string_view kBusca = "busca";

struct Evento {
  int64_t ID = 0;             // "id": ignored when storing; passed to the callback as received
  std::string Projeto;        // "projeto"
  std::string CLI;            // "cli": the agent program
  std::string Sessao;         // "sessao": the session key
  std::string Agente;         // "agente"
  std::string Tipo;           // "tipo": required, one of the seven types
  std::string Item;           // "item": tool name, or a step report's item
  std::string Estado;         // "estado"
  std::string Decisao;        // "decisao": stored cut to 300 characters
  std::string Prova;          // "prova": stored cut to 300 characters
  std::string Arquivo;        // "arquivo": absolute cleaned path (step report: comma-joined list)
  int64_t Linhas = 0;         // "linhas"
  int64_t Bytes = 0;          // "bytes"
  std::string Hash;           // "hash": lowercase hex SHA-256 of the bytes read
  std::string Comando;        // "comando": stored cut to 200 characters, from prova when empty
  int64_t CodigoSaida = 0;    // "codigo_saida"
  int64_t Tokens = 0;         // "tokens": bytes / 4 when 0
  int64_t Relido = 0;         // "relido": 1 for an unchanged re-read of the same session
  std::string FaixaLinhas;    // "faixa_linhas": the range text of a read
  int64_t DuracaoMS = 0;      // "duracao_ms"
  std::string Turno;          // "turno"
  std::string Cwd;            // "cwd": the agent's working directory
  int64_t TS = 0;             // "ts": Unix seconds; now when 0

  bool operator==(const Evento&) const = default;
};

// True for one of the seven types (exact match).
bool TipoValido(std::string_view tipo);

// A failed state: after trimming blanks and lower-casing, "pre", "error" or "failed",
// or beginning with "err".
bool EstadoFalhou(std::string_view estado);

// The JSON object of the event (Go's encoding of the record).
jsongo::Valor EventoParaValor(const Evento& ev);
std::string CodificarEvento(const Evento& ev);

// The event from a parsed JSON object (null gives the empty event); any other JSON
// type at the top or a field of the wrong type is an error naming the key.
Resultado<Evento> EventoDeJson(const nlohmann::json& j);
// Parses the text and decodes it.
Resultado<Evento> DecodificarEvento(std::string_view texto);

}  // namespace zelva::observador
