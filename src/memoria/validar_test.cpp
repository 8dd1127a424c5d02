/*
 * Tests the tag finder built by GitGrepEm, and Pedra::ValidarMemoriaLazy end to end, against real
 * folders, real git repositories, a fake git placed first on PATH, and a PATH emptied so git
 * cannot be found. Finder tests call the finder through Achar under a deadline. Validation tests
 * use the Projeto fixture with the root turned into a repository: they insert rows directly, write
 * files holding the tag, and then check the returned valida flag and error, the stored path and
 * status, the reconfirmation count and the history events. Together they pin the order of
 * validation: a direct read of the recorded file, then a search, then a rebind or orphaning.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "memoria/interno.h"
#include "memoria/teste_memoria.h"
#include "teste/teste_hostil.h"

namespace zelva::memoria {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using teste::Escrever;
using teste::PastaTemp;
using teste::Projeto;

const std::string kH = "0badc0de";
const std::string kTag = "[zelva-ref: 0badc0de]";

// Builds a finder with the shared home folder and runs it under its own deadline, calling cancel
// once the finder returns.
Resultado<std::vector<std::string>> Achar(const std::string& raiz, const std::string& tag = kTag,
                                          std::chrono::milliseconds prazo = std::chrono::seconds(15)) {
  auto [ctx, cancelar] = Contexto::Fundo().ComTempo(prazo);
  auto r = GitGrepEm(PastaHomeGrep())(ctx, raiz, tag);
  cancelar();
  return r;
}

// A tree with the tag in every kind of file the finder must or must not report.
void Arvore(const std::string& r) {
  Escrever(r + "/.gitignore", "ignorado.txt\n");
  Escrever(r + "/rastreado.go", "// " + kTag + "\n");
  Escrever(r + "/sub/ação.go", "x " + kTag);                          // non-ASCII name
  Escrever(r + "/latin1.txt", "caf\xe9 \xff\xfe " + kTag + "\n");     // invalid UTF-8, no NUL
  Escrever(r + "/ignorado.txt", kTag);                                 // ignored, untracked
  Escrever(r + "/node_modules/m.js", kTag);                            // noise folder
  Escrever(r + "/.config/c.txt", kTag);                                // hidden, not noise
  Escrever(r + "/pacote.zip", kTag);                                   // noise suffix
  Escrever(r + "/binario.dat", std::string("\0\1\2", 3) + kTag);       // binary
  // The tag followed by 5 MiB of filler makes this file larger than the read limit.
  Escrever(r + "/grande.txt", kTag + std::string(5 * 1024 * 1024, 'x'));  // over the limit
  Escrever(r + "/sem.txt", "nada aqui\n");
}

// The list holds "--" and "." first, then 13 noise-folder excludes at indices 2 to 14, then 16
// noise-suffix excludes at indices 15 to 30, 31 entries in all.
TEST(Finder, Pathspecs) {
  auto p = pathspecs();
  ASSERT_EQ(p.size(), 31u);
  EXPECT_EQ(p[0], "--");
  EXPECT_EQ(p[1], ".");
  EXPECT_EQ(p[2], ":(exclude,glob)**/.git/**");
  EXPECT_EQ(p[14], ":(exclude,glob)**/snapshots/**");
  EXPECT_EQ(p[15], ":(exclude,glob)**/*.tar");
  EXPECT_EQ(p[19], ":(exclude,glob)**/*.zvidx");
  EXPECT_EQ(p[30], ":(exclude,glob)**/*.whl");
}

