#pragma once
// The MCP endpoint of the service: the ten tools that agents call (status, tokens_hoje,
// the four atlas queries, buscar_codigo, relatar, registrar_relatorio, ler), the usage
// middleware that records every call as an observer event of type "tool", and the
// bearer check in front of the transport at /mcp.
//
//   LojasMCP l{.consumo = s.consumo.get(), .atlas = s.atlas, .busca = s.busca,
//              .cerebro = s.cerebro, .observador = s.observador, .quadro = s.quadro};
//   RegistrarMCP(*s.roteador, s.token, l);
#include <memory>
#include <string>
#include <string_view>

#include "mcp/mcp.h"
#include "plataforma/http/http.h"

namespace zelva::atlas {
class Atlas;
}
namespace zelva::busca {
class MotorBusca;
}
namespace zelva::cerebro {
class Store;
}
namespace zelva::consumo {
class Store;
}
namespace zelva::observador {
class Observador;
}
namespace zelva::quadro {
class Store;
}

namespace zelva::servico {

// The engine behind buscar_codigo, as its description and missing-engine text name it.
inline constexpr std::string_view kMotorBuscaNome = "SQLite FTS5 (trigram)";

// The further stores of the server, each optional.
struct ExtrasMCP {
  std::shared_ptr<cerebro::Store> cerebro;        // ler
  std::shared_ptr<observador::Observador> observador;  // relatar and the usage events
  std::shared_ptr<quadro::Store> quadro;          // registrar_relatorio
};

// The server with its ten tools. Without an observer or a board, and with an atlas, both
// are made on the atlas's database (a failure leaves the store absent); the usage
// middleware is installed only when an observer exists. Never fails. The usage store is
// read for the life of the server.
std::shared_ptr<mcp::Servidor> criarServidorMCP(const consumo::Store* consumo,
                                                std::shared_ptr<atlas::Atlas> atlas,
                                                std::shared_ptr<busca::MotorBusca> busca,
                                                ExtrasMCP extras);

// Records one observer event per tool call: tipo "tool", item the tool, bytes the text
// of the result, tokens bytes / 4, ts the call's start. The store's error is ignored.
mcp::Middleware middlewareConsumo(std::shared_ptr<observador::Observador> obs);

// The handler of /mcp: the bearer check (401 texts), then the transport.
http::Manipulador mcpHandler(std::string token, std::shared_ptr<const mcp::Servidor> srv,
                             mcp::OpcoesTransporte o = {});

// Every store the endpoint may use; any may be null.
struct LojasMCP {
  const consumo::Store* consumo = nullptr;
  std::shared_ptr<atlas::Atlas> atlas;
  std::shared_ptr<busca::MotorBusca> busca;
  std::shared_ptr<cerebro::Store> cerebro;
  std::shared_ptr<observador::Observador> observador;
  std::shared_ptr<quadro::Store> quadro;
};

// Builds the server and mounts its handler at /mcp (body limit 16 MiB).
Status RegistrarMCP(http::Roteador& rot, const std::string& token, const LojasMCP& l);

}  // namespace zelva::servico
