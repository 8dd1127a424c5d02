/*
 * Table tests of the read recogniser and its helpers: shell commands checked against a working
 * folder "/p", tool inputs in JSON, line counting on real files in a temporary folder, range
 * formatting and the inspection allow-list. Files are written by the PastaLeitura fixture; FIFOs,
 * a sparse terabyte file and the hostile trees of teste_hostil check that counting never blocks or
 * runs past a deadline. A last test reads the headers that the hook clients include and checks
 * their quoted includes.
 */
#include "cerebro/leitura_comando.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "teste/teste.h"
#include "teste/teste_hostil.h"

namespace zelva::cerebro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using leitura_detalhe::DividirTokensShell;
using leitura_detalhe::ExtrairNumeroInt;
using leitura_detalhe::AnalisarSedScript;
using leitura_detalhe::ResolverCaminho;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

class PastaLeitura : public ::testing::Test {
 protected:
  // Writes n lines "linha 1" and onward, each ending in a line feed unless quebraFinal is false
  // for the last; n = 0 leaves an empty file.
  void Linhas(const std::string& nome, int n, bool quebraFinal = true) {
    std::ofstream f(pasta + "/" + nome, std::ios::binary | std::ios::trunc);
    for (int i = 1; i <= n; ++i) {
      f << "linha " << i;
      if (i < n || quebraFinal) f << "\n";
    }
  }
  zelva::teste::PastaTemp tmp_{"leitura"};
  std::string pasta = tmp_.str();
};

// An empty caminho marks a command that must not be recognised.
struct Caso {
  const char* comando;
  const char* caminho;  // "" when not recognised
  const char* faixa;
};

void Conferir(const Caso& c, std::string_view cwd) {
  auto l = AnalisarComandoLeituraPura(c.comando, cwd);
  // Comparing with a default-constructed value also checks that the path and the range are left
  // empty when nothing is recognised.
  if (std::string_view(c.caminho).empty()) {
    EXPECT_EQ(l, LeituraReconhecida{}) << "[" << c.comando << "] deu " << l.Caminho << " " << l.Faixa;
  } else {
    EXPECT_TRUE(l.Reconhecida) << "[" << c.comando << "]";
    EXPECT_EQ(l.Caminho, c.caminho) << "[" << c.comando << "]";
    EXPECT_EQ(l.Faixa, c.faixa) << "[" << c.comando << "]";
  }
}

