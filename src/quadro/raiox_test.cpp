// The commit x-ray: parsing git's output, and real repositories with the cache.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "plataforma/texto.h"
#include "quadro/interno.h"
#include "quadro/teste_quadro.h"
#include "teste/teste.h"

namespace zelva::quadro::teste {
namespace {

namespace fs = std::filesystem;
using zelva::teste::Escrever;
using zelva::teste::Git;
using Relogio = std::chrono::steady_clock;

// HashDaProva returns the first word of 7 to 40 lowercase hex characters that holds at least one
// digit. Uppercase "ABC1234" is skipped and "def5678" wins. "cafe" is too short to match. "x"
// followed by 41 ones has no word boundary before the first digit, so nothing matches. A trailing
// period still ends a word, so the full 40-character id is taken.
TEST(RaioX, HashDaProva) {
  struct Caso {
    std::string prova, esperado;
  } casos[] = {
      {"commit abc1234", "abc1234"},
      {"commit abcdefa", ""},  // letters only
      {"ABC1234 e def5678", "def5678"},
      {"cafe bebe1234567", "bebe1234567"},
      {"x" + std::string(41, '1'), ""},
      {"veja 0123456789abcdef0123456789abcdef01234567.", "0123456789abcdef0123456789abcdef01234567"},
      {"", ""},
  };
  for (const auto& c : casos) EXPECT_EQ(HashDaProva(c.prova), c.esperado) << c.prova;
}

// Only three-field lines become files, so "1\t2" and the four-field line are dropped and four
// entries remain. "-" marks a binary file and leaves both counts at 0. A count that does not
// parse, such as "x" or a twenty-digit number, also becomes 0, while the name is still kept.
TEST(RaioX, Parsear) {
  std::string numstat =
      "3\t1\tpkg/a.go\n"
      "-\t-\timg.png\n"
      "99999999999999999999\t2\tgrande.txt\n"
      "1\t2\n"
      "a\tb\tc\td\n"
      "x\ty\tz\n";
  // Each "+++" line switches the current file. Lines without a leading "+" are ignored, including
  // "---" lines, hunk headers and "-func Removida". The second "+func Salvar" is dropped by the
  // shared seen-set. In the test file only Test* functions count, so "ajudante" and "caso" add
  // nothing. The quoted name unescapes to a .go path, so Cafe counts. "/dev/null" and the .md file
  // make Fantasma and NaoConta ignored.
  std::string diff =
      "diff --git a/pkg/a.go b/pkg/a.go\n"
      "--- a/pkg/a.go\n"
      "+++ b/pkg/a.go\n"
      "@@ -0,0 +1,3 @@\n"
      "+func (s *Store) Salvar(x int) error {\n"
      "+func Mapear[T any](v []T) []T {\n"
      "+type Registro struct {\n"
      "+type Apelido = int\n"
      "-func Removida() {}\n"
      "+func Salvar() {}\n"
      "+++ b/pkg/a_test.go\n"
      "+func TestSalvar(t *testing.T) {\n"
      "+func ajudante() {}\n"
      "+type caso struct {\n"
      "+++ b/estilo.css\n"
      "+  --cor-fundo : #fff;\n"
      "+.classe { color: red }\n"
      "+++ \"b/caf\\303\\251.go\"\n"
      "+func Cafe() {}\n"
      "+++ /dev/null\n"
      "+func Fantasma() {}\n"
      "+++ b/leia.md\n"
      "+func NaoConta() {}\n";
  auto r = ParsearRaioX("abc1234", numstat, diff);
  EXPECT_EQ(r.Hash, "abc1234");
  ASSERT_EQ(r.Arquivos.size(), 4u);
  EXPECT_EQ(r.Arquivos[0].String(), "pkg/a.go +3/-1");
  EXPECT_TRUE(r.Arquivos[1].Binary);
  EXPECT_EQ(r.Arquivos[1].String(), "img.png +0/-0");
  EXPECT_EQ(r.Arquivos[2].Mais, 0);  // beyond 64 bits
  EXPECT_EQ(r.Arquivos[3].Nome, "z");
  EXPECT_EQ(r.Simbolos, (std::vector<std::string>{"Salvar", "Mapear", "Registro", "Apelido", "--cor-fundo", "Cafe"}));
  EXPECT_EQ(r.Testes, std::vector<std::string>{"TestSalvar"});
  // "binary" appears only when it is true: it is added with AdicionarSeNaoVazio, while the counts
  // are always written.
  EXPECT_EQ(*jsongo::Codificar(ParaJson(r.Arquivos[1])), R"({"nome":"img.png","mais":0,"menos":0,"binary":true})");
  // Empty lists are still encoded as [] rather than being left out.
  EXPECT_EQ(*jsongo::Codificar(ParaJson(RaioX{"h", {}, {}, {}})),
            R"({"hash":"h","simbolos":[],"arquivos":[],"testes":[]})");
}

// Fifteen names are offered to each list. kMaxNomes caps Simbolos and Testes separately at 12, and
// the first names seen are the ones kept. The numstat is empty, so Arquivos is empty too.
TEST(RaioX, DozeDeCada) {
  std::string diff = "+++ b/a.go\n";
  for (int i = 0; i < 15; i++) diff += "+func F" + std::to_string(i) + "() {}\n";
  diff += "+++ b/a_test.go\n";
  for (int i = 0; i < 15; i++) diff += "+func TestF" + std::to_string(i) + "(t *testing.T) {}\n";
  auto r = ParsearRaioX("h", "", diff);
  ASSERT_EQ(r.Simbolos.size(), 12u);
  EXPECT_EQ(r.Simbolos.front(), "F0");
  EXPECT_EQ(r.Simbolos.back(), "F11");
  ASSERT_EQ(r.Testes.size(), 12u);
  EXPECT_EQ(r.Testes.back(), "TestF11");
}

class RaioXRepo : public Quadro {
 protected:
  void SetUp() override {
    Quadro::SetUp();
    repo = tmp / "repo";
    fs::create_directories(repo);
    Git(repo, {"init", "-q", "."});
    raizProjeto = repo;
  }
  // Returns a 9-character short id. That length lies within the 7 to 40 characters HashDaProva
  // accepts, and AparaEspacos strips git's trailing newline.
  std::string Commitar(const std::string& msg) {
    Git(repo, {"add", "-A"});
    Git(repo, {"commit", "-q", "-m", msg});
    return std::string(texto::AparaEspacos(Git(repo, {"rev-parse", "--short=9", "HEAD"}).saida));
  }
  quadro::Card ComProva(const std::string& prova) {
    quadro::Card c;
    c.Prova = prova;
    return c;
  }
  std::string repo;
};

// a.go has 5 lines and a_test.go has 4, giving +5 and +4. The receiver in "(s *S) Metodo" and the
// "[" after Generica both match the function pattern. aux is not a Test* name in a test file. The
// NUL bytes make git report img.bin as binary. A file named HEAD must show up as an ordinary path
// in the expected list.
TEST_F(RaioXRepo, CommitReal) {
  Escrever(repo + "/leia.txt", "x\n");
  Commitar("base");
  Escrever(repo + "/pkg/a.go", "package pkg\n\nfunc (s *S) Metodo() {}\n\nfunc Generica[T any](v T) T { return v }\n");
  Escrever(repo + "/pkg/a_test.go", "package pkg\n\nfunc TestMetodo(t *testing.T) {}\nfunc aux() {}\n");
  Escrever(repo + "/web/estilo.css", ":root {\n  --cor-base: #000;\n}\n");
  Escrever(repo + "/img.bin", std::string("\0\1\2\3", 4));
  Escrever(repo + "/HEAD", "um arquivo chamado HEAD\n");
  auto h = Commitar("adiciona");
  auto r = quadro->RaioX(ctx, "p", ComProva("commit " + h));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Hash, h);
  EXPECT_EQ(r->Simbolos, (std::vector<std::string>{"Metodo", "Generica", "--cor-base"}));
  EXPECT_EQ(r->Testes, std::vector<std::string>{"TestMetodo"});
  std::vector<std::string> arquivos;
  for (const auto& a : r->Arquivos) arquivos.push_back(a.String() + (a.Binary ? " (bin)" : ""));
  EXPECT_EQ(arquivos, (std::vector<std::string>{"HEAD +1/-0", "img.bin +0/-0 (bin)", "pkg/a.go +5/-0",
                                                 "pkg/a_test.go +4/-0", "web/estilo.css +3/-0"}));
  // The second request comes from the cache: the git on PATH now (one that would hang)
  // is never started.
  {
    // The fake git appends to this marker file before it hangs, so the file's absence shows that
    // no git process started. The proof text differs but holds the same hash, and the cache is
    // keyed by root and hash.
    const std::string rodou = tmp / "git-rodou";
    auto travado = GitFalso("echo x >> '" + rodou + "'\nexec sleep 600\n");
    auto de_novo = quadro->RaioX(ctx, "p", ComProva("ver " + h));
    EXPECT_FALSE(fs::exists(rodou));
    ASSERT_TRUE(de_novo.has_value());
    EXPECT_EQ(de_novo->Simbolos, r->Simbolos);
  }
  // Neither proof yields a hash: the second is all letters. Both return empty before any git run.
  EXPECT_FALSE(quadro->RaioX(ctx, "p", ComProva("sem hash nenhum")).has_value());
  EXPECT_FALSE(quadro->RaioX(ctx, "p", ComProva("abcdefa")).has_value());
}

// The commit exists only in another repository, so the existence check fails and nothing is
// cached. After the fetch, the same call succeeds.
TEST_F(RaioXRepo, CommitAusenteDepoisPresente) {
  std::string outro = tmp / "outro";
  fs::create_directories(outro);
  Git(outro, {"init", "-q", "."});
  Escrever(outro + "/x.go", "package x\n\nfunc Nova() {}\n");
  Git(outro, {"add", "-A"});
  Git(outro, {"commit", "-q", "-m", "no outro"});
  auto h = std::string(texto::AparaEspacos(Git(outro, {"rev-parse", "--short=10", "HEAD"}).saida));
  Escrever(repo + "/a.txt", "a\n");
  Commitar("base");
  EXPECT_FALSE(quadro->RaioX(ctx, "p", ComProva(h)).has_value());
  Git(repo, {"fetch", "-q", outro, "main"});
  auto r = quadro->RaioX(ctx, "p", ComProva(h));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Simbolos, std::vector<std::string>{"Nova"});
}

