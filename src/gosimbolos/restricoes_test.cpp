/*
 * Checks the build-constraint matcher against tables of expected answers for expressions, +build
 * lines, file names, headers and trimming, and against the go tool itself. ConcordaComGoList runs
 * go list over a set of standard-library packages and compares each .go file in their directories
 * with ArquivoCasa. That test needs a go toolchain on the PATH and a writable /tmp.
 */
#include "gosimbolos/restricoes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace zelva::gosimbolos {
namespace {

// "linux amd64" fails because a token is left over, and "ignore" is simply a tag that is never
// set.
TEST(Restricoes, Expressoes) {
  const std::pair<const char*, bool> casos[] = {
      {"linux", true},          {"amd64", true},           {"unix", true},
      {"gc", true},             {"go1.1", true},           {"go1.19", true},
      {"go1.20", false},        {"go1.0", false},          {"cgo", false},
      {"windows", false},       {"!windows", true},        {"linux && amd64", true},
      {"linux && !amd64", false}, {"darwin || linux", true}, {"(darwin || freebsd) && amd64", false},
      {"!(darwin || freebsd)", true}, {"ignore", false},   {"goexperiment.regabiargs", true},
      {"linux && (arm64 || amd64) && !cgo", true},
      // syntax errors never match
      {"!!linux", false},       {"linux &", false},        {"(linux", false},
      {"linux amd64", false},   {"", false},               {"linux ||", false},
  };
  for (auto [e, v] : casos) EXPECT_EQ(ExpressaoCasa(e), v) << e;
}

// "!!linux" and "!" are evaluated as the tag "ignore", hence false.
TEST(Restricoes, LinhasMaisBuild) {
  const std::pair<const char*, bool> casos[] = {
      {"linux", true},         {"linux darwin", true},   {"darwin windows", false},
      {"linux,amd64", true},   {"linux,386", false},     {"!windows", true},
      {"!linux", false},       {"linux,!cgo", true},     {"!!linux", false},
      {"!", false},            {"", false},              {"darwin linux,!amd64", false},
  };
  for (auto [l, v] : casos) EXPECT_EQ(LinhaMaisBuildCasa(l), v) << l;
}

// "x_windows_foo.go" passes since only the last one or two elements are compared with the lists,
// and "foo" names no system.
TEST(Restricoes, NomesDeArquivo) {
  const std::pair<const char*, bool> casos[] = {
      {"a.go", true},              {"a_test.go", true},           {"x_windows.go", false},
      {"x_linux.go", true},        {"x_linux_test.go", true},     {"x_windows_test.go", false},
      {"x_amd64.go", true},        {"x_arm64.go", false},         {"x_linux_amd64.go", true},
      {"x_linux_arm.go", false},   {"x_darwin_amd64.go", false},  {"linux.go", true},
      {"windows.go", true},        {"_x.go", false},              {".x.go", false},
      {"x.txt", false},            {"x_foo.go", true},            {"x_windows_foo.go", true},
      {"linux_arm.go", false},     {"x_unix.go", true},           {"x_test_windows.go", false},
  };
  for (auto [n, v] : casos) EXPECT_EQ(NomeCasa(n), v) << n;
}

// The last case shows that "//go:buildlinux" is not a //go:build line at all, so the file has no
// constraint.
TEST(Restricoes, Cabecalho) {
  const std::pair<const char*, bool> casos[] = {
      {"package p\n", true},
      {"//go:build windows\n\npackage p\n", false},
      {"//go:build linux\n\npackage p\n", true},
      {"//go:build cgo\n// +build cgo\n\npackage p\n", false},
      // //go:build wins over +build
      {"//go:build linux\n// +build windows\n\npackage p\n", true},
      {"// +build windows\n\npackage p\n", false},
      {"// +build linux darwin\n// +build !cgo\n\npackage p\n", true},
      {"// +build linux\n// +build cgo\n\npackage p\n", false},
      // +build must be followed by a blank line before the package clause
      {"// +build windows\npackage p\n", true},
      // after the package clause nothing counts
      {"package p\n\n//go:build windows\n", true},
      {"package p\n// +build windows\n", true},
      // comments and blank lines before
      {"// Copyright\n\n/* bloco\n//go:build windows\n*/\n\npackage p\n", true},
      {"// Copyright\n\n//go:build ignore\n\npackage main\n", false},
      {"//go:build linux &&\n\npackage p\n", false},
      {"//go:build linux\n//go:build linux\n\npackage p\n", false},
      {"//go:buildlinux\n\npackage p\n", true},
  };
  for (auto [c, v] : casos) EXPECT_EQ(RestricoesCasam(c), v) << c;
}

// Runs a shell command and returns its standard output, or an empty string if popen fails; the
// exit status is discarded.
std::string rodar(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

// Drops the first and last character (the brackets) and splits on white space, so "[]" yields an
// empty set.
std::set<std::string> campos(std::string_view lista) {
  // "[a.go b.go]"
  std::set<std::string> r;
  if (lista.size() >= 2) lista = lista.substr(1, lista.size() - 2);
  std::istringstream in{std::string(lista)};
  for (std::string s; in >> s;) r.insert(s);
  return r;
}

// The go tool itself decides which files of the standard library build here; our
// matcher must agree on every file (files that import "C" are the one difference:
// the go tool sets them aside when cgo is off, the analysis still reads them).
TEST(Restricoes, ConcordaComGoList) {
  std::string pkgs =
      "os syscall runtime net net/http internal/poll internal/syscall/unix os/user os/signal "
      "crypto/x509 crypto/rand time path/filepath runtime/cgo internal/cpu math math/big "
      "hash/crc32 crypto/aes crypto/sha256 sync/atomic reflect internal/bytealg strings "
      "runtime/internal/atomic runtime/internal/syscall os/exec internal/testenv plugin";
  // CGO_ENABLED=0 matches the matcher's cgo-off host; GOFLAGS is cleared and a private GOCACHE is
  // used. With -e the listing continues past package errors, and each line carries the directory
  // and four bracketed file lists separated by '|'.
  std::string out = rodar("cd /tmp && CGO_ENABLED=0 GOFLAGS= GOCACHE=/tmp/zelva-gocache go list -e -f "
                          "'{{.Dir}}|{{.GoFiles}}|{{.TestGoFiles}}|{{.XTestGoFiles}}|{{.IgnoredGoFiles}}' " +
                          pkgs + " 2>/dev/null");
  ASSERT_FALSE(out.empty()) << "go list produced nothing";
  int arquivos = 0, pacotes = 0;
  std::istringstream in(out);
  for (std::string linha; std::getline(in, linha);) {
    std::vector<std::string> p;
    size_t a = 0;
    for (;;) {
      size_t q = linha.find('|', a);
      p.push_back(linha.substr(a, q == std::string::npos ? std::string::npos : q - a));
      if (q == std::string::npos) break;
      a = q + 1;
    }
    ASSERT_EQ(p.size(), 5u) << linha;
    // dentro holds every file the go tool puts in the package or its tests; IgnoredGoFiles is kept
    // apart for the cgo exception.
    std::set<std::string> dentro = campos(p[1]);
    for (auto& s : campos(p[2])) dentro.insert(s);
    for (auto& s : campos(p[3])) dentro.insert(s);
    std::set<std::string> ignorados = campos(p[4]);
    pacotes++;
    // Every .go file in the directory is checked, not only the listed ones, so the files the go
    // tool excludes must be excluded here as well.
    for (auto& e : std::filesystem::directory_iterator(p[0])) {
      if (!e.is_regular_file()) continue;
      std::string nome = e.path().filename().string();
      if (!nome.ends_with(".go")) continue;
      std::ifstream f(e.path(), std::ios::binary);
      std::stringstream b;
      b << f.rdbuf();
      std::string c = b.str();
      bool nosso = ArquivoCasa(nome, c);
      bool deles = dentro.count(nome) > 0;
      // A plain text search: any occurrence of import "C" in the file counts.
      bool cgo = c.find("import \"C\"") != std::string::npos;
      if (!deles && cgo && ignorados.count(nome)) continue;  // cgo off: either answer is the go tool's
      arquivos++;
      EXPECT_EQ(nosso, deles) << p[0] << "/" << nome;
    }
  }
  // These lower bounds fail the test when go list runs but yields far fewer packages or files than
  // expected.
  EXPECT_GE(pacotes, 20);
  EXPECT_GT(arquivos, 1000);
}

// Only ASCII blanks are trimmed: the go tool keeps Unicode white space (NEL, NBSP, the
// ideographic space) in a module line and a constraint line.
TEST(Restricoes, AparaSoBrancosAscii) {
  // The multi-byte sequences must come back unchanged, and a lone 0xff byte is not a blank.
  const std::pair<std::string_view, std::string_view> casos[] = {
      {"", ""},
      {" \t\r\n\v\fa b\f\v\n\r\t ", "a b"},
      {"\xc2\xa0" "a\xc2\xa0", "\xc2\xa0" "a\xc2\xa0"},
      {" \xc2\x85x\xe3\x80\x80 ", "\xc2\x85x\xe3\x80\x80"},
      {"\xff ", "\xff"},
  };
  for (auto [entrada, esperado] : casos) EXPECT_EQ(AparaBrancos(entrada), esperado) << entrada;
}

}  // namespace
}  // namespace zelva::gosimbolos

