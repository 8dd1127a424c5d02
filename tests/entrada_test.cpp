// The process entry, run as the built executable.
#include <gtest/gtest.h>

#include "executavel.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zelva::teste::Rodar;
using zelva::teste::Saida;

// The usage text as users have always seen it, with the newline that printing adds.
const char* const kUsoEsperado =
    "zelvanor 2.0 \xe2\x80\x94 Servidor MCP\n"
    "\n"
    "Uso:\n"
    "  zelvanor servir [--end 127.0.0.1:8421] [--pasta /var/lib/zelvanor2] [--raiz DIR]\n"
    "  zelvanor instalar [--cli claude|codex] [--forte MODELO] [--fraco MODELO] [--claude-dir ~/.claude] [--codex-dir ~/.codex] [--pasta /var/lib/zelvanor2]   (sem flags: assistente interativo)\n"
    "  zelvanor projeto adicionar <nome-do-projeto> <caminho-da-pasta> | listar | reindexar NOME | remover NOME   (aliases: projetos, absorver; exemplo: zelvanor2 projeto adicionar meu-projeto .)\n"
    "  zelvanor coletar --cli hermes|claude [--hermes-db ~/.hermes/state.db] [--claude-projects ~/.claude/projects] [--servidor http://127.0.0.1:8421] [--pasta /var/lib/zelvanor2]\n"
    "  zelvanor atlas construir|estado|exportar [--projeto ID] [--raiz DIR] [--saida DIR] [--pasta /var/lib/zelvanor2]\n"
    "  zelvanor projeto adicionar|listar|remover [--nome N] [--raiz DIR] [--id ID] [--pasta /var/lib/zelvanor2]\n"
    "  zelvanor cerebro ligar|desligar|status [pe\xc3\xa7" "a] [--pasta DIR]\n"
    "  zelvanor bancada criar|resetar|rodar|relatorio [op\xc3\xa7\xc3\xb5" "es]\n"
    "  zelvanor quadro preencher|listar [--desde REF] [--projeto PROJ] [--pasta DIR] [--cwd DIR]\n";

// With no arguments the usage goes to standard output with status 1, unlike the status 2 of an
// unknown subcommand, and standard error stays empty.
TEST(Entrada, SemArgumentosMostraOUsoESai1) {
  Saida s = Rodar({});
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(s.out, kUsoEsperado);
  EXPECT_EQ(s.err, "");
}

// Until a command is built into the dispatch table, its name is as unknown as any other.
TEST(Entrada, SubcomandoDesconhecido) {
  // Names differing only in case, near names, flags such as --help and -h, an empty string, and a
  // whole command or spaces inside one argument. All must be refused.
  const std::vector<std::vector<std::string>> casos = {
      {"nada"},   {"SERVIR"},        {"servir2"},  {"Projeto", "listar"}, {"hook-Claude"},
      {"--help"}, {""},              {"-h", "x"},  {"projeto listar"},    {"subcomando com espaço"},
      {"ATLAS", "estado"}, {"atlas2"},
  };
  for (const auto& args : casos) {
    Saida s = Rodar(args);
    EXPECT_EQ(s.status, 2) << args[0];
    // Only the first argument is echoed, followed by an empty line. The usage then goes to
    // standard output, so any extra arguments never change the message.
    EXPECT_EQ(s.err, "subcomando desconhecido: " + args[0] + "\n\n") << args[0];
    EXPECT_EQ(s.out, kUsoEsperado) << args[0];
  }
}

}  // namespace
