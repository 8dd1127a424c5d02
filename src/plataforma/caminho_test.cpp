/*
 * Tests the path and file helpers of caminho against fixed expectations. The lexical helpers
 * (Limpar, Rel, Base/Dir/Ext, Juntar, Local) are checked through tables of inputs and exact
 * outputs, with no file system access. The other helpers run inside a fresh temporary folder that
 * the Pasta fixture gives each test. That folder is filled with regular files, symbolic links,
 * FIFOs and unreadable folders, and each test checks the exact error kind and message a reader,
 * walker or writer returns, and that nothing outside the tree is read or changed. The walk tests
 * record every reported path relative to the root, with a suffix for its type, and compare the
 * whole sequence, so order and skipping are checked together.
 */
#include "plataforma/caminho.h"

#include "teste/teste.h"
#include "teste/teste_hostil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace zelva::caminho {
namespace {

// One table row: an input path and the exact string Limpar must return for it.
struct Par {
  const char* entrada;
  const char* esperado;
};

// Expected values printed by Go's path/filepath.
TEST(Caminho, LimparComoGo) {
  // Covers empty input (gives "."), repeated slashes, "." elements, and ".." that cannot climb
  // further. In a relative path it is kept ("a/../.." gives ".."); at the root it is dropped
  // ("/../a" gives "/a"). Names that merely start or end with dots ("..a", ".b.", "...") are
  // ordinary names.
  const Par casos[] = {
      {"", "."}, {".", "."}, {"..", ".."}, {"/", "/"}, {"//", "/"}, {"a/", "a"},
      {"a//b", "a/b"}, {"./a/./b/", "a/b"}, {"a/../..", ".."}, {"/../a", "/a"},
      {"../../a/b/../c", "../../a/c"}, {"/a/b/../../..", "/"}, {"abc/def/../../..", ".."},
      {"a/./../b", "b"}, {"x/../y/./z//", "y/z"}, {"..a/.b./...", "..a/.b./..."},
      {"/./", "/"}, {"a/b/c/../../d/e/..", "a/d"},
  };
  // The input is streamed into the failure message so a failing row names itself.
  for (const auto& c : casos) EXPECT_EQ(Limpar(c.entrada), c.esperado) << c.entrada;
}

TEST(Caminho, RelComoGo) {
  struct Caso {
    // An empty erro means success is expected with rel; a non-empty erro is the exact message
    // expected.
    const char *base, *alvo, *rel, *erro;
  };
  // Worked case: base "a/b" to alvo "a/c/d" share "a", one base element remains and becomes "..",
  // then "c/d" follows, giving "../c/d". A base of "../a" cannot be undone for a relative alvo, so
  // it fails.
  const Caso casos[] = {
      {"a/b", "a/b", ".", ""},
      {"a/b", "a/b/c", "c", ""},
      {"a/b/c", "a/b", "..", ""},
      {"a/b", "a/c/d", "../c/d", ""},
      {"/a/b", "/c/d", "../../c/d", ""},
      {".", "a/b", "a/b", ""},
      {"", "a", "a", ""},
      {"a", "/a", "", "Rel: can't make /a relative to a"},
      {"/a", "a", "", "Rel: can't make a relative to /a"},
      {"../a", "b", "", "Rel: can't make b relative to ../a"},
      {"/", "/a/b", "a/b", ""},
      {"/a/b/", "/a/b/../c", "../c", ""},
      {"a/b/../..", "x", "x", ""},
      {"..", "../x", "x", ""},
      {"a", "../b", "../../b", ""},
      {"/x/y", "/", "../..", ""},
  };
  for (const auto& c : casos) {
    auto r = Rel(c.base, c.alvo);
    // A non-empty erro string selects the error branch.
    if (*c.erro) {
      ASSERT_FALSE(r.has_value()) << c.base << " " << c.alvo;
      EXPECT_EQ(r.error().Mensagem(), c.erro);
    } else {
      // The streamed message, including r.error(), is built only when the assertion fails, so the
      // error is read only from a result that holds one.
      ASSERT_TRUE(r.has_value()) << c.base << " " << c.alvo << ": " << r.error().Mensagem();
      EXPECT_EQ(*r, c.rel) << c.base << " " << c.alvo;
    }
  }
}

TEST(Caminho, BaseDirExtComoGo) {
  struct Caso {
    const char *p, *base, *dir, *ext;
  };
  // Ext takes the last dot of the last element: "a/b.tar.gz" gives ".gz", ".bashrc" is all
  // extension, and "a.d/b" has none because its dot sits in the folder. Base drops trailing
  // slashes, so "a/" gives "a".
  const Caso casos[] = {
      {"", ".", ".", ""},         {".", ".", ".", "."},
      {"/", "/", "/", ""},        {"///", "/", "/", ""},
      {"a", "a", ".", ""},        {"a/", "a", "a", ""},
      {"/a/b.go", "b.go", "/a", ".go"}, {"a/b.tar.gz", "b.tar.gz", "a", ".gz"},
      {"a.d/b", "b", "a.d", ""},  {".bashrc", ".bashrc", ".", ".bashrc"},
      {"x/", "x", "x", ""},       {"//a//b//", "b", "/a/b", ""},
      {"a/b/", "b", "a/b", ""},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(Base(c.p), c.base) << c.p;
    EXPECT_EQ(Dir(c.p), c.dir) << c.p;
    EXPECT_EQ(Ext(c.p), c.ext) << c.p;
  }
}

TEST(Caminho, JuntarELocal) {
  // Empty parts are skipped; a later part starting with "/" does not restart from the root ("a",
  // "/b" gives "a/b"); ".." above "/" is dropped, so "/a" + "../../b" gives "/b".
  EXPECT_EQ(Juntar("", ""), "");
  EXPECT_EQ(Juntar("", "a", "", "b/"), "a/b");
  EXPECT_EQ(Juntar("/a", "../../b"), "/b");
  EXPECT_EQ(Juntar("a", "/b"), "a/b");
  EXPECT_EQ(Juntar({"x", "y"}), "x/y");
  EXPECT_EQ(JuntarLista({"", "p", "q/.."}), "p");
  // "..a" is a name, not a climb, so it is local; "a/../.." leaves its folder and is not.
  const std::pair<const char*, bool> casos[] = {
      {"", false},  {".", true},     {"a", true},      {"a/../b", true}, {"../a", false},
      {"..", false}, {"a/../..", false}, {"/a", false}, {"a/./b/", true}, {"..a", true},
  };
  for (const auto& [p, local] : casos) EXPECT_EQ(Local(p), local) << p;
}

TEST(Caminho, AbsUsaAPastaAtual) {
  auto wd = PastaAtual();
  ASSERT_TRUE(wd.has_value());
  // The expected value is built from the working folder, since Abs of a relative path depends on
  // it.
  EXPECT_EQ(*Abs("x/../y/"), Juntar(*wd, "y"));
  EXPECT_EQ(*Abs("/a/./b/"), "/a/b");
}

// A fresh folder for one test, removed afterwards.
class Pasta : public ::testing::Test {
 protected:
  void Escrever(const std::string& rel, const std::string& dados) {
    // Parent folders are made first because an ofstream does not create them; binary mode keeps
    // the bytes as given.
    ASSERT_TRUE(CriarPastas(Dir(Juntar(raiz_, rel))).has_value());
    std::ofstream(Juntar(raiz_, rel), std::ios::binary) << dados;
  }
  // Members are initialized in declaration order, so raiz_ reads tmp_ only after tmp_ exists.
  zelva::teste::PastaTemp tmp_{"zelva-caminho"};
  std::string raiz_ = tmp_.str();
};

TEST_F(Pasta, CaminharEmOrdemDeBytesSemSeguirLinks) {
  Escrever("b/z.txt", "z");
  Escrever("b/a.txt", "a");
  Escrever("B.txt", "B");
  Escrever("a/x/y.go", "y");
  Escrever("pular/dentro.txt", "");
  ASSERT_EQ(symlink("b", (raiz_ + "/link").c_str()), 0);
  std::vector<std::string> vistos;
  // Rel against raiz_ turns the root itself into ".", hence the "./" entry.
  auto st = Caminhar(raiz_, [&](const std::string& c, Tipo t, const Erro* e) -> Resultado<Passo> {
    EXPECT_EQ(e, nullptr);
    std::string rel = *Rel(raiz_, c);
    vistos.push_back(rel + (t == Tipo::Pasta ? "/" : t == Tipo::Link ? "@" : ""));
    if (rel == "pular") return Passo::PularPasta;
    return Passo::Continuar;
  });
  ASSERT_TRUE(st.has_value());
  // "B.txt" comes before "a/" because uppercase bytes sort first. "link" appears as a Link and b's
  // files are not repeated through it. "pular/" is reported, but its "dentro.txt" is not, because
  // the callback returned PularPasta.
  const std::vector<std::string> esperado = {"./",       "B.txt",   "a/",      "a/x/", "a/x/y.go",
                                             "b/",       "b/a.txt", "b/z.txt", "link@", "pular/"};
  EXPECT_EQ(vistos, esperado);
}

TEST_F(Pasta, CaminharPararPularIrmaosEErros) {
  Escrever("a/1", "");
  Escrever("a/2", "");
  Escrever("a/3", "");
  Escrever("b/1", "");
  std::vector<std::string> vistos;
  // PularPasta on a file skips the rest of its folder; Parar ends the walk with success.
  auto st = Caminhar(raiz_, [&](const std::string& c, Tipo, const Erro*) -> Resultado<Passo> {
    std::string rel = *Rel(raiz_, c);
    vistos.push_back(rel);
    // After "a/2" asks PularPasta, "a/3" is skipped but the walk goes on to "b"; "b/1" then stops
    // it.
    if (rel == "a/2") return Passo::PularPasta;
    if (rel == "b/1") return Passo::Parar;
    return Passo::Continuar;
  });
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(vistos, (std::vector<std::string>{".", "a", "a/1", "a/2", "b", "b/1"}));

  // An error from the callback is returned as is.
  auto falha = Caminhar(raiz_, [](const std::string&, Tipo, const Erro*) -> Resultado<Passo> {
    return Falha("parei");
  });
  ASSERT_FALSE(falha.has_value());
  EXPECT_EQ(falha.error().Mensagem(), "parei");

  // A missing root is reported to the callback with its error.
  std::string erro;
  // With a missing root the callback runs once with tipo Outro and the lstat error, and Continuar
  // still ends in success.
  auto st2 = Caminhar(raiz_ + "/nada", [&](const std::string&, Tipo t, const Erro* e) -> Resultado<Passo> {
    EXPECT_EQ(t, Tipo::Outro);
    if (e) erro = e->Mensagem();
    return Passo::Continuar;
  });
  EXPECT_TRUE(st2.has_value());
  EXPECT_EQ(erro, "lstat " + raiz_ + "/nada: no such file or directory");
}

TEST_F(Pasta, CaminharRelataPastaIlegivel) {
  // Root ignores permission bits, so a mode-0 folder would stay readable and the error case would
  // never occur.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  Escrever("fechada/x", "");
  ASSERT_EQ(chmod((raiz_ + "/fechada").c_str(), 0), 0);
  std::vector<std::string> vistos;
  auto st = Caminhar(raiz_, [&](const std::string& c, Tipo, const Erro* e) -> Resultado<Passo> {
    vistos.push_back(*Rel(raiz_, c) + (e ? " erro" : ""));
    return Passo::Continuar;
  });
  // Permissions are restored before any assertion, so a failing assertion, which returns from the
  // test, still leaves a tree the fixture can remove.
  chmod((raiz_ + "/fechada").c_str(), 0755);
  ASSERT_TRUE(st.has_value());
  // "fechada" is reported twice, first as a folder and then with its read error; "x" inside is
  // never reached.
  EXPECT_EQ(vistos, (std::vector<std::string>{".", "fechada", "fechada erro"}));
}

TEST_F(Pasta, LstatELerArquivoComLimite) {
  Escrever("f.txt", "12345");
  auto info = Lstat(raiz_ + "/f.txt");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->tamanho, 5);
  EXPECT_EQ(info->tipo, Tipo::Arquivo);
  // The bound is 10^9 seconds expressed in nanoseconds, so a value stored in seconds would fail.
  EXPECT_GT(info->mtime_ns, 1'000'000'000LL * 1'000'000'000LL);
  EXPECT_EQ(*LerArquivo(raiz_ + "/f.txt"), "12345");
  // A limit equal to the size (5 bytes) is accepted; a limit of 4 is kMuitoGrande.
  EXPECT_EQ(*LerArquivo(raiz_ + "/f.txt", 5), "12345");
  auto grande = LerArquivo(raiz_ + "/f.txt", 4);
  ASSERT_FALSE(grande.has_value());
  EXPECT_TRUE(grande.error().EhMuitoGrande());
  auto falta = LerArquivo(raiz_ + "/nada");
  ASSERT_FALSE(falta.has_value());
  EXPECT_TRUE(falta.error().EhNaoExiste());
  EXPECT_EQ(falta.error().Mensagem(), "open " + raiz_ + "/nada: no such file or directory");
  auto pasta = LerArquivo(raiz_);
  ASSERT_FALSE(pasta.has_value());
  // A folder opens but fails on read, so the message starts with "read", not "open".
  EXPECT_EQ(pasta.error().Mensagem(), "read " + raiz_ + ": is a directory");
}

