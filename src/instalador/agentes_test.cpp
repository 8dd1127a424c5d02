/*
 * Tests the role files for both agents in a temporary home from CasaTemporaria. A full install
 * must match the golden text and set the file modes. Only the executor role may write. A user's
 * file without the marker must survive both install and undo. Undo without the folders must create
 * nothing. Folder resolution follows HOME and CODEX_HOME. TOML quoting escapes control and
 * non-printable characters and refuses invalid UTF-8.
 */
#include "instalador/agentes.h"

#include "instalador/teste_instalador.h"

namespace zelva::instalador {
namespace {

using namespace teste;

class Agentes : public CasaTemporaria {};

TEST_F(Agentes, GoldenDosPapeis) {
  // An empty folder argument selects the default folders under the temporary home; the strong
  // model is passed first, then the weak one.
  ASSERT_TRUE(instalarAgentesClaude("", "opus", "haiku"));
  ASSERT_TRUE(instalarAgentesCodex("", "codex", "sol"));
  int n = 0;
  // Each role yields one .md under .claude/agents and one .toml under .codex/agents, both compared
  // with golden files; the count below pins the role list at seven.
  for (const auto& p : papeisAgentes()) {
    std::string stem = "zelva-" + std::string(p.nome);
    CompararGolden("agents-claude/" + stem + ".md", *Ler(Em(".claude/agents/" + stem + ".md")));
    CompararGolden("agents-codex/" + stem + ".toml", *Ler(Em(".codex/agents/" + stem + ".toml")));
    EXPECT_EQ(Modo(Em(".claude/agents/" + stem + ".md")), 0644u);
    n++;
  }
  EXPECT_EQ(n, 7);
  // Folders the install creates get 0755, while the role files above get 0644.
  EXPECT_EQ(Modo(Em(".claude")), 0755u);
  EXPECT_EQ(Modo(Em(".claude/agents")), 0755u);
}

TEST_F(Agentes, ExecutorForteEscreve) {
  // The role list is indexed by position; the ASSERT makes a reordered list fail here instead of
  // silently checking another role.
  const auto& exec = papeisAgentes()[2];
  ASSERT_EQ(exec.nome, "executor");
  std::string md = exec.conteudoClaude("opus", "haiku");
  // The strong model goes into the executor's Claude front matter together with the writing tools
  // Edit, Write and Bash.
  EXPECT_NE(md.find("\nmodel: opus\ntools: Read, Grep, Glob, Edit, Write, Bash\n"), std::string::npos);
  std::string toml = *exec.conteudoCodex("codex", "sol");
  EXPECT_NE(toml.find("\nmodel = \"codex\"\nsandbox_mode = \"workspace-write\"\n"), std::string::npos);
  for (const auto& p : papeisAgentes()) {
    if (p.nome == "executor") continue;
    // Every other role runs read-only under Codex, and of those only the planner is marked strong.
    EXPECT_NE(p.conteudoCodex("f", "w")->find("sandbox_mode = \"read-only\"\n"), std::string::npos) << p.nome;
    EXPECT_EQ(p.ehForte, p.nome == "planejador");
  }
}

TEST_F(Agentes, ArquivoDoUsuarioFicaIntacto) {
  // This text has no marker, so it counts as the user's and must come through install and undo
  // byte for byte.
  const std::string meu = "---\nname: zelva-executor\n---\nmeu executor\n";
  Escrever(Em(".claude/agents/zelva-executor.md"), meu);
  // The marker anywhere, not only on its own line, makes the file the system's.
  Escrever(Em(".claude/agents/zelva-leitor.md"), "velho texto <!-- zelvanor2:agente --> no meio");
  Escrever(Em(".claude/agents/zelva-comparador.md"), "<!-- zelvanor2:agente -->\n");
  Escrever(Em(".claude/agents/zelva-explorador.md"), "do usuário\n");
  ASSERT_TRUE(instalarAgentesClaude(Em(".claude"), "opus", "haiku"));
  EXPECT_EQ(*Ler(Em(".claude/agents/zelva-executor.md")), meu);
  // The marked file is overwritten with role 0's generated content, which is the zelva-leitor role
  // here.
  EXPECT_EQ(*Ler(Em(".claude/agents/zelva-leitor.md")), papeisAgentes()[0].conteudoClaude("opus", "haiku"));
  // A file holding nothing but the marker does not survive the install.
  EXPECT_FALSE(fs::exists(Em(".claude/agents/zelva-comparador.md")));
  EXPECT_EQ(*Ler(Em(".claude/agents/zelva-explorador.md")), "do usuário\n");

  // Undo takes out the installed role files but leaves the two unmarked ones, so exactly those two
  // names remain in the folder.
  ASSERT_TRUE(desfazerAgentesClaude(Em(".claude")));
  std::vector<std::string> ficaram;
  for (const auto& e : fs::directory_iterator(Em(".claude/agents"))) ficaram.push_back(e.path().filename());
  std::sort(ficaram.begin(), ficaram.end());
  EXPECT_EQ(ficaram, (std::vector<std::string>{"zelva-executor.md", "zelva-explorador.md"}));
  EXPECT_EQ(*Ler(Em(".claude/agents/zelva-executor.md")), meu);
}

TEST_F(Agentes, DesfazerSemPastaNaoMudaNada) {
  // Undo on a home with neither .claude nor .codex succeeds and must not create either folder.
  ASSERT_TRUE(desfazerAgentesClaude(""));
  ASSERT_TRUE(desfazerAgentesCodex(""));
  EXPECT_FALSE(fs::exists(Em(".claude")));
  EXPECT_FALSE(fs::exists(Em(".codex")));
}

TEST_F(Agentes, Pastas) {
  EXPECT_EQ(*dirAgentesClaude(""), casa_ + "/.claude/agents");
  // A given Claude folder has its trailing slash dropped before "agents" is joined.
  EXPECT_EQ(*dirAgentesClaude("/x/y/"), "/x/y/agents");
  EXPECT_EQ(*resolverCodexDir(""), casa_ + "/.codex");
  ::setenv("CODEX_HOME", "/outro/codex", 1);
  // CODEX_HOME replaces the home default only when no folder is passed, an explicit folder always
  // wins, and an empty CODEX_HOME counts as unset.
  EXPECT_EQ(*resolverCodexDir(""), "/outro/codex");
  EXPECT_EQ(*resolverCodexDir("/dado"), "/dado");
  ::setenv("CODEX_HOME", "", 1);
  EXPECT_EQ(*resolverCodexDir(""), casa_ + "/.codex");
  ::setenv("HOME", "", 1);
  // With HOME empty, every resolver reports obterHome's error, and the install fails with the same
  // message before writing anything.
  for (auto r : {resolverCodexDir(""), dirAgentesClaude(""), dirAgentesCodex("")}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Mensagem(), "obter home: $HOME is not defined");
  }
  EXPECT_EQ(instalarAgentesClaude("", "a", "b").error().Mensagem(), "obter home: $HOME is not defined");
}

TEST(CitarTOML, Escapes) {
  struct Caso {
    std::string entrada;
    std::string saida;
  };
  const Caso casos[] = {
      {"codex", "\"codex\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {"\a\v", "\"\\u0007\\u000b\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
      {"olá ─ 日本", "\"olá ─ 日本\""},
      {"\u00a0\u2028", "\"\\u00a0\\u2028\""},
      {"\xF3\xA0\x80\x81", "\"\\U000e0001\""},  // not printable, above the 16-bit range
      {"\\x41", "\"\\\\x41\""},
  };
  for (const auto& c : casos) {
    auto r = citarTOML(c.entrada);
    ASSERT_TRUE(r) << c.entrada;
    EXPECT_EQ(*r, c.saida) << c.entrada;
  }
  // Invalid UTF-8 is refused, and the message shows the bad byte as \xff rather than the raw byte.
  auto r = citarTOML("mod\xff" "elo");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Mensagem(), "texto inválido para o TOML (UTF-8 inválido): \"mod\\xffelo\"");
  // A truncated UTF-8 sequence in the weak model makes the role's Codex content fail instead of
  // producing text.
  EXPECT_FALSE(papeisAgentes()[0].conteudoCodex("x", "fraco\xc3"));
}

TEST_F(Agentes, ModeloInvalidoNaoEscreveOPapel) {
  // A model name that cannot be quoted fails the Codex install before even the first role file is
  // written.
  auto r = instalarAgentesCodex("", "codex", "s\xffol");
  ASSERT_FALSE(r);
  EXPECT_FALSE(fs::exists(Em(".codex/agents/zelva-leitor.toml")));
}

}  // namespace
}  // namespace zelva::instalador
