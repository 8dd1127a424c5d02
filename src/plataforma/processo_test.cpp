/*
 * Tests for Rodar, ProcurarPrograma and MesclarAmbiente that run real system programs such as sh,
 * printf, env, cat and head. The tests cover how arguments, the working folder and the environment
 * reach the child, and how exit status and signals are reported. They also cover draining both
 * outputs, output caps, standard input, and the difference between a start error and a failed run.
 * Contexts that are already cancelled, that cancel mid-run or that hit a deadline must kill the
 * child's whole group. Most tests go through Rodou, which turns "could not run it" into a test
 * failure and hands back the Execucao.
 */
#include "plataforma/processo.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "teste/teste.h"

namespace zelva {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

using teste::PastaTemp;

// Expects a run, not an error, and prints the error's message when there is one. On error it
// returns an empty Execucao (status -1, empty outputs), so the caller's checks fail instead of
// dereferencing an empty result.
Execucao Rodou(const Comando& c, const Contexto& ctx = Contexto::Fundo()) {
  auto r = Rodar(ctx, c);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Mensagem());
  return r ? *r : Execucao{};
}

TEST(Processo, ArgumentosChegamSemShell) {
  // printf repeats "%s|" once per argument, so each argument comes back whole and unexpanded. The
  // space, "$(...)", "*" and the single quotes are all still there, which shows no shell ever saw
  // them.
  Comando c{.programa = "printf", .args = {"%s|", "a b", "$(echo x)", "*", "'q'"}};
  auto r = Rodou(c);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.saida, "a b|$(echo x)|*|'q'|");
  EXPECT_TRUE(r.Ok());
}

TEST(Processo, PastaDeTrabalho) {
  PastaTemp t;
  auto r = Rodou({.programa = "pwd", .pasta = t.str()});
  // The expected text is the canonical path with symlinks resolved, because the temp folder's own
  // path may pass through a link.
  EXPECT_EQ(r.saida, fs::canonical(t.str()).string() + "\n");
}

TEST(Processo, PastaInexistenteEhErro) {
  auto r = Rodar(Contexto::Fundo(), {.programa = "pwd", .pasta = "/nao/existe/mesmo"});
  ASSERT_FALSE(r.has_value());
  // A missing folder fails at start: the message names the folder, and the error is not the
  // missing-program kind, so callers can tell the two apart.
  EXPECT_THAT(r.error().Mensagem(), HasSubstr("/nao/existe/mesmo"));
  EXPECT_FALSE(r.error().EhProgramaAusente());
}

TEST(Processo, AmbienteHerdadoComSobreposicao) {
  ::setenv("ZELVA_PROC_A", "velho", 1);
  ::setenv("ZELVA_PROC_B", "fica", 1);
  // A is overridden, B is inherited untouched, and C is given twice, where the later entry wins,
  // so the output is "novo|fica|dois". The setenv calls change this process's environment, which
  // the child inherits.
  Comando c{.programa = "sh",
            .args = {"-c", "echo \"$ZELVA_PROC_A|$ZELVA_PROC_B|$ZELVA_PROC_C\""},
            .ambiente = {"ZELVA_PROC_A=novo", "ZELVA_PROC_C=um", "ZELVA_PROC_C=dois"}};
  EXPECT_EQ(Rodou(c).saida, "novo|fica|dois\n");
  ::unsetenv("ZELVA_PROC_A");
  ::unsetenv("ZELVA_PROC_B");
}

TEST(Processo, AmbienteExato) {
  auto env = ProcurarPrograma("env");
  ASSERT_TRUE(env.has_value());
  // env prints its whole environment. With herdarAmbiente off it must print exactly the two given
  // entries, in order, and nothing from ours.
  Comando c{.programa = *env, .herdarAmbiente = false, .ambiente = {"X=1", "Y=dois"}};
  EXPECT_EQ(Rodou(c).saida, "X=1\nY=dois\n");
}

TEST(Processo, MesclarAmbiente) {
  // Both B entries of the base are dropped, even the earlier "B=2", and "B=9" is appended after
  // "C=3", followed by "D=4".
  auto r = MesclarAmbiente({"A=1", "B=2", "C=3", "B=x"}, {"B=9", "D=4"});
  EXPECT_EQ(r, (std::vector<std::string>{"A=1", "C=3", "B=9", "D=4"}));
}

// "exit 128" is a plain status, not a signal. A shell that kills itself ($$) gives status -1 and
// the signal number. interrompido stays false because the context never ended.
TEST(Processo, StatusESinal) {
  struct Caso {
    std::string script;
    int status;
    int sinal;
  } casos[] = {
      {"exit 0", 0, 0},
      {"exit 3", 3, 0},
      {"exit 128", 128, 0},
      {"kill -TERM $$", -1, SIGTERM},
      {"kill -KILL $$", -1, SIGKILL},
  };
  for (const auto& c : casos) {
    // Each script runs through "sh -c" with the background context, so only the script decides how
    // the child ends.
    auto r = Rodou({.programa = "sh", .args = {"-c", c.script}});
    EXPECT_EQ(r.status, c.status) << c.script;
    EXPECT_EQ(r.sinal, c.sinal) << c.script;
    EXPECT_FALSE(r.interrompido);
  }
}

