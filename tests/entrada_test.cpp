// The process entry, run as the built executable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Saida {
  int status = -1;
  std::string out;
  std::string err;
};

std::string Ler(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Runs the executable with the arguments; both outputs go to files so that neither
// can fill a pipe.
Saida Rodar(const std::vector<std::string>& args) {
  std::string modelo = (fs::temp_directory_path() / "zelva-entrada-XXXXXX").string();
  EXPECT_NE(::mkdtemp(modelo.data()), nullptr);
  std::string fo = modelo + "/out", fe = modelo + "/err";
  pid_t pid = ::fork();
  if (pid == 0) {
    int o = ::open(fo.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open(fe.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int n = ::open("/dev/null", O_RDONLY);
    ::dup2(n, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    std::vector<char*> argv;
    std::string prog = ZELVA_EXECUTAVEL;
    argv.push_back(prog.data());
    std::vector<std::string> copia = args;
    for (auto& a : copia) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(prog.c_str(), argv.data());
    ::_exit(127);
  }
  Saida s;
  int st = 0;
  ::waitpid(pid, &st, 0);
  s.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  s.out = Ler(fo);
  s.err = Ler(fe);
  fs::remove_all(modelo);
  return s;
}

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

TEST(Entrada, SemArgumentosMostraOUsoESai1) {
  Saida s = Rodar({});
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(s.out, kUsoEsperado);
  EXPECT_EQ(s.err, "");
}

// Until a command is built into the dispatch table, its name is as unknown as any other.
TEST(Entrada, SubcomandoDesconhecido) {
  const std::vector<std::vector<std::string>> casos = {
      {"nada"},   {"SERVIR"},        {"servir2"},  {"Projeto", "listar"}, {"hook-Claude"},
      {"--help"}, {""},              {"-h", "x"},  {"projeto listar"},    {"subcomando com espaço"},
  };
  for (const auto& args : casos) {
    Saida s = Rodar(args);
    EXPECT_EQ(s.status, 2) << args[0];
    EXPECT_EQ(s.err, "subcomando desconhecido: " + args[0] + "\n\n") << args[0];
    EXPECT_EQ(s.out, kUsoEsperado) << args[0];
  }
}

}  // namespace
