/*
 * Tests measurement on a six-line file across many inicio/limite pairs, on lines wider than the
 * read buffer and on an empty file. Also covers paths that are not regular files, hostile trees,
 * and deadline and context stops, including one during a long read.
 */
#include "observador/medicao.h"

#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "observador/teste_observador.h"
#include "plataforma/hash.h"
#include "teste/teste_hostil.h"

namespace zelva::observador {
namespace {

using teste::Escrever;
using teste::PastaTemp;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

struct CasoFaixa {
  const char* nome;
  int64_t inicio, limite;
  const char* esperado;  // the bytes taken
  int64_t linhas;
};

TEST(Medicao, FaixasDeUmArquivo) {
  PastaTemp t;
  // The last line has no line feed, so it tests that an unterminated line is counted.
  const std::string conteudo = "l1\nl2\nl3\nl4\nl5\nsem-fim";  // 6 lines, the last without a line feed
  Escrever(t / "f.txt", conteudo);
  // Worked cases: "3 2" gives depois 5, so only l3 and l4 are taken. "-5 2" has inicio below 1, so
  // the limite is ignored. "5 -3" runs from l5 to the end. "7 3" and "inicio máximo" reach no line
  // and give the hash of empty input.
  const CasoFaixa casos[] = {
      {"inicio 0 limite 50: o arquivo todo", 0, 50, "l1\nl2\nl3\nl4\nl5\nsem-fim", 6},
      {"0 0: o arquivo todo", 0, 0, "l1\nl2\nl3\nl4\nl5\nsem-fim", 6},
      {"1 0: o arquivo todo", 1, 0, "l1\nl2\nl3\nl4\nl5\nsem-fim", 6},
      {"3 2: linhas 3 e 4", 3, 2, "l3\nl4\n", 2},
      {"3 0: da linha 3 ao fim", 3, 0, "l3\nl4\nl5\nsem-fim", 4},
      {"-5 2: inicio abaixo de 1 ignora o limite", -5, 2, "l1\nl2\nl3\nl4\nl5\nsem-fim", 6},
      {"6 1: a última linha sem quebra conta", 6, 1, "sem-fim", 1},
      {"7 3: depois do fim", 7, 3, "", 0},
      {"2 limite máximo: a soma satura", 2, kMax, "l2\nl3\nl4\nl5\nsem-fim", 5},
      {"inicio máximo", kMax, kMax, "", 0},
      {"limite negativo: até o fim", 5, -3, "l5\nsem-fim", 2},
  };
  for (const auto& c : casos) {
    auto m = CalcularMetadadosArquivoComFaixa(t / "f.txt", c.inicio, c.limite);
    ASSERT_TRUE(m.has_value()) << c.nome << ": " << m.error().Mensagem();
    EXPECT_EQ(m->Linhas, c.linhas) << c.nome;
    EXPECT_EQ(m->Bytes, static_cast<int64_t>(std::string(c.esperado).size())) << c.nome;
    EXPECT_EQ(m->Hash, Sha256Hex(c.esperado)) << c.nome;
  }
}

TEST(Medicao, LinhasMaioresQueOBufferEArquivoVazio) {
  PastaTemp t;
  std::string longa(200 * 1024, 'x');
  std::string conteudo = "a\n" + longa + "\n" + longa + "y\nfim\n";
  Escrever(t / "g.txt", conteudo);
  auto m = CalcularMetadadosArquivoComFaixa(t / "g.txt", 2, 2);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->Linhas, 2);
  EXPECT_EQ(m->Hash, Sha256Hex(longa + "\n" + longa + "y\n"));
  auto todo = CalcularMetadadosArquivoComFaixa(t / "g.txt", 0, 0);
  ASSERT_TRUE(todo.has_value());
  // A trailing line feed does not add an empty fifth line.
  EXPECT_EQ(todo->Linhas, 4);
  EXPECT_EQ(todo->Bytes, static_cast<int64_t>(conteudo.size()));