// With git, both tracked files and untracked files that are not ignored count. A non-ASCII name
// comes back unquoted because core.quotePath is off, and text with invalid UTF-8 still matches.
TEST(Finder, RepositorioComArquivosDeTodoTipo) {
  PastaTemp t;
  teste::Repositorio(t.str());
  Arvore(t.str());
  teste::Git(t.str(), {"add", "rastreado.go", ".gitignore"});
  teste::Commitar(t.str());  // everything else but the ignored file gets tracked too
  Escrever(t / "novo.txt", kTag);  // untracked, not ignored
  auto r = Achar(t.str());
  ASSERT_TRUE(r.has_value()) << r.error().Mensagem();
  EXPECT_THAT(*r, UnorderedElementsAre("rastreado.go", "sub/ação.go", "latin1.txt", ".config/c.txt",
                                       "novo.txt"));
}

// git -C limits the search to the subfolder and reports paths relative to it, so fora.go is
// absent.
TEST(Finder, RaizEmSubpastaDoRepositorio) {
  PastaTemp t;
  teste::Repositorio(t.str());
  Escrever(t / "fora.go", kTag);
  Escrever(t / "sub/dentro.go", kTag);
  teste::Commitar(t.str());
  auto r = Achar(t / "sub");
  ASSERT_TRUE(r.has_value()) << r.error().Mensagem();
  EXPECT_THAT(*r, ElementsAre("dentro.go"));
}

// Outside a repository, git exits 128 with "not a git repository" and the finder retries with
// --no-index. That retry still honours .gitignore through --exclude-standard.
TEST(Finder, PastaForaDeRepositorio) {
  PastaTemp t;
  Arvore(t.str());
  auto r = Achar(t.str());
  ASSERT_TRUE(r.has_value()) << r.error().Mensagem();
  EXPECT_THAT(*r, UnorderedElementsAre("rastreado.go", "sub/ação.go", "latin1.txt", ".config/c.txt"));
  EXPECT_THAT(*Achar(t.str(), "[zelva-ref: 00000000]"), IsEmpty());
}

// A missing root also exits 128, but neither recognised message appears, so there is no retry and
// the status lands in the error.
TEST(Finder, RaizInexistente) {
  auto r = Achar("/nao/existe/projeto");
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().Mensagem(), StartsWith("git grep saiu com 128: "));
}

