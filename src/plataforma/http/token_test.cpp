/*
 * Runs carregarOuGerarToken against real temporary folders and checks the returned token, the text
 * of `.env` and the permission bits left on disk. Each case seeds a folder with a chosen file (or
 * none), calls the function once or twice, and compares the result with what the file held. The
 * small helpers read and write files and fetch mode bits, and EhTokenNovo recognises a generated
 * token. The last test forks eight children per round, releases them together through a pipe, and
 * requires one shared token and no leftover temporary file.
 */
#include "plataforma/http/token.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "teste/teste.h"

namespace zelva::http {
namespace {

namespace fs = std::filesystem;

// p is declared after tmp, so it is initialised from the already constructed folder object.
struct PastaTemp {
  zelva::teste::PastaTemp tmp{"zelva-auth"};
  fs::path p = tmp.str();
};

std::string Ler(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The temporary ofstream is destroyed, flushing the text, before chmod runs; the explicit chmod
// fixes the starting mode regardless of the umask.
void Escrever(const fs::path& p, std::string_view s, mode_t modo = 0644) {
  std::ofstream(p, std::ios::binary) << s;
  chmod(p.c_str(), modo);
}

// Masking with 07777 drops the file-type bits so results compare directly with 0600u or 0700u; a
// failed stat leaves st zeroed and yields 0.
mode_t Modo(const fs::path& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// A generated token must be exactly 64 characters, each 0-9 or a-f; for example an uppercase "A"
// makes it false.
bool EhTokenNovo(const std::string& t) {
  if (t.size() != 64) return false;
  for (char c : t)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

TEST(Token, LeituraDoArquivo) {
  // The file's text, and the token it yields ("" means a fresh token replaces the file).
  struct Caso {
    const char* nome;
    std::string conteudo;
    std::string token;
  } casos[] = {
      {"simples", "ZELVANOR_API_TOKEN=abc\n", "abc"},
      {"aspas duplas", "ZELVANOR_API_TOKEN=\"abc\"\n", "abc"},
      {"aspas simples e brancos", "ZELVANOR_API_TOKEN= 'abc' \n", "abc"},
      {"crlf", "OUTRA=1\r\nZELVANOR_API_TOKEN=abc\r\n", "abc"},
      {"linha com brancos em volta", "   ZELVANOR_API_TOKEN=abc   \n", "abc"},
      {"sem fim de linha", "ZELVANOR_API_TOKEN=abc", "abc"},
      {"primeira vazia, segunda vale", "ZELVANOR_API_TOKEN=\nZELVANOR_API_TOKEN=def\n", "def"},
      {"primeira só aspas", "ZELVANOR_API_TOKEN=\"\"\nZELVANOR_API_TOKEN=xyz\n", "xyz"},
      {"primeira que vale ganha", "ZELVANOR_API_TOKEN=um\nZELVANOR_API_TOKEN=dois\n", "um"},
      {"espaço no meio fica", "ZELVANOR_API_TOKEN=a b\n", "a b"},
      {"igual no valor fica", "ZELVANOR_API_TOKEN=a=b\n", "a=b"},
      {"export não é linha do token", "export ZELVANOR_API_TOKEN=abc\n", ""},
      {"export antes, linha boa depois", "export ZELVANOR_API_TOKEN=abc\nZELVANOR_API_TOKEN=ok\n", "ok"},
      {"só a chave vazia", "ZELVANOR_API_TOKEN=\n", ""},
      {"chave em minúsculas", "zelvanor_api_token=abc\n", ""},
      {"arquivo vazio", "", ""},
      {"linhas em branco", "\n\n   \n", ""},
  };
  // Each case gets its own folder, so a file replaced by one case cannot feed the next.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    PastaTemp d;
    fs::path env = d.p / ".env";
    Escrever(env, c.conteudo);
    auto t = carregarOuGerarToken(d.p.string());
    ASSERT_TRUE(t) << t.error().Mensagem();
    if (!c.token.empty()) {
      EXPECT_EQ(*t, c.token);
      // A usable line must leave the file byte for byte untouched, even with CRLF, quotes or
      // surrounding blanks.
      EXPECT_EQ(Ler(env), c.conteudo) << "a file with a usable line is left alone";
    } else {
      EXPECT_TRUE(EhTokenNovo(*t)) << *t;
      EXPECT_EQ(Ler(env), "ZELVANOR_API_TOKEN=" + *t + "\n");
      EXPECT_EQ(Modo(env), 0600u);
    }
  }
}

TEST(Token, SemArquivoCriaPastaETokenPrivados) {
  PastaTemp d;
  fs::path pasta = d.p / "a" / "b";
  auto t = carregarOuGerarToken(pasta.string());
  ASSERT_TRUE(t) << t.error().Mensagem();
  EXPECT_TRUE(EhTokenNovo(*t));
  EXPECT_EQ(Modo(pasta), 0700u);
  EXPECT_EQ(Modo(pasta / ".env"), 0600u);
  EXPECT_EQ(Ler(pasta / ".env"), "ZELVANOR_API_TOKEN=" + *t + "\n");
  // Nothing but the token file is left behind.
  int n = 0;
  // One entry means the temporary file was removed after being linked into place.
  for (auto& e : fs::directory_iterator(pasta)) (void)e, ++n;
  EXPECT_EQ(n, 1);
  // The second call reads the same token.
  auto t2 = carregarOuGerarToken(pasta.string());
  ASSERT_TRUE(t2);
  EXPECT_EQ(*t2, *t);
}

TEST(Token, ArquivoInutilComOutroModoViraPrivado) {
  PastaTemp d;
  Escrever(d.p / ".env", "NADA=1\n", 0644);
  auto t = carregarOuGerarToken(d.p.string());
  ASSERT_TRUE(t);
  EXPECT_EQ(Modo(d.p / ".env"), 0600u);
}

TEST(Token, PastaExistenteGuardaSeuModo) {
  PastaTemp d;
  // Folder creation with 0700 must not tighten a folder that already exists.
  chmod(d.p.c_str(), 0755);
  ASSERT_TRUE(carregarOuGerarToken(d.p.string()));
  EXPECT_EQ(Modo(d.p), 0755u);
}

TEST(Token, Erros) {
  PastaTemp d;
  // A folder named .env: the error names the file and never holds a token.
  fs::create_directory(d.p / ".env");
  auto t = carregarOuGerarToken(d.p.string());
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().Mensagem().starts_with("gravar " + (d.p / ".env").string() + ": "))
      << t.error().Mensagem();
  int n = 0;
  for (auto& e : fs::directory_iterator(d.p)) (void)e, ++n;
  EXPECT_EQ(n, 1) << "the temporary file is removed";

  // The configuration folder cannot be created under a plain file.
  Escrever(d.p / "arquivo", "x");
  auto t2 = carregarOuGerarToken((d.p / "arquivo" / "sub").string());
  ASSERT_FALSE(t2);
  EXPECT_TRUE(t2.error().Mensagem().starts_with(
      "criar pasta de configuração " + (d.p / "arquivo" / "sub").string() + ": "))
      << t2.error().Mensagem();
}

// Many processes create the token at the same moment: all of them end up with the one
// token that is on disk.
TEST(Token, ProcessosSimultaneosFicamComUmToken) {
  for (int rodada = 0; rodada < 20; ++rodada) {
    PastaTemp d;
    constexpr int N = 8;
    // Children block reading largada until every write end is closed; the parent closes its own at
    // 363, so all reads return EOF together.
    int largada[2];
    ASSERT_EQ(pipe(largada), 0);
    std::vector<std::pair<pid_t, int>> filhos;
    for (int i = 0; i < N; ++i) {
      int saida[2];
      ASSERT_EQ(pipe(saida), 0);
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        // Each child must close its inherited write end, or its read could never see EOF.
        close(largada[1]);
        close(saida[0]);
        char c;
        (void)!read(largada[0], &c, 1);  // wait for the start signal (EOF)
        auto t = carregarOuGerarToken(d.p.string());
        // A failure is reported as text, which makes it a second distinct entry in the set and
        // fails the check at 375.
        std::string s = t ? *t : "ERRO " + t.error().Mensagem();
        (void)!write(saida[1], s.data(), s.size());
        _exit(0);
      }
      // The parent drops its write end so the read loop ends when the child exits.
      close(saida[1]);
      filhos.emplace_back(pid, saida[0]);
    }
    close(largada[0]);
    close(largada[1]);  // all children start now
    std::set<std::string> tokens;
    for (auto [pid, fd] : filhos) {
      std::string s;
      char buf[256];
      ssize_t r;
      while ((r = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(r));
      close(fd);
      int st = 0;
      waitpid(pid, &st, 0);
      tokens.insert(s);
    }
    // A set of size one means every child returned the same string.
    ASSERT_EQ(tokens.size(), 1u) << *tokens.begin() << " / " << *tokens.rbegin();
    EXPECT_TRUE(EhTokenNovo(*tokens.begin())) << *tokens.begin();
    // The winning token must be the one on disk, with the exact single-line layout.
    EXPECT_EQ(Ler(d.p / ".env"), "ZELVANOR_API_TOKEN=" + *tokens.begin() + "\n");
    int n = 0;
    for (auto& e : fs::directory_iterator(d.p)) (void)e, ++n;
    EXPECT_EQ(n, 1) << "no temporary file is left behind";
  }
}

}  // namespace
}  // namespace zelva::http