// A commit that renames files and edits them: numstat names the pair as git prints it
// ("dir/{old => new}"), and the symbols and tests come from the new name's "+++ b/" line.
TEST_F(RaioXRepo, Renomeacao) {
  // The ten shared comment lines keep each edited file similar enough to its old version for git
  // to report a rename. Antiga is unchanged, so it never appears on a "+" line. Only the added
  // lines yield names.
  std::string corpo = "package pkg\n\n";
  for (int i = 0; i < 10; i++) corpo += "// linha " + std::to_string(i) + " que fica igual\n";
  Escrever(repo + "/pkg/velho.go", corpo + "func Antiga() {}\n");
  Escrever(repo + "/pkg/velho_test.go", corpo + "func TestAntiga(t *testing.T) {}\n");
  Escrever(repo + "/tema.css", ":root {\n  --a: 1;\n  --b: 2;\n  --c: 3;\n  --d: 4;\n}\n");
  Escrever(repo + "/notas.go", corpo + "func Nota() {}\n");
  Escrever(repo + "/igual.go", corpo);
  Commitar("base");
  fs::create_directories(repo + "/web");
  fs::create_directories(repo + "/interno");
  Git(repo, {"mv", "pkg/velho.go", "pkg/novo.go"});
  Git(repo, {"mv", "pkg/velho_test.go", "pkg/novo_test.go"});
  Git(repo, {"mv", "tema.css", "web/tema.css"});
  Git(repo, {"mv", "notas.go", "notas.txt"});
  Git(repo, {"mv", "igual.go", "interno/igual.go"});  // no edit: no "+++" line at all
  Escrever(repo + "/pkg/novo.go", corpo + "func Antiga() {}\n\nfunc (r *Repo) Nova() {}\n");
  Escrever(repo + "/pkg/novo_test.go", corpo + "func TestAntiga(t *testing.T) {}\nfunc TestNova(t *testing.T) {}\n");
  Escrever(repo + "/web/tema.css", ":root {\n  --a: 1;\n  --b: 2;\n  --c: 3;\n  --d: 4;\n  --e: 5;\n}\n");
  Escrever(repo + "/notas.txt", corpo + "func Nota() {}\nfunc NaoESimbolo() {}\n");
  auto h = Commitar("renomeia");
  auto r = quadro->RaioX(ctx, "p", ComProva("commit " + h));
  ASSERT_TRUE(r.has_value());
  std::vector<std::string> arquivos;
  for (const auto& a : r->Arquivos) arquivos.push_back(a.String() + (a.Binary ? " (bin)" : ""));
  // novo.go gains a blank line and Nova, which gives +2. The pure move of igual.go shows +0/-0.
  EXPECT_EQ(arquivos, (std::vector<std::string>{"igual.go => interno/igual.go +0/-0", "notas.go => notas.txt +1/-0",
                                                 "pkg/{velho.go => novo.go} +2/-0",
                                                 "pkg/{velho_test.go => novo_test.go} +1/-0",
                                                 "tema.css => web/tema.css +1/-0"}));
  // NaoESimbolo is added to a .txt file, so it is not taken even though it looks like Go.
  EXPECT_EQ(r->Simbolos, (std::vector<std::string>{"Nova", "--e"}));
  EXPECT_EQ(r->Testes, std::vector<std::string>{"TestNova"});
}

// A hung git: the existence check is killed at its deadline, answers none and caches
// nothing.
TEST_F(RaioXRepo, GitTravadoNaoFicaNoCache) {
  Escrever(repo + "/a.go", "package a\n\nfunc A() {}\n");
  auto h = Commitar("a");
  {
    // The hang ends when this scope closes, and the call at 413 then runs the real git.
    auto travado = GitFalso();
    // The hung git sleeps ten minutes: returning well before is the deadline at work.
    auto a = Relogio::now();
    EXPECT_FALSE(quadro->RaioX(ctx, "p", ComProva(h)).has_value());
    EXPECT_LT(Relogio::now() - a, zelva::teste::kPrazoFolgado);
  }
  // A result here means the earlier timeout left no cached entry behind.
  auto r = quadro->RaioX(ctx, "p", ComProva(h));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Simbolos, std::vector<std::string>{"A"});
}

}  // namespace
}  // namespace zelva::quadro::teste