TEST(LeituraPura, CatNlHeadESed) {
  // Cases worth knowing: "cat 'a$b'" is refused because the character check runs before quotes are
  // read; "cat '' a.go" has one file since the empty quoted word vanishes; "head -c5" is an
  // ignored option, but "head -c 100" leaves two operands; "head -" reads a file named "-"; sed
  // ranges are offset and count, so 10,20p becomes "10-11".
  const Caso casos[] = {
      {"cat a.go", "/p/a.go", ""},
      {"  cat -n a.go  ", "/p/a.go", ""},
      {"/bin/cat ./x/../a.go", "/p/a.go", ""},
      {"cat -- /abs/a.go", "/abs/a.go", ""},
      {"cat\ta.go", "/p/a.go", ""},
      {"cat a.go b.go", "", ""},
      {"cat", "", ""},
      {"cat - ", "", ""},
      {"cat a.go | head", "", ""},
      {"cat a.go; rm a.go", "", ""},
      {"cat a.go && ls", "", ""},
      {"cat a.go > b", "", ""},
      {"cat < a.go", "", ""},
      {"cat `x`", "", ""},
      {"cat $HOME/a.go", "", ""},
      {"cat 'a$b'", "", ""},
      {"cat a.go\nls", "", ""},
      {"cat a.go\r", "/p/a.go", ""},  // trimmed away at the end
      {"cat a\rb", "", ""},
      {"nl -ba 'meu arquivo.go'", "/p/meu arquivo.go", ""},
      {"nl \"x y\"z", "/p/x yz", ""},
      {"cat 'a.go", "", ""},
      {"cat \"a.go", "", ""},
      {"cat '' a.go", "/p/a.go", ""},
      {"less a.go", "", ""},
      {"", "", ""},
      {"   \t ", "", ""},
      {"head a.go", "/p/a.go", "1-10"},
      {"head -n 5 a.go", "/p/a.go", "1-5"},
      {"head -n5 a.go", "/p/a.go", "1-5"},
      {"head -5 a.go", "/p/a.go", "1-5"},
      {"head -n +7 a.go", "/p/a.go", "1-7"},
      {"head -n 0 a.go", "", ""},
      {"head -n -3 a.go", "", ""},
      {"head -n x a.go", "", ""},
      {"head a.go -n", "", ""},
      {"head -n0 a.go", "", ""},
      {"head -c5 a.go", "/p/a.go", "1-10"},
      {"head -q a.go", "/p/a.go", "1-10"},
      {"head -c 100 a.go", "", ""},
      {"head - ", "/p/-", "1-10"},
      {"head -n 9223372036854775807 a.go", "/p/a.go", "1-9223372036854775807"},
      // Beyond 64 bits a count is not a number, never a wrapped or clamped one.
      {"head -n 9223372036854775808 a.go", "", ""},
      {"head -n99999999999999999999 a.go", "", ""},
      {"head -99999999999999999999 a.go", "", ""},
      {"head -0 a.go", "/p/a.go", "1-10"},
      {"sed -n 5p f", "/p/f", "5-1"},
      {"sed -n '10,20p' f", "/p/f", "10-11"},
      {"sed -n -e 3,4p f", "/p/f", "3-2"},
      {"sed -n5p f", "/p/f", "5-1"},
      {"sed -ne 7p f", "/p/f", "7-1"},
      {"sed -en 7p f", "/p/f", "7-1"},
      {"sed -n ' 2 , 4 p' f", "/p/f", "2-3"},
      {"sed -n -E 5p f", "/p/f", "5-1"},
      {"sed 5p f", "", ""},
      {"sed -n 20,10p f", "", ""},
      {"sed -n '$p' f", "", ""},
      {"sed -n 5p f g", "", ""},
      {"sed -n '5 p' f", "", ""},
      {"sed -n 1,2,3p f", "", ""},
      {"sed -n 5d f", "", ""},
      {"sed -n 0p f", "", ""},
      {"sed -n 'p' f", "", ""},
      {"sed -n 99999999999999999999p f", "", ""},
      {"sed -n 1,99999999999999999999p f", "", ""},
      {"sed -n 1,9223372036854775807p f", "/p/f", "1-9223372036854775807"},
      // In-place editing rewrites the file: never a pure read.
      {"sed -n -i 5p f", "", ""},
      {"sed -i -n 5p f", "", ""},
      {"sed -ni 5p f", "", ""},
      {"sed -n -si 5p f", "", ""},
      {"sed -n -i.bak 5p f", "", ""},
      {"sed -n --in-place 5p f", "", ""},
      {"sed -n --in-place=.bak 5p f", "", ""},
      {"sed -n --in 5p f", "", ""},
      {"sed -n 5p f -i", "", ""},
      {"sed -n -E -s 5p f", "/p/f", "5-1"},
      {"sed -n --posix 5p f", "/p/f", "5-1"},
  };
  // Every case runs with "/p" as the working folder, so relative paths come back joined to it.
  for (const auto& c : casos) Conferir(c, "/p");
}

