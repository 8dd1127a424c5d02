// `zelvanor2 bancada`, run as the built executable. These tests make the fixed bench
// folders: they share the CTest lock "bancada_pastas" and remove what they made.
#include <sys/stat.h>

#include "executavel.h"

namespace zelva::teste {
namespace {

// Path of the small bench that `rodar`, `resetar` and `criar` use when no `--dir` is given;
// `Pastas` also clears its `-grande` sibling.
constexpr const char* kPequena = "/var/lib/zelvanor2/bancada";
// Expected alone for a missing or unknown subcommand, and appended after the "subcomando
// desconhecido" line.
constexpr const char* kUso = "uso: zelvanor bancada criar|resetar|rodar|auto|relatorio [opções]\n";

// Guard for tests that touch the fixed bench folders: construction clears both so no earlier run
// leaks in, and destruction clears them again.
struct Pastas {
  // Recorded before the constructor body runs, so it reflects the machine's state before this
  // test; the parent is removed at the end only if the test created it.
  bool paiExistia = fs::exists("/var/lib/zelvanor2");
  Pastas() { Limpar(); }
  ~Pastas() {
    Limpar();
    std::error_code ec;
    // Removing a directory with `fs::remove` succeeds only when it is empty, and the error_code
    // overload keeps any failure from throwing.
    if (!paiExistia) fs::remove("/var/lib/zelvanor2", ec);
  }
  static void Limpar() {
    std::error_code ec;
    // The error_code overload makes an absent folder a quiet no-op instead of an exception.
    fs::remove_all("/var/lib/zelvanor2/bancada", ec);
    fs::remove_all("/var/lib/zelvanor2/bancada-grande", ec);
  }
};

// Exit status 2 marks usage and flag errors; status 1 marks a valid command whose work failed.
TEST(BancadaCmd, UsoEErros) {
  // Only a config folder is needed: every case here is rejected before any bench folder is
  // written, so no `Pastas` guard is used.
  PastaTemp cfg;
  // The refused path is printed already normalized, so "/var/lib/zelvanor2/bancada/.." is reported
  // as "/var/lib/zelvanor2".
  const std::string fora =
      "caminho fora de /var/lib/zelvanor2/bancada ou /var/lib/zelvanor2/bancada-grande recusado por segurança: ";
  struct Caso {
    std::vector<std::string> args;
    int status;
    std::string saida;  // exact, or a prefix when it ends in "…"
  } casos[] = {
      {{"bancada"}, 2, kUso},
      {{"bancada", "--dir", "/x"}, 2, kUso},
      {{"bancada", "medir"}, 2, std::string("subcomando desconhecido: medir\n") + kUso},
      {{"bancada", "rodar", "--pasta", cfg.str()}, 2, "uso: zelvanor bancada rodar <T1|T2|T3|T4|T5|T6> [opções]\n"},
      {{"bancada", "rodar", "T9", "--pasta", cfg.str()}, 2, "erro: tarefa desconhecida \"T9\": use T1 a T6\n"},
      {{"bancada", "auto", "--tarefa", " t7", "--pasta", cfg.str()}, 2,
       "erro: tarefa desconhecida \"T7\": use T1 a T6\n"},
      {{"bancada", "criar", "--dir", "/tmp/x"}, 1, "erro ao criar bancada: " + fora + "/tmp/x\n"},
      {{"bancada", "criar", "--grande", "--dir", "bancada"}, 1,
       "erro ao criar bancada grande: caminho da bancada deve ser absoluto: bancada\n"},
      {{"bancada", "resetar", "--dir", "/var/lib/zelvanor2/bancada/.."}, 1,
       "erro ao resetar bancada: " + fora + "/var/lib/zelvanor2\n"},
      {{"bancada", "relatorio", "--pasta", cfg.str()}, 1, "erro ao abrir banco: …"},
      {{"bancada", "relatorio", "--nada"}, 2, "flag provided but not defined: -nada\n…"},
      {{"bancada", "rodar", "T1", "--rodadas", "2"}, 2, "flag provided but not defined: -rodadas\n…"},
  };
  for (const auto& c : casos) {
    Saida s = Rodar(c.args);
    EXPECT_EQ(s.status, c.status) << c.args[1] << " " << s.out;
    if (c.saida.ends_with("…")) {
      // "…" takes three bytes in UTF-8, so cutting three leaves the real prefix, e.g. "erro ao
      // abrir banco: ".
      EXPECT_TRUE(s.out.starts_with(c.saida.substr(0, c.saida.size() - 3))) << s.out;
    } else {
      EXPECT_EQ(s.out, c.saida);
    }
  }
  EXPECT_FALSE(fs::exists(cfg / "data")) << "an unknown task opens no database";
}

TEST(BancadaCmd, RodarResetarERelatorio) {
  Pastas pastas;
  PastaTemp cfg;
  const std::string hermes = cfg / "state.db";
  // Never created: the reset fails and the bench is made.
  Saida s = Rodar({"bancada", "rodar", " t2 ", "--pasta", cfg.str(), "--hermes-db", hermes});
  ASSERT_EQ(s.status, 0) << s.out;
  EXPECT_EQ(s.out,
            "Faça ValidarToken recusar token vazio e rode o teste.\n"
            "próxima sessão do Hermes com cwd na bancada = tarefa T2, cérebro desligado\n");
  // The first run created the bench as a git repository.
  EXPECT_TRUE(fs::exists(std::string(kPequena) + "/.git"));
  // An untracked file that the next `rodar` must remove by resetting the bench.
  Escrever(std::string(kPequena) + "/lixo.txt", "x");
  // Switching on the `ram` piece and then the brain makes the next run report "cérebro ram".
  ASSERT_EQ(Rodar({"cerebro", "ligar", "ram", "--pasta", cfg.str()}).status, 0);
  ASSERT_EQ(Rodar({"cerebro", "ligar", "--pasta", cfg.str()}).status, 0);
  s = Rodar({"bancada", "rodar", "--pasta", cfg.str(), "--hermes-db", hermes, "T1"});
  ASSERT_EQ(s.status, 0) << s.out;
  EXPECT_TRUE(s.out.ends_with("tarefa T1, cérebro ram\n")) << s.out;
  EXPECT_FALSE(fs::exists(std::string(kPequena) + "/lixo.txt")) << "reset before the run";

  // The Hermes database never exists, so every measured column is 0 and "acertou" shows "—".
  s = Rodar({"bancada", "relatorio", "--pasta", cfg.str(), "--hermes-db", hermes});
  ASSERT_EQ(s.status, 0) << s.out;
  EXPECT_EQ(s.out,
            "| execução | tarefa | cérebro | acertou | tokens | cache lido | voltas | relido | barradas | estado | tempo "
            "|\n|---|---|---|---|---|---|---|---|---|---|---|\n"
            "| 2 | T1 | ram | — | 0 | 0 | 0 | 0 | 0 | 0 | 0s |\n")
      << "the first run was cancelled by the second";
  s = Rodar({"bancada", "relatorio", "--resumo", "--pasta", cfg.str(), "--hermes-db", hermes});
  ASSERT_EQ(s.status, 0) << s.out;
  // `--resumo` groups runs by task and brain: one T1/ram run with a 0.0% hit rate.
  EXPECT_NE(s.out.find("| T1 | ram | 1 | 0.0% | 0 | 0 | 0 | 0 | 0 | 0 | 0 | 0s | 0s |\n"), std::string::npos) << s.out;

  // A tracked file is changed so `resetar`, given no `--dir`, must restore the committed content
  // at `kPequena`.
  Escrever(std::string(kPequena) + "/auth/auth.go", "mudado");
  s = Rodar({"bancada", "resetar"});
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.out, "bancada resetada com sucesso para o commit inicial\n");
  EXPECT_NE(LerTudo(std::string(kPequena) + "/auth/auth.go"), "mudado");
  // Without `.git` the reset must fail, and the trailing slash in `--dir` is dropped from the
  // message.
  fs::remove_all(std::string(kPequena) + "/.git");
  s = Rodar({"bancada", "resetar", "--dir", std::string(kPequena) + "/"});
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(s.out, "erro ao resetar bancada: bancada em /var/lib/zelvanor2/bancada não possui repositório git "
                   "inicializado\n");
  // `criar` rebuilds the bench over the folder left without a repository.
  s = Rodar({"bancada", "criar"});
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.out, "bancada criada com sucesso em /var/lib/zelvanor2/bancada\n");
}

