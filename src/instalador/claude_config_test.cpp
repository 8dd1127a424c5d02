/*
 * Runs the Claude Code installer against a temporary home. It covers the hook command filter and
 * command line, the order of Claude's events, the path resolution for various folder arguments,
 * and install and undo of the CLAUDE.md block over many starting texts. Full installs are compared
 * with golden settings.json and .claude.json. Further cases check file modes, backups on rewrite,
 * and that user hooks and groups are kept. Refused JSON must stay byte-identical without file text
 * in the error, and wrong-typed values get replaced. Rewrites during an edit are retried through
 * the test hook, and a failing step leaves partial progress.
 */
#include "instalador/claude_config.h"

#include "instalador/agentes.h"
#include "instalador/teste_instalador.h"
#include "plataforma/jsongo.h"

namespace zelva::instalador {
namespace {

using namespace teste;

// The full instruction block, ending in "\n".
const std::string& B() { return obterBlocoClaudeMD(); }

TEST(Hooks, EhHookZelvanor) {
  struct Caso {
    std::string comando, evento;
    bool esperado;
  };
  // A command needs "hook-claude" plus either "cerebro hook-claude" or "zelvanor2". With an event
  // given, that name must also appear. "/opt/x hook-claude" has neither → false, and "zelvanor2
  // cerebro hook-pre" lacks "hook-claude".
  const Caso casos[] = {
      {"/usr/local/bin/zelvanor2 cerebro hook-claude --evento Stop", "Stop", true},
      {"/usr/local/bin/zelvanor2 cerebro hook-claude --evento Stop", "", true},
      {"/usr/local/bin/zelvanor2 cerebro hook-claude --evento Stop", "PreToolUse", false},
      {"/opt/x cerebro hook-claude", "", true},
      {"/opt/x cerebro hook-claude", "Stop", false},
      {"zelvanor2 hook-claude --evento Stop", "Stop", true},
      {"/opt/x hook-claude --evento Stop", "Stop", false},
      {"zelvanor2 cerebro hook-pre", "", false},
      {"'/my dir/zelvanor2' cerebro hook-claude --evento Stop", "Stop", true},
  };
  for (const auto& c : casos) EXPECT_EQ(ehHookZelvanor(c.comando, c.evento), c.esperado) << c.comando;
}

TEST(Hooks, LinhaDeComando) {
  struct Caso {
    std::string bin, pasta;
    bool codex;
    std::string esperado;
  };
  // A bin of safe characters stays bare, while spaces, a quote or $ force single quotes, with an
  // inner quote written as '\''. /var/lib/zelvanor2 gives no --pasta, so it is the default folder,
  // whereas an empty folder still gets --pasta ''.
  const Caso casos[] = {
      {"", "/var/lib/zelvanor2", false, "/usr/local/bin/zelvanor2 cerebro hook-claude --evento Stop"},
      {"/usr/local/bin/zelvanor2", "/var/lib/zelvanor2", true,
       "/usr/local/bin/zelvanor2 cerebro hook-claude --cli codex --evento Stop"},
      {"/opt/z-2/bin_x+y.1/zelvanor2", "/var/lib/zelvanor2", false,
       "/opt/z-2/bin_x+y.1/zelvanor2 cerebro hook-claude --evento Stop"},
      {"/home/ana/meus bins/zelvanor2", "/var/lib/zelvanor2", false,
       "'/home/ana/meus bins/zelvanor2' cerebro hook-claude --evento Stop"},
      {"/tmp/it's;rm -rf ~", "/var/lib/zelvanor2", false, "'/tmp/it'\\''s;rm -rf ~' cerebro hook-claude --evento Stop"},
      {"/usr/local/bin/zelvanor2", "/srv/zelva", false,
       "/usr/local/bin/zelvanor2 cerebro hook-claude --evento Stop --pasta /srv/zelva"},
      {"/usr/local/bin/zelvanor2", "/srv/minha pasta", true,
       "/usr/local/bin/zelvanor2 cerebro hook-claude --cli codex --evento Stop --pasta '/srv/minha pasta'"},
      {"$(id)", "", false, "'$(id)' cerebro hook-claude --evento Stop --pasta ''"},
  };
  for (const auto& c : casos) EXPECT_EQ(linhaComandoHook(c.bin, "Stop", c.pasta, c.codex), c.esperado) << c.bin;
}

TEST(Hooks, EventosDoClaude) {
  std::vector<std::string> nomes;
  // Each event becomes its name, "*" if it carries a matcher, then its timeout, so one comparison
  // checks order, matchers and timeouts together.
  for (const auto& e : eventosHookClaude()) nomes.push_back(std::string(e.nome) + (e.comMatcher ? "*" : "") + std::to_string(e.timeout));
  EXPECT_EQ(nomes, (std::vector<std::string>{"SessionStart2", "UserPromptSubmit2", "PreToolUse*2", "PostToolUse*8",
                                             "PostToolUseFailure*8", "Stop60", "SubagentStart2", "SubagentStop2"}));
  EXPECT_EQ(eventosHook().size(), 7u);
}

class Claude : public CasaTemporaria {};

TEST_F(Claude, CaminhosDosArquivos) {
  struct Caso {
    std::string pasta, json, settings;
  };
  // Trailing slashes are cleaned before the .claude name check, so .claude.json always lands
  // beside a .claude folder; other folders hold it inside.
  const Caso casos[] = {
      {"", casa_ + "/.claude.json", casa_ + "/.claude/settings.json"},
      {casa_ + "/.claude", casa_ + "/.claude.json", casa_ + "/.claude/settings.json"},
      {casa_ + "/.claude/", casa_ + "/.claude.json", casa_ + "/.claude/settings.json"},
      {casa_ + "/.claude//", casa_ + "/.claude.json", casa_ + "/.claude/settings.json"},
      {"/etc/cfg", "/etc/cfg/.claude.json", "/etc/cfg/settings.json"},
      {"/etc/cfg/", "/etc/cfg/.claude.json", "/etc/cfg/settings.json"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(*resolverClaudeJSONPath(c.pasta), c.json) << c.pasta;
    EXPECT_EQ(*resolverClaudeSettingsPath(c.pasta), c.settings) << c.pasta;
  }
  EXPECT_EQ(*resolverClaudeMDPath(""), casa_ + "/.claude/CLAUDE.md");
  ::setenv("HOME", "", 1);
  for (auto r : {resolverClaudeJSONPath(""), resolverClaudeSettingsPath(""), resolverClaudeMDPath("")})
    EXPECT_EQ(r.error().Mensagem(), "obter home: $HOME is not defined");
}

TEST_F(Claude, BlocoGolden) { CompararGolden("bloco-instrucoes.md", B()); }

TEST_F(Claude, InstalarClaudeMD) {
  // What remains when an old block that ended the file without a newline is replaced.
  const std::string semFim = B().substr(0, B().size() - 1);
  struct Caso {
    std::string nome;
    std::optional<std::string> antes;
    std::string depois;
    bool mudou;
    bool backup;
    std::string erro;  // "" when the install succeeds
  };
  // A backup is expected only when an existing file was rewritten: "vazio" has one, since an empty
  // existing file takes the append path, while "ausente", "igual" and the refused lone marker have
  // none.
  const std::vector<Caso> casos = {
      {"ausente", std::nullopt, B(), true, false, ""},
      {"vazio", "", B(), true, true, ""},
      {"sem quebra final", "x", "x\n\n" + B(), true, true, ""},
      {"uma quebra", "x\n", "x\n\n" + B(), true, true, ""},
      {"linha vazia", "x\n\n", "x\n\n" + B(), true, true, ""},
      {"igual", B(), B(), false, false, ""},
      {"igual no meio", "a\n\n" + B() + "\nb\n", "a\n\n" + B() + "\nb\n", false, false, ""},
      {"marcadores antigos no lugar", "a\n<!-- INICIO ZELVANOR -->\nvelho\n<!-- FIM ZELVANOR -->\nb\n",
       "a\n" + B() + "b\n", true, true, ""},
      {"dois pontos", "<!-- ZELVANOR:START -->v<!-- ZELVANOR:END -->", semFim, true, true, ""},
      {"bloco velho sem quebra final", "<!-- ZELVANOR START -->\nvelho\n<!-- ZELVANOR END -->", semFim, true, true, ""},
      {"marcador sozinho", "a\n<!-- ZELVANOR START -->\nmeu texto\n", "a\n<!-- ZELVANOR START -->\nmeu texto\n", false,
       false, "marcador \"<!-- ZELVANOR START -->\" sem o marcador de fim depois dele"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // Each case starts without .claude, so the backup count covers only that case.
    fs::remove_all(Em(".claude"));
    const std::string p = Em(".claude/CLAUDE.md");
    if (c.antes) Escrever(p, *c.antes);
    auto r = aplicarInstalarClaudeMD("");
    if (c.erro.empty()) {
      ASSERT_TRUE(r) << r.error().Mensagem();
      EXPECT_EQ(*r, c.mudou);
    } else {
      ASSERT_FALSE(r);
      // The message is the path, then the quoted marker, then the fixed advice.
      EXPECT_EQ(r.error().Mensagem(), p + ": " + c.erro + "; corrija o arquivo à mão");
    }
    EXPECT_EQ(*Ler(p), c.depois);
    EXPECT_EQ(Backups(Em(".claude")), c.backup ? 1 : 0);
    EXPECT_EQ(Modo(p), 0644u);
  }
}

TEST_F(Claude, DesfazerClaudeMD) {
  struct Caso {
    std::string nome;
    std::optional<std::string> antes;
    std::optional<std::string> depois;
    bool mudou;
  };
  // "no fim" keeps its blank line since nothing follows the block. "bloco e brancos" leaves only
  // whitespace, so the file is emptied but kept. A lone start marker changes nothing.
  const std::vector<Caso> casos = {
      {"ausente", std::nullopt, std::nullopt, false},
      {"só o bloco", B(), "", true},
      {"entre linhas vazias", "L1\n\n" + B() + "\nL2\n", "L1\n\nL2\n", true},
      {"no fim", "x\n\n" + B(), "x\n\n", true},
      {"no meio da linha", "texto  <!-- ZELVANOR START -->\nz\n<!-- ZELVANOR END -->resto\n", "texto\nresto\n", true},
      {"marcadores antigos", "a\n<!-- INICIO ZELVANOR -->\nv\n<!-- FIM ZELVANOR -->\n", "a\n", true},
      {"marcador sozinho", "a\n<!-- ZELVANOR START -->\nb\n", "a\n<!-- ZELVANOR START -->\nb\n", false},
      {"sem bloco", "só meu\n", "só meu\n", false},
      {"bloco e brancos", "\n \n" + B() + "\n\n", "", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    fs::remove_all(Em(".claude"));
    const std::string p = Em(".claude/CLAUDE.md");
    if (c.antes) Escrever(p, *c.antes);
    auto r = aplicarDesfazerClaudeMD("");
    ASSERT_TRUE(r) << r.error().Mensagem();
    EXPECT_EQ(*r, c.mudou);
    EXPECT_EQ(Ler(p), c.depois);
    // A backup exists exactly when the file changed.
    EXPECT_EQ(Backups(Em(".claude")), c.mudou ? 1 : 0);
  }
}

// Installs with fixed models and a token, as the install command does.
Status Instalar(const std::string& pasta = "", const std::string& bin = "", const std::string& cfg = "/var/lib/zelvanor2") {
  // The default folder as cfg keeps --pasta out of the hook commands; an empty pasta installs
  // under the temporary home's .claude.
  return instalarClaudeModelos(pasta, bin, "opus", "haiku", "http://127.0.0.1:8421/mcp", "TOKEN-SECRETO", "zelvanor2",
                               cfg);
}

TEST_F(Claude, InstalacaoNovaGolden) {
  ASSERT_TRUE(Instalar());
  CompararGolden("settings.json", *Ler(Em(".claude/settings.json")));
  CompararGolden("claude.json", *Ler(Em(".claude.json")));
  EXPECT_EQ(*Ler(Em(".claude/CLAUDE.md")), B());
  EXPECT_EQ(Modo(Em(".claude.json")), 0600u);
  EXPECT_EQ(Modo(Em(".claude/settings.json")), 0644u);
  EXPECT_EQ(Modo(Em(".claude/CLAUDE.md")), 0644u);
  // A fresh install only creates files, so no backups exist yet.
  EXPECT_EQ(Backups(casa_) + Backups(Em(".claude")), 0);

  // A second install: one hook per event, one entry, CLAUDE.md untouched; the two JSON
  // files are backed up and rewritten (same text).
  ASSERT_TRUE(Instalar());
  CompararGolden("settings.json", *Ler(Em(".claude/settings.json")));
  CompararGolden("claude.json", *Ler(Em(".claude.json")));
  // One backup beside .claude.json in the home and one in .claude for settings.json; CLAUDE.md is
  // unchanged, so it adds none.
  EXPECT_EQ(Backups(casa_), 1);
  EXPECT_EQ(Backups(Em(".claude")), 1);
  for (const auto& e : fs::directory_iterator(casa_)) {
    // Backups of .claude.json are 0600, like the file itself.
    if (e.path().filename().string().find(".bak-zelva-") != std::string::npos) EXPECT_EQ(Modo(e.path()), 0600u);
  }
}

TEST_F(Claude, ClaudeJsonDeOutroModoFica0600) {
  // A 0644 .claude.json becomes 0600 after install, while a settings.json the user made 0600 stays
  // 0600 although the edit asks for 0644.
  Escrever(Em(".claude.json"), "{\"numStartups\": 3}\n", 0644);
  ASSERT_TRUE(Instalar());
  EXPECT_EQ(Modo(Em(".claude.json")), 0600u);
  Escrever(Em(".claude/settings.json"), "{\"env\": {\"K\": \"segredo\"}}\n", 0600);
  ASSERT_TRUE(Instalar());
  EXPECT_EQ(Modo(Em(".claude/settings.json")), 0600u);
}

TEST_F(Claude, BarraNoFimDaPasta) {
  ASSERT_TRUE(Instalar(casa_ + "/.claude/"));
  // The trailing slash does not move .claude.json into the folder.
  EXPECT_TRUE(fs::exists(Em(".claude.json")));
  EXPECT_FALSE(fs::exists(Em(".claude/.claude.json")));
}

TEST_F(Claude, PastaComOutroNome) {
  // A folder not named .claude holds .claude.json, settings.json and the role files, and nothing
  // is written in the home.
  ASSERT_TRUE(Instalar(Em("cfg")));
  EXPECT_TRUE(fs::exists(Em("cfg/.claude.json")));
  EXPECT_TRUE(fs::exists(Em("cfg/settings.json")));
  EXPECT_TRUE(fs::exists(Em("cfg/agents/zelva-leitor.md")));
  EXPECT_FALSE(fs::exists(Em(".claude.json")));
}

// Normalises JSON text to the installer's output form (sorted keys, two-space indent, final
// newline) so expected documents can be written loosely.
std::string Json(const std::string& texto) {
  auto j = jsongo::Analisar(texto);
  EXPECT_TRUE(j) << texto;
  return *jsongo::CodificarIndentado(jsongo::DeJson(*j), "", "  ") + "\n";
}

TEST_F(Claude, HooksDoUsuarioEGruposCompartilhados) {
  const std::string bin = "/usr/local/bin/zelvanor2";
  Escrever(Em(".claude/settings.json"), R"({
  "model": "opus",
  "hooks": {
    "PreToolUse": [
      {"matcher": "Bash", "hooks": [{"type": "command", "command": "meu-guarda.sh"}]},
      {"matcher": "Edit", "hooks": [{"type": "command", "command": "fmt.sh"},
        {"type": "command", "command": "/usr/local/bin/zelvanor2 cerebro hook-claude --evento PreToolUse", "timeout": 99, "meu": 1}]}
    ],
    "Stop": {"nao": "lista"},
    "SessionStart": [{"matcher": "startup", "hooks": [{"command": "/usr/local/bin/zelvanor2 cerebro hook-claude --evento SessionStart"}]}],
    "UserPromptSubmit": [{"hooks": [{"type": "command", "command": "/usr/local/bin/zelvanor2 cerebro hook-claude"}]}, "solto", {"hooks": "x"}],
    "Notification": [{"hooks": [{"type": "command", "command": "notify.sh"}]}]
  }
})");
  ASSERT_TRUE(Instalar());
  // The system hook in the Edit group keeps "meu", has its timeout reset from 99 to 2, and its
  // group's matcher becomes ".*". The non-list Stop is replaced. SessionStart keeps matcher
  // "startup" because it takes none, and its hook gains type and timeout. UserPromptSubmit's hook
  // names no event, so a new group is appended.
  const std::string esperado = Json(R"({
  "model": "opus",
  "hooks": {
    "PreToolUse": [
      {"matcher": "Bash", "hooks": [{"type": "command", "command": "meu-guarda.sh"}]},
      {"matcher": ".*", "hooks": [{"type": "command", "command": "fmt.sh"},
        {"type": "command", "command": "/usr/local/bin/zelvanor2 cerebro hook-claude --evento PreToolUse", "timeout": 2, "meu": 1}]}
    ],
    "PostToolUse": [{"matcher": ".*", "hooks": [{"type": "command", "command": "/usr/local/bin/zelvanor2 cerebro hook-claude --evento PostToolUse", "timeout": 8}]}],
    "PostToolUseFailure": [{"matcher": ".*", "hooks": [{"type": "command", "command": "/usr/local/bin/zelvanor2 cerebro hook-claude --evento PostToolUseFailure", "timeout": 8}]}],
    "Stop": [{"hooks": [{"type": "command", "command": "/usr/local/bin/zelvanor2 cerebro hook-claude --evento Stop", "timeout": 60}]}],
    "SessionStart": [{"matcher": "startup", "hooks": [{"type": "command", "command": "/usr/local/bin/zelvanor2 cerebro hook-claude --evento SessionStart", "timeout": 2}]}],
    "SubagentStart": [{"hooks": [{"type": "command", "command": "/usr/local/bin/zelvanor2 cerebro hook-claude --evento SubagentStart", "timeout": 2}]}],
    "SubagentStop": [{"hooks": [{"type": "command", "command": "/usr/local/bin/zelvanor2 cerebro hook-claude --evento SubagentStop", "timeout": 2}]}],
    "UserPromptSubmit": [{"hooks": [{"type": "command", "command": "/usr/local/bin/zelvanor2 cerebro hook-claude"}]}, "solto", {"hooks": "x"},
      {"hooks": [{"type": "command", "command": "/usr/local/bin/zelvanor2 cerebro hook-claude --evento UserPromptSubmit", "timeout": 2}]}],
    "Notification": [{"hooks": [{"type": "command", "command": "notify.sh"}]}]
  }
})");
  EXPECT_EQ(*Ler(Em(".claude/settings.json")), esperado);

  // Uninstalling drops every hook of ours (the one without an event too), groups left
  // empty and events left empty; the user's hooks, groups and other keys stay.
  ASSERT_TRUE(desfazerClaude(""));
  EXPECT_EQ(*Ler(Em(".claude/settings.json")), Json(R"({
  "model": "opus",
  "hooks": {
    "PreToolUse": [
      {"matcher": "Bash", "hooks": [{"type": "command", "command": "meu-guarda.sh"}]},
      {"matcher": ".*", "hooks": [{"type": "command", "command": "fmt.sh"}]}
    ],
    "UserPromptSubmit": ["solto", {"hooks": "x"}],
    "Notification": [{"hooks": [{"type": "command", "command": "notify.sh"}]}]
  }
})"));
}

TEST_F(Claude, ComandoComPastaEBinComEspaco) {
  ASSERT_TRUE(Instalar("", "/opt/meu app/zelvanor2", "/srv/zelva dados"));
  auto s = *Ler(Em(".claude/settings.json"));
  // Both the bin and the folder with spaces are single-quoted inside the JSON command text.
  EXPECT_NE(s.find(R"("command": "'/opt/meu app/zelvanor2' cerebro hook-claude --evento Stop --pasta '/srv/zelva dados'")"),
            std::string::npos)
      << s;
  // Installing again finds its own hooks: still one per event.
  ASSERT_TRUE(Instalar("", "/opt/meu app/zelvanor2", "/srv/zelva dados"));
  auto s2 = *Ler(Em(".claude/settings.json"));
  EXPECT_EQ(s, s2);
}

TEST_F(Claude, JsonRecusadoFicaIntacto) {
  struct Caso {
    std::string nome, texto, erro;
  };
  // Syntax errors, a comment, a BOM and non-object top levels; the last case hides a secret in a
  // broken string to check that no file text reaches the message.
  const std::vector<Caso> casos = {
      {"inválido", "{\"a\": }", "invalid character"},
      {"comentário", "{\n  // meu\n  \"a\": 1\n}", "invalid character"},
      {"BOM", "\xEF\xBB\xBF{}", "invalid character 'ï' looking for beginning of value"},
      {"null", "null", "o documento não é um objeto JSON (é null)"},
      {"lista", "[1, 2]", "o documento não é um objeto JSON (é uma lista)"},
      {"texto", "\"x\"", "o documento não é um objeto JSON (é um texto)"},
      {"token numa string quebrada", "{\"mcpServers\": {\"z\": {\"headers\": {\"Authorization\": \"Bearer SEGREDO-VELHO\n\"}}}}",
       "invalid character"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    fs::remove_all(casa_);
    fs::create_directories(casa_);
    // Each file is tried alone with the other absent; the label is the full path for .claude.json
    // and "settings.json" for the other.
    for (const auto& arq : {Em(".claude.json"), Em(".claude/settings.json")}) {
      fs::remove_all(Em(".claude"));
      fs::remove(Em(".claude.json"));
      Escrever(arq, c.texto, 0600);
      auto r = Instalar();
      ASSERT_FALSE(r);
      const std::string rotulo = arq == Em(".claude.json") ? arq : "settings.json";
      EXPECT_EQ(r.error().Mensagem().rfind("parse " + rotulo + ": ", 0), 0u) << r.error().Mensagem();
      EXPECT_NE(r.error().Mensagem().find(c.erro), std::string::npos) << r.error().Mensagem();
      EXPECT_EQ(r.error().Mensagem().find("SEGREDO"), std::string::npos) << r.error().Mensagem();
      // A backup may be taken before parsing, but the refused file itself is never rewritten.
      EXPECT_EQ(*Ler(arq), c.texto);
    }
  }
}

TEST_F(Claude, TiposInesperadosSaoSubstituidos) {
  // A list where an object is expected is replaced by an object, and the other keys come out
  // sorted with the large float intact.
  Escrever(Em(".claude.json"), R"({"mcpServers": ["x"], "outro": {"b": 2, "a": 1.5e300}})");
  Escrever(Em(".claude/settings.json"), R"({"hooks": "nada"})");
  ASSERT_TRUE(Instalar());
  EXPECT_EQ(*Ler(Em(".claude.json")), Json(R"({"mcpServers": {"zelvanor2": {"type": "http", "url": "http://127.0.0.1:8421/mcp",
    "headers": {"Authorization": "Bearer TOKEN-SECRETO"}}}, "outro": {"a": 1.5e300, "b": 2}})"));
  EXPECT_NE(Ler(Em(".claude/settings.json"))->find("\"SessionStart\": ["), std::string::npos);
}

TEST_F(Claude, AgenteReescreveDuranteAEdicao) {
  Escrever(Em(".claude.json"), "{\"numStartups\": 1}\n", 0600);
  int vezes = 0;
  // The rewrite happens only on the first pass, so the second pass edits the agent's text and
  // keeps both of its keys.
  detalhe::definirGanchoAntesDeComparar([&](const std::string& p) {
    if (p == Em(".claude.json") && vezes++ == 0) Escrever(p, "{\"numStartups\": 2, \"novo\": true}\n", 0600);
  });
  auto r = Instalar();
  detalhe::definirGanchoAntesDeComparar(nullptr);
  ASSERT_TRUE(r) << r.error().Mensagem();
  auto j = *jsongo::Analisar(*Ler(Em(".claude.json")));
  EXPECT_EQ(j["numStartups"], 2);
  EXPECT_EQ(j["novo"], true);
  EXPECT_EQ(j["mcpServers"]["zelvanor2"]["type"], "http");

  // An agent that never stops rewriting: three tries, then a clear error, and the file
  // holds what the agent wrote last.
  int n = 0;
  // Rewrites on every pass, so all three see a change and the file keeps the third write.
  detalhe::definirGanchoAntesDeComparar([&](const std::string& p) {
    if (p == Em(".claude.json")) Escrever(p, "{\"n\": " + std::to_string(++n) + "}\n", 0600);
  });
  r = Instalar();
  detalhe::definirGanchoAntesDeComparar(nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Mensagem(),
            Em(".claude.json") + " mudou enquanto era editado (3 tentativas); feche o agente e rode de novo");
  EXPECT_EQ(*Ler(Em(".claude.json")), "{\"n\": 3}\n");
}

TEST_F(Claude, DesfazerComClaudeJsonQuebrado) {
  ASSERT_TRUE(Instalar());
  const std::string quebrado = "{\"mcpServers\": {\"zelvanor2\": ";
  Escrever(Em(".claude.json"), quebrado, 0600);
  auto r = desfazerClaude("");
  ASSERT_FALSE(r);
  // The parse error of the broken .claude.json is what desfazerClaude returns, after the other
  // steps ran.
  EXPECT_EQ(r.error().Mensagem(), "parse " + Em(".claude.json") + ": unexpected end of JSON input");
  // The rest was taken out as usual; the broken file is left as it was.
  EXPECT_EQ(*Ler(Em(".claude/CLAUDE.md")), "");
  EXPECT_FALSE(fs::exists(Em(".claude/agents/zelva-leitor.md")));
  EXPECT_EQ(Ler(Em(".claude/settings.json"))->find("hook-claude"), std::string::npos);
  EXPECT_EQ(*Ler(Em(".claude.json")), quebrado);
}

TEST_F(Claude, DesfazerSemSettings) {
  ASSERT_TRUE(Instalar());
  fs::remove(Em(".claude/settings.json"));
  ASSERT_TRUE(desfazerClaude(""));
  // With settings.json gone, hook undo writes nothing and creates no file; removing the only entry
  // leaves an empty mcpServers object, still 0600.
  EXPECT_EQ(*Ler(Em(".claude.json")), "{\n  \"mcpServers\": {}\n}\n");
  EXPECT_EQ(*Ler(Em(".claude/CLAUDE.md")), "");
  EXPECT_FALSE(fs::exists(Em(".claude/settings.json")));
  EXPECT_EQ(Modo(Em(".claude.json")), 0600u);
}

TEST_F(Claude, FalhaParaNoPrimeiroPasso) {
  // A settings.json that is a folder cannot be read: the entry was written, the block
  // and the role files were not.
  fs::create_directories(Em(".claude/settings.json"));
  auto r = Instalar();
  ASSERT_FALSE(r);
  // The entry step ran before settings.json failed to read.
  EXPECT_TRUE(fs::exists(Em(".claude.json")));
  EXPECT_FALSE(fs::exists(Em(".claude/CLAUDE.md")));
  EXPECT_FALSE(fs::exists(Em(".claude/agents")));
  // A lone marker in CLAUDE.md stops before the role files, with the step's prefix.
  fs::remove_all(Em(".claude"));
  Escrever(Em(".claude/CLAUDE.md"), "<!-- ZELVANOR START -->\n");
  r = Instalar();
  ASSERT_FALSE(r);
  // The error starts with the step prefix, then the CLAUDE.md path, then the marker message.
  EXPECT_EQ(r.error().Mensagem().rfind("atualizar CLAUDE.md: " + Em(".claude/CLAUDE.md") + ": marcador", 0), 0u);
  EXPECT_FALSE(fs::exists(Em(".claude/agents")));
}

}  // namespace
}  // namespace zelva::instalador