TEST(Finder, PropriedadeDuvidosa) {
  // git refuses a repository owned by someone else unless safe.directory names its top
  // folder; a root below it, or reached through a link, does not.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the repository to another user";
  PastaTemp t;
  std::string repo = t / "repo";
  std::filesystem::create_directories(repo);
  teste::Repositorio(repo);
  Escrever(repo + "/sub/a.go", kTag);
  Escrever(repo + "/b.go", kTag);
  teste::Commitar(repo);
  // The temporary folder must be traversable by the user that will own the repository.
  ASSERT_EQ(::chmod(t.str().c_str(), 0755), 0);
  for (auto& e : std::filesystem::recursive_directory_iterator(repo)) {
    // lchown changes each link itself rather than its target, and the loop hands every entry to
    // the other user before the top folder.
    ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(::chown(repo.c_str(), 65534, 65534), 0);
  std::filesystem::create_directory_symlink(repo, t / "link");

  // With the root below the top folder, git reports dubious ownership, and the --no-index retry
  // still finds a.go.
  auto sub = Achar(repo + "/sub");
  ASSERT_TRUE(sub.has_value()) << sub.error().Mensagem();
  EXPECT_THAT(*sub, ElementsAre("a.go"));
  auto link = Achar(t / "link");
  ASSERT_TRUE(link.has_value()) << link.error().Mensagem();
  EXPECT_THAT(*link, UnorderedElementsAre("b.go", "sub/a.go"));
}

// The in-process walk stops at its first holder, so removing holders one by one shows its order:
// ignorado.txt, then rastreado.go, then sub/ação.go, and finally nothing. The hidden .config,
// vendor and the other skipped files never appear.
TEST(Finder, SemGitCaminhaNoProcesso) {
  PastaTemp t, vazio;
  Arvore(t.str());
  Escrever(t / "vendor/v.go", kTag);
  teste::PathTrocado path(vazio.str());
  ASSERT_FALSE(ProcurarPrograma("git").has_value());
  auto r = Achar(t.str());
  ASSERT_TRUE(r.has_value()) << r.error().Mensagem();
  // One path only: the first holder in byte order; the ignored file counts (no .gitignore
  // in the walk), hidden and noise folders, noise suffixes, binaries and big files do not.
  EXPECT_THAT(*r, ElementsAre("ignorado.txt"));
  // latin1.txt is removed too, because it would come before rastreado.go in byte order.
  std::filesystem::remove(t / "ignorado.txt");
  std::filesystem::remove(t / "latin1.txt");
  EXPECT_THAT(*Achar(t.str()), ElementsAre("rastreado.go"));
  std::filesystem::remove(t / "rastreado.go");
  EXPECT_THAT(*Achar(t.str()), ElementsAre("sub/ação.go"));
  std::filesystem::remove(t / "sub/ação.go");
  EXPECT_THAT(*Achar(t.str()), IsEmpty());
}

// Only the root link is followed. Paths are reported relative to the root, so the result is a.go.
TEST(Finder, SemGitRaizPorLink) {
  PastaTemp t, vazio;
  Escrever(t / "real/a.go", kTag);
  std::filesystem::create_directory_symlink(t / "real", t / "link");
  teste::PathTrocado path(vazio.str());
  auto r = Achar(t / "link");
  ASSERT_TRUE(r.has_value());
  EXPECT_THAT(*r, ElementsAre("a.go"));
}

// Every hostile entry, with git and with the in-process walk: nothing blocks, the tag
// in the sound file is found, and the copy outside the tree never is.
TEST(Finder, EntradasHostis) {
  for (const auto& caso : zelva::teste::CasosHostis()) {
    zelva::teste::ArvoreHostil arv(caso.tipo);
    zelva::teste::ArvoreHostil::Escrever(arv.real() + "/pkg/marcado.go", "// " + kTag + "\n");
    zelva::teste::ArvoreHostil::Escrever(arv.base() + "/fora/marcado.go", "// " + kTag + "\n");
    // Every hostile case is run twice, first with git and then with the in-process walk.
    for (bool semGit : {false, true}) {
      PastaTemp vazio;
      std::optional<teste::PathTrocado> path;
      if (semGit) path.emplace(vazio.str());
      zelva::teste::SemTravar(caso.nome, std::chrono::seconds(30), [&] {
        // git itself blocks on a FIFO .gitignore and reads a huge file whole: its run
        // is cut at the deadline and reported as an error, never as a wrong answer.
        auto r = Achar(arv.raiz(), kTag, semGit ? std::chrono::seconds(15) : std::chrono::seconds(2));
        if (!semGit && !r.has_value()) return;
        ASSERT_TRUE(r.has_value()) << caso.nome << ": " << r.error().Mensagem();
        EXPECT_THAT(*r, ElementsAre("pkg/marcado.go")) << caso.nome << (semGit ? " sem git" : " com git");
      });
    }
  }
}

// The context is cancelled before the call. The walk checks it at its first entry and returns the
// cancellation instead of a partial list.
TEST(Finder, SemGitRespeitaOPrazo) {
  PastaTemp t, vazio;
  for (int i = 0; i < 50; ++i) Escrever(t / ("d" + std::to_string(i) + "/f.txt"), "x");
  teste::PathTrocado path(vazio.str());
  auto [ctx, cancelar] = Contexto::Fundo().ComCancelamento();
  cancelar();
  auto r = GitGrepEm(PastaHomeGrep())(ctx, t.str(), kTag);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().EhCancelado());
}

// A fake git first on PATH.
class GitFalso {
 public:
  // pasta_ is declared before path_, so it already exists when path_'s initializer reads its path.
  explicit GitFalso(const std::string& script)
      : path_(pasta_.str() + ":/usr/bin:/bin") {
    Escrever(pasta_ / "git", "#!/bin/sh\n" + script + "\n");
    ::chmod((pasta_ / "git").c_str(), 0755);
  }

