/*
 * Tests that Indice keeps its analysis while the signature of go.mod and the Go files stays the
 * same. Files the signature skips (go.sum, hidden folders, vendor, testdata, node_modules, non-Go
 * files) can change freely. A new modification time on a counted file makes Obter analyse again.
 * The root itself is walked even when its name starts with a dot. Without go.mod, Obter returns
 * the same error on every call, or runs the external loader on every call without caching it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <utime.h>

#include <thread>

#include "gosimbolos/gosimbolos.h"
#include "gosimbolos/teste_gosimbolos.h"

namespace zelva::gosimbolos {
namespace {

// Sets both the access and the modification time to seg seconds with zero nanoseconds, so the
// signature's mtime_ns field becomes exactly seg times 1000000000. The return value of utimensat
// is ignored.
void Tocar(const std::string& p, long seg) {
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = seg;
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  utimensat(AT_FDCWD, p.c_str(), ts, 0);
}

TEST(Indice, ReusaEnquantoAAssinaturaNaoMuda) {
  ModuloTeste m({{"go.mod", "module m\n"},
                 {"a/a.go", "package a\n\nfunc A() {}\n"},
                 {"go.sum", "x\n"},
                 {".oculto/x.go", "package x\n"},
                 {"vendor/v/v.go", "package v\n"},
                 {"testdata/t.go", "package t\n"},
                 {"node_modules/n.go", "package n\n"},
                 {"leia.txt", "x\n"}});
  Indice ind(m.Raiz());
  auto a1 = ind.Obter();
  ASSERT_TRUE(a1.has_value());
  // Files that do not count leave the cached analysis in use.
  for (const char* p : {"go.sum", ".oculto/x.go", "vendor/v/v.go", "testdata/t.go", "node_modules/n.go", "leia.txt"}) {
    // Each write changes the size and time of a file that assinatura skips, so the cached pointer
    // must not change.
    m.Escrever(p, "package mudou\n\nfunc Z() {}\n");
    auto a2 = ind.Obter();
    ASSERT_TRUE(a2.has_value());
    EXPECT_EQ(a1->get(), a2->get()) << p;
  }
  // Touching a Go file, same content, changes its time: analysed again.
  Tocar(m.Raiz() + "/a/a.go", 1000000000);
  auto a3 = ind.Obter();
  ASSERT_TRUE(a3.has_value());
  EXPECT_NE(a1->get(), a3->get());
  std::string s = ind.assinatura();
  // "package a\n\nfunc A() {}\n" is 23 bytes, and 1000000000 s times 1000000000 gives
  // 1000000000000000000 ns.
  EXPECT_NE(s.find(m.Raiz() + "/a/a.go|23|1000000000000000000\n"), std::string::npos) << s;
  // "module m\n" is 9 bytes. Its time is the write time, so only the prefix is matched.
  EXPECT_NE(s.find(m.Raiz() + "/go.mod|9|"), std::string::npos) << s;
  EXPECT_EQ(s.find("vendor"), std::string::npos);
}

TEST(Indice, RaizOcultaEhPercorrida) {
  ModuloTeste m({{".proj/go.mod", "module m\n"}, {".proj/a.go", "package a\n"}});
  // assinatura returns Continuar for the root before it looks at the name, so the leading dot of
  // ".proj" does not cause it to be skipped.
  Indice ind(m.Raiz() + "/.proj");
  EXPECT_NE(ind.assinatura().find("/.proj/a.go|"), std::string::npos);
}

TEST(Indice, SemGoModUsaCarregadorOuErro) {
  ModuloTeste m(std::map<std::string, std::string>{{"a.go", "package a\n"}});
  Indice ind(m.Raiz());
  // Two calls, to show that the failure is not remembered and is reported the same way each time.
  for (int i = 0; i < 2; ++i) {
    auto r = ind.Obter();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Mensagem(), "sem go.mod em " + m.Raiz() + ": não é um projeto Go");
  }
  int chamadas = 0;
  ind.UsarExterna([&](const std::string& raiz) -> Resultado<std::shared_ptr<Analise>> {
    ++chamadas;
    auto a = std::make_shared<Analise>();
    a->Raiz = raiz;
    return a;
  });
  auto r1 = ind.Obter();
  auto r2 = ind.Obter();
  ASSERT_TRUE(r1.has_value() && r2.has_value());
  // Obter returns the loader's result before taking the lock, so each call runs the loader and
  // gets a new make_shared object.
  EXPECT_EQ(chamadas, 2);  // never cached
  EXPECT_NE(r1->get(), r2->get());
}

}  // namespace
}  // namespace zelva::gosimbolos
