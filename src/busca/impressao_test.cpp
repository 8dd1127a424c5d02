/*
 * Checks that ImpressaoProjeto hashes exactly what ImpressaoOrdenada's single ordered walk hashes,
 * over several trees and thread counts, with and without a Vigia, and on hostile trees. It then
 * drives a watched MotorBusca through a series of changes. Each search is compared with a fresh
 * unwatched engine, and the walk counter must show one walk per change and none when nothing
 * changed. Queue overflow and a replaced root must each cost exactly one walk.
 */
#include "busca/teste_busca.h"
#include "busca/impressao.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "busca/busca.h"
#include "plataforma/caminho.h"
#include "plataforma/hash.h"
#include "ruido/ruido.h"
#include "teste/teste_hostil.h"

namespace zelva::busca {
namespace {

namespace fs = std::filesystem;

using teste_busca::PastaTemp;
using teste_busca::Escrever;


// The fingerprint as one ordered walk writes it, file by file: the reference.
std::string ImpressaoOrdenada(const std::string& raiz) {
  const ruido::Filtro filtro = ruido::Novo(raiz);
  Sha256 h;
  auto s = caminho::Caminhar(
      raiz, [&](const std::string& p, caminho::Tipo tipo, const Erro* erro) -> Resultado<caminho::Passo> {
        // Unreadable entries and the root itself add nothing, and the walk goes on past them.
        if (erro || p == raiz) return caminho::Passo::Continuar;
        auto rel = caminho::Rel(raiz, p);
        if (!rel) return caminho::Passo::Continuar;
        std::string base = caminho::Base(*rel);
        if (tipo == caminho::Tipo::Pasta) {
          // A skipped folder is pruned with PularPasta, so nothing below it reaches the hash.
          if (SegredoOuExcluido(base, true) || filtro.Pular(*rel, true)) return caminho::Passo::PularPasta;
          return caminho::Passo::Continuar;
        }
        // Only regular files are hashed; links and other kinds are passed over.
        if (tipo != caminho::Tipo::Arquivo) return caminho::Passo::Continuar;
        if (SegredoOuExcluido(base, false) || filtro.Pular(*rel, false)) return caminho::Passo::Continuar;
        // A file whose Lstat fails, for example one removed after it was listed, is simply left
        // out of the hash.
        if (auto info = caminho::Lstat(p)) h.Escrever(*rel + ":" + std::to_string(info->tamanho) + ":" +
                                                      std::to_string(info->mtime_ns) + "\n");
        return caminho::Passo::Continuar;
      });
  EXPECT_TRUE(s);
  return h.Hex();
}

// Names whose order within a folder differs from the order of whole paths ("a" and
// "a-b" around "a/x"), noise, secrets, links and ignored entries.
void Variada(const std::string& r) {
  // Both '-' (0x2d) and '.' (0x2e) sort before '/' (0x2f). By whole path the order is "a-b.go",
  // "a.b/y.go", "a/x.go", but within the root folder it is "a", "a-b.go", "a.b".
  Escrever(r, "a/x.go", "package a\n");
  Escrever(r, "a-b.go", "package main\n");
  Escrever(r, "a.b/y.go", "y\n");
  Escrever(r, "A/Z.go", "z\n");
  Escrever(r, "a/b/c/d/e.txt", "fundo\n");
  Escrever(r, "\xc3\xa7/\xc3\xa3o.txt", "acento\n");
  Escrever(r, "node_modules/m.js", "x\n");
  Escrever(r, ".oculta/h.go", "x\n");
  Escrever(r, "bin/b.go", "x\n");
  Escrever(r, "segredos/s.go", "x\n");
  Escrever(r, "token.txt", "x\n");
  Escrever(r, "chave.pem", "x\n");
  Escrever(r, "lib.so", "x\n");
  Escrever(r, "gerado/g.go", "x\n");
  Escrever(r, "saida.log", "x\n");
  // With these rules saida.log and gerado/g.go stay out of both fingerprints.
  Escrever(r, ".gitignore", "*.log\ngerado/\n");
  fs::create_directories(r + "/vazia/mais");
  // Two links, to a file and to a folder; neither may add entries.
  fs::create_symlink(r + "/a-b.go", r + "/link.go");
  fs::create_directory_symlink(r + "/a", r + "/linkpasta");
}

TEST(ImpressaoProjeto, IgualAUmaCaminhadaOrdenada) {
  struct Caso {
    const char* nome;
    std::function<void(const std::string&)> montar;
  };
  std::string go;
  // The encoding tree under GOROOT supplies a large real tree; without a go command the test fails
  // at the assertion below.
  if (FILE* f = popen("go env GOROOT", "r")) {
    char b[4096] = {};
    if (fgets(b, sizeof b, f)) {
      std::string s = b;
      while (!s.empty() && isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
      go = s + "/src/encoding";
    }
    pclose(f);
  }
  ASSERT_TRUE(fs::is_directory(go)) << "go env GOROOT: " << go;
  const Caso casos[] = {
      {"vazia", [](const std::string&) {}},
      {"variada", Variada},
      {"encoding do Go", [&](const std::string& r) { fs::copy(go, r + "/encoding", fs::copy_options::recursive); }},
  };
  for (const auto& c : casos) {
    PastaTemp t;
    c.montar(t.p);
    const std::string esperado = ImpressaoOrdenada(t.p);
    // Every thread count must reproduce the same ordered text.
    for (int threads : {1, 3, 8}) {
      auto h = ImpressaoProjeto(t.p, nullptr, threads);
      ASSERT_TRUE(h);
      EXPECT_EQ(*h, esperado) << c.nome << ", " << threads << " threads";
      // A fresh Vigia on each pass, so Completa and PodeTerMudado reflect this walk alone.
      auto novo = Vigia::Novo();
      ASSERT_TRUE(novo) << novo.error().Mensagem();
      auto v = std::move(*novo);
      auto hv = ImpressaoProjeto(t.p, v.get(), threads);
      ASSERT_TRUE(hv);
      EXPECT_EQ(*hv, esperado) << c.nome << " vigiada";
      EXPECT_TRUE(v->Completa()) << c.nome;
      // Right after a full watched walk of an unchanged tree, no event may be pending.
      EXPECT_FALSE(v->PodeTerMudado(t.p)) << c.nome << ": nothing changed";
    }
  }
  // a missing root and a root reached by a link have no files
  PastaTemp t;
  Variada(t.p + "/r");
  fs::create_directory_symlink(t.p + "/r", t.p + "/l");
  // The files under r exist, yet a root reached through link l hashes like a missing root: the
  // digest of empty input.
  for (std::string raiz : {t.p + "/nada", t.p + "/l"}) {
    auto h = ImpressaoProjeto(raiz);
    ASSERT_TRUE(h);
    EXPECT_EQ(*h, ImpressaoOrdenada(raiz)) << raiz;
    EXPECT_EQ(*h, Sha256().Hex()) << raiz;
  }
}

TEST(ImpressaoProjeto, EntradasHostis) {
  for (const auto& caso : teste::CasosHostis()) {
    teste::ArvoreHostil arv(caso.tipo);
    // Each hostile case gets 30 seconds to finish.
    teste::SemTravar(caso.nome, std::chrono::seconds(30), [&] {
      auto h = ImpressaoProjeto(arv.raiz());
      ASSERT_TRUE(h) << caso.nome;
      EXPECT_EQ(*h, ImpressaoOrdenada(arv.raiz())) << caso.nome;
    });
  }
}

// A project searched by the service's engine (watched) and, as the reference, by a
// new unwatched engine on an index folder of its own after every change.
struct Vigiado {
  PastaTemp t;
  // The root sits two levels down so that RaizTrocadaPorOutraPasta can move the folder above it.
  std::string raiz = t.p + "/cima/proj";
  std::shared_ptr<MotorBusca> m;
  int n = 0;
  Vigiado() {
    fs::create_directories(raiz);
    Escrever(raiz, "a.txt", "alvo um\n");
    Escrever(raiz, "pkg/b.go", "package pkg // alvo\n");
    auto r = MotorBusca::Novo(raiz, t.p + "/indice", "proj");
    EXPECT_TRUE(r);
    m = *r;
    m->ComVigia();
  }
  std::vector<ResultadoBusca> Buscar(MotorBusca& e) {
    auto r = e.Buscar(Contexto::Fundo(), "alvo", 1000);
    EXPECT_TRUE(r) << r.error().Mensagem();
    return r ? *r : std::vector<ResultadoBusca>{};
  }
  std::vector<ResultadoBusca> Referencia() {
    // n++ gives every reference its own index folder, so it never reuses an earlier build.
    auto r = MotorBusca::Novo(raiz, t.p + "/ref" + std::to_string(n++), "proj");
    EXPECT_TRUE(r);
    return Buscar(**r);
  }
};

TEST(MotorBuscaVigiado, MudancasVistasSemCaminharAToa) {
  Vigiado v;
  const std::string& r = v.raiz;
  EXPECT_EQ(v.Buscar(*v.m), v.Referencia());
  const int64_t primeira = v.m->Caminhadas();
  // The first search needs exactly one walk.
  EXPECT_EQ(primeira, 1);
  struct Passo {
    const char* nome;
    std::function<void()> mudar;
  } passos[] = {
      {"conteúdo novo", [&] { Escrever(r, "a.txt", "alvo dois, mais longo\n"); }},
      {"arquivo novo", [&] { Escrever(r, "c.txt", "x\nalvo tres\n"); }},
      {"pasta nova vazia", [&] { fs::create_directories(r + "/nova"); }},
      {"arquivo na pasta nova", [&] { Escrever(r, "nova/d.txt", "alvo quatro\n"); }},
      {"subpasta da pasta nova", [&] { Escrever(r, "nova/sub/e.txt", "alvo cinco\n"); }},
      {"só a data", [&] {
         // Only the modification time changes, set 7 s ahead; the size stays the same.
         fs::last_write_time(r + "/c.txt", fs::file_time_type::clock::now() + std::chrono::seconds(7));
       }},
      {"as duas datas, como touch", [&] {
         // Sets both access and modification time to one fixed time.
         struct timespec ts[2] = {{12345, 0}, {12345, 0}};
         ASSERT_EQ(utimensat(AT_FDCWD, (r + "/c.txt").c_str(), ts, 0), 0);
       }},
      {"truncado", [&] { fs::resize_file(r + "/c.txt", 2); }},
      {"renomeado", [&] { fs::rename(r + "/a.txt", r + "/nova/sub/a2.txt"); }},
      {"pasta renomeada", [&] { fs::rename(r + "/nova", r + "/velha"); }},
      {"na pasta renomeada", [&] { Escrever(r, "velha/sub/f.txt", "alvo seis\n"); }},
      {".gitignore", [&] { Escrever(r, ".gitignore", "velha/sub/\n"); }},
      {"apagado", [&] { fs::remove(r + "/pkg/b.go"); }},
      {"pasta apagada", [&] { fs::remove_all(r + "/velha"); }},
      {"pasta recriada", [&] { Escrever(r, "velha/g.txt", "alvo sete\n"); }},
  };
  for (auto& p : passos) {
    const int64_t antes = v.m->Caminhadas();
    p.mudar();
    EXPECT_EQ(v.Buscar(*v.m), v.Referencia()) << p.nome;
    // Exactly one walk per change: none missed and none repeated.
    EXPECT_EQ(v.m->Caminhadas(), antes + 1) << p.nome << ": the change was seen";
    // reading the tree (the reference engine just did) changes nothing
    EXPECT_EQ(v.Buscar(*v.m), v.Referencia()) << p.nome;
    EXPECT_EQ(v.m->Caminhadas(), antes + 1) << p.nome << ": no walk without a change";
  }
  EXPECT_FALSE(v.Buscar(*v.m).empty());
}

// Returns 0 when the limit cannot be read, which ASSERT_GT below rejects.
int MaximoDaFila() {
  std::ifstream in("/proc/sys/fs/inotify/max_queued_events");
  int n = 0;
  in >> n;
  return n;
}

// Alternating the times of two files: events that never merge with the one before.
void Encher(const std::string& raiz, int vezes) {
  const std::string a = raiz + "/ca.txt", b = raiz + "/cb.txt";
  for (int i = 0; i < vezes; i++) {
    struct timespec ts[2] = {{1000 + i, 0}, {1000 + i, 0}};
    // Index 0 touches cb.txt, index 1 ca.txt, and so on, each time with a new time. Identical
    // consecutive events could merge into one; alternating files keeps every event distinct.
    ASSERT_EQ(utimensat(AT_FDCWD, (i % 2 ? a : b).c_str(), ts, 0), 0);
  }
}

TEST(MotorBuscaVigiado, FilaEstouradaCaiNaCaminhada) {
  Vigiado v;
  Escrever(v.raiz, "ca.txt", "a\n");
  Escrever(v.raiz, "cb.txt", "b\n");
  EXPECT_EQ(v.Buscar(*v.m), v.Referencia());
  const int64_t antes = v.m->Caminhadas();
  const int maximo = MaximoDaFila();
  ASSERT_GT(maximo, 0);
  // A watch of the test's own shows that the queue did overflow.
  int prova = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(prova, 0);
  ASSERT_GE(inotify_add_watch(prova, v.raiz.c_str(), IN_ATTRIB | IN_CREATE | IN_MODIFY), 0);
  // Makes 64 more events than the queue can hold.
  Encher(v.raiz, maximo + 64);
  // made once the queue is full: its own event is lost
  Escrever(v.raiz, "depois.txt", "alvo depois do estouro\n");
  bool estourou = false;
  // Aligned so that each inotify_event can be read in place from the buffer.
  alignas(inotify_event) char buf[65536];
  // The descriptor is non-blocking, so the loop ends once the queue is drained and read fails.
  for (ssize_t n; (n = read(prova, buf, sizeof buf)) > 0;) {
    for (ssize_t pos = 0; pos < n;) {
      auto* e = reinterpret_cast<const inotify_event*>(buf + pos);
      if (e->mask & IN_Q_OVERFLOW) estourou = true;
      // Each record is a header followed by len bytes of name.
      pos += sizeof(inotify_event) + e->len;
    }
  }
  close(prova);
  ASSERT_TRUE(estourou) << "the queue never overflowed";

  auto achados = v.Buscar(*v.m);
  EXPECT_EQ(achados, v.Referencia());
  EXPECT_TRUE(std::any_of(achados.begin(), achados.end(),
                          [](const ResultadoBusca& r) { return r.Arquivo == "depois.txt"; }));
  // The overflow costs one walk, and that walk found depois.txt although its own event was lost.
  EXPECT_EQ(v.m->Caminhadas(), antes + 1);
  // and the watch goes on afterwards
  EXPECT_EQ(v.Buscar(*v.m), v.Referencia());
  // After the overflow no walk happens without a change, and the next change costs exactly one.
  EXPECT_EQ(v.m->Caminhadas(), antes + 1);
  Escrever(v.raiz, "ca.txt", "alvo de novo\n");
  EXPECT_EQ(v.Buscar(*v.m), v.Referencia());
  EXPECT_EQ(v.m->Caminhadas(), antes + 2);
}

// The folder above the root moved away and another root put under the same path:
// nothing watched moved.
TEST(MotorBuscaVigiado, RaizTrocadaPorOutraPasta) {
  Vigiado v;
  EXPECT_EQ(v.Buscar(*v.m), v.Referencia());
  const int64_t antes = v.m->Caminhadas();
  fs::rename(v.t.p + "/cima", v.t.p + "/movida");
  // A new folder under the old path has another device and inode, which PodeTerMudado compares
  // with those the last walk recorded.
  fs::create_directories(v.raiz);
  Escrever(v.raiz, "outra.txt", "alvo da outra raiz\n");
  auto achados = v.Buscar(*v.m);
  EXPECT_EQ(achados, v.Referencia());
  // Only outra.txt matches; a.txt and pkg/b.go left with the moved folder.
  EXPECT_EQ(achados.size(), 1u);
  EXPECT_EQ(v.m->Caminhadas(), antes + 1);
}

}  // namespace
}  // namespace zelva::busca