 private:
  PastaTemp pasta_;
  teste::PathTrocado path_;
};

TEST(Finder, GitQueTravaEhMortoNoPrazo) {
  PastaTemp t;
  GitFalso git("echo comecei >&2; sleep 30");
  auto inicio = std::chrono::steady_clock::now();
  auto r = Achar(t.str(), kTag, std::chrono::milliseconds(300));
  // The hung git sleeps 30 s: returning well before is the deadline at work.
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(20));
  ASSERT_FALSE(r.has_value());
  // A run killed at the deadline reports status -1, together with whatever it wrote to stderr
  // before dying.
  EXPECT_EQ(r.error().Mensagem(), "git grep saiu com -1: comecei");
}

TEST(Finder, GitQueFalhaOuNadaAcha) {
  PastaTemp t;
  {
    // Blanks around the stderr text are trimmed in the message.
    GitFalso git("echo '  deu ruim  ' >&2; exit 2");
    auto r = Achar(t.str());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Mensagem(), "git grep saiu com 2: deu ruim");
  }
  {
    // Exit status 1 means no match and yields an empty list, not an error.
    GitFalso git("exit 1");
    auto r = Achar(t.str());
    ASSERT_TRUE(r.has_value());
    EXPECT_THAT(*r, IsEmpty());
  }
  {
    // The arguments and the isolated environment, as git receives them.
    GitFalso git("for a in \"$@\"; do printf '%s\\n' \"$a\"; done >&2; "
                 "echo \"HOME=$HOME XDG=$XDG_CONFIG_HOME NOSYS=$GIT_CONFIG_NOSYSTEM "
                 "GLOBAL=$GIT_CONFIG_GLOBAL PROMPT=$GIT_TERMINAL_PROMPT LC=$LC_ALL\" >&2; exit 3");
    auto r = Achar(t.str());
    ASSERT_FALSE(r.has_value());
    const auto& m = r.error().Mensagem();
    EXPECT_THAT(m, StartsWith("git grep saiu com 3: -C\n" + t.str() + "\n-c\nsafe.directory=" + t.str() +
                              "\n-c\ncore.quotePath=false\ngrep\n-l\n-z\n-I\n-F\n--untracked\n"
                              "--exclude-standard\n-e\n" + kTag + "\n--\n.\n:(exclude,glob)**/.git/**\n"));
    EXPECT_THAT(m, HasSubstr("HOME=" + PastaHomeGrep() + " XDG=" + PastaHomeGrep() +
                             " NOSYS=1 GLOBAL=/dev/null PROMPT=0 LC=C"));
  }
}

// ---- validation ----

class Validar : public Projeto {
 protected:
  void SetUp() override {
    Projeto::SetUp();
    // The root becomes a repository, so the default finder uses git grep.
    teste::Repositorio(raiz);
  }
  // A memory with a given id, as the store would have written it.
  void Inserir(const std::string& hash, const std::string& arquivo, const std::string& status = "active") {
    // Writes the row directly, bypassing Chumbar, so the test chooses the hash and no tag is
    // written into any file.
    ASSERT_TRUE(pool->Exec(ctx, "INSERT INTO memories (hash, file_path, justificativa, status, created_at) "
                                "VALUES (?, ?, 'nota', ?, 100)",
                           {hash, arquivo, status})
                    .has_value());
  }
};

TEST_F(Validar, IdMalformado) {
  // Each id is refused before any file is read, and the message quotes it.
  for (std::string h : {"0BADC0DE", "0badc0d", "0badc0de0", "", "0badc0dg", "../../x"}) {
    auto v = pedra->ValidarMemoriaLazy(h, "a.go");
    EXPECT_FALSE(v.valida) << h;
    ASSERT_TRUE(v.erro.has_value());
    EXPECT_EQ(v.erro->Mensagem(), "hash inválido \"" + h + "\": deve casar ^[0-9a-f]{8}$");
  }
}

