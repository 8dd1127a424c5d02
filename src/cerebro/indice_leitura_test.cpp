/*
 * Tests of the read index in one session "s": the fixture registers reads of files below a
 * temporary folder, rewrites them on disk and runs the re-check through ConferirIndice, or
 * ReindexarDefasados directly. They cover the silent first index and one warning per change, the
 * twelve-file cap with its "+N" tail, files that vanish or turn into a folder, a FIFO or an
 * oversized file, the line counting of the hash, the length of the warning, paths outside the
 * root, two concurrent re-checks and a cancelled context.
 */
#include "cerebro/indice_leitura.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "cerebro/cache_esqueleto.h"
#include "cerebro/teste_cerebro.h"
#include "plataforma/hash.h"
#include "plataforma/texto.h"

namespace zelva::cerebro {
namespace {

using teste::Escrever;
namespace fs = std::filesystem;

// Built once and shared by every test, so each call sees the same background context.
const Contexto& fundo() {
  static const Contexto c = Contexto::Fundo();
  return c;
}

// Nine lines, each ending in a line feed; the top-level symbols are A, B and T, with M counted
// under T, which gives the 3 expected below.
const char* kGo = "package p\n\nfunc A() {}\n\nfunc B() {}\n\ntype T struct{}\n\nfunc (T) M() {}\n";

struct IndiceLeitura : ::testing::Test, teste::Cerebro {
  teste::PastaTemp raiz;
  IndiceLeitura() { Ligar({"", "ram"}); }
  // Registers a read of rel below the temporary root in session "s" with the given range text (""
  // for the whole file) and returns the absolute path, which the index uses as its key.
  std::string Ler(const std::string& rel, const std::string& faixa = "") {
    const std::string abs = raiz / rel;
    auto p = ram->RegistrarLeituraArquivo(fundo(), "s", abs, faixa, 1);
    EXPECT_TRUE(p) << p.error().Mensagem();
    return abs;
  }
  std::string Conferir() { return ConferirIndice(*cb, fundo(), "s", raiz.str()); }
};

// A read only in part ("10-5") still gets an entry, and the first re-check of both files writes
// their entries without a warning.
TEST_F(IndiceLeitura, PrimeiroIndiceSilenciosoEUmAvisoPorMudanca) {
  Escrever(raiz / "a.go", kGo);
  Escrever(raiz / "b.txt", teste::Linhas(100));
  const std::string a = Ler("a.go");
  const std::string b = Ler("b.txt", "10-5");  // read only in part
  EXPECT_EQ(Conferir(), "");
  auto [ea, tem] = IndiceDoArquivo(*ram, "s", a);
  ASSERT_TRUE(tem);
  EXPECT_EQ(ea, (EntradaIndice{Sha256Hex(kGo), 9, 3})) << "methods sit under their type";
  EXPECT_TRUE(IndiceDoArquivo(*ram, "s", b).second);
  EXPECT_EQ(Conferir(), "") << "unchanged";

  // Appending one function moves kGo to 10 lines and 4 top-level symbols, the numbers the warning
  // shows.
  Escrever(a, std::string(kGo) + "func C() {}\n");
  EXPECT_EQ(Conferir(), "[ÍNDICE/COMPARADOR] reindexado: a.go (4 símbolos, 10 linhas)");
  // Once re-indexed, the stored entry matches the disk, so the next re-check says nothing.
  EXPECT_EQ(Conferir(), "") << "reported once";
  EXPECT_EQ(IndiceDoArquivo(*ram, "s", a).first.Linhas, 10);
}

// The file is read whole and then cut to one line before any re-check has indexed it; the first
// re-check still reports it, with the new counts (0 symbols, 1 line).
TEST_F(IndiceLeitura, LidoInteiroMudadoAntesDoPrimeiroIndice) {
  Escrever(raiz / "a.go", kGo);
  Ler("a.go");
  Escrever(raiz / "a.go", "package p\n");
  EXPECT_EQ(Conferir(), "[ÍNDICE/COMPARADOR] reindexado: a.go (0 símbolos, 1 linhas)");
}

// Thirteen files named f00 to f12 sort by path, so f12 is the one left out of the twelve a
// re-check looks at.
TEST_F(IndiceLeitura, DozeArquivosEMaisQueTres) {
  std::vector<std::string> abs;
  for (int i = 0; i < 13; ++i) {
    char nome[16];
    std::snprintf(nome, sizeof nome, "f%02d.txt", i);
    Escrever(raiz / nome, "x\n");
    abs.push_back(Ler(nome));
  }
  EXPECT_EQ(Conferir(), "");
  EXPECT_TRUE(IndiceDoArquivo(*ram, "s", abs[11]).second);
  EXPECT_FALSE(IndiceDoArquivo(*ram, "s", abs[12]).second) << "only the first 12 in path order";
  // Five of the checked files change, together with the unchecked f12; only the first three
  // changed paths are named and the other two are summed up as "+2".
  for (int i : {1, 3, 5, 7, 9}) Escrever(abs[i], "y\ny\n");
  Escrever(abs[12], "y\n");
  EXPECT_EQ(Conferir(),
            "[ÍNDICE/COMPARADOR] reindexado: f01.txt (0 símbolos, 2 linhas), f03.txt (0 símbolos, 2 linhas), "
            "f05.txt (0 símbolos, 2 linhas), +2");
}

// A deleted path, a folder and a FIFO are each passed over: no warning, and the stored entry keeps
// the hash of the last content indexed.
TEST_F(IndiceLeitura, ApagadoNemAvisadoNemReindexado) {
  Escrever(raiz / "a.go", kGo);
  const std::string a = Ler("a.go");
  EXPECT_EQ(Conferir(), "");
  fs::remove(a);
  EXPECT_EQ(Conferir(), "");
  EXPECT_EQ(IndiceDoArquivo(*ram, "s", a).first.Hash, Sha256Hex(kGo));
  fs::create_directory(a);  // replaced by a folder
  EXPECT_EQ(Conferir(), "");
  fs::remove(a);
  ASSERT_EQ(::mkfifo(a.c_str(), 0600), 0);  // a FIFO must not hold the request
  EXPECT_EQ(Conferir(), "");
}

// A file over 8 MiB is passed over without being read whole: neither indexed nor reported.
TEST_F(IndiceLeitura, ArquivoGrandePassaComoIlegivel) {
  // A ten-line file read in part gets indexed at its real size before it is grown past the bound.
  Escrever(raiz / "g.log", teste::Linhas(10));
  const std::string g = Ler("g.log", "1-5");
  EXPECT_EQ(Conferir(), "");
  ASSERT_TRUE(IndiceDoArquivo(*ram, "s", g).second);
  ASSERT_EQ(::truncate(g.c_str(), kMaxBytesIndice + 1), 0);
  EXPECT_EQ(Conferir(), "");
  EXPECT_EQ(IndiceDoArquivo(*ram, "s", g).first.Linhas, 10) << "old entry kept";
  EXPECT_FALSE(detalhe::HashStreaming(g, kMaxBytesIndice));
  // At exactly the bound the file is hashed; the zero bytes added by the truncate form a last line
  // with no line feed, so the 10-line file counts 11.
  ASSERT_EQ(::truncate(g.c_str(), kMaxBytesIndice), 0);
  auto h = detalhe::HashStreaming(g, kMaxBytesIndice);
  ASSERT_TRUE(h) << "the bound itself is read";
  EXPECT_EQ(h->linhas, 11);
}

TEST(HashStreaming, Tabela) {
  teste::PastaTemp d;
  // Empty content has 0 lines, a last line without a line feed counts, and "a\n" is one line, not
  // two.
  const std::pair<std::string, int64_t> casos[] = {{"", 0}, {"a", 1}, {"a\n", 1}, {"a\nb", 2}, {"\n\n", 2}};
  for (const auto& [conteudo, linhas] : casos) {
    Escrever(d / "f", conteudo);
    auto h = detalhe::HashStreaming(d / "f", kMaxBytesIndice);
    ASSERT_TRUE(h) << conteudo;
    EXPECT_EQ(h->hash, Sha256Hex(conteudo));
    EXPECT_EQ(h->linhas, linhas) << conteudo;
  }
}

TEST_F(IndiceLeitura, AvisoCabeEmDuasLinhasE240Runas) {
  // Each path is "sub/", 120 'x', a digit and ".txt" (129 characters relative to the root), so
  // three of them cannot fit, and the warning is cut to 240 runes ending in an ellipsis.
  std::string longo = "sub/";
  longo += std::string(120, 'x');
  for (int i = 0; i < 3; ++i) {
    Escrever(raiz / (longo + std::to_string(i) + ".txt"), "a\n");
    Ler(longo + std::to_string(i) + ".txt");
  }
  EXPECT_EQ(Conferir(), "");
  for (int i = 0; i < 3; ++i) Escrever(raiz / (longo + std::to_string(i) + ".txt"), "b\n");
  const std::string aviso = Conferir();
  EXPECT_EQ(texto::ContarRunas(aviso), 240) << aviso;
  EXPECT_TRUE(aviso.ends_with("…"));
}

// A path outside the root keeps its absolute form in the warning; an empty session key, and the
// memory once turned off, both give "".
TEST_F(IndiceLeitura, ForaDaRaizAbsolutoEDesligado) {
  teste::PastaTemp outra;
  Escrever(outra / "z.txt", "a\n");
  ASSERT_TRUE(ram->RegistrarLeituraArquivo(fundo(), "s", outra / "z.txt", "", 1));
  EXPECT_EQ(Conferir(), "");
  Escrever(outra / "z.txt", "b\n");
  EXPECT_EQ(Conferir(), "[ÍNDICE/COMPARADOR] reindexado: " + (outra / "z.txt") + " (0 símbolos, 1 linhas)");
  EXPECT_EQ(ConferirIndice(*cb, fundo(), "", raiz.str()), "");
  ASSERT_TRUE(cb->Desligar(fundo(), "ram"));
  Escrever(outra / "z.txt", "c\n");
  EXPECT_EQ(Conferir(), "");
}

// Two re-checks of one session at once report a changed file once between them.
TEST_F(IndiceLeitura, DuasConferenciasSimultaneasAvisamUmaVez) {
  // Eight changed files per round and two re-checks racing in two threads: the two result lists
  // must sum to exactly 8, so no file is reported twice or missed, in each of 20 rounds.
  for (int i = 0; i < 8; ++i) {
    Escrever(raiz / ("f" + std::to_string(i)), "a\n");
    Ler("f" + std::to_string(i));
  }
  EXPECT_EQ(Conferir(), "");
  for (int rodada = 0; rodada < 20; ++rodada) {
    for (int i = 0; i < 8; ++i) Escrever(raiz / ("f" + std::to_string(i)), "r" + std::to_string(rodada) + "\n");
    std::vector<AvisoIndice> a1, a2;
    std::thread t([&] { a1 = ReindexarDefasados(*ram, fundo(), "s"); });
    a2 = ReindexarDefasados(*ram, fundo(), "s");
    t.join();
    EXPECT_EQ(a1.size() + a2.size(), 8u) << rodada;
  }
}

// With the context cancelled before the call, nothing is indexed; a store into a session that does
// not exist fails and leaves the count of sessions at the one created by the read.
TEST_F(IndiceLeitura, ContextoEncerradoNaoFazNada) {
  Escrever(raiz / "a.txt", "a\n");
  const std::string a = Ler("a.txt");
  auto [ctx, cancelar] = fundo().ComCancelamento();
  cancelar();
  EXPECT_TRUE(ReindexarDefasados(*ram, ctx, "s").empty());
  EXPECT_FALSE(IndiceDoArquivo(*ram, "s", a).second);
  EXPECT_FALSE(GravarIndice(*ram, "outra", a, "h", 1, 0)) << "never creates a session";
  EXPECT_EQ(ram->Estado().Interacoes, 1);
}

}  // namespace
}  // namespace zelva::cerebro
