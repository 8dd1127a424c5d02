// The install command, run as the built executable on a fixture home with the user's
// own hooks, servers, settings and text, answering its questions on standard input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "executavel.h"
#include "plataforma/jsongo.h"

namespace {

using zelva::teste::Ler;
using zelva::teste::Saida;
namespace fs = std::filesystem;

void Escrever(const fs::path& p, const std::string& conteudo, mode_t modo = 0644) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << conteudo;
  ::chmod(p.c_str(), modo);
}

mode_t Modo(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Runs the executable with HOME set and `entrada` on standard input (the umask of 022
// is set by the fixture and inherited).
Saida RodarCom(const std::vector<std::string>& args, const std::string& casa, const std::string& entrada) {
  return zelva::teste::Rodar(args, {}, entrada,
                             {{"HOME", casa}, {"CODEX_HOME", ""}, {"MCP_ZELVANOR2_API_KEY", ""}});
}

// Every regular file under a folder, by relative path, with its bytes.
std::map<std::string, std::string> Arquivos(const fs::path& raiz) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::recursive_directory_iterator(raiz)) {
    if (e.is_regular_file()) m[fs::relative(e.path(), raiz).string()] = Ler(e.path().string());
  }
  return m;
}

// A JSON text as the installer writes it back (keys sorted, two blanks, final newline).
std::string Canonico(const std::string& texto) {
  auto j = zelva::jsongo::Analisar(texto);
  EXPECT_TRUE(j) << texto;
  return *zelva::jsongo::CodificarIndentado(zelva::jsongo::DeJson(*j), "", "  ") + "\n";
}

// What the install says on standard error when no executable file is at --bin.
std::string AvisoBin(const std::string& bin) {
  return "aviso: nenhum execut\u00e1vel em " + bin +
         " (--bin): os hooks v\u00e3o falhar at\u00e9 que ele exista; instale-o ali (make install) ou indique o "
         "caminho do zelvanor2 com --bin\n";
}

// The default --bin on this machine: a warning unless something installed it there.
std::string AvisoBinPadrao() {
  const std::string bin = "/usr/local/bin/zelvanor2";
  return ::access(bin.c_str(), X_OK) == 0 && fs::is_regular_file(bin) ? "" : AvisoBin(bin);
}

const std::string kClaudeJson = R"({"numStartups": 12, "mcpServers": {"github": {"type": "stdio", "command": "gh-mcp", "args": ["--ro"]}},
 "projects": {"/src/loja": {"allowedTools": [], "history": [{"display": "a < b && c > d"}]}}, "tipsHistory": {"x": 1.5}})";

std::string SettingsAntes() {
  return R"J({"env": {"API_KEY": "segredo-do-usuario"}, "permissions": {"allow": ["Bash(git:*)"]},
 "hooks": {"PreToolUse": [{"matcher": "Bash", "hooks": [{"type": "command", "command": "guarda.sh"},
   {"type": "command", "command": "/opt/antigo/zelvanor2 cerebro hook-claude --evento PreToolUse", "timeout": 5}]}],
  "Stop": [{"hooks": [{"type": "command", "command": "avisa.sh"}]}]}, "model": "opus"})J";
}

// What uninstalling leaves of it: the old system hook gone from the shared group, whose
// matcher became ".*".
std::string SettingsDepois() {
  return Canonico(R"J({"env": {"API_KEY": "segredo-do-usuario"}, "permissions": {"allow": ["Bash(git:*)"]},
 "hooks": {"PreToolUse": [{"matcher": ".*", "hooks": [{"type": "command", "command": "guarda.sh"}]}],
  "Stop": [{"hooks": [{"type": "command", "command": "avisa.sh"}]}]}, "model": "opus"})J");
}

const std::string kClaudeMD = "# Minhas regras\n\nSempre rode os testes.\n";
const std::string kMeuAgente = "---\nname: revisor\n---\nRevise.\n";
const std::string kMeuExecutor = "---\nname: zelva-executor\n---\nO meu executor.\n";
const std::string kConfigToml =
    "model = \"gpt-5\"\nmodel_reasoning_effort = \"high\"\n\n[mcp_servers.docs]\ncommand = \"docs-mcp\"\n\n"
    "[mcp_servers.docs.env]\nK = \"v\"\n";
const std::string kAgentsMD = "Regras do Codex.\n";

class InstalarCmd : public ::testing::Test {
 protected:
  void SetUp() override {
    mascara_ = ::umask(022);
    base_ = tmp_.str();
    casa_ = base_ / "casa";
    cfg_ = (base_ / "cfg").string();
    Escrever(casa_ / ".claude.json", kClaudeJson, 0600);
    Escrever(casa_ / ".claude/settings.json", SettingsAntes(), 0600);
    Escrever(casa_ / ".claude/CLAUDE.md", kClaudeMD);
    Escrever(casa_ / ".claude/agents/revisor.md", kMeuAgente);
    Escrever(casa_ / ".claude/agents/zelva-executor.md", kMeuExecutor);
    Escrever(casa_ / ".codex/config.toml", kConfigToml, 0600);
    Escrever(casa_ / ".codex/AGENTS.md", kAgentsMD);
  }
  void TearDown() override { ::umask(mascara_); }