// Every success adds one reconfirmation. A history event is added only when the last one is more
// than 86400 s old. Here t gives an event, t+86400 does not (86400 ≤ 86400), and t+86401 does, so
// the count ends at 3 with two events.
TEST_F(Validar, ReconfirmaUmEventoPorDia) {
  Inserir(kH, "a.go");
  Escrever(Arq("a.go"), "// " + kTag + "\n");
  auto v = pedra->ValidarMemoriaLazy(kH, "a.go");
  EXPECT_TRUE(v.valida);
  EXPECT_FALSE(v.erro.has_value());
  agora += 86400;
  EXPECT_TRUE(pedra->ValidarMemoriaLazy(kH, "a.go").valida);
  auto m = Uma(kH);
  EXPECT_EQ(m.Reconfirmacoes, 2);
  EXPECT_EQ(m.UltimaValidacao, agora);
  EXPECT_THAT(Eventos(kH), ElementsAre("reconfirmada:a.go"));
  agora += 1;
  EXPECT_TRUE(pedra->ValidarMemoriaLazy(kH, "a.go").valida);
  EXPECT_THAT(Eventos(kH), ElementsAre("reconfirmada:a.go", "reconfirmada:a.go"));
  EXPECT_EQ(Uma(kH).Reconfirmacoes, 3);
}

TEST_F(Validar, RebindParaOutroArquivo) {
  Inserir(kH, "a.go");
  Escrever(Arq("a.go"), "sem tag\n");
  Escrever(Arq("pkg/b.go"), "// " + kTag + "\n");
  Escrever(Arq("pkg/c.go"), "// " + kTag + "\n");
  teste::Commitar(raiz);
  // The tag is gone from a.go, so the memory moves to the first path the finder lists, pkg/b.go.
  // The rebind event comes first and is followed by a reconfirmation at the new path.
  auto v = pedra->ValidarMemoriaLazy(kH, "a.go");
  EXPECT_TRUE(v.valida);
  EXPECT_FALSE(v.erro.has_value()) << v.erro->Mensagem();
  auto m = Uma(kH);
  EXPECT_EQ(m.FilePath, "pkg/b.go");
  EXPECT_EQ(m.Status, "active");
  EXPECT_EQ(m.Reconfirmacoes, 1);
  EXPECT_THAT(Eventos(kH), ElementsAre("rebind:pkg/b.go", "reconfirmada:pkg/b.go"));
}

TEST_F(Validar, CaminhoRegistradoComPontoBarra) {
  // The recorded path is written differently from what git lists ("./a.go").
  Inserir(kH, "./a.go");
  Escrever(Arq("a.go"), kTag);
  EXPECT_TRUE(pedra->ValidarMemoriaLazy(kH, "./a.go").valida);
  // The direct read found it: no rebind, the stored text stays.
  EXPECT_EQ(Uma(kH).FilePath, "./a.go");
}

// The second failure finds the row already orphaned, so the update touches no row: orphaned_at
// keeps its first value and no second orfa event is added.
TEST_F(Validar, OrfaUmaVezSo) {
  Inserir(kH, "a.go");
  Escrever(Arq("a.go"), "sem tag\n");
  auto v = pedra->ValidarMemoriaLazy(kH, "a.go");
  EXPECT_FALSE(v.valida);
  EXPECT_FALSE(v.erro.has_value());
  auto m = Uma(kH);
  EXPECT_EQ(m.Status, "orphaned");
  EXPECT_EQ(m.OrphanedAt, agora);
  agora += 1000;
  EXPECT_FALSE(pedra->ValidarMemoriaLazy(kH, "a.go").valida);
  EXPECT_EQ(Uma(kH).OrphanedAt, agora - 1000);
  EXPECT_THAT(Eventos(kH), ElementsAre("orfa:a.go"));
}