// The shell writes a megabyte to stdout before a megabyte to stderr. Both outputs must be read at
// once for the child to finish.
TEST(Processo, DrenaAsDuasSaidasAoMesmoTempo) {
  // 1 MB on each stream, stderr last: reading only stdout would deadlock.
  Comando c{.programa = "sh",
            .args = {"-c", "head -c 1000000 /dev/zero | tr '\\0' o; "
                           "head -c 1000000 /dev/zero | tr '\\0' e >&2; echo fim"}};
  auto r = Rodou(c);
  EXPECT_EQ(r.status, 0);
  // 1000000 bytes of 'o' plus "fim\n" gives 1000004; stderr holds only the 'e' bytes.
  EXPECT_EQ(r.saida.size(), 1000004u);
  EXPECT_EQ(r.erro.size(), 1000000u);
  EXPECT_EQ(r.erro.find_first_not_of('e'), std::string::npos);
}

// Both caps are far below what the child writes: 100000 bytes are cut to 100, and "erro-longo\n"
// is cut to "erro". Both Cortada flags are set.
TEST(Processo, LimitesDeSaida) {
  Comando c{.programa = "sh",
            .args = {"-c", "head -c 100000 /dev/zero; echo erro-longo >&2"},
            .limiteSaida = 100,
            .limiteErro = 4};
  auto r = Rodou(c);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.saida.size(), 100u);
  EXPECT_TRUE(r.saidaCortada);
  EXPECT_EQ(r.erro, "erro");
  EXPECT_TRUE(r.erroCortada);

  // Output exactly as long as the cap is not cut: the flag only rises when there are bytes beyond
  // the cap.
  auto curto = Rodou({.programa = "printf", .args = {"ok"}, .limiteSaida = 2});
  EXPECT_EQ(curto.saida, "ok");
  EXPECT_FALSE(curto.saidaCortada);
}

TEST(Processo, EntradaPadrao) {
  // 300003 bytes is several times a usual 64 KiB pipe buffer, so the input has to be written while
  // the output is being read.
  std::string grande(300000, 'x');
  grande += "fim";
  auto r = Rodou({.programa = "cat", .entrada = grande});
  EXPECT_EQ(r.saida, grande);

  // A child that stops reading must not take the service down with SIGPIPE.
  auto h = Rodou({.programa = "head", .args = {"-c", "1"}, .entrada = grande});
  // head takes one byte and exits with most of the input unwritten. The run still succeeds with
  // status 0.
  EXPECT_EQ(h.saida, "x");
  EXPECT_EQ(h.status, 0);

  // Without input the child reads /dev/null.
  EXPECT_EQ(Rodou({.programa = "cat"}).saida, "");
}

TEST(Processo, ProgramaAusente) {
  auto r = Rodar(Contexto::Fundo(), {.programa = "zelva-nao-existe-xyz"});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().EhProgramaAusente());
  // The message text is checked exactly. The second case shows that a path holding "/" which does
  // not exist is also the missing-program kind.
  EXPECT_EQ(r.error().Mensagem(),
            "exec: \"zelva-nao-existe-xyz\": executable file not found in $PATH");

  auto p = Rodar(Contexto::Fundo(), {.programa = "/nao/existe/git"});
  ASSERT_FALSE(p.has_value());
  EXPECT_TRUE(p.error().EhProgramaAusente());
}

TEST(Processo, ProcurarProgramaNoPath) {
  PastaTemp a, b;
  // Writes a small sh script at the path and sets its mode with chmod.
  auto escrever = [](const std::string& caminho, mode_t modo) {
    std::ofstream(caminho) << "#!/bin/sh\necho oi\n";
    ::chmod(caminho.c_str(), modo);
  };
  escrever(a.str() + "/ferramenta", 0644);  // not executable: passed over
  escrever(b.str() + "/ferramenta", 0755);
  fs::create_directory(a.str() + "/pasta");  // a folder is never a program
  std::string path = a.str() + ":" + b.str();
  // a comes first on the PATH but its ferramenta has no execute bit, so the one in b wins.
  auto r = ProcurarPrograma("ferramenta", path);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, b.str() + "/ferramenta");
  // A folder is skipped even though folders carry execute bits, and an empty name is never found.
  EXPECT_FALSE(ProcurarPrograma("pasta", a.str()).has_value());
  EXPECT_FALSE(ProcurarPrograma("", path).has_value());
  // An empty PATH value is one empty entry, which means ".", so only the current folder is
  // searched.
  EXPECT_TRUE(ProcurarPrograma("ferramenta", "").error().EhProgramaAusente());
}