TEST_F(Pasta, LerConfinadoRecusaFugas) {
  Escrever("proj/a/ok.txt", "dentro");
  Escrever("segredo.txt", "fora");
  const std::string proj = raiz_ + "/proj";
  // "fuga" leaves proj through a relative target, "absoluto" through an absolute one, "interno"
  // stays inside, "a/sobe" resolves to proj itself, and "a/sobe2" resolves to raiz_, which is
  // outside.
  ASSERT_EQ(symlink("../segredo.txt", (proj + "/fuga").c_str()), 0);
  ASSERT_EQ(symlink((raiz_ + "/segredo.txt").c_str(), (proj + "/absoluto").c_str()), 0);
  ASSERT_EQ(symlink("a/ok.txt", (proj + "/interno").c_str()), 0);
  ASSERT_EQ(symlink("..", (proj + "/a/sobe").c_str()), 0);
  ASSERT_EQ(symlink("../..", (proj + "/a/sobe2").c_str()), 0);

  EXPECT_EQ(*LerConfinado(proj, "a/ok.txt"), "dentro");
  EXPECT_EQ(*LerConfinado(proj, "./a/../a/ok.txt"), "dentro");
  EXPECT_EQ(*LerConfinado(proj, "interno"), "dentro");        // a link that stays inside
  // "a/sobe" leads back to proj, so "a/sobe/a/ok.txt" is proj/a/ok.txt.
  EXPECT_EQ(*LerConfinado(proj, "a/sobe/a/ok.txt"), "dentro");  // ".." through a link, inside

  struct Caso {
    const char* rel;
    const char* mensagem;
  };
  // Lexical refusals (absolute, climbing) carry their own messages; "a/../../segredo.txt" cleans
  // to "../segredo.txt". Escapes through links are worded separately.
  const Caso recusas[] = {
      {"/etc/passwd", "caminho absoluto: /etc/passwd"},
      {"../segredo.txt", "caminho fora da raiz: ../segredo.txt"},
      {"a/../../segredo.txt", "caminho fora da raiz: a/../../segredo.txt"},
      {"fuga", "caminho sai da raiz por link simbólico: fuga"},
      {"absoluto", "caminho sai da raiz por link simbólico: absoluto"},
      {"a/sobe2/segredo.txt", "caminho sai da raiz por link simbólico: a/sobe2/segredo.txt"},
  };
  for (const auto& c : recusas) {
    auto r = LerConfinado(proj, c.rel);
    ASSERT_FALSE(r.has_value()) << c.rel;
    EXPECT_TRUE(r.error().EhForaDaRaiz()) << c.rel;
    EXPECT_EQ(r.error().Mensagem(), c.mensagem);
  }
  auto falta = LerConfinado(proj, "nada.txt");
  ASSERT_FALSE(falta.has_value());
  EXPECT_TRUE(falta.error().EhNaoExiste());
  // "dentro" is 6 bytes, over the limit of 3.
  auto grande = LerConfinado(proj, "a/ok.txt", 3);
  ASSERT_FALSE(grande.has_value());
  EXPECT_TRUE(grande.error().EhMuitoGrande());
}