  Saida Rodar(std::vector<std::string> args, const std::string& entrada = "") {
    args.push_back("--pasta=" + cfg_);
    return RodarCom(args, casa_.string(), entrada);
  }

  zelva::teste::PastaTemp tmp_{"zelva-instalar-cmd"};
  fs::path base_, casa_;
  std::string cfg_;
  mode_t mascara_ = 022;
};

TEST_F(InstalarCmd, IdaEVolta) {
  const auto antes = Arquivos(casa_);
  auto s = Rodar({"instalar"}, "3\n\nsonnet\n\n2\n");
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(s.err, AvisoBinPadrao());
  EXPECT_NE(s.out.find("Claude Code configurado: MCP zelvanor2, hooks, instruções e 7 subagentes (forte=opus: "
                       "planejador e executor; fraco=sonnet:"),
            std::string::npos)
      << s.out;
  EXPECT_NE(s.out.find("Codex configurado: MCP zelvanor2, hooks, instruções e 7 subagentes (forte=codex: planejador "
                       "e executor; fraco=2:"),
            std::string::npos)
      << s.out;
  EXPECT_TRUE(s.out.ends_with("Peças do Cérebro ligadas.\n")) << s.out;

  // Modes under umask 022: the files holding the token are private, and a file the user
  // kept private stays so.
  EXPECT_EQ(Modo(casa_ / ".claude.json"), 0600u);
  EXPECT_EQ(Modo(casa_ / ".claude/settings.json"), 0600u);
  EXPECT_EQ(Modo(casa_ / ".claude/CLAUDE.md"), 0644u);
  EXPECT_EQ(Modo(casa_ / ".claude/agents/zelva-leitor.md"), 0644u);
  EXPECT_EQ(Modo(casa_ / ".codex/config.toml"), 0600u);
  EXPECT_EQ(Modo(casa_ / ".codex/AGENTS.md"), 0644u);
  EXPECT_EQ(Modo(casa_ / ".codex/agents"), 0755u);
  int backups = 0;
  for (const auto& e : fs::recursive_directory_iterator(casa_)) {
    if (e.path().filename().string().find(".bak-zelva-") == std::string::npos) continue;
    backups++;
    EXPECT_EQ(Modo(e.path()), 0600u) << e.path();
  }
  // .claude.json, settings.json, CLAUDE.md, config.toml twice, AGENTS.md.
  EXPECT_EQ(backups, 6);
  EXPECT_EQ(Ler((casa_ / ".claude/agents/zelva-executor.md").string()), kMeuExecutor);
  const std::string settings = Ler((casa_ / ".claude/settings.json").string());
  EXPECT_NE(settings.find("\"command\": \"/usr/local/bin/zelvanor2 cerebro hook-claude --evento PostToolUseFailure --pasta " +
                          cfg_ + "\""),
            std::string::npos)
      << settings;
  EXPECT_EQ(settings.find("/opt/antigo"), std::string::npos);
  const std::string toml = Ler((casa_ / ".codex/config.toml").string());
  EXPECT_TRUE(toml.starts_with("# ZELVANOR TOPO START\nmodel = \"codex\"\n# ZELVANOR TOPO END\n\nmodel_reasoning_effort"))
      << toml;

  s = Rodar({"desinstalar", "--cli", "ambos"});
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(s.out,
            "Zelvanor removido do Claude Code (MCP, hooks, instruções e subagentes)\n"
            "Zelvanor removido do Codex (MCP, hooks, instruções e subagentes)\n");

  // Every file as it was, except the documented changes: JSON keys sorted and
  // re-indented, ".*" on the shared group, the top-level model of config.toml gone, and
  // the empty line that separated each block from the user's text.
  std::map<std::string, std::string> esperado = antes;
  esperado[".claude.json"] = Canonico(kClaudeJson);
  esperado[".claude/settings.json"] = SettingsDepois();
  esperado[".claude/CLAUDE.md"] = kClaudeMD + "\n";
  esperado[".codex/config.toml"] = kConfigToml.substr(kConfigToml.find('\n') + 1) + "\n";
  esperado[".codex/AGENTS.md"] = kAgentsMD + "\n";
  auto depois = Arquivos(casa_);
  for (auto it = depois.begin(); it != depois.end();) {
    it = it->first.find(".bak-zelva-") != std::string::npos ? depois.erase(it) : std::next(it);
  }
  EXPECT_EQ(depois, esperado);
  EXPECT_EQ(Modo(casa_ / ".claude.json"), 0600u);
  EXPECT_EQ(Modo(casa_ / ".claude/settings.json"), 0600u);
  EXPECT_EQ(Modo(casa_ / ".codex/config.toml"), 0600u);
}