TEST(Processo, ContextoJaEncerrado) {
  auto [ctx, cancelar] = Contexto::Fundo().ComCancelamento();
  // The context is cancelled before Rodar: the child is never started, and the error is the
  // context's own cancellation.
  cancelar();
  auto r = Rodar(ctx, {.programa = "true"});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().EhCancelado());
}

bool Vivo(pid_t pid) {
  // A zombie nobody reaps (no init in a container) counts as dead.
  std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
  std::string linha;
  if (!std::getline(st, linha)) return false;
  // The state letter sits two characters after the last ')'. rfind is used because the command
  // name between the parentheses may hold ')' itself.
  auto p = linha.rfind(')');
  return p != std::string::npos && p + 2 < linha.size() && linha[p + 2] != 'Z';
}

TEST(Processo, PrazoMataOGrupoInteiro) {
  PastaTemp t;
  std::string arq = t.str() + "/neto.pid";
  // The grandchild keeps our stdout open: without killing the group we would wait 30 s.
  // The deadline leaves a loaded machine time to start both before it fires.
  Comando c{.programa = "sh",
            .args = {"-c", "sleep 30 & echo $! > " + arq + "; echo comecou; wait"}};
  auto [ctx, cancelar] = Contexto::Fundo().ComTempo(std::chrono::seconds(2));
  auto inicio = std::chrono::steady_clock::now();
  auto r = Rodou(c, ctx);
  auto durou = std::chrono::steady_clock::now() - inicio;
  // With the group killed at the 2-second deadline the run ends long before the sleep's 30
  // seconds. The 20-second bound leaves slack for a slow machine.
  EXPECT_LT(durou, std::chrono::seconds(20));
  EXPECT_TRUE(r.interrompido);
  EXPECT_EQ(r.status, -1);
  // The kill is SIGKILL, so the status is -1 and interrompido is set. The output holds only what
  // the shell wrote before the deadline.
  EXPECT_EQ(r.sinal, SIGKILL);
  EXPECT_EQ(r.saida, "comecou\n");
  pid_t neto = 0;
  std::ifstream(arq) >> neto;
  ASSERT_GT(neto, 0);
  // The grandchild dies from the group kill and not from anything the test does. The check is
  // retried with EsperarAte instead of being read once.
  EXPECT_TRUE(teste::EsperarAte([&] { return !Vivo(neto); })) << "grandchild " << neto << " survived the deadline";
  cancelar();
}

TEST(Processo, CancelamentoSemPrazo) {
  // Cancelled once the child runs: the 30-second sleep ends there.
  PastaTemp t;
  const std::string rodando = t / "rodando";
  auto [ctx, cancelar] = Contexto::Fundo().ComCancelamento();
  // The thread gets its own copy of cancelar. It cancels only once the marker file exists, so the
  // cancel lands on a child that is already running.
  std::thread saiu([c = cancelar, &rodando] {
    EXPECT_TRUE(teste::EsperarAte([&] { return std::filesystem::exists(rodando); }));
    c();
  });
  auto inicio = std::chrono::steady_clock::now();
  // exec makes the sleep replace the shell, so the process being killed is the 30-second sleep
  // itself.
  auto r = Rodou({.programa = "sh", .args = {"-c", "touch " + rodando + "; exec sleep 30"}}, ctx);
  saiu.join();
  EXPECT_TRUE(r.interrompido);
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(20));
}

TEST(Processo, SaidasJuntasEmOrdemComLimite) {
  // Interleaved writes keep their order on the one pipe, as 2>&1 would.
  auto r = Rodou({.programa = "sh",
                  .args = {"-c", "echo um; echo dois >&2; echo tres; echo quatro >&2"},
                  .saidasJuntas = true});
  EXPECT_EQ(r.status, 0);
  // One pipe keeps the order of the interleaved lines. With saidasJuntas, erro stays empty.
  EXPECT_EQ(r.saida, "um\ndois\ntres\nquatro\n");
  EXPECT_EQ(r.erro, "");
  EXPECT_FALSE(r.saidaCortada);

  // Past the cap the rest is read and dropped: the child is not blocked on a full
  // pipe, ends normally, and what it wrote last on stderr is not kept.
  auto c = Rodou({.programa = "sh",
                  .args = {"-c", "head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2; echo fim >&2"},
                  .limiteSaida = 1000,
                  .saidasJuntas = true});
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.saida.size(), 1000u);
  EXPECT_TRUE(c.saidaCortada);
  EXPECT_EQ(c.saida.find("fim"), std::string::npos);
}

TEST(Processo, ArgumentoGrandeDemaisEhErroDeInicio) {
  // One argument over the kernel's 128 KiB limit cannot be started: an error, not a run.
  auto r = Rodar(Contexto::Fundo(), {.programa = "true", .args = {std::string(200 * 1024, 'a')},
                                     .saidasJuntas = true});
  ASSERT_FALSE(r.has_value());
  // This is a start failure, reported as an error whose message holds "fork/exec", and not a run
  // with a status.
  EXPECT_THAT(r.error().Mensagem(), HasSubstr("fork/exec"));
}

}  // namespace
}  // namespace zelva