// Every hostile entry, under every name, through both confined readers and the walk:
// nothing blocks, nothing is read past its limit, nothing outside the tree is read.
TEST(Hostil, LeitoresECaminhadaNaoTravamNemSaem) {
  for (const auto& caso : teste::CasosHostis()) {
    // For each hostile case a tree is built, and every hostile name is then read through both
    // readers within SemTravar's 20-second bound.
    teste::ArvoreHostil arv(caso.tipo);
    teste::SemTravar(caso.nome, std::chrono::seconds(20), [&] {
      for (const auto& n : teste::NomesHostis()) {
        // Both readers take (raiz, rel, limite), so their addresses share one pointer type and fit
        // one loop.
        for (auto* ler : {&LerRegular, &LerConfinado}) {
          auto r = ler(arv.real(), n, 1 << 20);
          // As root the unreadable file reads anyway; a linked root holds sound files.
          if (caso.tipo == teste::Hostil::Ilegivel || caso.tipo == teste::Hostil::RaizLink) continue;
          EXPECT_FALSE(r.has_value()) << caso.nome << " " << n << ": " << r.value_or("").substr(0, 40);
        }
      }
      // Whatever the hostile entry is, the tree's ordinary file "a.go" must still be readable
      // through LerRegular.
      EXPECT_EQ(LerRegular(arv.raiz(), "a.go", 1 << 20).value_or("?"), "package main\n\nfunc A() {}\n")
          << caso.nome;
      // The walk reports links and special files as what they are and never enters
      // a link, the root included.
      std::vector<std::string> arquivos;
      auto s = Caminhar(arv.raiz(), [&](const std::string& c, Tipo t, const Erro*) -> Resultado<Passo> {
        if (t == Tipo::Arquivo) arquivos.push_back(*Rel(arv.raiz(), c));
        // A reported path containing either substring would mean the walk went below an entry of
        // that name.
        EXPECT_EQ(c.find("/fora/"), std::string::npos) << c;
        EXPECT_EQ(c.find("volta/"), std::string::npos) << c;
        return Passo::Continuar;
      });
      EXPECT_TRUE(s.has_value());
      // A root that is itself a link is reported as a Link and not entered, so no file is seen.
      if (caso.tipo == teste::Hostil::RaizLink) {
        EXPECT_TRUE(arquivos.empty());
      } else {
        EXPECT_NE(std::find(arquivos.begin(), arquivos.end(), "a.go"), arquivos.end()) << caso.nome;
      }
    });
  }
}

