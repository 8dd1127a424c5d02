/*
 * Maps the first argument to a command and runs it. A static table holds one lambda per subcommand
 * name, and each lambda adapts the shared Chamada (remaining arguments plus the three streams) to
 * that command's own signature. Executar prints the usage when no subcommand is given (status 1)
 * or when the subcommand is unknown (status 2). Otherwise it drops the program path and the
 * subcommand name and returns whatever the entry returns. Aliases reuse an existing command with a
 * word put in front of the arguments.
 */
#include "app/app.h"

#include "app/atlas_cmd.h"
#include "app/bancada_cmd.h"
#include "app/cerebro_interruptores.h"
#include "app/coletar_cmd.h"
#include "app/projeto_cmd.h"
#include "app/quadro_cmd.h"
#include "gancho/gancho.h"
#include "instalador/instalador.h"
#include "servico/servico.h"

#include <functional>
#include <iostream>
#include <istream>
#include <map>
#include <ostream>

namespace zelva::app {

// One usage line per command family, printed on `saida` both for a missing and for an unknown
// subcommand.
const std::string_view kUso =
    "zelvanor 2.0 \u2014 Servidor MCP\n"
    "\n"
    "Uso:\n"
    "  zelvanor servir [--end 127.0.0.1:8421] [--pasta /var/lib/zelvanor2] [--raiz DIR]\n"
    "  zelvanor instalar [--cli claude|codex] [--forte MODELO] [--fraco MODELO] [--claude-dir ~/.claude] "
    "[--codex-dir ~/.codex] [--pasta /var/lib/zelvanor2]   (sem flags: assistente interativo)\n"
    "  zelvanor projeto adicionar <nome-do-projeto> <caminho-da-pasta> | listar | reindexar NOME | remover NOME"
    "   (aliases: projetos, absorver; exemplo: zelvanor2 projeto adicionar meu-projeto .)\n"
    "  zelvanor coletar --cli hermes|claude [--hermes-db ~/.hermes/state.db] [--claude-projects ~/.claude/projects] "
    "[--servidor http://127.0.0.1:8421] [--pasta /var/lib/zelvanor2]\n"
    "  zelvanor atlas construir|estado|exportar [--projeto ID] [--raiz DIR] [--saida DIR] [--pasta /var/lib/zelvanor2]\n"
    "  zelvanor projeto adicionar|listar|remover [--nome N] [--raiz DIR] [--id ID] [--pasta /var/lib/zelvanor2]\n"
    "  zelvanor cerebro ligar|desligar|status [pe\u00e7a] [--pasta DIR]\n"
    "  zelvanor bancada criar|resetar|rodar|relatorio [op\u00e7\u00f5es]\n"
    "  zelvanor quadro preencher|listar [--desde REF] [--projeto PROJ] [--pasta DIR] [--cwd DIR]";

namespace {

// What a command entry is handed: the arguments after the first one and the streams.
// (Not named Contexto: that is the cancellation type the commands also use.)
struct Chamada {
  std::vector<std::string> resto;
  // References, not copies: a Chamada is built for one call and must not outlive the streams
  // Executar received.
  std::istream& entrada;
  std::ostream& saida;
  std::ostream& erro;
};

using Entrada = std::function<int(Chamada&)>;

// A hook client's budget runs from the process's start when it serves the process's own
// input (the agent started us for this event), else from now.
gancho::RelogioHook::time_point InicioDe(const Chamada& c) {
  // Compares addresses, so only the real std::cin counts as the process's own input; any other
  // stream starts the budget at the call.
  return &c.entrada == &std::cin ? gancho::InicioDoProcesso() : gancho::RelogioHook::now();
}

// One row per built command; a command joins this table with the work that builds it.
const std::map<std::string, Entrada, std::less<>>& Tabela() {
  // Built once on first use as a function-local static; std::less<> lets the map be searched with
  // any type comparable to std::string.
  static const std::map<std::string, Entrada, std::less<>> tabela = {
      {"atlas", [](Chamada& c) { return cmdAtlas(c.resto, c.saida); }},
      {"bancada", [](Chamada& c) { return cmdBancada(c.resto, c.saida); }},
      {"cerebro",
       [](Chamada& c) {
         // The hook-style entries wrap the input in gancho::EntradaDoProcesso and pass the budget
         // start from InicioDe.
         return cmdCerebroComEntrada(c.resto, gancho::EntradaDoProcesso(c.entrada), c.saida, InicioDe(c));
       }},
      {"hook-claude",
       [](Chamada& c) {
         return gancho::cmdCerebroHookClaude(c.resto, gancho::EntradaDoProcesso(c.entrada), c.saida, InicioDe(c));
       }},
      {"observar",
       [](Chamada& c) {
         return gancho::cmdObservar(c.resto, gancho::EntradaDoProcesso(c.entrada), c.saida, InicioDe(c));
       }},
      {"coletar", [](Chamada& c) { return executarColetar(c.resto, c.saida, c.erro); }},
      {"projeto", [](Chamada& c) { return cmdProjetoIO(c.resto, c.entrada, c.saida); }},
      {"projetos", [](Chamada& c) { return cmdProjetoIO(c.resto, c.entrada, c.saida); }},
      {"absorver",
       [](Chamada& c) {
         // `absorver X Y` runs as `projeto adicionar X Y`.
         std::vector<std::string> a{"adicionar"};
         a.insert(a.end(), c.resto.begin(), c.resto.end());
         return cmdProjetoIO(a, c.entrada, c.saida);
       }},
      {"quadro", [](Chamada& c) { return cmdQuadro(c.resto, c.saida, c.entrada); }},
      {"servir", [](Chamada& c) { return servico::executarServir(c.resto, c.saida, c.erro); }},
      {"instalar", [](Chamada& c) { return instalador::cmdInstalar(c.resto, c.entrada, c.saida, c.erro); }},
      {"desinstalar",
       [](Chamada& c) {
         // `desinstalar` runs `instalar` with --desfazer first; the user's arguments follow it.
         std::vector<std::string> a{"--desfazer"};
         a.insert(a.end(), c.resto.begin(), c.resto.end());
         return instalador::cmdInstalar(a, c.entrada, c.saida, c.erro);
       }},
  };
  return tabela;
}

}  // namespace

int Executar(const std::vector<std::string>& args, std::istream& entrada, std::ostream& saida,
             std::ostream& erro) {
  // Only the program path, or nothing at all, prints the usage on `saida` and returns 1.
  if (args.size() < 2) {
    saida << kUso << '\n';
    saida.flush();
    return 1;
  }
  const auto& tabela = Tabela();
  auto it = tabela.find(args[1]);
  if (it == tabela.end()) {
    // The complaint goes to `erro` and is flushed before the usage reaches `saida`, so it comes
    // first when both streams share a terminal.
    erro << "subcomando desconhecido: " << args[1] << "\n\n";
    erro.flush();
    saida << kUso << '\n';
    saida.flush();
    return 2;
  }
  // args.size() is at least 2 here, so begin() + 2 is valid; it drops the program path and the
  // subcommand name.
  Chamada c{std::vector<std::string>(args.begin() + 2, args.end()), entrada, saida, erro};
  return it->second(c);
}

}  // namespace zelva::app