TEST(LeituraPura, EntradasHostis) {
  // A NUL in the middle of the command is refused before any word is split.
  std::string nul = std::string("cat a.go") + '\0' + "x";
  EXPECT_EQ(AnalisarComandoLeituraPura(nul, "/p"), LeituraReconhecida{});
  // A NUL at the very end is not trimmed away, so it is refused too.
  EXPECT_EQ(AnalisarComandoLeituraPura(std::string("cat a") + '\0', "/p"), LeituraReconhecida{});
  // Without a working folder a relative path stays relative, cleaned.
  EXPECT_EQ(AnalisarComandoLeituraPura("cat ./x/../a.go", ""), (LeituraReconhecida{"a.go", "", true}));
  // Cleaning a path climbs no higher than the root, so "/p/../../a.go" becomes "/a.go".
  EXPECT_EQ(AnalisarComandoLeituraPura("cat ../../a.go", "/p"), (LeituraReconhecida{"/a.go", "", true}));
  std::string longo = "cat " + std::string(100000, 'a');
  EXPECT_TRUE(AnalisarComandoLeituraPura(longo, "/p").Reconhecida);
  // An odd number of quotes leaves the last one open, so the split fails.
  EXPECT_FALSE(AnalisarComandoLeituraPura(std::string(100001, '\''), "/p").Reconhecida);
  // An even number of quotes closes into empty words only, so no word remains and nothing is
  // recognised.
  EXPECT_FALSE(AnalisarComandoLeituraPura(std::string(100000, '\''), "/p").Reconhecida);
}

TEST_F(PastaLeitura, TailContaAsLinhas) {
  // cem has 100 lines, sete 7 lines with no final line feed, and vazio none; the folder, the FIFO
  // and the missing file are each there to make the count fail.
  Linhas("cem", 100);
  Linhas("sete", 7, false);
  Linhas("vazio", 0);
  fs::create_directory(pasta + "/pasta");
  ASSERT_EQ(::mkfifo((pasta + "/fila").c_str(), 0600), 0);
  const std::string p = pasta;
  const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> casos = {
      {"tail -n 20 cem", {p + "/cem", "81-20"}},
      {"tail cem", {p + "/cem", "91-10"}},
      {"tail -5 cem", {p + "/cem", "96-5"}},
      {"tail -n 100 cem", {p + "/cem", "1-100"}},
      {"tail -n 20 sete", {p + "/sete", "1-7"}},
      {"tail -n 20 vazio", {p + "/vazio", ""}},
      {"tail -n 9223372036854775807 cem", {p + "/cem", "1-100"}},
      {"tail -n 20 falta", {"", ""}},
      {"tail pasta", {"", ""}},
      {"tail fila", {"", ""}},  // a FIFO is refused at once, never waited on
      {"tail -n 0 cem", {"", ""}},
      {"tail cem sete", {"", ""}},
  };
  for (const auto& [cmd, esperado] : casos) {
    // The working folder is the temporary folder, so the expected paths are absolute there.
    Conferir({cmd.c_str(), esperado.first.c_str(), esperado.second.c_str()}, p);
  }
}

// The service passes a deadline through a tool call's read: a `tail` of a file whose
// lines cannot be counted in time (a sparse terabyte) is no read, soon.
TEST_F(PastaLeitura, TailDeUmaChamadaComPrazo) {
  // A truncate to 2^40 bytes makes a sparse file of zeros that cannot be counted in 300 ms, so the
  // Bash call is no read; the same call on a 100-line file with a long deadline gives "96-5".
  Linhas("cem", 100);
  Linhas("grande", 0);
  ASSERT_EQ(::truncate((pasta + "/grande").c_str(), int64_t{1} << 40), 0);
  const auto em = [](auto d) { return std::chrono::steady_clock::now() + d; };
  zelva::teste::EmParalelo("tail do terabyte", 1, [&](int) {
    EXPECT_FALSE(ExtrairLeitura("Bash", {{"command", "tail -n 5 grande"}}, pasta, em(300ms)).Reconhecida);
  }, 30s);
  EXPECT_EQ(ExtrairLeitura("Bash", {{"command", "tail -n 5 cem"}}, pasta, em(30s)),
            (LeituraReconhecida{pasta + "/cem", "96-5", true}));
}