TEST_F(Pasta, LerRegularSemLinksComLimite) {
  Escrever("proj/a/ok.txt", "dentro");
  const std::string proj = raiz_ + "/proj";
  ASSERT_EQ(symlink("a/ok.txt", (proj + "/interno").c_str()), 0);
  ASSERT_EQ(symlink("a", (proj + "/pasta").c_str()), 0);
  ASSERT_EQ(mkfifo((proj + "/fila").c_str(), 0644), 0);
  // A limit of 6 equals the size of "dentro" and is accepted.
  EXPECT_EQ(*LerRegular(proj, "a/ok.txt", 6), "dentro");
  EXPECT_EQ(*LerRegular(proj, "./a/../a/ok.txt", 100), "dentro");
  struct Caso {
    const char* rel;
    int64_t limite;
    TipoErro tipo;
    std::string mensagem;
  };
  // "interno" is a link as the last element, which open refuses with the ELOOP wording. "fila" is
  // refused without blocking. "../proj/a/ok.txt" is refused lexically even though it would land
  // back inside.
  const Caso casos[] = {
      {"a/ok.txt", 5, kMuitoGrande, proj + "/a/ok.txt: arquivo maior que 5 bytes"},
      {"interno", 100, TipoErro::Nenhum, "open " + proj + "/interno: too many levels of symbolic links"},
      {"pasta/ok.txt", 100, TipoErro::Nenhum, ""},  // an element on the way that is a link
      {"fila", 100, kNaoRegular, proj + "/fila: não é um arquivo regular"},
      {"a", 100, kNaoRegular, proj + "/a: não é um arquivo regular"},
      {"nada", 100, kNaoExiste, "open " + proj + "/nada: no such file or directory"},
      {"../proj/a/ok.txt", 100, kForaDaRaiz, "caminho fora da raiz: ../proj/a/ok.txt"},
      {"/etc/passwd", 100, kForaDaRaiz, "caminho absoluto: /etc/passwd"},
  };
  for (const auto& c : casos) {
    auto r = LerRegular(proj, c.rel, c.limite);
    ASSERT_FALSE(r.has_value()) << c.rel;
    // Rows with TipoErro::Nenhum, or an empty message, check only that the read fails.
    if (c.tipo != TipoErro::Nenhum) {
      EXPECT_TRUE(r.error().Eh(c.tipo)) << c.rel;
    }
    if (!c.mensagem.empty()) {
      EXPECT_EQ(r.error().Mensagem(), c.mensagem);
    }
  }
  // The confined reader follows links that stay inside, but refuses what is not a file.
  EXPECT_EQ(*LerConfinado(proj, "interno"), "dentro");
  auto f = LerConfinado(proj, "fila");
  ASSERT_FALSE(f.has_value());
  EXPECT_TRUE(f.error().EhNaoRegular());
}