// The hooks run --bin through the agent's shell: where no executable file is there,
// the install still writes the path and succeeds, and says so on standard error (once,
// whatever the agents). A bare name is looked up on PATH, as the shell will.
TEST_F(InstalarCmd, AvisaQuandoNaoHaExecutavelEmBin) {
  const std::string exe = (base_ / "bin" / "zelvanor2").string();
  Escrever(exe, "#!/bin/sh\n", 0755);
  Escrever(base_ / "texto", "x", 0644);
  fs::create_directories(base_ / "pasta");
  const std::string ausente = (base_ / "nada" / "zelvanor2").string();
  struct Caso {
    std::string bin;
    bool avisa;
  } casos[] = {
      {ausente, true},
      {(base_ / "texto").string(), true},  // not executable
      {(base_ / "pasta").string(), true},  // a folder
      {exe, false},
      {"zelvanor2-que-nao-existe", true},
      {std::string(ZELVA_EXECUTAVEL), false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.bin);
    auto s = Rodar({"instalar", "--cli", "ambos", "--bin", c.bin}, "\n\n\n\n");
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(s.err, c.avisa ? AvisoBin(c.bin) : "");
    EXPECT_TRUE(s.out.ends_with("Pe\u00e7as do C\u00e9rebro ligadas.\n")) << s.out;
    // The path is written as given.
    const std::string settings = Ler((casa_ / ".claude/settings.json").string());
    EXPECT_NE(settings.find("\"command\": \"" + c.bin + " cerebro hook-claude --evento Stop --pasta " + cfg_ + "\""),
              std::string::npos)
        << settings;
    EXPECT_NE(Ler((casa_ / ".codex/config.toml").string()).find(c.bin + " cerebro hook-claude --cli codex"),
              std::string::npos);
  }

  // A bare name found on PATH is what the shell will run: no warning.
  auto s = zelva::teste::Rodar({"instalar", "--cli", "claude", "--bin", "zelvanor2", "--pasta=" + cfg_}, {}, "\n\n",
                               {{"HOME", casa_.string()}, {"CODEX_HOME", ""}, {"MCP_ZELVANOR2_API_KEY", ""},
                                {"PATH", (base_ / "bin").string() + ":/usr/bin:/bin"}});
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(s.err, "");
}

TEST_F(InstalarCmd, ErrosPeloExecutavel) {
  const auto antes = Arquivos(casa_);
  struct Caso {
    std::vector<std::string> args;
    std::string entrada;
    int status;
    std::string err;
  };
  const Caso casos[] = {
      {{"instalar", "--cli", "Hermes"}, "", 2,
       "erro: o Hermes foi aposentado do instalador; use --cli claude, codex ou ambos\n"},
      {{"instalar"}, "", 2, "erro: escolha 1 (Claude Code), 2 (Codex) ou 3 (Ambos)\n"},
      {{"instalar", "--cli", "gemini"}, "", 2, "erro: --cli deve ser claude, codex ou ambos (recebido: \"gemini\")\n"},
      {{"desinstalar"}, "hermes\n", 2, "erro: escolha 1 (Claude Code), 2 (Codex) ou 3 (Ambos)\n"},
  };
  for (const auto& c : casos) {
    auto s = Rodar(c.args, c.entrada);
    EXPECT_EQ(s.status, c.status) << c.args.back();
    EXPECT_EQ(s.err, c.err);
  }

  // A broken .claude.json: the install fails with status 1 and leaves the file alone.
  const std::string quebrado = "{\"mcpServers\": // comentário\n{}}";
  Escrever(casa_ / ".claude.json", quebrado, 0600);
  auto s = Rodar({"instalar", "--cli", "Claude Code"}, "\n\n");
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(s.err.rfind("erro ao configurar o Claude Code: parse " + (casa_ / ".claude.json").string() +
                            ": invalid character '/'",
                        0),
            0u)
      << s.err;
  EXPECT_EQ(Ler((casa_ / ".claude.json").string()), quebrado);
  EXPECT_FALSE(fs::exists(fs::path(cfg_) / "data"));

  // The uninstall reports it after taking the rest out.
  s = Rodar({"desinstalar", "--cli", "claude"});
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(s.err.rfind("erro ao desfazer instalação (claude): parse ", 0), 0u) << s.err;
  EXPECT_EQ(s.out, "");

  // Empty HOME: a clear error, status 1.
  auto r = RodarCom({"desinstalar", "--cli", "codex"}, "", "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "erro ao desfazer instalação (codex): obter home: $HOME is not defined\n");
  (void)antes;
}

}  // namespace
