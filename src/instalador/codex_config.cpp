/*
 * Installs and removes the system's settings in a Codex directory by editing text, without parsing
 * TOML or Markdown. instalarCodex resolves the directory and fills in defaults. It then writes
 * config.toml twice through gravarConfigCodex: first a server-only main block, then the main block
 * with hooks plus a top block holding the model. Next it moves the instruction block to the end of
 * AGENTS.md and installs subagents. Each writer refuses a start marker that lacks its end marker
 * before any backup, backs up a non-empty file, strips earlier copies of its blocks and writes
 * atomically; desfazerCodex strips the same blocks and rewrites only files that had one.
 */
#include "instalador/codex_config.h"

#include <fmt/format.h>

#include "instalador/agentes.h"
#include "instalador/claude_config.h"
#include "instalador/hermes_config.h"
#include "plataforma/caminho.h"
#include "plataforma/texto.h"

namespace zelva::instalador {

namespace {

// Name of the MCP server table that instalarCodex writes and gravarConfigCodex clears first, so a
// hand-written table of that name is replaced.
constexpr std::string_view kServidorCodex = "zelvanor2";

bool ehBrancoOuTab(char c) { return c == ' ' || c == '\t'; }

// Newlines at both ends; a CR goes with its LF, since TOML does not allow a lone CR.
std::string_view semQuebrasNasPontas(std::string_view s) {
  while (!s.empty() && (s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Only LF is removed here. desfazerCodex uses it on the text left after taking out a top block,
// which starts with the blank separator line written after that block.
std::string_view semQuebrasNoInicio(std::string_view s) {
  while (!s.empty() && s.front() == '\n') s.remove_prefix(1);
  return s;
}

// A start marker with no end marker after it, or an empty view.
std::string_view inicioSemFim(std::string_view texto, std::string_view inicio, std::string_view fim) {
  auto p = texto.find(inicio);
  // Only the first start marker is checked, and an end marker placed before it does not count, so
  // "# ZELVANOR END\n# ZELVANOR START" yields the start marker.
  if (p == std::string_view::npos || texto.find(fim, p) != std::string_view::npos) return {};
  return inicio;
}

}  // namespace

// Only the first matching block is removed; a second marked block stays, so callers that run this
// once per marker pair leave later duplicates in place.
std::pair<std::string, bool> removerBlocoMarcado(std::string_view texto, std::string_view inicio,
                                                 std::string_view fim) {
  auto a = texto.find(inicio);
  if (a == std::string_view::npos) return {std::string(texto), false};
  auto b = texto.find(fim, a);
  if (b == std::string_view::npos) return {std::string(texto), false};
  // One LF right after the end marker goes with the block, so the lines around it join without
  // leaving a blank line in its place.
  std::string_view resto = texto.substr(b + fim.size());
  if (resto.starts_with("\n")) resto.remove_prefix(1);
  // Blanks and tabs just before the start marker on its line are dropped too: "a  \t# ZELVANOR
  // START\nx\n# ZELVANOR END" leaves only "a".
  std::string_view antes = texto.substr(0, a);
  while (!antes.empty() && ehBrancoOuTab(antes.back())) antes.remove_suffix(1);
  return {std::string(antes) + std::string(resto), true};
}

// Drops every line from a matching header up to the next non-matching header, header included, so
// comments and blank lines inside the table go as well. Lines before the first header are always
// kept.
std::string removerTabelaTOML(std::string_view texto, std::string_view nome) {
  std::vector<std::string_view> mantidas;
  bool dentro = false;
  const std::string prefixo = std::string(nome) + ".";
  for (auto linha : texto::Dividir(texto, "\n")) {
    std::string_view t = texto::AparaEspacos(linha);
    if (t.starts_with("[")) {
      std::string_view n = t;
      while (!n.empty() && (n.front() == '[' || ehBrancoOuTab(n.front()))) n.remove_prefix(1);
      while (!n.empty() && (n.back() == ']' || ehBrancoOuTab(n.back()))) n.remove_suffix(1);
      // Brackets and blanks are stripped from both ends before comparing, so "[[name.x]]" and "[
      // name ]" match; "name2" does not, because only an exact name or the "name." prefix counts.
      dentro = n == nome || n.starts_with(prefixo);
    }
    if (!dentro) mantidas.push_back(linha);
  }
  return texto::Juntar(mantidas, "\n");
}

std::string removerChaveTopo(std::string_view texto, std::string_view chave) {
  std::vector<std::string_view> mantidas;
  bool topo = true;
  for (auto linha : texto::Dividir(texto, "\n")) {
    std::string_view t = texto::AparaEspacos(linha);
    // The first header line ends the top level for the rest of the text, so later assignments of
    // the key belong to tables and stay.
    if (t.starts_with("[")) topo = false;
    if (topo && t.starts_with(chave) && t.size() > chave.size()) {
      // A blank, a tab or "=" after the key: an assignment of this key, not of a longer
      // one such as model_provider.
      char c = t[chave.size()];
      if (c == ' ' || c == '\t' || c == '=') continue;
    }
    mantidas.push_back(linha);
  }
  return texto::Juntar(mantidas, "\n");
}

// The main block consists of the start marker, the server table with its quoted URL, an optional
// Authorization header and, when comHooks is set, one [[hooks.EVENT]] entry with a nested
// [[hooks.EVENT.hooks]] command for each event from eventosHook. The end marker and a newline
// close it.
Resultado<std::string> blocoConfigCodex(std::string_view bin, std::string_view nome, std::string_view endereco,
                                        std::string_view token, bool comHooks, std::string_view pasta) {
  std::string b = std::string(kInicioCodex) + "\n";
  auto url = citarTOML(endereco);
  if (!url) return Falha(url.error());
  b += fmt::format("[mcp_servers.{}]\nurl = {}\n", nome, *url);
  if (!token.empty()) {
    auto cab = citarTOML("Bearer " + std::string(token));
    // This message leaves the token out, while the other failures here pass on the error from
    // citarTOML.
    if (!cab) return Falha("o token n\u00e3o cabe no TOML (UTF-8 inv\u00e1lido)");
    // Doubled braces are fmt's escape for literal braces, which gives a TOML inline table.
    b += fmt::format("http_headers = {{ Authorization = {} }}\n", *cab);
  }
  if (comHooks) {
    for (const auto& ev : eventosHook()) {
      b += fmt::format("\n[[hooks.{}]]\n", ev.nome);
      if (ev.comMatcher) b += "matcher = \".*\"\n";
      auto cmd = citarTOML(linhaComandoHook(bin, ev.nome, pasta, true));
      if (!cmd) return Falha(cmd.error());
      b += fmt::format("[[hooks.{}.hooks]]\ntype = \"command\"\ncommand = {}\ntimeout = {}\n", ev.nome, *cmd,
                       ev.timeout);
    }
  }
  b += std::string(kFimCodex) + "\n";
  return b;
}

Status gravarConfigCodex(const std::string& caminho, std::string_view bloco, std::string_view topo,
                         std::string_view nome) {
  auto lido = lerSeExistir(caminho);
  if (!lido) return Falha(lido.error());
  std::string texto = lido->value_or("");
  // Both marker pairs are checked before the backup, so a refused file is neither backed up nor
  // changed.
  for (auto [ini, fim] : {std::pair{kInicioCodex, kFimCodex}, std::pair{kInicioTopoCodex, kFimTopoCodex}}) {
    if (auto m = inicioSemFim(texto, ini, fim); !m.empty()) return Falha(erroMarcadorSemFim(caminho, m));
  }
  if (!texto.empty()) {
    if (auto r = criarBackupZelva(caminho); !r) return Falha(fmt::format("criar backup de {}", caminho), r.error());
  }
  // The marked blocks must go before the table removal. The main block's end marker sits under its
  // server table, so removing that table first would drop the end marker and leave its start
  // marker alone.
  texto = removerBlocoMarcado(texto, kInicioCodex, kFimCodex).first;
  texto = removerBlocoMarcado(texto, kInicioTopoCodex, kFimTopoCodex).first;
  texto = removerTabelaTOML(texto, "mcp_servers." + std::string(nome));
  // The user's top-level model is cleared only on a write that brings a top block, so the
  // server-only write keeps it.
  if (!topo.empty()) texto = removerChaveTopo(texto, "model");
  std::string_view resto = semQuebrasNasPontas(texto);

  // The layout is top block, blank line, remaining text, blank line, main block. A remaining "a =
  // 1" gives "...TOPO END\n\na = 1\n\n# ZELVANOR START...".
  std::string novo;
  if (!topo.empty()) {
    novo += std::string(topo) + "\n";
    if (!resto.empty()) novo += "\n";
  }
  if (!resto.empty()) novo += std::string(resto) + "\n\n";
  novo += bloco;
  return gravarAtomico(caminho, novo, 0600);
}

Status aplicarBlocoMD(const std::string& caminho, std::string_view bloco) {
  auto lido = lerSeExistir(caminho);
  if (!lido) return Falha(lido.error());
  std::string texto = lido->value_or("");
  if (auto m = inicioSemFim(texto, kInicioBloco, kFimBloco); !m.empty()) return Falha(erroMarcadorSemFim(caminho, m));
  if (!texto.empty()) {
    if (auto r = criarBackupZelva(caminho); !r) return Falha(fmt::format("criar backup de {}", caminho), r.error());
  }
  texto = removerBlocoMarcado(texto, kInicioBloco, kFimBloco).first;
  while (!texto.empty() && texto.back() == '\n') texto.pop_back();
  if (!texto.empty()) texto += "\n\n";
  return gravarAtomico(caminho, texto + std::string(bloco), 0644);
}

Status instalarCodex(std::string_view pastaCodex, std::string_view bin, std::string_view endereco,
                     std::string_view token, std::string_view forte, std::string_view fraco,
                     std::string_view pasta) {
  auto dir = resolverCodexDir(pastaCodex);
  if (!dir) return Falha(dir.error());
  if (bin.empty()) bin = kBinPadrao;
  if (endereco.empty()) endereco = kEnderecoMCPPadrao;
  if (forte.empty()) forte = "codex";
  if (fraco.empty()) fraco = "sol";
  const std::string config = caminho::Juntar(*dir, "config.toml");

  // The first write registers only the server. If the model cannot be quoted or the second write
  // fails, the file keeps this server-only block.
  auto so = blocoConfigCodex(bin, kServidorCodex, endereco, token, false, pasta);
  if (!so) return Falha("registrar MCP no Codex", so.error());
  if (auto r = gravarConfigCodex(config, *so, "", kServidorCodex); !r) return Falha("registrar MCP no Codex", r.error());

  auto modelo = citarTOML(forte);
  if (!modelo) return Falha("registrar hooks no Codex", modelo.error());
  // The top block ends at its end marker without a newline; gravarConfigCodex appends that
  // newline.
  const std::string topo = fmt::format("{}\nmodel = {}\n{}", kInicioTopoCodex, *modelo, kFimTopoCodex);
  auto completo = blocoConfigCodex(bin, kServidorCodex, endereco, token, true, pasta);
  if (!completo) return Falha("registrar hooks no Codex", completo.error());
  if (auto r = gravarConfigCodex(config, *completo, topo, kServidorCodex); !r)
    return Falha("registrar hooks no Codex", r.error());

  if (auto r = aplicarBlocoMD(caminho::Juntar(*dir, "AGENTS.md"), obterBlocoClaudeMD()); !r)
    return Falha("atualizar AGENTS.md", r.error());
  if (auto r = instalarAgentesCodex(*dir, forte, fraco); !r) return Falha("instalar subagentes", r.error());
  return {};
}

Status desfazerCodex(std::string_view pastaCodex) {
  auto dir = resolverCodexDir(pastaCodex);
  if (!dir) return Falha(dir.error());
  // Subagents are removed first, and a failure there returns before either file is touched.
  if (auto r = desfazerAgentesCodex(*dir); !r) return r;

  struct Arquivo {
    std::string nome;
    mode_t modo;
    std::vector<std::pair<std::string_view, std::string_view>> blocos;
  };
  const std::vector<Arquivo> arquivos = {
      {"config.toml", 0600, {{kInicioCodex, kFimCodex}, {kInicioTopoCodex, kFimTopoCodex}}},
      {"AGENTS.md", 0644, {{kInicioBloco, kFimBloco}}},
  };
  for (const auto& a : arquivos) {
    const std::string p = caminho::Juntar(*dir, a.nome);
    // A file that cannot be read is skipped: there is nothing of ours to take out of it.
    auto lido = caminho::LerArquivo(p);
    if (!lido) continue;
    std::string texto = std::move(*lido);
    bool removido = false;
    for (auto [ini, fim] : a.blocos) {
      auto [t, r] = removerBlocoMarcado(texto, ini, fim);
      texto = std::move(t);
      removido = removido || r;
    }
    // A file with none of our blocks is neither backed up nor rewritten, so a repeated uninstall
    // changes nothing.
    if (!removido) continue;
    if (auto b = criarBackupZelva(p); !b) return Falha(b.error());
    // Leading LFs are stripped because removing a top block at the start leaves the blank
    // separator line that followed it. Each file gets the mode listed for it, whatever mode it had
    // before.
    if (auto w = gravarAtomico(p, semQuebrasNoInicio(texto), a.modo); !w) return w;
  }
  return {};
}

}  // namespace zelva::instalador