TEST_F(Pasta, ResolverRaizDaOCaminhoReal) {
  Escrever("real/a.txt", "a");
  ASSERT_EQ(symlink("real", (raiz_ + "/link").c_str()), 0);
  // raiz_ may itself sit below links, so the expected path comes from realpath rather than from
  // raiz_.
  char* r = realpath((raiz_ + "/real").c_str(), nullptr);
  const std::string real = r;
  free(r);
  EXPECT_EQ(*ResolverRaiz(raiz_ + "/link"), real);
  EXPECT_EQ(*ResolverRaiz(raiz_ + "/link/"), real);
  // The path is cleaned before the links are resolved, so "real/../link" becomes "link" and then
  // resolves to the real folder.
  EXPECT_EQ(*ResolverRaiz(raiz_ + "/real/../link"), real);
  auto falta = ResolverRaiz(raiz_ + "/nada");
  ASSERT_FALSE(falta.has_value());
  EXPECT_TRUE(falta.error().EhNaoExiste());
}

TEST_F(Pasta, EscreverAtomicoSubstituiSemRestos) {
  const std::string f = raiz_ + "/cfg.json";
  ASSERT_TRUE(EscreverAtomico(f, "um", 0600).has_value());
  ASSERT_TRUE(EscreverAtomico(f, "dois").has_value());
  EXPECT_EQ(*LerArquivo(f), "dois");
  // The second write gives no mode, so the default 0644 applies rather than the replaced file's
  // 0600.
  EXPECT_EQ(Lstat(f)->modo, 0644u);
  auto entradas = LerPasta(raiz_);
  ASSERT_TRUE(entradas.has_value());
  ASSERT_EQ(entradas->size(), 1u);  // no temporary file left behind
  // Renaming over a folder fails: the old content stays and the temporary is removed.
  ASSERT_TRUE(CriarPastas(raiz_ + "/pasta/dentro").has_value());
  auto r = EscreverAtomico(raiz_ + "/pasta", "x");
  ASSERT_FALSE(r.has_value());
  // The two entries are cfg.json and pasta; no temporary file is left.
  EXPECT_EQ(LerPasta(raiz_)->size(), 2u);
  EXPECT_FALSE(EscreverAtomico(raiz_ + "/nao/existe/f", "x").has_value());
}

