// Compares our analysis with the one the Go toolchain's own type checker gives
// (tools/gotypes-ref), on the fixture modules and on packages of the Go sources.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "gosimbolos/gosimbolos.h"
#include "gosimbolos/teste_gosimbolos.h"
#include "teste/teste.h"

namespace zelva::gosimbolos {
namespace {

// Runs a shell command and returns everything it wrote to standard output. The result is empty
// when popen fails, and the exit status is ignored.
std::string Rodar(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Builds the reference program once per test run, offline, with caches in a scratch folder.
const std::string& Referencia() {
  // A static lambda builds the binary once per process. On a failed build it reports the go build
  // output through ADD_FAILURE and returns an empty path, which each test checks with
  // ASSERT_FALSE(Referencia().empty()).
  static std::string bin = [] {
    // The build caches go away with the test process.
    static zelva::teste::PastaTemp pasta("zelva-gotypes-ref");
    const std::string& dir = pasta.str();
    std::filesystem::create_directories(dir + "/home");
    // HOME, GOCACHE and GOPATH all point inside the scratch folder. GOPROXY=off forbids downloads,
    // and GOTOOLCHAIN=local keeps the installed go.
    std::string env = "HOME=" + dir + "/home GOCACHE=" + dir + "/cache GOPATH=" + dir +
                      "/gopath GOFLAGS=-mod=mod GOPROXY=off GOTOOLCHAIN=local ";
    std::string b = dir + "/gotypes-ref";
    std::string cmd = "cd " + std::string(ZELVA_FONTE) + "/tools/gotypes-ref && " + env +
                      "go build -o " + b + " . 2>&1 && chmod -R u+w " + dir + " 2>/dev/null";
    std::string saida = Rodar(cmd);
    if (!std::filesystem::exists(b)) {
      ADD_FAILURE() << "go build of gotypes-ref failed: " << saida;
      return std::string();
    }
    return b;
  }();
  return bin;
}

std::string GoRoot() {
  static std::string r = [] {
    // HOME=/tmp gives go env a home folder. The trailing line ending is stripped below.
    std::string s = Rodar("HOME=/tmp go env GOROOT 2>/dev/null");
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }();
  return r;
}

// Both analyses are reduced to the same tab-separated text lines, so comparing them is plain set
// and map lookup on strings.
struct Tabela {
  std::map<std::string, std::string> defs;  // key -> rest of the line
  std::set<std::string> usos;               // whole line
  std::set<std::string> links;
  std::string totais;
};

Tabela LerReferencia(const std::string& raiz) {
  Tabela t;
  std::istringstream in(Rodar(Referencia() + " '" + raiz + "'"));
  std::string l;
  while (std::getline(in, l)) {
    if (l.empty()) continue;
    if (l[0] == 'D') {
      auto a = l.find('\t', 2);
      t.defs[l.substr(2, a - 2)] = l.substr(a + 1);
    } else if (l[0] == 'U') {
      t.usos.insert(l.substr(2));
    } else if (l[0] == 'I') {
      t.links.insert(l.substr(2));
    } else if (l[0] == 'P') {
      t.totais = l.substr(2);
    }
  }
  return t;
}

// Prints our tables in the reference's line formats. A def becomes Tipo, Nome, Pacote, PacoteCur,
// Receptor, the 0/1 test flag and Assinatura. A use becomes key, Arquivo:Linha:Col, Quem or "-"
// when empty, and the call and test flags, for example "k\ta/a.go:3:6\t-\t1\t0". A link is
// "method\tinterface method". The totals are "Pacotes\tArquivos".
Tabela Nossa(const Analise& a) {
  Tabela t;
  for (auto& d : a.Defs)
    t.defs[d->Chave] = d->Tipo + "\t" + d->Nome + "\t" + d->Pacote + "\t" + d->PacoteCur + "\t" +
                       d->Receptor + "\t" + (d->Teste ? "1" : "0") + "\t" + d->Assinatura;
  for (auto& [k, us] : a.usos)
    for (auto& u : us)
      t.usos.insert(k + "\t" + u.Pos.Arquivo + ":" + std::to_string(u.Pos.Linha) + ":" +
                    std::to_string(u.Pos.Col) + "\t" + (u.Quem.empty() ? "-" : u.Quem) + "\t" +
                    (u.Chamada ? "1" : "0") + "\t" + (u.Teste ? "1" : "0"));
  for (auto& [m, is] : a.implementa)
    for (auto& i : is) t.links.insert(m + "\t" + i);
  t.totais = std::to_string(a.Pacotes) + "\t" + std::to_string(a.Arquivos);
  return t;
}

// Each list holds the lines present on one side only. usosRef is the reference's total number of
// uses, used for the printed summaries.
struct Diferencas {
  std::vector<std::string> usosErrados, usosFaltando, defsDiferentes, defsFaltando, defsSobrando,
      linksErrados, linksFaltando;
  size_t usosRef = 0;
  // Prints at most max entries per list, but the count in parentheses is the full size.
  std::string Texto(size_t max = 200) const {
    std::ostringstream o;
    auto lista = [&](const char* nome, const std::vector<std::string>& l) {
      if (l.empty()) return;
      o << nome << " (" << l.size() << "):\n";
      for (size_t i = 0; i < l.size() && i < max; ++i) o << "  " << l[i] << "\n";
    };
    lista("wrong uses", usosErrados);
    lista("missing uses", usosFaltando);
    lista("different defs", defsDiferentes);
    lista("missing defs", defsFaltando);
    lista("extra defs", defsSobrando);
    lista("wrong links", linksErrados);
    lista("missing links", linksFaltando);
    return o.str();
  }
};

// A wrong use is one of ours that the reference does not have at that identifier
// position with that object; the position alone is the identity of a use.
Diferencas Comparar(const Tabela& ref, const Tabela& nos) {
  // Uses and links are compared as set differences in both directions. Defs are matched by key
  // first, then by the rest of the line, so a key present on both sides with different fields goes
  // to defsDiferentes and not to the missing or extra lists.
  Diferencas d;
  d.usosRef = ref.usos.size();
  for (auto& u : nos.usos)
    if (!ref.usos.count(u)) d.usosErrados.push_back(u);
  for (auto& u : ref.usos)
    if (!nos.usos.count(u)) d.usosFaltando.push_back(u);
  for (auto& [k, v] : ref.defs) {
    auto it = nos.defs.find(k);
    if (it == nos.defs.end()) d.defsFaltando.push_back(k + "\t" + v);
    else if (it->second != v) d.defsDiferentes.push_back(k + "\n    ref: " + v + "\n    nós: " + it->second);
  }
  for (auto& [k, v] : nos.defs)
    if (!ref.defs.count(k)) d.defsSobrando.push_back(k + "\t" + v);
  for (auto& l : nos.links)
    if (!ref.links.count(l)) d.linksErrados.push_back(l);
  for (auto& l : ref.links)
    if (!nos.links.count(l)) d.linksFaltando.push_back(l);
  return d;
}

// On the fixture module everything must match exactly: totals, uses, defs and links.
TEST(Oraculo, ModuloDeExemploIgualAoGoTypes) {
  ASSERT_FALSE(Referencia().empty());
  std::string raiz = std::string(ZELVA_FONTE) + "/src/gosimbolos/testdata/app";
  auto a = Analisar(raiz);
  ASSERT_TRUE(a.has_value());
  Tabela ref = LerReferencia(raiz);
  Tabela nos = Nossa(**a);
  Diferencas d = Comparar(ref, nos);
  EXPECT_EQ(ref.totais, nos.totais);
  EXPECT_TRUE(d.usosErrados.empty()) << d.Texto();
  EXPECT_TRUE(d.usosFaltando.empty()) << d.Texto();
  EXPECT_TRUE(d.defsDiferentes.empty() && d.defsFaltando.empty() && d.defsSobrando.empty()) << d.Texto();
  EXPECT_TRUE(d.linksErrados.empty() && d.linksFaltando.empty()) << d.Texto();
}

// Packages of the Go sources: wrong uses must stay zero; missing ones are counted and
// printed, not failed on.
TEST(Oraculo, BibliotecaPadrao) {
  ASSERT_FALSE(Referencia().empty());
  // Each package folder below is analysed as its own root.
  std::string goroot = GoRoot();
  // Go and its sources are installed by scripts/setup: missing, the test fails.
  ASSERT_TRUE(!goroot.empty() && std::filesystem::exists(goroot + "/src/strings")) << "no Go sources at GOROOT " << goroot;
  const char* pacotes[] = {"errors", "strings", "bytes", "sort", "container/list", "bufio",
                           "unicode/utf8", "strconv", "text/tabwriter", "encoding/csv",
                           "encoding/json", "fmt", "sync", "regexp/syntax", "text/template",
                           "go/ast", "net/http", "go/types"};
  for (const char* p : pacotes) {
    std::string raiz = goroot + "/src/" + p;
    auto a = Analisar(raiz);
    ASSERT_TRUE(a.has_value());
    Tabela ref = LerReferencia(raiz);
    Diferencas d = Comparar(ref, Nossa(**a));
    // One summary line per package shows the sizes of the gaps that are tolerated.
    std::printf("[stdlib] %-16s uses %6zu  missing %5zu  wrong %3zu  defs-diff %3zu  links missing %3zu wrong %3zu\n",
                p, d.usosRef, d.usosFaltando.size(), d.usosErrados.size(),
                d.defsDiferentes.size() + d.defsFaltando.size() + d.defsSobrando.size(),
                d.linksFaltando.size(), d.linksErrados.size());
    EXPECT_TRUE(d.usosErrados.empty()) << p << "\n" << d.Texto(40);
    EXPECT_TRUE(d.linksErrados.empty()) << p << "\n" << d.Texto(40);
    // Setting ZELVA_ORACULO_VERBOSO prints up to 60 entries of every list for each package.
    if (std::getenv("ZELVA_ORACULO_VERBOSO")) std::printf("%s\n", d.Texto(60).c_str());
  }
}

// Bad input: nothing crashes or loops, and what is recorded is still right.
TEST(Oraculo, EntradaRuimSemUsoErrado) {
  ASSERT_FALSE(Referencia().empty());
  // Builds a body with parentheses nested 400 deep and a variable that adds 401 calls of F, to
  // push recursion depth.
  std::string fundo = "package fundo\n\nfunc F() int { return ";
  for (int i = 0; i < 400; ++i) fundo += "(1+";
  fundo += "1";
  for (int i = 0; i < 400; ++i) fundo += ")";
  fundo += " }\n\nvar G = F";
  for (int i = 0; i < 400; ++i) fundo += "() + F";
  fundo += "()\n";
  // The files cover an import cycle between a and b, type, const and var cycles, self-referencing
  // struct and interface types, a second package clause in d, a build constraint that never holds,
  // a syntax error in g and a package importing itself in h.
  ModuloTeste m({
      {"go.mod", "module ruim\n"},
      {"a/a.go", "package a\n\nimport \"ruim/b\"\n\ntype A struct{ B *b.B }\n\nfunc (x A) M() int { return x.B.N }\n"},
      {"b/b.go", "package b\n\nimport \"ruim/a\"\n\ntype B struct{ N int; A a.A }\n\nfunc U(v B) int { return v.A.M() + v.N }\n"},
      {"c/c.go", "package c\n\ntype T1 T2\ntype T2 T1\ntype R struct{ r *R; s []R }\ntype I interface{ I() I }\n"
                 "type E struct{ E2 }\ntype E2 struct{ *E }\n\nfunc (e E) F() int { return e.E2.E.F() }\n"
                 "const X = Y\nconst Y = X\nvar V = W\nvar W = V\n"
                 "func Uso(r R) { _ = r.r.r.s[0].r; var i I; _ = i.I().I(); _ = T1(0) }\n"},
      {"d/d1.go", "package d\n\nfunc D1() {}\n"},
      {"d/d2.go", "package outro\n\nfunc D2() { D1() }\n"},
      {"e/e.go", "//go:build nunca && !nunca\n\npackage e\n\nfunc E() {}\n"},
      {"f/fundo.go", fundo},
      {"g/g.go", "package g\n\nfunc G( {\n"},
      {"h/h.go", "package h\n\nimport \"ruim/h\"\n\nfunc H() { h.H() }\n"},
  });
  auto a = Analisar(m.Raiz());
  ASSERT_TRUE(a.has_value());
  Tabela ref = LerReferencia(m.Raiz());
  Diferencas d = Comparar(ref, Nossa(**a));
  // Totals are compared here because Comparar does not look at them.
  EXPECT_EQ(ref.totais, Nossa(**a).totais);
  EXPECT_TRUE(d.usosErrados.empty()) << d.Texto();
  EXPECT_TRUE(d.linksErrados.empty()) << d.Texto();
  std::printf("[entrada ruim] uses %zu missing %zu wrong %zu\n", d.usosRef, d.usosFaltando.size(),
              d.usosErrados.size());
}

}  // namespace
}  // namespace zelva::gosimbolos
