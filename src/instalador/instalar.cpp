/*
 * Implements the instalar command. cmdInstalar parses the flags and picks the agents from --cli or
 * a prompt. It then either undoes each chosen agent's setup or loads the token, takes or asks each
 * agent's models, writes that agent's configuration, warns when --bin has no executable, and
 * lastly switches the brain's pieces on in the database under --pasta. Usage problems return 2
 * before anything is written; a failed step returns 1 at once. executarInstalar runs the command
 * on the process's real streams and exits with its status.
 */
#include "instalador/instalador.h"

#include <cstdlib>
#include <iostream>
#include <map>

#include <fmt/format.h>

#include "plataforma/http/token.h"
#include "instalador/claude_config.h"
#include "instalador/codex_config.h"
#include "cerebro/cerebro.h"
#include "db/db.h"
#include "plataforma/caminho.h"
#include "plataforma/contexto.h"
#include "plataforma/flags.h"
#include "plataforma/processo.h"
#include "plataforma/texto.h"
#include "projeto/pastas.h"

namespace zelva::instalador {

namespace {

// Answer shortcuts for Codex models; any other text is kept as the model name. The static map is
// built once.
const std::map<std::string, std::string, std::less<>>& atalhosModeloCodex() {
  static const std::map<std::string, std::string, std::less<>> m = {{"1", "codex"}, {"2", "luna"}, {"3", "astra"}};
  return m;
}

// Every target other than "claude" is shown as Codex.
std::string nomeExibido(std::string_view alvo) { return alvo == "claude" ? "Claude Code" : "Codex"; }

// Flushing after each write makes a prompt visible before getline blocks for the answer.
void escrever(std::ostream& o, std::string_view s) {
  o << s;
  o.flush();
}

// The brain's own switches: every piece in order, then the master switch (the empty
// name). The texts Ligar answers are not shown.
Status ligarNoCerebro(const std::shared_ptr<db::Pool>& pool) {
  auto cb = cerebro::Novo(pool);
  if (!cb) return Falha(cb.error());
  const Contexto ctx = Contexto::Fundo();
  std::vector<std::string_view> nomes;
  for (const auto& p : cerebro::kPecas) nomes.push_back(p.nome);
  // The empty name is the master switch; it is pushed last so the brain is switched on only after
  // every piece.
  nomes.push_back("");
  for (auto nome : nomes) {
    // The first failing switch stops the loop, and the error quotes that piece's name.
    if (auto r = (*cb)->Ligar(ctx, nome); !r)
      return Falha(fmt::format("ligar pe\u00e7a {}", texto::Quote(nome)), r.error());
  }
  return {};
}

// The configuration folder as the hooks must name it: they run in the agent's working
// folder, so a relative --pasta is made absolute there; an empty one is the default.
std::string pastaDosHooks(const std::string& pasta) {
  // An empty --pasta means the default folder.
  if (pasta.empty()) return std::string(http::kPastaPadrao);
  auto abs = caminho::Abs(pasta);
  // If Abs fails, the path is kept as given.
  return abs ? *abs : pasta;
}

// The hooks run `bin` through the agent's shell: a path where no executable file is
// (nothing installed it yet, a typo) makes every hook fail with "not found". The path is
// still written as given (it may be installed later), but the user hears of it now.
void avisarSeBinAusente(std::ostream& erro, const std::string& bin) {
  if (ProcurarPrograma(bin)) return;
  escrever(erro, fmt::format("aviso: nenhum execut\u00e1vel em {} (--bin): os hooks v\u00e3o falhar at\u00e9 que "
                             "ele exista; instale-o ali (make install) ou indique o caminho do zelvanor2 com --bin\n",
                             bin));
}

}  // namespace

std::string perguntar(std::istream& entrada, std::ostream& saida, std::string_view prompt) {
  escrever(saida, prompt);
  std::string linha;
  std::getline(entrada, linha);
  // At end of input getline leaves whatever it read, possibly nothing, so the result is "" rather
  // than an error. A trailing "\r" is trimmed like other blanks.
  return std::string(texto::AparaEspacos(linha));
}

std::vector<std::string> alvosCLI(std::string_view t) {
  std::string n;
  // After trimming, inner spaces are dropped, so "Claude Code" becomes "claudecode" and "claude ,
  // codex" becomes "claude,codex". Only ' ' is dropped: a tab stays, so "a\tb" matches nothing.
  for (char c : texto::AparaEspacos(t)) {
    if (c != ' ') n += c;
  }
  n = texto::Minusculas(n);
  if (n == "1" || n == "claude" || n == "claudecode" || n == "claude-code") return {"claude"};
  if (n == "2" || n == "codex") return {"codex"};
  // Both orders give {"claude", "codex"}, so agents are always configured Claude first.
  if (n == "3" || n == "ambos" || n == "todos" || n == "claude,codex" || n == "codex,claude")
    return {"claude", "codex"};
  return {};
}

std::pair<std::string, std::string> modelosCLI(std::istream& entrada, std::ostream& saida, std::string_view alvo,
                                               std::string_view prefixo, std::string_view forte,
                                               std::string_view fraco) {
  const bool claude = alvo == "claude";
  std::string f(forte);
  // A model given by flag skips the prompt; an empty answer takes the default.
  if (f.empty()) {
    f = perguntar(entrada, saida,
                  std::string(prefixo) +
                      (claude ? "Qual o modelo FORTE (Principal, Planejador, Executor)? opus ou sonnet [opus]: "
                              : "Qual o modelo FORTE (Principal, Planejador, Executor)? 1) codex  2) luna  3) astra, "
                                "ou digite outro nome [1]: "));
    if (f.empty()) f = claude ? "opus" : "codex";
  }
  if (!claude) {
    // The shortcut applies to flag and typed values alike: --forte 2 becomes "luna" for Codex,
    // while for Claude "2" is kept as typed.
    if (auto it = atalhosModeloCodex().find(f); it != atalhosModeloCodex().end()) f = it->second;
  }
  std::string w(fraco);
  if (w.empty()) {
    w = perguntar(entrada, saida,
                  std::string(prefixo) +
                      (claude ? "Qual o modelo FRACO/R\u00c1PIDO (Leitor, Releitor, Reindexador, Testador, "
                                "Seguran\u00e7a)? haiku [haiku]: "
                              : "Qual o modelo FRACO/R\u00c1PIDO (Leitor, Releitor, Reindexador, Testador, "
                                "Seguran\u00e7a)? sol [sol]: "));
    // The weak model has no shortcut table; what is typed is used as it is.
    if (w.empty()) w = claude ? "haiku" : "sol";
  }
  return {f, w};
}

Status ligarPecasCerebro(const std::string& pasta) {
  auto pool = projeto::AbrirBancoPrincipal(pasta);
  if (!pool) return Falha(pool.error());
  // fechar closes the pool when this function returns, after the switches are written.
  auto fechar = db::FecharAoSair(*pool);
  return ligarNoCerebro(*pool);
}

int cmdInstalar(const std::vector<std::string>& args, std::istream& entrada, std::ostream& saida,
                std::ostream& erro) {
  ConjuntoFlags fs("instalar", erro);
  std::string* fCli = fs.Texto("cli", "", "CLI a configurar: claude, codex ou ambos (sem a flag, pergunta)");
  std::string* fForte = fs.Texto("forte", "", "modelo FORTE (Principal, Planejador, Executor) do CLI \u00fanico");
  std::string* fFraco = fs.Texto(
      "fraco", "",
      "modelo FRACO/R\u00c1PIDO (Leitor, Releitor, Reindexador, Testador, Seguran\u00e7a) do CLI \u00fanico");
  std::string* fClaudeForte =
      fs.Texto("claude-forte", "", "modelo forte do Claude Code (vale tamb\u00e9m em --cli ambos)");
  std::string* fClaudeFraco = fs.Texto("claude-fraco", "", "modelo fraco do Claude Code");
  std::string* fCodexForte = fs.Texto("codex-forte", "", "modelo forte do Codex (vale tamb\u00e9m em --cli ambos)");
  std::string* fCodexFraco = fs.Texto("codex-fraco", "", "modelo fraco do Codex");
  std::string* fPasta = fs.Texto("pasta", std::string(http::kPastaPadrao), "pasta do zelvanor2 onde fica o .env");
  std::string* fClaudeDir = fs.Texto("claude-dir", "", "pasta de configura\u00e7\u00e3o do Claude Code (padr\u00e3o ~/.claude)");
  std::string* fCodexDir =
      fs.Texto("codex-dir", "", "pasta de configura\u00e7\u00e3o do Codex (padr\u00e3o $CODEX_HOME ou ~/.codex)");
  std::string* fBin = fs.Texto("bin", std::string(kBinPadrao), "caminho do execut\u00e1vel zelvanor2");
  bool* fDesfazer = fs.Chave("desfazer", false, "desfaz as altera\u00e7\u00f5es instaladas pelo zelvanor2");
  // Analisar fails on an unknown flag, a flag missing its value, or -h; ConjuntoFlags has already
  // written the message to erro.
  if (!fs.Analisar(args)) return 2;

  // "hermes" gets its own message, and the check ignores case and surrounding blanks, so " HERMES
  // " is caught here and not by the generic --cli check.
  if (texto::IguaisSemCaixa(texto::AparaEspacos(*fCli), "hermes")) {
    escrever(erro, "erro: o Hermes foi aposentado do instalador; use --cli claude, codex ou ambos\n");
    return 2;
  }

  std::vector<std::string> alvos = alvosCLI(*fCli);
  if (alvos.empty()) {
    // Only an empty --cli leads to the prompt; a non-empty value naming no agent is a usage error.
    if (!texto::AparaEspacos(*fCli).empty()) {
      escrever(erro, fmt::format("erro: --cli deve ser claude, codex ou ambos (recebido: {})\n", texto::Quote(*fCli)));
      return 2;
    }
    alvos = alvosCLI(perguntar(entrada, saida,
                               "Qual CLI deseja configurar? [1] Claude Code  [2] Codex  [3] Ambos (Claude Code + "
                               "Codex): "));
    if (alvos.empty()) {
      escrever(erro, "erro: escolha 1 (Claude Code), 2 (Codex) ou 3 (Ambos)\n");
      return 2;
    }
  }

  // Undoing needs neither the token nor the database, so --pasta is never created on this path.
  // The loop stops at the first failing agent, and agents already undone stay undone.
  if (*fDesfazer) {
    for (const auto& alvo : alvos) {
      Status r = alvo == "claude" ? desfazerClaude(*fClaudeDir, kNomeServidorPadrao) : desfazerCodex(*fCodexDir);
      if (!r) {
        escrever(erro, fmt::format("erro ao desfazer instala\u00e7\u00e3o ({}): {}\n", alvo, r.error().Mensagem()));
        return 1;
      }
      escrever(saida, fmt::format("Zelvanor removido do {} (MCP, hooks, instru\u00e7\u00f5es e subagentes)\n",
                                  nomeExibido(alvo)));
    }
    return 0;
  }

  // The token is loaded before any agent is touched, so a failure here leaves every agent's
  // configuration as it was.
  auto token = http::carregarOuGerarToken(*fPasta);
  if (!token) {
    escrever(erro, fmt::format("erro ao carregar token do zelvanor2: {}\n", token.error().Mensagem()));
    return 1;
  }

  const std::string pastaHooks = pastaDosHooks(*fPasta);
  const bool unico = alvos.size() == 1;
  for (const auto& alvo : alvos) {
    const bool claude = alvo == "claude";
    std::string forte = claude ? *fClaudeForte : *fCodexForte;
    std::string fraco = claude ? *fClaudeFraco : *fCodexFraco;
    // --forte and --fraco apply only when one agent is chosen, and the per-agent flags win over
    // them. With --cli ambos --forte X, X is ignored.
    if (unico) {
      if (forte.empty()) forte = *fForte;
      if (fraco.empty()) fraco = *fFraco;
    }
    // With two agents, each prompt is prefixed with the agent's name, for example "[Codex] ".
    const std::string prefixo = unico ? "" : "[" + nomeExibido(alvo) + "] ";
    auto [mForte, mFraco] = modelosCLI(entrada, saida, alvo, prefixo, forte, fraco);
    Status r = claude ? instalarClaudeModelos(*fClaudeDir, *fBin, mForte, mFraco, kEnderecoMCPPadrao, *token,
                                              kNomeServidorPadrao, pastaHooks)
                      : instalarCodex(*fCodexDir, *fBin, kEnderecoMCPPadrao, *token, mForte, mFraco, pastaHooks);
    // A failure returns before the later agents and the brain, so a Claude failure in "ambos"
    // leaves Codex and the database untouched.
    if (!r) {
      escrever(erro, fmt::format("erro ao configurar o {}: {}\n", nomeExibido(alvo), r.error().Mensagem()));
      return 1;
    }
    escrever(saida, fmt::format("{} configurado: MCP {}, hooks, instru\u00e7\u00f5es e 7 subagentes (forte={}: "
                                "planejador e executor; fraco={}: leitor, releitor, reindexador, testador e "
                                "seguranca).\n",
                                nomeExibido(alvo), kNomeServidorPadrao, mForte, mFraco));
    if (!claude) {
      escrever(saida,
               "No Codex, aprove os hooks do zelvanor2 uma vez em /hooks (o Codex s\u00f3 roda hook confi\u00e1vel).\n");
    }
  }

  // This is only a warning: the status is unchanged and the path stays written in the hooks.
  avisarSeBinAusente(erro, fBin->empty() ? std::string(kBinPadrao) : *fBin);

  // The brain is switched on only after every agent's configuration is written.
  if (auto r = ligarPecasCerebro(*fPasta); !r) {
    escrever(erro, fmt::format("erro ao ligar as pe\u00e7as do C\u00e9rebro: {}\n", r.error().Mensagem()));
    return 1;
  }
  escrever(saida, "Pe\u00e7as do C\u00e9rebro ligadas.\n");
  return 0;
}

void executarInstalar(const std::vector<std::string>& args) {
  int status = cmdInstalar(args, std::cin, std::cout, std::cerr);
  // Both streams are flushed before std::exit so no output is lost.
  std::cout.flush();
  std::cerr.flush();
  std::exit(status);
}

}  // namespace zelva::instalador