TEST_F(Pasta, CriarPastasELerPasta) {
  ASSERT_TRUE(CriarPastas(raiz_ + "/a/b/c/", 0700).has_value());
  ASSERT_TRUE(CriarPastas(raiz_ + "/a/b").has_value());  // existing: success
  EXPECT_EQ(Stat(raiz_ + "/a/b/c")->tipo, Tipo::Pasta);
  // Only the owner bits are compared, so group and other bits cleared by umask do not matter.
  EXPECT_EQ(Stat(raiz_ + "/a/b/c")->modo & 0700, 0700u);
  Escrever("a/arq", "");
  auto r = CriarPastas(raiz_ + "/a/arq/x");
  ASSERT_FALSE(r.has_value());
  // The error names the first element that exists but is not a folder, not the full path.
  EXPECT_EQ(r.error().Mensagem(), "mkdir " + raiz_ + "/a/arq: not a directory");
  auto l = LerPasta(raiz_ + "/a");
  ASSERT_TRUE(l.has_value());
  ASSERT_EQ(l->size(), 2u);
  // The entries come sorted by byte order, so "arq" precedes "b".
  EXPECT_EQ((*l)[0].nome, "arq");
  EXPECT_EQ((*l)[0].tipo, Tipo::Arquivo);
  EXPECT_EQ((*l)[1].nome, "b");
  EXPECT_EQ((*l)[1].tipo, Tipo::Pasta);
}

