/*
 * Tests for the noise filter: the fixed lists of noise folders and suffixes, Excluido's verdict on
 * single names, LerRegras turning .gitignore text into rules, Filtro::Pular matching relative
 * paths, Novo reading the root .gitignore, and CasaGlob matching globs. Most tests walk a table
 * and stream the row's input into each failure message, so a failing row names itself. The Raiz
 * fixture gives each test a fresh temporary root. Novo is also run against hostile trees under a
 * time limit, so a read that blocks shows up as a failure rather than a hang.
 */
#include "ruido/ruido.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "plataforma/caminho.h"
#include "teste/teste.h"
#include "teste/teste_hostil.h"

namespace zelva::ruido {
namespace {

namespace fs = std::filesystem;

// The list sizes and ends are pinned, and the suffix at index 4 must be kSufixoIndice, so
// reordering or growing either list fails here first.
TEST(Listas, TamanhosEOrdem) {
  EXPECT_EQ(PastasRuido.size(), 13u);
  EXPECT_EQ(SufixosRuido.size(), 16u);
  EXPECT_EQ(PastasRuido.front(), ".git");
  EXPECT_EQ(PastasRuido.back(), "snapshots");
  EXPECT_EQ(SufixosRuido[4], kSufixoIndice);
  EXPECT_EQ(SufixosRuido.back(), ".whl");
}

// One row of Excluido's table: a bare name, whether it is a folder, and the expected verdict.
struct CasoExcluido {
  const char* nome;
  bool pasta;
  bool esperado;
};

// The verdict depends on kind and case: "build" and "node_modules" are excluded only as folders,
// while "Build" and "Vendor" are kept. Suffixes such as ".zip" and ".db" match in any case,
// ".db-wal" is excluded but ".db-shm" is not, and an archive name flagged as a folder is kept.
// ".", ".." and the empty name are never excluded. Rows holding bytes that are not valid text
// check the suffix test on such names.
TEST(Excluido, Tabela) {
  const CasoExcluido casos[] = {
      {".github", true, true},    {".idea", true, true},        {".git", true, true},
      {".env", false, false},     {".gitignore", false, false}, {"Vendor", true, false},
      {"Build", true, false},     {"build", true, true},        {"node_modules", true, true},
      {"ARCHIVE.ZIP", false, true}, {"data.DB", false, true},   {"build", false, false},
      {"node_modules", false, false}, {"pack.zip", true, false}, {".", true, false},
      {"..", true, false},        {"x.db-wal", false, true},    {"x.db-shm", false, false},
      {"x.tar.gz", false, true},  {"x.gz", false, false},       {"lib.so", false, true},
      {"a.zvidx", false, true},   {"A.ZVIDX", false, true},     {"main.go", false, false},
      {"x.o", false, true},       {".o", false, true},          {"pkg.WHL", false, true},
      {"x.dll", true, false},     {"snapshots", true, true},    {"", true, false},
      {"", false, false},         {"\xff.zip", false, true},    {"X.Z\xC4\xB0P", false, true},
      {"x.z\xC4p", false, false},
  };
  // The name and kind in the message identify the failing row, since the loop gives no index.
  for (const auto& c : casos) {
    EXPECT_EQ(Excluido(c.nome, c.pasta), c.esperado) << c.nome << (c.pasta ? " (pasta)" : " (arquivo)");
  }
}

// One path check: a path relative to the root, whether it is a folder, and whether the filter must
// skip it.
struct CasoPular {
  const char* rel;
  bool pasta;
  bool esperado;
};

// The failure message quotes the .gitignore through PrintToString, so its newlines and escapes
// stay visible.
void Conferir(const Filtro& f, std::initializer_list<CasoPular> casos, const char* gitignore) {
  for (const auto& c : casos) {
    EXPECT_EQ(f.Pular(c.rel, c.pasta), c.esperado)
        << "gitignore " << testing::PrintToString(std::string(gitignore)) << ", caminho " << c.rel
        << (c.pasta ? " (pasta)" : " (arquivo)");
  }
}

// Pairs one .gitignore text with the paths to check against the filter built from it.
struct CasoGitignore {
  const char* gitignore;
  std::initializer_list<CasoPular> casos;
};

TEST(Pular, RegrasDoGitignore) {
  const CasoGitignore tabela[] = {
      {"*.log\n!keep.log\n", {{"a/keep.log", false, false}, {"a/other.log", false, true}}},
      {"!keep.log\n*.log\n", {{"a/keep.log", false, true}, {"a/other.log", false, true}}},
      {"logs/\n", {{"logs", true, true}, {"a/b/logs", true, true}, {"logs", false, false}}},
      {"/tmp\n", {{"tmp", true, true}, {"a/tmp", true, false}, {"tmp", false, true}}},
      {"docs/*.md\n", {{"docs/a.md", false, true}, {"docs/x/a.md", false, false}, {"src/docs/a.md", false, false}}},
      {"**/gen\n", {{"a/gen", true, true}, {"gen", true, false}, {"a/b/gen", true, false}}},
      {"*\n", {{"a", false, false}, {"b/c.go", false, false}}},
      {"**\n**/*\n", {{"a", false, false}}},
      {"*.go\n!*\n", {{"a.go", false, false}, {"x.o", false, true}, {".hg", true, true}}},
      {"!\n/\n#a\n", {{"#a", false, false}, {"a", false, false}}},
      {"  a\n", {{"a", false, false}, {"  a", false, true}}},
      {"a  \t\r\n", {{"a", false, true}}},
      {"\\#x\n\\!y\n", {{"#x", false, true}, {"!y", false, true}}},
      {"a[\n[]\n\\\n", {{"a[", false, false}, {"a", false, false}, {"\\", false, false}}},
      {"*.[oa]\n", {{"x.c", false, false}}},
      {"[a-c]?.txt\n", {{"b1.txt", false, true}, {"d1.txt", false, false}, {"b/.txt", false, false}}},
      {"[^x]\n", {{"y", false, true}, {"x", false, false}}},
      {"sub/\n", {{"./sub/", true, true}, {"a//sub", true, true}, {"a/../sub", true, true}}},
      {"", {{".", true, false}, {"", true, false}, {"./", true, false}, {"a/..", true, false}}},
  };
  for (const auto& t : tabela) {
    Filtro f(LerRegras(t.gitignore));
    Conferir(f, t.casos, t.gitignore);
  }
}

TEST(LerRegras, Marcas) {
  auto rs = LerRegras("!/a/b//\n/x\ny/z\n  w\n!*\n*\n# c\n\n!\n/\n**/*\n");
  ASSERT_EQ(rs.size(), 5u);
  EXPECT_EQ(rs[0].padrao, "a/b");
  EXPECT_TRUE(rs[0].negada && rs[0].apenasDir && rs[0].ancorada);
  EXPECT_EQ(rs[1].padrao, "x");
  EXPECT_TRUE(rs[1].ancorada && !rs[1].apenasDir && !rs[1].negada);
  EXPECT_EQ(rs[2].padrao, "y/z");
  EXPECT_TRUE(rs[2].ancorada);
  EXPECT_EQ(rs[3].padrao, "  w");
  EXPECT_FALSE(rs[3].ancorada);
  EXPECT_EQ(rs[4].padrao, "*");
  EXPECT_TRUE(rs[4].negada);
}

// PularSemFiltro decides by the built-in lists alone, and Pular with a null filter does the same.
// A filter adds its rules on top of the lists, and a default-built Filtro has no rules.
TEST(Pular, SemFiltroUsaSoAsListas) {
  EXPECT_TRUE(PularSemFiltro("a/.cache", true));
  EXPECT_TRUE(PularSemFiltro("a/b.zip", false));
  EXPECT_FALSE(PularSemFiltro("a/b.go", false));
  EXPECT_FALSE(PularSemFiltro(".", true));
  EXPECT_TRUE(Pular(nullptr, "x/node_modules", true));
  Filtro f(LerRegras("*.go\n"));
  EXPECT_TRUE(Pular(&f, "a/b.go", false));
  EXPECT_FALSE(Pular(nullptr, "a/b.go", false));
  EXPECT_FALSE(Filtro().Pular("a/b.go", false));
}

// Each test gets its own temporary folder. Escrever writes the root .gitignore in binary, so CRLF
// endings and raw bytes reach the parser unchanged.
class Raiz : public testing::Test {
 protected:
  void Escrever(const std::string& conteudo) { std::ofstream(raiz_ + "/.gitignore", std::ios::binary) << conteudo; }
  // Declared before raiz_ because members are built in declaration order, so the folder exists
  // when raiz_ copies its path.
  zelva::teste::PastaTemp tmp_{"zelva-ruido"};
  std::string raiz_ = tmp_.str();
};

// CRLF endings are accepted, so "*.tmp" still matches, and the .gitignore inside a/ contributes
// nothing, which leaves two rules.
TEST_F(Raiz, NovoLeOGitignoreDaRaiz) {
  Escrever("*.tmp\r\nsub/\n");
  fs::create_directories(raiz_ + "/a");
  std::ofstream(raiz_ + "/a/.gitignore") << "*.go\n";
  Filtro f = Novo(raiz_);
  EXPECT_EQ(f.Regras().size(), 2u);
  EXPECT_TRUE(f.Pular("x.tmp", false));
  EXPECT_TRUE(f.Pular("a/sub", true));
  EXPECT_FALSE(f.Pular("a/b.go", false)) << "sub-folder .gitignore files are not read";
}

// A missing .gitignore, a root that does not exist and a .gitignore that is a folder all give an
// empty rule set rather than an error.
TEST_F(Raiz, SemGitignoreOuIlegivel) {
  EXPECT_TRUE(Novo(raiz_).Regras().empty());
  EXPECT_TRUE(Novo(raiz_ + "/nao-existe").Regras().empty());
  fs::create_directories(raiz_ + "/.gitignore");  // a folder: cannot be read as a file
  EXPECT_TRUE(Novo(raiz_).Regras().empty());
}

// A .gitignore that is a FIFO, a link to /dev/zero, a socket, a huge file, a link out
// of the tree or a link loop gives a filter without rules at once.
TEST(Hostil, GitignoreHostilDaFiltroSemRegras) {
  // Ilegivel and RaizLink cases are left out here. Every other case runs under SemTravar with a
  // twenty-second limit.
  for (const auto& caso : teste::CasosHostis()) {
    if (caso.tipo == teste::Hostil::Ilegivel || caso.tipo == teste::Hostil::RaizLink) continue;
    teste::ArvoreHostil arv(caso.tipo);
    teste::SemTravar(caso.nome, std::chrono::seconds(20),
                     [&] { EXPECT_TRUE(Novo(arv.raiz()).Regras().empty()) << caso.nome; });
  }
}

// A link to a readable rules file in the same root is still refused, so Novo does not follow a
// .gitignore link.
TEST_F(Raiz, GitignoreLinkNaoESeguido) {
  std::ofstream(raiz_ + "/regras") << "*.go\n";
  fs::create_symlink("regras", raiz_ + "/.gitignore");
  EXPECT_TRUE(Novo(raiz_).Regras().empty());
}

// Malformed lines must not spoil their neighbours: unclosed or reversed classes, a lone backslash
// and "[]a]" match nothing. A 200000-byte pattern matches exactly its own text. Raw high bytes
// outside a class match literally, a line holding a NUL byte is kept, and the last rule "ok*"
// still works.
TEST_F(Raiz, GitignoreMalFormadoLongoEInvalido) {
  std::string longa(200000, 'a');
  std::string conteudo = "[\n[z-a]\n\\\n[]a]\n" + longa + "\n\xff\xfe*.bin2\n*.\xff\n[\xff]\n\n\n#\n";
  // Built with an explicit length of three, since a plain literal would stop at the NUL byte.
  conteudo += std::string("\0x\n", 3);
  conteudo += "ok*\n";
  Escrever(conteudo);
  Filtro f = Novo(raiz_);
  EXPECT_TRUE(f.Pular(longa, false));
  EXPECT_FALSE(f.Pular(longa + "b", false));
  EXPECT_TRUE(f.Pular("d/\xff\xfe" "a.bin2", false));
  EXPECT_TRUE(f.Pular("q.\xff", false));
  EXPECT_FALSE(f.Pular("\xff", false)) << "a class holding an invalid byte is malformed";
  EXPECT_TRUE(f.Pular(std::string("\0x", 2), false));
  EXPECT_TRUE(f.Pular("okay", false));
  EXPECT_FALSE(f.Pular("z", false));
  EXPECT_FALSE(f.Pular("[", false));
}

// Go's path.Match, case by case (the cases of its own test table and a few more).
struct CasoGlob {
  // casa is the expected match and mal whether CasaGlob must flag the pattern as malformed. Every
  // malformed row also expects no match.
  const char* padrao;
  const char* nome;
  bool casa;
  bool mal;
};

// "*" and "?" never cross "/", while "?" and "[^a]" take a three-byte UTF-8 sequence as one
// character. "-" and "]" must be escaped inside a class. A malformed pattern is flagged even when
// an earlier mismatch already decides the result, as with "a/b[" against "x".
TEST(CasaGlob, ComoPathMatch) {
  const CasoGlob casos[] = {
      {"abc", "abc", true, false},
      {"*", "abc", true, false},
      {"*c", "abc", true, false},
      {"a*", "a", true, false},
      {"a*", "abc", true, false},
      {"a*", "ab/c", false, false},
      {"a*/b", "abc/b", true, false},
      {"a*/b", "a/c/b", false, false},
      {"a*b*c*d*e*/f", "axbxcxdxe/f", true, false},
      {"a*b*c*d*e*/f", "axbxcxdxexxx/f", true, false},
      {"a*b*c*d*e*/f", "axbxcxdxe/xxx/f", false, false},
      {"a*b*c*d*e*/f", "axbxcxdxexxx/fff", false, false},
      {"a*b?c*x", "abxbbxdbxebxczzx", true, false},
      {"a*b?c*x", "abxbbxdbxebxczzy", false, false},
      {"ab[c]", "abc", true, false},
      {"ab[b-d]", "abc", true, false},
      {"ab[e-g]", "abc", false, false},
      {"ab[^c]", "abc", false, false},
      {"ab[^b-d]", "abc", false, false},
      {"ab[^e-g]", "abc", true, false},
      {"a\\*b", "a*b", true, false},
      {"a\\*b", "ab", false, false},
      {"a?b", "a\xe2\x98\xba" "b", true, false},
      {"a[^a]b", "a\xe2\x98\xba" "b", true, false},
      {"a???b", "a\xe2\x98\xba" "b", false, false},
      {"a[^a][^a][^a]b", "a\xe2\x98\xba" "b", false, false},
      {"[a-\xce\xb6]*", "\xce\xb1", true, false},
      {"*[a-\xce\xb6]", "A", false, false},
      {"a?b", "a/b", false, false},
      {"a*b", "a/b", false, false},
      {"[\\]a]", "]", true, false},
      {"[\\-]", "-", true, false},
      {"[x\\-]", "x", true, false},
      {"[x\\-]", "-", true, false},
      {"[x\\-]", "z", false, false},
      {"[\\-x]", "x", true, false},
      {"[\\-x]", "-", true, false},
      {"[\\-x]", "a", false, false},
      {"[]a]", "]", false, true},
      {"[-]", "-", false, true},
      {"[x-]", "x", false, true},
      {"[x-]", "-", false, true},
      {"[x-]", "z", false, true},
      {"[-x]", "x", false, true},
      {"[-x]", "-", false, true},
      {"[-x]", "a", false, true},
      {"\\", "a", false, true},
      {"[a-b-c]", "a", false, true},
      {"[", "a", false, true},
      {"[^", "a", false, true},
      {"[^bc", "a", false, true},
      {"a[", "a", false, true},
      {"a[", "ab", false, true},
      {"a[", "x", false, true},
      {"a/b[", "x", false, true},
      {"*x", "xxx", true, false},
      {"**", "a", true, false},
      {"**/gen", "a/gen", true, false},
      {"**/gen", "a/b/gen", false, false},
      {"", "", true, false},
      {"", "a", false, false},
  };
  for (const auto& c : casos) {
    // Starts false for every row, so a flag left by an earlier row cannot carry over.
    bool mal = false;
    EXPECT_EQ(CasaGlob(c.padrao, c.nome, &mal), c.casa) << c.padrao << " ~ " << c.nome;
    EXPECT_EQ(mal, c.mal) << c.padrao << " ~ " << c.nome;
  }
}

// Pular cleans without a copy when the path is clean already; both roads must agree
// with the platform's Clean.
TEST(Pular, LimpezaIgualAoClean) {
  // A fixed seed keeps the 3000 random paths the same on every run, so a failure reproduces.
  std::mt19937 g(7);
  // Empty, "." and ".." pieces give doubled slashes and dot elements that need cleaning, while
  // other draws produce paths that are clean already.
  const char* pecas[] = {"a", "b", ".", "..", "", "x.go", ".git"};
  // An anchored two-level rule and a bare-name rule give both skip and keep verdicts, so any
  // cleaning difference shows as a mismatch.
  Filtro f(LerRegras("/a/b\nx.go\n"));
  for (int i = 0; i < 3000; ++i) {
    std::string p;
    int n = 1 + static_cast<int>(g() % 4);
    for (int k = 0; k < n; ++k) {
      if (k) p += '/';
      p += pecas[g() % 7];
    }
    // One path in five gains a trailing slash.
    if (g() % 5 == 0) p += '/';
    // The platform's cleaning gives the reference path. Both kinds are tried because folder-only
    // rules can judge the same path differently.
    std::string limpo = caminho::Limpar(p);
    for (bool pasta : {false, true}) {
      EXPECT_EQ(f.Pular(p, pasta), f.Pular(limpo, pasta)) << p;
    }
  }
}

}  // namespace
}  // namespace zelva::ruido
