/*
 * Checks the text helpers on hand-built TOML and Markdown. It then runs instalarCodex and
 * desfazerCodex inside the CasaTemporaria fixture and compares file contents, modes and backup
 * counts. Instalar passes an empty Codex folder, so the directory is .codex under the temporary
 * home unless CODEX_HOME is set. Expected texts follow the layout gravarConfigCodex writes: top
 * block, blank line, remaining user text, blank line, main block.
 */
#include "instalador/codex_config.h"

#include "instalador/claude_config.h"
#include "instalador/teste_instalador.h"

namespace zelva::instalador {
namespace {

using namespace teste;

TEST(TOML, RemoverBlocoMarcado) {
  struct Caso {
    std::string entrada, saida;
    bool removido;
  };
  // In the second case the blanks and tab before the marker are dropped and there is no newline
  // after the end marker to take. In the fourth the end marker comes first, so nothing matches.
  // The last shows that only the first of two blocks is removed.
  const Caso casos[] = {
      {"a\n# ZELVANOR START\nx\n# ZELVANOR END\nb\n", "a\nb\n", true},
      {"a  \t# ZELVANOR START\nx\n# ZELVANOR END", "a", true},
      {"# ZELVANOR START\nx\n", "# ZELVANOR START\nx\n", false},
      {"# ZELVANOR END\n# ZELVANOR START\n", "# ZELVANOR END\n# ZELVANOR START\n", false},
      {"nada", "nada", false},
      {"# ZELVANOR START\n1\n# ZELVANOR END\n# ZELVANOR START\n2\n# ZELVANOR END\n",
       "# ZELVANOR START\n2\n# ZELVANOR END\n", true},
  };
  for (const auto& c : casos) {
    auto [s, r] = removerBlocoMarcado(c.entrada, kInicioCodex, kFimCodex);
    EXPECT_EQ(s, c.saida) << c.entrada;
    EXPECT_EQ(r, c.removido) << c.entrada;
  }
}

TEST(TOML, RemoverTabela) {
  // The expected output loses the zelvanor2 table with its comment and blank line, its env
  // sub-table, an array-of-tables under it and a header with inner blanks. It keeps zelvanor22 and
  // profiles.a.
  const std::string t =
      "model = \"m\"\n[mcp_servers.outro]\nurl = \"u\"\n[mcp_servers.zelvanor2]\n# meu\nurl = \"v\"\n\n"
      "[mcp_servers.zelvanor2.env]\nK = \"1\"\n[[mcp_servers.zelvanor2.x]]\n  [ mcp_servers.zelvanor2 ]\n"
      "[mcp_servers.zelvanor22]\nurl = \"w\"\n[profiles.a]\nb = 1";
  EXPECT_EQ(removerTabelaTOML(t, "mcp_servers.zelvanor2"),
            "model = \"m\"\n[mcp_servers.outro]\nurl = \"u\"\n[mcp_servers.zelvanor22]\nurl = \"w\"\n[profiles.a]\nb = 1");
  // Headers ending in CR still match, and kept lines keep their CRLF endings.
  EXPECT_EQ(removerTabelaTOML("a = 1\r\n[mcp_servers.zelvanor2]\r\nurl = 2\r\n[b]\r\n", "mcp_servers.zelvanor2"),
            "a = 1\r\n[b]\r\n");
}

TEST(TOML, RemoverChaveTopo) {
  // Removed are model followed by a blank, model followed directly by "=", and model indented with
  // a tab after it. Kept are model_provider, models and the model under [perfil].
  EXPECT_EQ(removerChaveTopo("model = \"a\"\nmodel_provider = \"p\"\nmodel=\"b\"\n  model\t= \"c\"\nmodels = 1\n"
                             "[perfil]\nmodel = \"fica\"\n",
                             "model"),
            "model_provider = \"p\"\nmodels = 1\n[perfil]\nmodel = \"fica\"\n");
}

TEST(TOML, BlocoSemTokenNemHooks) {
  auto b = blocoConfigCodex("/usr/local/bin/zelvanor2", "zelvanor2", "http://127.0.0.1:8421/mcp", "", false);
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, "# ZELVANOR START\n[mcp_servers.zelvanor2]\nurl = \"http://127.0.0.1:8421/mcp\"\n# ZELVANOR END\n");
  // A token that is not valid UTF-8 cannot be quoted, and the error must not echo the token.
  auto ruim = blocoConfigCodex("/usr/local/bin/zelvanor2", "zelvanor2", "http://x", "SEGREDO\xff", false);
  ASSERT_FALSE(ruim);
  EXPECT_EQ(ruim.error().Mensagem().find("SEGREDO"), std::string::npos);
}

class Codex : public CasaTemporaria {};

Status Instalar(const std::string& forte = "codex", const std::string& bin = "/usr/local/bin/zelvanor2") {
  return instalarCodex("", bin, "http://127.0.0.1:8421/mcp", "TOKEN-SECRETO", forte, "sol");
}

TEST_F(Codex, ConfigNovoGolden) {
  ASSERT_TRUE(Instalar());
  const std::string cfg = *Ler(Em(".codex/config.toml"));
  CompararGolden("config.toml", cfg);
  EXPECT_EQ(Modo(Em(".codex/config.toml")), 0600u);
  EXPECT_EQ(Modo(Em(".codex")), 0755u);
  EXPECT_EQ(*Ler(Em(".codex/AGENTS.md")), obterBlocoClaudeMD());
  EXPECT_EQ(Modo(Em(".codex/AGENTS.md")), 0644u);
  // Missing at the start: only the second write backed the file up.
  EXPECT_EQ(Backups(Em(".codex")), 1);
  EXPECT_TRUE(fs::exists(Em(".codex/agents/zelva-executor.toml")));

  // Twice: the same text, two more backups of config.toml and one of AGENTS.md.
  ASSERT_TRUE(Instalar());
  EXPECT_EQ(*Ler(Em(".codex/config.toml")), cfg);
  EXPECT_EQ(Backups(Em(".codex")), 4);
  // Every backup must have mode 0600, including the copy of AGENTS.md, whose own mode is 0644.
  for (const auto& e : fs::directory_iterator(Em(".codex"))) {
    if (e.path().filename().string().find(".bak-zelva-") != std::string::npos) EXPECT_EQ(Modo(e.path()), 0600u);
  }
}

TEST_F(Codex, ConfigDoUsuario) {
  // The leading and trailing blank lines, the user's model and the old zelvanor2 table with its
  // env sub-table must all disappear, leaving resto between the two blocks.
  const std::string usuario =
      "\n\nmodel = \"gpt-velho\"\nmodel_reasoning_effort = \"high\"\napproval_policy = \"never\"\n\n"
      "[mcp_servers.zelvanor2]\nurl = \"http://antigo\"\n\n[mcp_servers.zelvanor2.env]\nX = \"1\"\n\n"
      "[mcp_servers.outro]\ncommand = \"npx\"\n\n\n";
  Escrever(Em(".codex/config.toml"), usuario, 0644);
  ASSERT_TRUE(Instalar("2"));
  const std::string resto =
      "model_reasoning_effort = \"high\"\napproval_policy = \"never\"\n\n[mcp_servers.outro]\ncommand = \"npx\"";
  const std::string cfg = *Ler(Em(".codex/config.toml"));
  const std::string topo = "# ZELVANOR TOPO START\nmodel = \"2\"\n# ZELVANOR TOPO END\n\n";
  // The +2 covers the blank line after resto. The 17 characters after it are the main block's
  // start marker with its LF.
  EXPECT_EQ(cfg.substr(0, topo.size() + resto.size() + 2), topo + resto + "\n\n");
  EXPECT_EQ(cfg.substr(topo.size() + resto.size() + 2, 17), "# ZELVANOR START\n");
  EXPECT_EQ(Modo(Em(".codex/config.toml")), 0600u);
  // There are two backups, one for each write of the existing config.toml; AGENTS.md did not exist
  // yet.
  EXPECT_EQ(Backups(Em(".codex")), 2);

  // Uninstall: the user's settings, leading newlines removed; his model stays gone.
  ASSERT_TRUE(desfazerCodex(""));
  EXPECT_EQ(*Ler(Em(".codex/config.toml")), resto + "\n\n");
  EXPECT_EQ(Modo(Em(".codex/config.toml")), 0600u);
  // Nothing left to remove: not written, no backup.
  int antes = Backups(Em(".codex"));
  ASSERT_TRUE(desfazerCodex(""));
  EXPECT_EQ(Backups(Em(".codex")), antes);
}

TEST_F(Codex, ConfigComCRLF) {
  Escrever(Em(".codex/config.toml"), "model = \"m\"\r\nsandbox = \"x\"\r\n\r\n[tui]\r\nb = 1\r\n");
  ASSERT_TRUE(Instalar());
  const std::string cfg = *Ler(Em(".codex/config.toml"));
  // The user's CRLF model line is removed, and the final CRLF is trimmed, so the text ends in "b =
  // 1" followed by the LF separators.
  EXPECT_EQ(cfg.substr(0, cfg.find("# ZELVANOR START")),
            "# ZELVANOR TOPO START\nmodel = \"codex\"\n# ZELVANOR TOPO END\n\nsandbox = \"x\"\r\n\r\n[tui]\r\nb = 1\n\n");
  // No carriage return without its line feed anywhere.
  for (size_t i = 0; i < cfg.size(); i++) {
    if (cfg[i] == '\r') EXPECT_EQ(cfg[i + 1], '\n');
  }
}

TEST_F(Codex, MarcadorSozinhoRecusado) {
  struct Caso {
    std::string arquivo, texto, marcador;
  };
  // The top-marker case also fails at the first write, since every write checks both marker pairs.
  // The AGENTS.md case gets past the config.toml steps because no config.toml exists there.
  const Caso casos[] = {
      {"config.toml", "a = 1\n# ZELVANOR START\nb = 2\n", "# ZELVANOR START"},
      {"config.toml", "# ZELVANOR TOPO START\nmodel = \"x\"\n[t]\n", "# ZELVANOR TOPO START"},
      {"AGENTS.md", "meu\n<!-- ZELVANOR START -->\nminhas regras\n", "<!-- ZELVANOR START -->"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    // Each case starts from an empty directory, so files left by the previous case do not
    // interfere.
    fs::remove_all(Em(".codex"));
    const std::string p = Em(".codex/" + c.arquivo);
    Escrever(p, c.texto);
    auto r = Instalar();
    ASSERT_FALSE(r);
    const std::string prefixo = c.arquivo == "AGENTS.md" ? "atualizar AGENTS.md: " : "registrar MCP no Codex: ";
    EXPECT_EQ(r.error().Mensagem(), prefixo + p + ": marcador \"" + c.marcador +
                                        "\" sem o marcador de fim depois dele; corrija o arquivo à mão");
    // A refused file must stay byte for byte as it was.
    EXPECT_EQ(*Ler(p), c.texto);
  }
}

TEST_F(Codex, AgentsMD) {
  const std::string& B = obterBlocoClaudeMD();
  struct Caso {
    std::string antes, depois;
  };
  const Caso casos[] = {
      {"", B},
      {"meu texto", "meu texto\n\n" + B},
      {"meu texto\n\n\n", "meu texto\n\n" + B},
      {"antes\n" + B + "depois\n", "antes\ndepois\n\n" + B},
      // Older markers are not looked for here: the block is appended beside them.
      {"<!-- INICIO ZELVANOR -->\nv\n<!-- FIM ZELVANOR -->\n", "<!-- INICIO ZELVANOR -->\nv\n<!-- FIM ZELVANOR -->\n\n" + B},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.antes);
    const std::string p = Em("md/AGENTS.md");
    Escrever(p, c.antes);
    ASSERT_TRUE(aplicarBlocoMD(p, B));
    EXPECT_EQ(*Ler(p), c.depois);
  }
}

TEST_F(Codex, DesfazerAgentsMD) {
  // The leading LF goes on uninstall, because desfazerCodex strips newlines at the start of what
  // it writes.
  Escrever(Em(".codex/AGENTS.md"), "\nmeu\n" + obterBlocoClaudeMD() + "fim\n");
  ASSERT_TRUE(desfazerCodex(""));
  EXPECT_EQ(*Ler(Em(".codex/AGENTS.md")), "meu\nfim\n");
  // Old-style markers are not recognised, so this file is neither backed up nor rewritten.
  Escrever(Em(".codex/AGENTS.md"), "<!-- INICIO ZELVANOR -->\nv\n<!-- FIM ZELVANOR -->\n");
  ASSERT_TRUE(desfazerCodex(""));
  EXPECT_EQ(*Ler(Em(".codex/AGENTS.md")), "<!-- INICIO ZELVANOR -->\nv\n<!-- FIM ZELVANOR -->\n");
}

TEST_F(Codex, ModeloQueOTOMLNaoGuarda) {
  // An invalid UTF-8 byte in the model fails only when quoted before the second write, hence the
  // hooks prefix in the message.
  auto r = Instalar("mod\xff" "elo");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Mensagem().rfind("registrar hooks no Codex: texto inválido para o TOML", 0), 0u);
  // The first write (server only) stays, as after any failed second write.
  EXPECT_NE(Ler(Em(".codex/config.toml"))->find("[mcp_servers.zelvanor2]"), std::string::npos);
  // Control characters are written the TOML way.
  ASSERT_TRUE(Instalar("a\vb", "/opt/z\a/zelvanor2"));
  const std::string cfg = *Ler(Em(".codex/config.toml"));
  EXPECT_NE(cfg.find("model = \"a\\u000bb\"\n"), std::string::npos);
  EXPECT_NE(cfg.find("command = \"'/opt/z\\u0007/zelvanor2' cerebro hook-claude --cli codex --evento Stop\"\n"),
            std::string::npos);
}

TEST_F(Codex, CodexHome) {
  ::setenv("CODEX_HOME", Em("ch").c_str(), 1);
  ASSERT_TRUE(Instalar());
  EXPECT_TRUE(fs::exists(Em("ch/config.toml")));
  EXPECT_FALSE(fs::exists(Em(".codex")));
  ::setenv("HOME", "", 1);
  ::unsetenv("CODEX_HOME");
  // With HOME empty and CODEX_HOME unset, install and uninstall both fail while resolving the
  // directory, with the same message.
  EXPECT_EQ(Instalar().error().Mensagem(), "obter home: $HOME is not defined");
  EXPECT_EQ(desfazerCodex("").error().Mensagem(), "obter home: $HOME is not defined");
}

}  // namespace
}  // namespace zelva::instalador