TEST_F(Pasta, EscreverConfinadoNaoSaiNemSegueLinks) {
  const std::string proj = raiz_ + "/proj";
  const std::string fora = raiz_ + "/fora";
  Escrever("proj/a/velho.txt", "velho conteudo");
  Escrever("fora/alvo.txt", "intocado");
  // docs points to a folder outside, interno to a folder inside, l.txt to a file outside, and fila
  // is a FIFO.
  ASSERT_EQ(symlink(fora.c_str(), (proj + "/docs").c_str()), 0);       // a folder outside
  ASSERT_EQ(symlink("a", (proj + "/interno").c_str()), 0);              // a folder inside
  ASSERT_EQ(symlink((fora + "/alvo.txt").c_str(), (proj + "/l.txt").c_str()), 0);
  ASSERT_EQ(mkfifo((proj + "/fila").c_str(), 0644), 0);

  // New folders and files below the root; an existing file is replaced whole.
  ASSERT_TRUE(EscreverConfinado(proj, "n1/n2/novo.go", "package x\n").has_value());
  EXPECT_EQ(*LerArquivo(proj + "/n1/n2/novo.go"), "package x\n");
  auto info = Stat(proj + "/n1/n2");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->tipo, Tipo::Pasta);
  ASSERT_TRUE(EscreverConfinado(proj, "a/velho.txt", "novo").has_value());
  EXPECT_EQ(*LerArquivo(proj + "/a/velho.txt"), "novo");

  struct Caso {
    const char* rel;
    TipoErro tipo;
  };
  // "interno/velho.txt" is refused although it stays inside, because the writer follows no link at
  // all. "a" is an existing folder, so it is kNaoRegular.
  const Caso casos[] = {
      {"docs/alvo.txt", kForaDaRaiz},    {"docs/sub/novo.txt", kForaDaRaiz},
      {"interno/velho.txt", kForaDaRaiz}, {"l.txt", kForaDaRaiz},
      {"../fora/alvo.txt", kForaDaRaiz}, {"/etc/passwd", kForaDaRaiz},
      {"", kForaDaRaiz},                 {"fila", kNaoRegular},
      {"a", kNaoRegular},
  };
  for (const auto& c : casos) {
    auto s = EscreverConfinado(proj, c.rel, "ataque");
    ASSERT_FALSE(s.has_value()) << c.rel;
    EXPECT_TRUE(s.error().Eh(c.tipo)) << c.rel << ": " << s.error().Mensagem();
  }
  // The outside file is unchanged, no "sub" was made through docs, and a/velho.txt still holds
  // "novo", untouched by the "interno" attempt.
  EXPECT_EQ(*LerArquivo(fora + "/alvo.txt"), "intocado");
  EXPECT_FALSE(Existe(fora + "/sub"));
  EXPECT_EQ(*LerArquivo(proj + "/a/velho.txt"), "novo");
}

}  // namespace
}  // namespace zelva::caminho