TEST_F(PastaLeitura, ContarLinhas) {
  Linhas("tres", 3);
  Linhas("sem-fim", 3, false);
  Linhas("vazio", 0);
  {
    // 600 lines of 1001 bytes, about 600 KB, take three reads of the 256 KiB buffer.
    std::ofstream f(pasta + "/grande", std::ios::binary);
    std::string linha(1000, 'x');
    for (int i = 0; i < 600; ++i) f << linha << "\n";  // crosses several read buffers
  }
  EXPECT_EQ(ContarLinhasArquivo(pasta + "/tres").value(), 3);
  EXPECT_EQ(ContarLinhasArquivo(pasta + "/sem-fim").value(), 3);
  EXPECT_EQ(ContarLinhasArquivo(pasta + "/vazio").value(), 0);
  EXPECT_EQ(ContarLinhasArquivo(pasta + "/grande").value(), 600);
  {
    std::ofstream f(pasta + "/so-quebras", std::ios::binary);
    // 300,001 line feeds and a last "x": far more than 255 feeds in a row and beyond one buffer,
    // and the unterminated last line makes 300,002.
    f << std::string(300001, '\n') << "x";  // every byte a line feed: no counter overflows
  }
  EXPECT_EQ(ContarLinhasArquivo(pasta + "/so-quebras").value(), 300002);
  fs::create_directory(pasta + "/d");
  // A folder gets its own message, while a missing path keeps the system's wording and is still
  // recognised as not-found.
  EXPECT_EQ(ContarLinhasArquivo(pasta + "/d").error().Mensagem(), "caminho é diretório");
  auto falta = ContarLinhasArquivo(pasta + "/falta");
  ASSERT_FALSE(falta.has_value());
  EXPECT_EQ(falta.error().Mensagem(), "open " + pasta + "/falta: no such file or directory");
  EXPECT_TRUE(falta.error().EhNaoExiste());
  ASSERT_EQ(::mkfifo((pasta + "/fila").c_str(), 0600), 0);
  // A FIFO and the character device /dev/zero are not regular files, so both fail at once instead
  // of blocking or never ending.
  EXPECT_FALSE(ContarLinhasArquivo(pasta + "/fila").has_value());
  EXPECT_FALSE(ContarLinhasArquivo("/dev/zero").has_value());
}

TEST(LeituraPura, EntradasHostisNaoTravam) {
  using zelva::teste::Hostil;
  // Only the FIFO, device-link and socket trees apply here; each must return within 10 seconds.
  for (const auto& c : zelva::teste::CasosHostis()) {
    if (c.tipo != Hostil::Fifo && c.tipo != Hostil::LinkDispositivo && c.tipo != Hostil::Soquete) continue;
    zelva::teste::ArvoreHostil arvore(c.tipo);
    zelva::teste::SemTravar(c.nome, std::chrono::seconds(10), [&] {
      EXPECT_FALSE(ContarLinhasArquivo(arvore.real() + "/z.go").has_value()) << c.nome;
      // tail has to open z.go to count its lines and fails; head never opens the file, so it is
      // still recognised.
      EXPECT_FALSE(AnalisarComandoLeituraPura("tail -n 3 z.go", arvore.real()).Reconhecida) << c.nome;
      // head and cat name the file without opening it.
      EXPECT_TRUE(AnalisarComandoLeituraPura("head -n 3 z.go", arvore.real()).Reconhecida) << c.nome;
    });
  }
}

