/*
 * Writes and removes the subagent role files for Claude Code and Codex. papeisAgentes holds the
 * seven fixed roles; conteudoClaude and conteudoCodex turn a role into file text, and the Codex
 * form passes every value through citarTOML. gravarAgentes and removerAgentes walk the roles in
 * order and touch only files whose text contains the given marker, so a user's file of the same
 * name is left alone. The install and undo entry points first resolve the `agents` folder (an
 * explicit folder, else $CODEX_HOME for Codex, else the home directory) and then call one of those
 * two.
 */
#include "instalador/agentes.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "instalador/hermes_config.h"
#include "plataforma/caminho.h"
#include "plataforma/texto.h"

namespace zelva::instalador {

namespace {

// Goes before the description in the Claude front matter only; the Codex description is written
// without it.
constexpr std::string_view kPrefixoDescricao = "PROACTIVELY AND AUTOMATICALLY use this subagent. ";
// Appended to every role's instructions in both formats, by instrucoesCompletas.
constexpr std::string_view kFecho =
    " N\u00e3o chame ferramentas MCP (relatar, registrar_relatorio): o hook Stop do C\u00e9rebro grava o "
    "relat\u00f3rio.";

std::string instrucoesCompletas(const papelAgente& p) {
  return std::string(p.instrucoes) + std::string(kFecho);
}

// Whether the file carries the marker; `lido` tells whether it could be read at all.
bool ehDoSistema(const std::string& caminho, std::string_view marcador, bool& lido) {
  // Returns false both when the file cannot be read and when it was read without the marker; only
  // `lido` tells the two apart. A missing file counts as not read.
  auto r = caminho::LerArquivo(caminho);
  lido = r.has_value();
  return lido && r->find(marcador) != std::string::npos;
}

}  // namespace

// Built once, on the first call. Of the seven roles, only planejador and executor have ehForte set
// and so get the strong model. Only executor has escreve set, which is what gives it
// workspace-write in Codex.
const std::array<papelAgente, 7>& papeisAgentes() {
  static const std::array<papelAgente, 7> papeis = {{
      {"leitor",
       "L\u00ea o que o pai n\u00e3o deve ler: explora 3+ arquivos desconhecidos e devolve at\u00e9 30 linhas com "
       "cita\u00e7\u00f5es arquivo:linha. Obrigat\u00f3rio quando a sess\u00e3o cresce (4+ voltas ou >35k tokens). "
       "Somente leitura.",
       "Read, Grep, Glob",
       "Leia e procure no pr\u00f3prio contexto. Responda s\u00f3 com o resumo (at\u00e9 30 linhas), com cita\u00e7\u00f5es "
       "arquivo:linha, sem colar c\u00f3digo nem segredos. Nunca copie o valor de um segredo: cite s\u00f3 onde est\u00e1.",
       false, false},
      {"planejador",
       "Planeja: quebra o pedido em passos com crit\u00e9rio verific\u00e1vel. Use ANTES de implementar. N\u00e3o edita "
       "c\u00f3digo.",
       "Read, Grep, Glob",
       "Planeje em passos curtos, cada um com crit\u00e9rio de pronto verific\u00e1vel. Cite arquivo:linha. N\u00e3o edite "
       "nada.",
       true, false},
      {"executor", "Executa o plano: implementa e testa as mudan\u00e7as pedidas, de forma cir\u00fargica.",
       "Read, Grep, Glob, Edit, Write, Bash",
       "Implemente o passo recebido com testes. Rode o gate antes de declarar pronto e devolva s\u00f3 o delta.", true,
       true},
      {"testador",
       "Verifica: roda testes e o gate, confere o snapshot do delta contra o crit\u00e9rio de pronto. Fixo ap\u00f3s "
       "edi\u00e7\u00e3o ampla (2+ pacotes ou 4+ arquivos). N\u00e3o edita c\u00f3digo.",
       "Read, Grep, Glob, Bash",
       "Confira o delta recebido contra o crit\u00e9rio de pronto: rode os testes afetados e o gate, compare o snapshot "
       "(arquivos, hash, gofmt) com o crit\u00e9rio e devolva s\u00f3 pend\u00eancias com arquivo:linha. N\u00e3o edite "
       "c\u00f3digo.",
       false, false},
      {"releitor",
       "Rel\u00ea arquivos rec\u00e9m-modificados, confere se \u00edndices e linhas batem com a primeira leitura e "
       "sintetiza o estado atual. Sob demanda: a trava de releitura sugere acion\u00e1-lo. Somente leitura.",
       "Read, Grep, Glob",
       "Releia s\u00f3 os arquivos e faixas pedidos (use o estado herdado do pai: n\u00e3o releia igual). Confira se "
       "linhas e s\u00edmbolos batem com a primeira leitura e sintetize o estado atual em at\u00e9 400 tokens, com "
       "cita\u00e7\u00f5es arquivo:linha. N\u00e3o edite nada.",
       false, false},
      {"reindexador",
       "Compara o esqueleto/snapshot anterior com o c\u00f3digo atual e lista o que mudou para reindexa\u00e7\u00e3o "
       "incremental: desvios de contrato, assinaturas alteradas e refer\u00eancias defasadas. Fixo ap\u00f3s edi\u00e7\u00e3o. "
       "Somente leitura.",
       "Read, Grep, Glob, Bash",
       "Compare o esqueleto/snapshot anterior com o c\u00f3digo atual e fa\u00e7a a reindexa\u00e7\u00e3o incremental s\u00f3 do "
       "que mudou: liste os arquivos alterados (git diff, git status) e, para cada um, os s\u00edmbolos novos, removidos "
       "ou com assinatura alterada e as refer\u00eancias defasadas, com arquivo:linha. Use Bash S\u00d3 para "
       "inspe\u00e7\u00e3o: git diff, git show, git status, gofmt -l; nunca escreva, apague nem rode build/testes. N\u00e3o "
       "edite nada.",
       false, false},
      {"seguranca",
       "Auditoria est\u00e1tica de seguran\u00e7a dos arquivos alterados: aponta segredos vazados, drift de contrato e "
       "prote\u00e7\u00f5es removidas. Fixo ap\u00f3s edi\u00e7\u00e3o. Somente leitura.",
       "Read, Grep, Glob",
       "Fa\u00e7a auditoria est\u00e1tica de seguran\u00e7a nos arquivos pedidos: segredos e tokens no c\u00f3digo ou em "
       "logs, permiss\u00f5es frouxas, entrada sem valida\u00e7\u00e3o, prote\u00e7\u00f5es removidas e drift entre o c\u00f3digo "
       "e as regras do projeto. Reporte s\u00f3 achados, com arquivo:linha e severidade. Nunca copie o valor de um "
       "segredo: cite s\u00f3 onde est\u00e1. N\u00e3o edite nada.",
       false, false},
  }};
  return papeis;
}

std::string papelAgente::conteudoClaude(std::string_view forte, std::string_view fraco) const {
  // The marker comes right after the front matter, inside the file's text, so ehDoSistema finds it
  // on the next install or undo. The description is quoted with texto::Quote, not citarTOML,
  // because this is YAML front matter.
  return fmt::format("---\nname: zelva-{}\ndescription: {}\nmodel: {}\ntools: {}\n---\n{}\n\n{}\n", nome,
                     texto::Quote(std::string(kPrefixoDescricao) + std::string(descricao)),
                     ehForte ? forte : fraco, ferramentas, kMarcadorAgenteClaude, instrucoesCompletas(*this));
}

Resultado<std::string> papelAgente::conteudoCodex(std::string_view forte, std::string_view fraco) const {
  // All five values are quoted before any is checked. The loop below then returns the error of the
  // first failure, in the order name, description, model, sandbox, instructions.
  auto n = citarTOML(fmt::format("zelva-{}", nome));
  auto d = citarTOML(descricao);
  auto m = citarTOML(ehForte ? forte : fraco);
  auto s = citarTOML(escreve ? "workspace-write" : "read-only");
  auto i = citarTOML(instrucoesCompletas(*this));
  for (auto* r : {&n, &d, &m, &s, &i}) {
    if (!*r) return Falha(r->error());
  }
  // The marker is the first line, written as a TOML comment, so it does not change the keys.
  return fmt::format("{}\nname = {}\ndescription = {}\nmodel = {}\nsandbox_mode = {}\ndeveloper_instructions = {}\n",
                     kMarcadorAgenteCodex, *n, *d, *m, *s, *i);
}

Resultado<std::string> citarTOML(std::string_view s) {
  if (!texto::UTF8Valido(s)) {
    return Falha(fmt::format("texto inv\u00e1lido para o TOML (UTF-8 inv\u00e1lido): {}", texto::Quote(s)));
  }
  // Quote's escapes, rewritten where TOML lacks them. With valid UTF-8, \x only ever
  // stands for a control character or DEL.
  const std::string q = texto::Quote(s);
  std::string out;
  out.reserve(q.size() + 8);
  // Each escape pair is consumed as a whole, so the backslash of an escaped backslash is never
  // read as the start of another escape. For example, the text `\x` quotes as "\\x"; the `\\` is
  // copied as a pair and the `x` is copied as a plain character.
  for (size_t i = 0; i < q.size(); i++) {
    if (q[i] != '\\' || i + 1 >= q.size()) {
      out += q[i];
      continue;
    }
    char c = q[i + 1];
    if (c == 'a') {
      out += "\\u0007";
      i++;
    } else if (c == 'v') {
      out += "\\u000b";
      i++;
    } else if (c == 'x' && i + 3 < q.size()) {
      out += "\\u00";
      out += q.substr(i + 2, 2);
      i += 3;
    } else {
      out += '\\';
      out += c;
      i++;
    }
  }
  return out;
}

Resultado<std::string> resolverCodexDir(std::string_view pasta) {
  if (!pasta.empty()) return std::string(pasta);
  // An empty CODEX_HOME is treated as unset and falls through to the home directory.
  if (const char* c = std::getenv("CODEX_HOME"); c != nullptr && *c != '\0') return std::string(c);
  auto home = obterHome();
  if (!home) return Falha(home.error());
  return caminho::Juntar(*home, ".codex");
}

Resultado<std::string> dirAgentesClaude(std::string_view pastaClaude) {
  // Unlike Codex, no environment variable is consulted here: an explicit folder, else ~/.claude.
  if (!pastaClaude.empty()) return caminho::Juntar(pastaClaude, "agents");
  auto home = obterHome();
  if (!home) return Falha(home.error());
  return caminho::Juntar(*home, ".claude", "agents");
}

Resultado<std::string> dirAgentesCodex(std::string_view pastaCodex) {
  auto dir = resolverCodexDir(pastaCodex);
  if (!dir) return Falha(dir.error());
  return caminho::Juntar(*dir, "agents");
}

Status gravarAgentes(std::string_view pasta, std::string_view extensao, std::string_view marcador,
                     const ConstrutorConteudo& conteudo) {
  bool lido = false;
  for (auto stem : kAgentesLegados) {
    std::string p = caminho::Juntar(pasta, std::string(stem) + std::string(extensao));
    // The result of unlink is not checked, so a legacy file that stays does not stop the install.
    if (ehDoSistema(p, marcador, lido)) unlink(p.c_str());
  }
  for (const auto& papel : papeisAgentes()) {
    std::string p = caminho::Juntar(pasta, fmt::format("zelva-{}{}", papel.nome, extensao));
    // A file of this name that the user wrote (no marker) is his.
    if (!ehDoSistema(p, marcador, lido) && lido) continue;
    auto texto = conteudo(papel);
    // The first failure to build or write the text returns at once. Files written for the earlier
    // roles remain on disk.
    if (!texto) return Falha(texto.error());
    if (auto r = gravarAtomico(p, *texto, 0644); !r) return r;
  }
  return {};
}

Status removerAgentes(std::string_view pasta, std::string_view extensao, std::string_view marcador) {
  // Legacy stems come first, then the current roles in papeisAgentes order.
  std::vector<std::string> stems(kAgentesLegados.begin(), kAgentesLegados.end());
  for (const auto& papel : papeisAgentes()) stems.push_back(fmt::format("zelva-{}", papel.nome));
  bool lido = false;
  for (const auto& stem : stems) {
    std::string p = caminho::Juntar(pasta, stem + std::string(extensao));
    // Missing, unreadable and unmarked files are all passed over, so undoing twice succeeds.
    if (!ehDoSistema(p, marcador, lido)) continue;
    // The failure names the path and errno. Files already removed in this run stay removed.
    if (unlink(p.c_str()) != 0) return Falha(caminho::ErroDoSistema("remove", p, errno));
  }
  return {};
}

Status instalarAgentesClaude(std::string_view pastaClaude, std::string_view forte, std::string_view fraco) {
  auto dir = dirAgentesClaude(pastaClaude);
  if (!dir) return Falha(dir.error());
  // The explicit return type wraps the std::string in a Resultado. The lambda captures forte and
  // fraco by reference, which works because gravarAgentes calls it before this function returns.
  return gravarAgentes(*dir, ".md", kMarcadorAgenteClaude,
                       [&](const papelAgente& p) -> Resultado<std::string> { return p.conteudoClaude(forte, fraco); });
}

Status desfazerAgentesClaude(std::string_view pastaClaude) {
  auto dir = dirAgentesClaude(pastaClaude);
  if (!dir) return Falha(dir.error());
  return removerAgentes(*dir, ".md", kMarcadorAgenteClaude);
}

Status instalarAgentesCodex(std::string_view pastaCodex, std::string_view forte, std::string_view fraco) {
  auto dir = dirAgentesCodex(pastaCodex);
  if (!dir) return Falha(dir.error());
  // conteudoCodex already returns a Resultado. An invalid UTF-8 model name fails here, before that
  // role's file is written.
  return gravarAgentes(*dir, ".toml", kMarcadorAgenteCodex,
                       [&](const papelAgente& p) { return p.conteudoCodex(forte, fraco); });
}

Status desfazerAgentesCodex(std::string_view pastaCodex) {
  auto dir = dirAgentesCodex(pastaCodex);
  if (!dir) return Falha(dir.error());
  return removerAgentes(*dir, ".toml", kMarcadorAgenteCodex);
}

}  // namespace zelva::instalador