TEST_F(Validar, TagEmArquivosQueOFinderNaoConta) {
  // Binary, ignored, noise and oversized holders: none saves the memory.
  Inserir(kH, "a.go");
  Escrever(Arq(".gitignore"), "ignorado.txt\n");
  Escrever(Arq("ignorado.txt"), kTag);
  Escrever(Arq("bin.dat"), std::string("\0", 1) + kTag);
  Escrever(Arq("build/x.go"), kTag);
  Escrever(Arq("grande.txt"), std::string(5 * 1024 * 1024 + 10, 'x') + kTag);
  EXPECT_FALSE(pedra->ValidarMemoriaLazy(kH, "a.go").valida);
  EXPECT_EQ(Uma(kH).Status, "orphaned");
}

TEST_F(Validar, ArquivoRegistradoGrandeDemais) {
  // The tag lies beyond the 5 MiB that are read, and the finder skips the file.
  Inserir(kH, "grande.txt");
  Escrever(Arq("grande.txt"), std::string(5 * 1024 * 1024, 'x') + kTag);
  Escrever(Arq("outro.txt"), kTag);
  // The direct read misses the tag, and the finder rebinds the memory to outro.txt.
  EXPECT_TRUE(pedra->ValidarMemoriaLazy(kH, "grande.txt").valida);
  EXPECT_EQ(Uma(kH).FilePath, "outro.txt");
  // Within the limit the direct read sees it.
  std::string h2 = "0badc0d2";
  Inserir(h2, "limite.txt");
  // 5 MiB minus 21 bytes plus the 21-byte tag fills the limit exactly, so the tag is still inside
  // what is read.
  Escrever(Arq("limite.txt"), std::string(5 * 1024 * 1024 - 21, 'x') + "[zelva-ref: 0badc0d2]");
  EXPECT_TRUE(pedra->ValidarMemoriaLazy(h2, "limite.txt").valida);
  EXPECT_THAT(Eventos(h2), ElementsAre("reconfirmada:limite.txt"));
}

// The file is read and searched as plain bytes, both in the direct read and by the finder.
TEST_F(Validar, TagEmArquivoComUtf8Invalido) {
  Inserir(kH, "a.txt");
  Escrever(Arq("a.txt"), "\xc3\x28 \xff " + kTag);
  EXPECT_TRUE(pedra->ValidarMemoriaLazy(kH, "a.txt").valida);
  Escrever(Arq("a.txt"), "nada");
  Escrever(Arq("b.txt"), "\xe9\xe9\xe9 " + kTag);
  EXPECT_TRUE(pedra->ValidarMemoriaLazy(kH, "a.txt").valida);
  EXPECT_EQ(Uma(kH).FilePath, "b.txt");
}

// Each path is refused before the search with an error other than not-exists: an absolute path,
// paths climbing out, a link, and an empty path. Validation reports the memory valid with that
// error and changes nothing.
TEST_F(Validar, CaminhosRegistradosForaDaRaizFicamSemProva) {
  PastaTemp fora;
  Escrever(fora / "segredo.txt", kTag);
  std::filesystem::create_symlink(fora / "segredo.txt", Arq("link.txt"));
  struct Caso {
    std::string arquivo;
  } casos[] = {{fora / "segredo.txt"}, {"../fora.txt"}, {"a/../../x"}, {"link.txt"}, {""}};
  int i = 0;
  for (const auto& c : casos) {
    std::string h = "0000000" + std::to_string(i++);
    Inserir(h, c.arquivo);
    auto v = pedra->ValidarMemoriaLazy(h, c.arquivo);
    EXPECT_TRUE(v.valida) << c.arquivo;
    EXPECT_TRUE(v.erro.has_value()) << c.arquivo;
    auto m = Uma(h);
    EXPECT_EQ(m.FilePath, c.arquivo);
    EXPECT_EQ(m.Reconfirmacoes, 0);
    EXPECT_THAT(Eventos(h), IsEmpty());
  }
}