// `auto` with a stand-in agent first on PATH that records its arguments, working folder
// and standard input, and answers T3 in a Hermes database of its own making.
TEST(BancadaCmd, AutoComAgenteSubstituto) {
  Pastas pastas;
  PastaTemp cfg, bin;
  const std::string hermes = cfg / "state.db";
  const std::string registro = bin / "registro";
  // The script logs its arguments bracketed on one line, then its working folder, then whatever it
  // reads on stdin, then "fim"; exiting 3 must yield only a warning.
  Escrever(bin / "hermes",
           "#!/bin/sh\n"
           "{ for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo; pwd; cat; echo fim; } >> " + registro + "\n"
           "echo saida do agente\n"
           "exit 3\n");
  ::chmod((bin / "hermes").c_str(), 0755);
  // Putting `bin` first makes this script the `hermes` that is found.
  const std::string path = bin.str() + ":" + std::getenv("PATH");
  Saida s = Rodar({"bancada", "auto", "T3", "--rodadas", "2", "--pasta", cfg.str(), "--hermes-db", hermes}, {}, {},
                  {{"PATH", path}});
  ASSERT_EQ(s.status, 0) << s.out;
  EXPECT_EQ(s.out,
            "iniciando rodada 1/2 (tarefa T3, cérebro desligado)...\nsaida do agente\n"
            "aviso: hermes encerrou com: exit status 3\nrodada 1/2 (tarefa T3) concluída em 0s\n"
            "iniciando rodada 2/2 (tarefa T3, cérebro desligado)...\nsaida do agente\n"
            "aviso: hermes encerrou com: exit status 3\nrodada 2/2 (tarefa T3) concluída em 0s\n");
  // The expected prompt for T3 is passed with `-z`, and the bench is given to `--in`.
  const std::string uma = "[-z][O que deu errado no log app.log? Diga a linha e a causa.][--in][" +
                          std::string(kPequena) + "][--yolo][--accept-hooks]\n" + kPequena + "\nfim\n";
  EXPECT_EQ(LerTudo(registro), uma + uma) << "no standard input, the bench as working folder";

  // No agent at all: a warning per run, and every run still registered.
  s = Rodar({"bancada", "auto", "--tarefa", "todas-pequenas", "--rodadas", "-3", "--pasta", cfg.str(), "--hermes-db",
             hermes},
            {}, {}, {{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"HOME", cfg.str()}});
  ASSERT_EQ(s.status, 0) << s.out;
  size_t avisos = 0;
  // Advancing one past each match counts every occurrence.
  for (size_t p = 0; (p = s.out.find("aviso: hermes encerrou com: exec: \"hermes\": executable file not found in $PATH\n", p)) != std::string::npos; ++p)
    ++avisos;
  EXPECT_EQ(avisos, 3u) << s.out;
  EXPECT_NE(s.out.find("rodada 1/1 (tarefa T3) concluída em 0s\n"), std::string::npos) << s.out;
  s = Rodar({"bancada", "relatorio", "--pasta", cfg.str(), "--hermes-db", hermes});
  // Execution numbers continue across commands: 2 from the first `auto` plus 3 here, so T3 ran
  // last as number 5.
  EXPECT_NE(s.out.find("| 5 | T3 | desligado |"), std::string::npos) << s.out;
}

}  // namespace
}  // namespace zelva::teste