TEST(ExtrairLeitura, FerramentasDeLeitura) {
  using J = nlohmann::json;
  struct CasoE {
    const char* ferramenta;
    J entrada;
    LeituraReconhecida esperado;
  } casos[] = {
      {"Read", J{{"file_path", "x.go"}, {"offset", 10}, {"limit", 20}}, {"/p/x.go", "10-20", true}},
      {"read", J{{"path", ""}, {"file_path", "y"}}, {"/p/y", "", true}},
      {"read_file", J{{"path", "/abs/z"}, {"file_path", "y"}}, {"/abs/z", "", true}},
      {"Read", J{{"offset", 3}}, {}},
      {"Read", J{{"path", 12}}, {}},
      {"Read", J{{"path", 12}, {"file_path", "w"}}, {"/p/w", "", true}},
      {"Read", J{{"file_path", "x"}, {"offset", " 12 "}}, {"/p/x", "12-0", true}},
      {"Read", J{{"file_path", "x"}, {"offset", "12a"}, {"limit", "5"}}, {"/p/x", "1-5", true}},
      {"Read", J{{"file_path", "x"}, {"offset", 1e300}, {"limit", 2}}, {"/p/x", "9223372036854775807-2", true}},
      {"Read", J{{"file_path", "x"}, {"offset", nullptr}, {"limit", nullptr}}, {"/p/x", "", true}},
      {"Read", J{{"file_path", "x"}, {"offset", 7.9}, {"limit", -0.5}}, {"/p/x", "7-0", true}},
      {"Read", J{{"file_path", "x"}, {"offset", true}, {"limit", J::object()}}, {"/p/x", "", true}},
      {"READ", J{{"file_path", "x"}}, {}},
      {"Grep", J{{"path", "x"}}, {}},
      {"Glob", J{{"path", "x"}}, {}},
      {"Bash", J{{"cmd", "head -3 z"}}, {"/p/z", "1-3", true}},
      {"bash", J{{"command", "cat a"}, {"cmd", "cat b"}}, {"/p/a", "", true}},
      {"terminal", J{{"command", ""}, {"cmd", "cat b"}}, {"/p/b", "", true}},
      {"Bash", J{{"command", 5}}, {}},
      {"Bash", J{{"command", "ls"}}, {}},
      {"Read", J(), {}},
      {"Read", J::array({"x"}), {}},
      {"Read", J("x.go"), {}},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(ExtrairLeitura(c.ferramenta, c.entrada, "/p"), c.esperado)
        << c.ferramenta << " " << c.entrada.dump();
  }
  // Numbers as the JSON parser delivers them from a tool input.
  auto j = J::parse(R"({"file_path":"q","offset":18446744073709551615,"limit":2.0})");
  EXPECT_EQ(ExtrairLeitura("Read", j, "/p"), (LeituraReconhecida{"/p/q", "9223372036854775807-2", true}));
}

TEST(ExtrairLeitura, NumerosDeJson) {
  using J = nlohmann::json;
  const double nan = std::nan("");
  struct CasoN {
    J valor;
    int64_t esperado;
  } casos[] = {
      {J(12), 12},          {J(-12), -12},       {J(7.9), 7},          {J(-7.9), -7},
      {J(1e300), kMax},     {J(-1e300), kMin},   {J(nan), 0},          {J(9.3e18), kMax},
      {J(-9.3e18), kMin},   {J(" 12 "), 12},     {J("-4"), -4},        {J("1.5"), 0},
      {J("99999999999999999999"), 0},            {J(""), 0},           {J(nullptr), 0},
      {J(true), 0},         {J::object(), 0},    {J::array(), 0},
      {J(18446744073709551615ULL), kMax},
  };
  for (const auto& c : casos) EXPECT_EQ(ExtrairNumeroInt(c.valor), c.esperado) << c.valor.dump();
}