// A folder is not a regular file. That error is not not-exists, so the memory stays valid, carries
// the error, and no search runs.
TEST_F(Validar, PastaNoLugarDoArquivo) {
  Inserir(kH, "pasta");
  std::filesystem::create_directories(Arq("pasta"));
  auto v = pedra->ValidarMemoriaLazy(kH, "pasta");
  EXPECT_TRUE(v.valida);
  EXPECT_TRUE(v.erro.has_value());
}

// Without .git, the finder falls back to --no-index and rebinds the memory to x/b.go.
TEST_F(Validar, RaizQueNaoEhRepositorio) {
  std::filesystem::remove_all(Arq(".git"));
  Inserir(kH, "a.go");
  Escrever(Arq("x/b.go"), kTag);
  auto v = pedra->ValidarMemoriaLazy(kH, "a.go");
  EXPECT_TRUE(v.valida);
  EXPECT_FALSE(v.erro.has_value());
  EXPECT_EQ(Uma(kH).FilePath, "x/b.go");
}

// The walk skips the hidden folder, so the first memory is orphaned, while the second is found in
// z/ and rebound there.
TEST_F(Validar, SemGit) {
  PastaTemp vazio;
  teste::PathTrocado path(vazio.str());
  Inserir(kH, "a.go");
  Escrever(Arq(".escondida/b.go"), kTag);
  EXPECT_FALSE(pedra->ValidarMemoriaLazy(kH, "a.go").valida);
  std::string h2 = "0badc0d2";
  Inserir(h2, "a.go");
  Escrever(Arq("z/c.go"), "[zelva-ref: 0badc0d2]");
  EXPECT_TRUE(pedra->ValidarMemoriaLazy(h2, "a.go").valida);
  EXPECT_EQ(Uma(h2).FilePath, "z/c.go");
}

// A finder failure keeps the memory valid and returns the wrapped error, with no orphaning and no
// event.
TEST_F(Validar, FinderQueTravaMantemSemProva) {
  GitFalso git("sleep 30");
  // The store gives the finder 15 s; this one is given less on top of that.
  Abrir([](const Contexto& c, const std::string& r, const std::string& t) {
    auto [curto, cancelar] = c.ComTempo(std::chrono::milliseconds(300));
    auto res = GitGrepEm(PastaHomeGrep())(curto, r, t);
    cancelar();
    return res;
  });
  Inserir(kH, "a.go");
  auto inicio = std::chrono::steady_clock::now();
  auto v = pedra->ValidarMemoriaLazy(kH, "a.go");
  // The hung git sleeps 30 s, the store's own budget is 15 s: returning well before both
  // is the shorter deadline at work.
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(12));
  EXPECT_TRUE(v.valida);
  ASSERT_TRUE(v.erro.has_value());
  EXPECT_EQ(v.erro->Mensagem(), "re-bind de 0badc0de: git grep saiu com -1: ");
  EXPECT_EQ(Uma(kH).Status, "active");
  EXPECT_THAT(Eventos(kH), IsEmpty());
}

// Paths refused by caminhoRelativo are skipped, and "./ok.go" is stored normalised as "ok.go".
TEST_F(Validar, FinderComCaminhosRuinsOsPula) {
  Abrir([](const Contexto&, const std::string&, const std::string&) {
    return Resultado<std::vector<std::string>>(std::vector<std::string>{"/abs.go", "../fora.go", "./ok.go"});
  });
  Inserir(kH, "a.go");
  EXPECT_TRUE(pedra->ValidarMemoriaLazy(kH, "a.go").valida);
  EXPECT_EQ(Uma(kH).FilePath, "ok.go");
  // ok.go does not exist and every listed path is refused, so the memory is orphaned.
  Abrir([](const Contexto&, const std::string&, const std::string&) {
    return Resultado<std::vector<std::string>>(std::vector<std::string>{"/abs.go", ".."});
  });
  EXPECT_FALSE(pedra->ValidarMemoriaLazy(kH, "ok.go").valida);
}

}  // namespace
}  // namespace zelva::memoria