  Escrever(t / "vazio", "");
  auto v = CalcularMetadadosArquivoComFaixa(t / "vazio", 0, 0);
  ASSERT_TRUE(v.has_value());
  // An empty file gives 0 lines, 0 bytes and the SHA-256 of empty input.
  EXPECT_EQ(*v, (MetadadosArquivo{0, 0, Sha256Hex("")}));
}

TEST(Medicao, CaminhosQueNaoSaoArquivosRegulares) {
  PastaTemp t;
  ASSERT_EQ(::mkfifo((t / "fila").c_str(), 0600), 0);
  Escrever(t / "d/x", "x\n");
  struct Caso {
    std::string caminho;
    // A path with an embedded NUL must fail, although its message is not checked. An empty path
    // fails at open with the system's wording.
    std::string erro;
  } casos[] = {
      {t / "nao-existe", "open " + (t / "nao-existe") + ": no such file or directory"},
      {t / "d", "caminho é diretório"},
      // Without the non-blocking open this would wait for a writer for ever.
      {t / "fila", t / "fila" + ": não é um arquivo regular"},
      {"/dev/zero", "/dev/zero: não é um arquivo regular"},
      {std::string(t / "d/x") + std::string(1, '\0') + "y", ""},
      {"", "open : no such file or directory"},
  };
  for (const auto& c : casos) {
    auto m = CalcularMetadadosArquivoComFaixa(c.caminho, 0, 0);
    ASSERT_FALSE(m.has_value()) << c.caminho;
    if (!c.erro.empty()) {
      EXPECT_EQ(m.error().Mensagem(), c.erro);
    }
  }
  // Besides the text, the error kinds are distinguished: not-exists for a missing file,
  // not-regular for a FIFO.
  auto falta = CalcularMetadadosArquivoComFaixa(t / "nao-existe", 1, 1);
  EXPECT_TRUE(falta.error().EhNaoExiste());
  EXPECT_TRUE(CalcularMetadadosArquivoComFaixa(t / "fila", 1, 1).error().EhNaoRegular());
}

TEST(Medicao, EntradasHostisNaoTravam) {
  using zelva::teste::Hostil;
  for (const auto& c : zelva::teste::CasosHostis()) {
    // Only FIFO, device-link and socket trees are exercised. Every range must fail within the
    // 10-second limit given to SemTravar.
    if (c.tipo != Hostil::Fifo && c.tipo != Hostil::LinkDispositivo && c.tipo != Hostil::Soquete) continue;
    zelva::teste::ArvoreHostil arvore(c.tipo);
    zelva::teste::SemTravar(c.nome, std::chrono::seconds(10), [&] {
      for (auto [inicio, limite] : {std::pair<int64_t, int64_t>{0, 0}, {1, 5}, {3, 0}}) {
        auto m = CalcularMetadadosArquivoComFaixa(arvore.real() + "/z.go", inicio, limite);
        EXPECT_FALSE(m.has_value()) << c.nome;
      }
    });
  }
}

// The hook client passes its budget: a measurement still running when it ends reports
// no figures instead of holding the agent's tool call.
TEST(Medicao, PrazoEsgotadoNaoDaFiguras) {
  PastaTemp t;
  Escrever(t / "f.txt", "l1\nl2\n");
  const std::string f = t / "f.txt";
  // A deadline one second in the past fails before anything is read.
  auto vencido = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  auto m = CalcularMetadadosArquivoComFaixa(f, 0, 0, vencido);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().Mensagem(), kPrazoMedicao);
  // A deadline in the future leaves the measurement untouched.
  auto ok = CalcularMetadadosArquivoComFaixa(f, 0, 0, std::chrono::steady_clock::now() + std::chrono::seconds(5));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->Linhas, 2);
}

// In the service the request's context ends a measurement too: a client that left, or
// its context's deadline, stops the reading of a file of any size within one chunk.
TEST(Medicao, ContextoEncerradoInterrompe) {
  PastaTemp t;
  const std::string f = t / "grande";
  Escrever(f, "");
  // A sparse file of one terabyte cannot be read through in the test's time. Success therefore
  // depends on the context check that runs before each chunk.
  ASSERT_EQ(::truncate(f.c_str(), int64_t{1} << 40), 0);  // sparse: a terabyte of zeros
  // Cancelled before the call, so the very first check fails.
  auto [cancelado, cancelar] = Contexto::Fundo().ComCancelamento();
  cancelar();
  // A negative duration gives a context whose deadline has already passed.
  auto [vencido, fim] = Contexto::Fundo().ComTempo(-std::chrono::seconds(1));
  struct Caso {
    const char* nome;
    Contexto ctx;
    const char* erro;
    // A pointer to the Erro kind predicate that each case expects.
    bool (Erro::*tipo)() const;
  } casos[] = {
      {"cancelado", cancelado, "medição interrompida: context canceled", &Erro::EhCancelado},
      {"prazo do contexto", vencido, "medição interrompida: context deadline exceeded", &Erro::EhPrazo},
  };
  for (const auto& c : casos) {
    zelva::teste::SemTravar(c.nome, std::chrono::seconds(30), [&] {
      auto m = CalcularMetadadosArquivoComFaixa(c.ctx, f, 0, 0);
      ASSERT_FALSE(m) << c.nome;
      EXPECT_EQ(m.error().Mensagem(), c.erro);
      EXPECT_TRUE((m.error().*c.tipo)()) << c.nome;
    });
  }
  // The timed context's release function is called once the cases no longer use it.
  fim();

  // Cancelled while it reads, as when the client leaves mid-measurement.
  auto [ctx, sair] = Contexto::Fundo().ComCancelamento();
  zelva::teste::SemTravar("cancelado durante a leitura", std::chrono::seconds(30), [&] {
    // Cancels 200 ms into reading the terabyte file. The join comes before the asserts so the
    // thread never outlives the captured context.
    std::thread cliente([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      sair();
    });
    auto m = CalcularMetadadosArquivoComFaixa(ctx, f, 0, 0);
    cliente.join();
    ASSERT_FALSE(m);
    EXPECT_TRUE(m.error().EhCancelado()) << m.error().Mensagem();
  });

  // A context that lasts changes nothing.
  Escrever(t / "f.txt", "l1\nl2\n");
  // Range 2,1 gives depois 3, so only "l2\n" is taken: 1 line, 3 bytes.
  auto ok = CalcularMetadadosArquivoComFaixa(Contexto::Fundo(), t / "f.txt", 2, 1);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (MetadadosArquivo{1, 3, Sha256Hex("l2\n")}));
}

}  // namespace
}  // namespace zelva::observador