TEST(LeituraPura, Tokens) {
  struct CasoT {
    const char* entrada;
    bool ok;
    std::vector<std::string> tokens;
  } casos[] = {
      {"a  b\tc", true, {"a", "b", "c"}},
      {"\"a b\"c", true, {"a bc"}},
      {"'' \"\"", true, {}},
      {"'a\"b' \"c'd\"", true, {"a\"b", "c'd"}},
      {"a\\ b", true, {"a\\", "b"}},
      {"'aberta", false, {}},
      {"\"aberta", false, {}},
      {"'a\tb'", true, {"a\tb"}},
  };
  for (const auto& c : casos) {
    // Starting from a non-empty vector checks that the words are cleared on success and on failure
    // alike.
    std::vector<std::string> t{"lixo"};
    EXPECT_EQ(DividirTokensShell(c.entrada, t), c.ok) << c.entrada;
    EXPECT_EQ(t, c.tokens) << c.entrada;
  }
  int64_t o = 0, l = 0;
  EXPECT_TRUE(AnalisarSedScript(" 3,4p ", o, l));
  EXPECT_EQ(o, 3);
  EXPECT_EQ(l, 2);
  EXPECT_FALSE(AnalisarSedScript("4,3p", o, l));
  EXPECT_EQ(ResolverCaminho("/p", "a//b/../c"), "/p/a/c");
  EXPECT_EQ(ResolverCaminho("/p", "/x/./y"), "/x/y");
  // With an empty base a relative path stays relative, and ".." that climbs above its start is
  // kept.
  EXPECT_EQ(ResolverCaminho("", "x/../../y"), "../y");
}

TEST(FormatarFaixaLinhas, PrimeiraEUltima) {
  struct CasoF {
    const char* faixa;
    int64_t linhas;
    const char* esperado;
  } casos[] = {
      {"", 120, "1-120"},
      {"100-50", 50, "100-149"},
      {"100-0", 51, "100-150"},
      {"100-50", 0, "100-149"},
      {"100-0", 0, "100-100"},
      {"", 0, "1-1"},
      {"0-0", 3, "1-3"},
      {"9223372036854775807-5", 5, "9223372036854775807-9223372036854775807"},
      {"9223372036854775800-0", kMax, "9223372036854775800-9223372036854775807"},
      {"5-9223372036854775807", 0, "5-9223372036854775807"},
      {"5-3", -7, "5-7"},
  };
  for (const auto& c : casos) EXPECT_EQ(FormatarFaixaLinhas(c.faixa, c.linhas), c.esperado) << c.faixa;
}

