/*
 * Tests the install command at two levels. The helpers alvosCLI, perguntar and modelosCLI are
 * driven with string streams and tables of cases. cmdInstalar runs end to end through the Comando
 * fixture inside a temporary home folder. The tests check the exit status, the exact text on each
 * stream and the agents' files written back, and they confirm which folders a failing or undoing
 * run leaves absent.
 */
#include "instalador/instalador.h"

#include <sstream>

#include "instalador/teste_instalador.h"
#include "db/db.h"
#include "plataforma/contexto.h"
#include "cerebro/cerebro.h"

namespace zelva::instalador {
namespace {

using namespace teste;

TEST(Instalar, AlvosCLI) {
  using V = std::vector<std::string>;
  struct Caso {
    std::string texto;
    V alvos;
  };
  // "claude codex" joins into "claudecodex", which names no agent, while a comma keeps the two
  // apart; both orders of the pair give Claude first.
  const Caso casos[] = {
      {"1", {"claude"}},          {"claude", {"claude"}},         {"Claude Code", {"claude"}},
      {" claude-code ", {"claude"}}, {"CLAUDECODE", {"claude"}},  {"2", {"codex"}},
      {"Codex", {"codex"}},       {"3", {"claude", "codex"}},     {"ambos", {"claude", "codex"}},
      {"Todos", {"claude", "codex"}}, {"codex, claude", {"claude", "codex"}}, {"claude , codex", {"claude", "codex"}},
      {"", {}},                   {"hermes", {}},                 {"4", {}},
      {"claude codex", {}},
  };
  for (const auto& c : casos) EXPECT_EQ(alvosCLI(c.texto), c.alvos) << c.texto;
}

TEST(Instalar, Perguntar) {
  // The first line ends in "\r\n" and the "\r" is trimmed away. The second has no line break but
  // is still returned, and the third read, at end of input, gives "".
  std::istringstream in("  sonnet \r\nfim sem quebra");
  std::ostringstream out;
  EXPECT_EQ(perguntar(in, out, "P1: "), "sonnet");
  EXPECT_EQ(perguntar(in, out, "P2: "), "fim sem quebra");
  EXPECT_EQ(perguntar(in, out, "P3: "), "");
  // Each prompt is printed once, with no line break after it.
  EXPECT_EQ(out.str(), "P1: P2: P3: ");
}

TEST(Instalar, Modelos) {
  struct Caso {
    std::string alvo, prefixo, forte, fraco, respostas;
    std::string mForte, mFraco, saida;
  };
  const std::string pf = "Qual o modelo FORTE (Principal, Planejador, Executor)? ";
  const std::string pw = "Qual o modelo FRACO/RÁPIDO (Leitor, Releitor, Reindexador, Testador, Segurança)? ";
  // An empty answers string means end of input, so the prompts get "" and the defaults apply. An
  // empty saida leaves the output unchecked. A "2" for Claude is kept as a name because the
  // shortcuts are Codex-only.
  const Caso casos[] = {
      {"claude", "", "", "", "\n\n", "opus", "haiku", pf + "opus ou sonnet [opus]: " + pw + "haiku [haiku]: "},
      {"codex", "[Codex] ", "", "", "", "codex", "sol",
       "[Codex] " + pf + "1) codex  2) luna  3) astra, ou digite outro nome [1]: [Codex] " + pw + "sol [sol]: "},
      {"codex", "", "", "", "3\nmini\n", "astra", "mini", ""},
      {"codex", "", "2", "x", "", "luna", "x", ""},
      {"claude", "", "2", "", "\n", "2", "haiku", pw + "haiku [haiku]: "},
      {"codex", "", "", "", "gpt-9\n", "gpt-9", "sol", ""},
  };
  for (const auto& c : casos) {
    std::istringstream in(c.respostas);
    std::ostringstream out;
    auto [f, w] = modelosCLI(in, out, c.alvo, c.prefixo, c.forte, c.fraco);
    EXPECT_EQ(f, c.mForte);
    EXPECT_EQ(w, c.mFraco);
    if (!c.saida.empty()) EXPECT_EQ(out.str(), c.saida);
  }
}

class Comando : public CasaTemporaria {
 protected:
  struct Saida {
    int status;
    std::string out, err;
  };
  Saida Rodar(std::vector<std::string> args, const std::string& respostas = "") {
    // --pasta is put first because a plain word ends the flags, as PalavraSoltaEncerraAsFlags
    // shows; flags after it would be ignored.
    args.insert(args.begin(), {"--pasta", Em("cfg")});
    std::istringstream in(respostas);
    std::ostringstream out, err;
    int s = cmdInstalar(args, in, out, err);
    return {s, out.str(), err.str()};
  }
};

TEST_F(Comando, ErrosDeUso) {
  struct Caso {
    std::vector<std::string> args;
    std::string respostas;
    std::string err;  // the error stream begins with this
  };
  const Caso casos[] = {
      {{"--cli", "Hermes"}, "", "erro: o Hermes foi aposentado do instalador; use --cli claude, codex ou ambos\n"},
      {{"--cli", " HERMES "}, "", "erro: o Hermes foi aposentado do instalador; use --cli claude, codex ou ambos\n"},
      {{"--cli", "gemini"}, "", "erro: --cli deve ser claude, codex ou ambos (recebido: \"gemini\")\n"},
      {{"--cli=a\tb"}, "", "erro: --cli deve ser claude, codex ou ambos (recebido: \"a\\tb\")\n"},
      {{}, "4\n", "erro: escolha 1 (Claude Code), 2 (Codex) ou 3 (Ambos)\n"},
      {{}, "", "erro: escolha 1 (Claude Code), 2 (Codex) ou 3 (Ambos)\n"},
      {{"--nada"}, "", "flag provided but not defined: -nada\nUsage of instalar:\n"},
      {{"-h"}, "", "Usage of instalar:\n  -bin string\n    \tcaminho do executável zelvanor2 (default \"/usr/local/bin/zelvanor2\")\n"},
      {{"--cli"}, "", "flag needs an argument: -cli\n"},
  };
  for (const auto& c : casos) {
    auto s = Rodar(c.args, c.respostas);
    // rfind(prefix, 0) == 0 checks that the error stream starts with the expected text.
    EXPECT_EQ(s.status, 2) << c.args.size();
    EXPECT_EQ(s.err.rfind(c.err, 0), 0u) << s.err;
  }
  // No usage error writes anything: neither the config folder nor Claude's folder exists.
  EXPECT_FALSE(fs::exists(Em("cfg")));
  EXPECT_FALSE(fs::exists(Em(".claude")));
}

TEST_F(Comando, PalavraSoltaEncerraAsFlags) {
  // "x" ends the flags: the later --cli is ignored and the agent is asked.
  std::istringstream in("");
  std::ostringstream out, err;
  // The prompt gets an empty answer at end of input, so the run ends with status 2 after printing
  // only the agent question.
  EXPECT_EQ(cmdInstalar({"x", "--cli", "claude"}, in, out, err), 2);
  EXPECT_EQ(out.str(), "Qual CLI deseja configurar? [1] Claude Code  [2] Codex  [3] Ambos (Claude Code + Codex): ");
}

TEST_F(Comando, AmbosPerguntandoTudo) {
  // An executable where --bin points: nothing to warn about.
  Escrever(Em("bin/zelvanor2"), "#!/bin/sh\n", 0755);
  // The answer "3" picks both agents; the four empty lines take the default strong and weak model
  // for each agent.
  auto s = Rodar({"--bin", Em("bin/zelvanor2")}, "3\n\n\n\n\n");
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(s.err, "");
  const std::string pf = "Qual o modelo FORTE (Principal, Planejador, Executor)? ";
  const std::string pw = "Qual o modelo FRACO/RÁPIDO (Leitor, Releitor, Reindexador, Testador, Segurança)? ";
  EXPECT_EQ(s.out,
            "Qual CLI deseja configurar? [1] Claude Code  [2] Codex  [3] Ambos (Claude Code + Codex): "
            "[Claude Code] " + pf + "opus ou sonnet [opus]: [Claude Code] " + pw + "haiku [haiku]: "
            "Claude Code configurado: MCP zelvanor2, hooks, instruções e 7 subagentes (forte=opus: planejador e "
            "executor; fraco=haiku: leitor, releitor, reindexador, testador e seguranca).\n"
            "[Codex] " + pf + "1) codex  2) luna  3) astra, ou digite outro nome [1]: [Codex] " + pw + "sol [sol]: "
            "Codex configurado: MCP zelvanor2, hooks, instruções e 7 subagentes (forte=codex: planejador e executor; "
            "fraco=sol: leitor, releitor, reindexador, testador e seguranca).\n"
            "No Codex, aprove os hooks do zelvanor2 uma vez em /hooks (o Codex só roda hook confiável).\n"
            "Peças do Cérebro ligadas.\n");
  // The hooks read the token of this configuration folder.
  EXPECT_NE(Ler(Em(".claude/settings.json"))
                ->find(Em("bin/zelvanor2") + " cerebro hook-claude --evento Stop --pasta " + Em("cfg")),
            std::string::npos);
  // Switching the brain on creates the database under the --pasta folder.
  EXPECT_TRUE(fs::exists(Em("cfg/data/zelva.db")));
  // The token is never printed.
  auto env = *Ler(Em("cfg/.env"));
  // The token is taken as the 64 characters after the first '=' in .env.
  std::string token = env.substr(env.find('=') + 1, 64);
  // The token must not appear in the command's output, but it must appear as a Bearer value in
  // both agents' configurations.
  EXPECT_EQ(s.out.find(token), std::string::npos);
  EXPECT_NE(Ler(Em(".claude.json"))->find("Bearer " + token), std::string::npos);
  EXPECT_NE(Ler(Em(".codex/config.toml"))->find("Bearer " + token), std::string::npos);
}

TEST_F(Comando, PastaDosHooks) {
  struct Caso {
    // A relative --pasta names the folder of the install's working folder, wherever
    // the agent runs the hook.
    std::string pasta, sufixo;  // what follows "--evento Stop" in the Codex hook
  };
  // A relative path is normalized against the working folder and quoted because of its space.
  const Caso casos[] = {
      {"cfg", " --pasta " + casa_ + "/cfg"},
      {"./a/../cfg b", " --pasta '" + casa_ + "/cfg b'"},
  };
  auto antes = fs::current_path();
  // The relative --pasta values resolve against the working folder, so the test runs from the
  // temporary home.
  fs::current_path(casa_);
  for (const auto& c : casos) {
    std::istringstream in;
    std::ostringstream out, err;
    ASSERT_EQ(cmdInstalar({"--cli", "codex", "--pasta", c.pasta}, in, out, err), 0) << err.str();
    EXPECT_NE(Ler(Em(".codex/config.toml"))->find("--evento Stop" + c.sufixo + "\"\n"), std::string::npos)
        << *Ler(Em(".codex/config.toml"));
  }
  fs::current_path(antes);
}

TEST_F(Comando, FlagsDosModelos) {
  // The shortcut "2" turns --forte into "luna" for Codex; "mini" is kept as given.
  auto s = Rodar({"--cli", "codex", "--forte", "2", "--fraco", "mini"});
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_NE(s.out.find("forte=luna"), std::string::npos);
  EXPECT_NE(Ler(Em(".codex/config.toml"))->find("model = \"luna\""), std::string::npos);
  // With both agents --forte is ignored; claude-forte still counts.
  s = Rodar({"--cli", "ambos", "--forte", "X", "--claude-forte", "sonnet"}, "\n\n\n");
  // The three empty answers cover Claude's weak prompt and both Codex prompts; Claude's strong
  // prompt is skipped because --claude-forte was given.
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_NE(s.out.find("forte=sonnet"), std::string::npos);
  EXPECT_NE(s.out.find("forte=codex"), std::string::npos);
  EXPECT_EQ(s.out.find("[Claude Code] Qual o modelo FORTE"), std::string::npos);
  EXPECT_NE(s.out.find("[Claude Code] Qual o modelo FRACO"), std::string::npos);
}

TEST_F(Comando, FalhaNoClaudeNaoTocaOCodex) {
  // A JSON list where an object is expected makes the Claude step fail.
  Escrever(Em(".claude.json"), "[]");
  auto s = Rodar({"--cli", "ambos"}, "\n\n\n\n");
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(s.err, "erro ao configurar o Claude Code: parse " + Em(".claude.json") +
                       ": o documento não é um objeto JSON (é uma lista)\n");
  // Codex comes after Claude, so it is never configured, and the brain database is never created.
  EXPECT_FALSE(fs::exists(Em(".codex")));
  EXPECT_FALSE(fs::exists(Em("cfg/data")));
}

TEST_F(Comando, DesfazerAmbos) {
  ASSERT_EQ(Rodar({"--cli", "ambos"}, "\n\n\n\n").status, 0);
  // The config folder is removed to show that undoing needs neither the token nor the database.
  fs::remove_all(Em("cfg"));
  auto s = Rodar({"--desfazer", "--cli", "ambos"});
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(s.out,
            "Zelvanor removido do Claude Code (MCP, hooks, instruções e subagentes)\n"
            "Zelvanor removido do Codex (MCP, hooks, instruções e subagentes)\n");
  EXPECT_FALSE(fs::exists(Em("cfg")));  // no token, no database on this road
  // The ZELVANOR marker is gone from the Codex configuration after undoing.
  EXPECT_EQ(Ler(Em(".codex/config.toml"))->find("ZELVANOR"), std::string::npos);
}

TEST_F(Comando, TokenIndisponivel) {
  // A file in place of the config folder makes loading the token fail, before any agent's folder
  // is created.
  Escrever(Em("cfg"), "um arquivo, não uma pasta");
  auto s = Rodar({"--cli", "claude"});
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(s.err.rfind("erro ao carregar token do zelvanor2: ", 0), 0u) << s.err;
  EXPECT_FALSE(fs::exists(Em(".claude")));
}

TEST_F(Comando, PecasDoCerebro) {
  ASSERT_TRUE(ligarPecasCerebro(Em("cfg")));
  ASSERT_TRUE(ligarPecasCerebro(Em("cfg")));  // again: the same switches
  {
    auto pool = db::Abrir(Em("cfg/data"));
    ASSERT_TRUE(pool);
    auto cb = cerebro::Novo(*pool);
    ASSERT_TRUE(cb);
    // The master switch reports the brain as on with its pieces, after two calls in a row.
    EXPECT_EQ((*cb)->Status(Contexto::Fundo(), ""),
              "c\u00e9rebro ligado (pe\u00e7as: ram, relido, estado, paginacao, loops, verificar, subagentes)");
    (*pool)->Fechar();
  }
  // A file named "ruim" blocks creating the database folder, and the error carries the database's
  // initialization prefix.
  Escrever(Em("ruim"), "x");
  auto r = ligarPecasCerebro(Em("ruim"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Mensagem().rfind("inicializar banco: ", 0), 0u) << r.error().Mensagem();
}

}  // namespace
}  // namespace zelva::instalador