TEST(ComandoInspecao, ListaDePermitidos) {
  struct CasoI {
    const char* comando;
    bool permitido;
    const char* motivo;
  } casos[] = {
      {"git diff HEAD~1 -- a.go", true, ""},
      {"git status --short", true, ""},
      {"  git show abc123  ", true, ""},
      {"gofmt -l .", true, ""},
      {"gofmt -l", true, ""},
      {"git -C x diff", false, "só `git diff`, `git show` e `git status` (sem opções globais antes do subcomando)"},
      {"git log", false, "só `git diff`, `git show` e `git status` (sem opções globais antes do subcomando)"},
      {"git", false, "só `git diff`, `git show` e `git status` (sem opções globais antes do subcomando)"},
      {"git diff --output=x", false, "opção --output=x pode escrever ou executar programas"},
      {"git diff --ext-diff", false, "opção --ext-diff pode escrever ou executar programas"},
      {"git show --textconv a", false, "opção --textconv pode escrever ou executar programas"},
      {"git diff -Ovim", false, "opção -Ovim pode escrever ou executar programas"},
      {"git status --open-files-in-pager=less", false,
       "opção --open-files-in-pager=less pode escrever ou executar programas"},
      {"gofmt -w a.go", false, "só `gofmt -l <caminho>` (lista, sem reescrever)"},
      {"gofmt a.go", false, "só `gofmt -l <caminho>` (lista, sem reescrever)"},
      {"gofmt -l -d a.go", false, "gofmt só aceita -l; opção -d recusada"},
      {"git diff | cat", false, "caractere '|' não é permitido (sem encadeamento, redirecionamento nem expansão)"},
      {"ls", false, "só `git diff`, `git show`, `git status` e `gofmt -l`"},
      {"   ", false, "comando vazio"},
      {"", false, "comando vazio"},
  };
  for (const auto& c : casos) {
    auto r = ComandoInspecaoPermitido(c.comando);
    EXPECT_EQ(r.Permitido, c.permitido) << c.comando;
    EXPECT_EQ(r.Motivo, c.motivo) << c.comando;
  }
  // Each refused character, printed as a quoted character literal; the first one wins.
  const std::pair<char, const char*> proibidos[] = {
      {';', "';'"}, {'&', "'&'"}, {'|', "'|'"},  {'<', "'<'"},   {'>', "'>'"},  {'$', "'$'"},  {'`', "'`'"},
      {'\\', R"('\\')"}, {'\n', R"('\n')"}, {'\r', R"('\r')"}, {'(', "'('"}, {')', "')'"}, {'{', "'{'"},
      {'}', "'}'"}, {'*', "'*'"}, {'?', "'?'"}, {'!', "'!'"}, {'"', "'\"'"}, {'\'', R"('\'')"},
  };
  // Kept equal to the 19 refused characters, so one added to the list without a case here fails
  // the test.
  ASSERT_EQ(std::size(proibidos), 19u);
  for (auto [c, q] : proibidos) {
    // Each character is placed before the ';' that follows in the command, so the reported
    // character is the inserted one, the first found.
    std::string cmd = std::string("git diff a") + c + "b;c";
    auto r = ComandoInspecaoPermitido(cmd);
    EXPECT_FALSE(r.Permitido) << cmd;
    EXPECT_EQ(r.Motivo, std::string("caractere ") + q +
                            " não é permitido (sem encadeamento, redirecionamento nem expansão)")
        << cmd;
  }
  // A NUL or a tab is not on the list; the words decide.
  EXPECT_TRUE(ComandoInspecaoPermitido("git\tdiff").Permitido);
  // "diff\0x" is one word and is not "diff", so the refusal comes from the subcommand check, not
  // from the character list.
  EXPECT_EQ(ComandoInspecaoPermitido(std::string("git diff\0x", 10)).Motivo,
            "só `git diff`, `git show` e `git status` (sem opções globais antes do subcomando)");
}

// The hook clients include these headers in their own short-lived process: nothing of
// the project's but src/plataforma may come in with them.
TEST(CabecalhosPuros, SoIncluemAPlataforma) {
  // Only includes in double quotes are checked; every one of them must come from plataforma/,
  // since the hook clients must build without the database or the session memory.
  for (const char* rel : {"cerebro/leitura_comando.h", "cerebro/faixa.h", "observador/medicao.h",
                          "observador/evento.h"}) {
    std::ifstream f(std::string(ZELVA_FONTE) + "/src/" + rel);
    ASSERT_TRUE(f.good()) << rel;
    std::string linha;
    while (std::getline(f, linha)) {
      if (!linha.starts_with("#include \"")) continue;
      EXPECT_TRUE(linha.starts_with("#include \"plataforma/")) << rel << ": " << linha;
    }
  }
}

// `tail` needs the file's line count; once the hook client's budget is spent the count
// stops and the command is no longer taken for a read.
TEST_F(PastaLeitura, TailSemPrazoNaoEReconhecido) {
  Linhas("a.txt", 50);
  auto vencido = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  EXPECT_FALSE(ContarLinhasArquivo(pasta + "/a.txt", vencido));
  EXPECT_FALSE(AnalisarComandoLeituraPura("tail -n 5 a.txt", pasta, vencido).Reconhecida);
  auto l =
      AnalisarComandoLeituraPura("tail -n 5 a.txt", pasta, std::chrono::steady_clock::now() + std::chrono::seconds(5));
  EXPECT_TRUE(l.Reconhecida);
  EXPECT_EQ(l.Faixa, "46-5");
}

}  // namespace
}  // namespace zelva::cerebro
