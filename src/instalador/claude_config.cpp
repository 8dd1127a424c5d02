/*
 * Adds the system to Claude Code's files and takes it out again. That covers the MCP server entry
 * in .claude.json, the hook groups in settings.json and the marked block in CLAUDE.md, with the
 * role files delegated to agentes.h. The two JSON files go through editarJSON: read, back up
 * according to the policy, parse as an object, run an edit callback, then serialize with two-space
 * indent. The write is atomic and happens only if the bytes on disk still equal those read,
 * retried up to three times. CLAUDE.md is edited as plain text around the span acharBloco finds.
 * instalarClaudeModelos runs its steps in a fixed order and stops at the first failure, while
 * desfazerClaude keeps going after a failed MCP removal and reports it last.
 */
#include "instalador/claude_config.h"

#include <sys/types.h>

#include <algorithm>
#include <functional>
#include <optional>

#include <fmt/format.h>

#include "instalador/agentes.h"
#include "instalador/hermes_config.h"
#include "plataforma/caminho.h"
#include "plataforma/jsongo.h"
#include "plataforma/texto.h"

namespace zelva::instalador {

using jsongo::Valor;

namespace {

// The current markers come first, then older spellings, so files written with the old markers are
// still found; any end spelling may close any start spelling.
constexpr std::array<std::string_view, 3> kInicios = {kInicioBloco, "<!-- INICIO ZELVANOR -->",
                                                      "<!-- ZELVANOR:START -->"};
constexpr std::array<std::string_view, 3> kFins = {kFimBloco, "<!-- FIM ZELVANOR -->", "<!-- ZELVANOR:END -->"};

// ---- members of a JSON object tree (keys kept in byte order, as they are written) ----

Valor* membro(Valor& obj, std::string_view chave) {
  // Linear scan by exact key, so it finds a key whatever order the members are in; nullptr when
  // absent.
  for (auto& [k, v] : obj.membros()) {
    if (k == chave) return &v;
  }
  return nullptr;
}

void definir(Valor& obj, std::string_view chave, Valor v) {
  // Binary search that relies on members being sorted by key in byte order. An existing key is
  // overwritten in place; a new key is inserted at its sorted position, so adding "hooks" to
  // {"env","model"} lands between the two.
  auto& ms = obj.membros();
  auto it = std::lower_bound(ms.begin(), ms.end(), chave,
                             [](const Valor::Membro& m, std::string_view c) { return m.first < c; });
  if (it != ms.end() && it->first == chave) {
    it->second = std::move(v);
  } else {
    ms.emplace(it, std::string(chave), std::move(v));
  }
}

bool remover(Valor& obj, std::string_view chave) {
  // Returns whether the key was there, which removerMCPClaude uses to decide whether anything
  // needs writing.
  auto& ms = obj.membros();
  auto it = std::find_if(ms.begin(), ms.end(), [&](const Valor::Membro& m) { return m.first == chave; });
  if (it == ms.end()) return false;
  ms.erase(it);
  return true;
}

// Both checks accept nullptr, so a missing key and a key of the wrong type are treated alike and
// replaced or skipped.
bool ehObjeto(const Valor* v) { return v != nullptr && v->tipo() == Valor::Tipo::Objeto; }
bool ehLista(const Valor* v) { return v != nullptr && v->tipo() == Valor::Tipo::Lista; }

// The parser's message without its "last read" excerpt: that excerpt is file text, and
// `.claude.json` holds the token.
std::string semTrecho(std::string m) {
  // Example: "x; last read: 'tok'; expected y" becomes "x; expected y"; when no "'; expected "
  // follows, everything from "; last read" on is cut.
  auto p = m.find("; last read: '");
  if (p == std::string::npos) return m;
  auto q = m.find("'; expected ", p);
  if (q == std::string::npos) return m.erase(p);
  return m.erase(p, q + 1 - p);
}

Resultado<Valor> analisarObjeto(std::string_view texto) {
  // A leading UTF-8 byte-order mark is refused before parsing, with a message shaped like the
  // parser's own syntax errors.
  if (texto.starts_with("\xEF\xBB\xBF")) return Falha("invalid character '\u00ef' looking for beginning of value");
  auto j = jsongo::Analisar(texto);
  if (!j) return Falha(semTrecho(j.error().Mensagem()));
  // Only an object is accepted; the message names the top-level kind found, with "um número" as
  // the last branch of the chain.
  if (!j->is_object()) {
    std::string tipo = j->is_null() ? "null" : j->is_array() ? "uma lista" : j->is_string() ? "um texto"
                       : j->is_boolean() ? "um booleano" : "um n\u00famero";
    return Falha(fmt::format("o documento n\u00e3o \u00e9 um objeto JSON (\u00e9 {})", tipo));
  }
  return jsongo::DeJson(*j);
}

std::function<void(const std::string&)>& ganchoAntesDeComparar() {
  // Empty by default, so in normal runs editarJSON only checks it; tests set it through
  // detalhe::definirGanchoAntesDeComparar.
  static std::function<void(const std::string&)> g;
  return g;
}

// Antes backs up every non-empty file before parsing, even if the edit then writes nothing.
// QuandoMuda backs up only a non-empty file about to be rewritten. Nunca never backs up.
enum class Backup { Antes, QuandoMuda, Nunca };

struct EdicaoJSON {
  std::string caminho;
  std::string rotulo;        // how the messages name the file
  // Mode handed to gravarAtomico for the rewritten file.
  mode_t modo = 0644;
  bool vazioComoObjeto = true;  // a missing or empty file: start from {} (else nothing to do)
  Backup backup = Backup::Antes;
};

// Reads, backs up, parses, edits and writes back one JSON object file. `editar`
// returns whether the tree is to be written. The agent may rewrite the file while we
// work: right before writing, the file is compared with what was read, and a changed
// file is edited again from its new text (three tries in all).
Status editarJSON(const EdicaoJSON& e, const std::function<bool(Valor&)>& editar) {
  // Each pass starts again from a fresh read, so an edit lost to a concurrent rewrite is redone on
  // the new text rather than merged.
  for (int tentativa = 0; tentativa < 3; tentativa++) {
    auto lido = lerSeExistir(e.caminho);
    if (!lido) return Falha(lido.error());
    const std::optional<std::string>& original = *lido;
    // A missing file and a zero-length file are both empty. They start from {}, or, when
    // vazioComoObjeto is false, end in success without touching the disk.
    const bool vazio = !original || original->empty();
    Valor raiz = Valor::Objeto();
    if (vazio) {
      if (!e.vazioComoObjeto) return {};
    } else {
      if (e.backup == Backup::Antes) {
        if (auto b = criarBackupZelva(e.caminho); !b)
          return Falha(fmt::format("criar backup de {}", e.rotulo), b.error());
      }
      auto v = analisarObjeto(*original);
      if (!v) return Falha(fmt::format("parse {}", e.rotulo), v.error());
      raiz = std::move(*v);
    }
    // A callback returning false means nothing to change: success with no write and, under
    // QuandoMuda, no backup.
    if (!editar(raiz)) return {};
    if (e.backup == Backup::QuandoMuda && !vazio) {
      if (auto b = criarBackupZelva(e.caminho); !b)
        return Falha(fmt::format("criar backup de {}", e.rotulo), b.error());
    }
    auto texto = jsongo::CodificarIndentado(raiz, "", "  ");
    if (!texto) return Falha(fmt::format("serializar {}", e.rotulo), texto.error());
    // Written files always end in a newline.
    texto->push_back('\n');
    if (ganchoAntesDeComparar()) ganchoAntesDeComparar()(e.caminho);
    auto agora = lerSeExistir(e.caminho);
    if (!agora) return Falha(agora.error());
    // The comparison is between optionals, so a file that appeared or vanished since the first
    // read also counts as changed and triggers another pass, including another backup under Antes.
    if (*agora != original) continue;
    return gravarAtomico(e.caminho, *texto, e.modo);
  }
  // Reached only after three passes each found the file changed; the file is left with whatever
  // the other writer put there.
  return Falha(fmt::format("{} mudou enquanto era editado (3 tentativas); feche o agente e rode de novo",
                           e.caminho));
}

// The system's block: where it starts and where its end marker ends, or npos.
struct Bloco {
  size_t inicio = std::string::npos;
  size_t fim = std::string::npos;
  std::string_view marcador;  // the start marker found
};

Bloco acharBloco(std::string_view t) {
  // Start spellings are tried in array order, not by position, so a current start marker wins even
  // when an old one appears earlier. For "a\n<!-- INICIO ZELVANOR -->\nv\n<!-- FIM ZELVANOR -->\n"
  // inicio is 2 and fim points just past the end marker.
  Bloco b;
  for (auto m : kInicios) {
    if (auto p = t.find(m); p != std::string::npos) {
      b.inicio = p;
      b.marcador = m;
      break;
    }
  }
  if (b.inicio == std::string::npos) return b;
  for (auto m : kFins) {
    // The end is searched only from the start marker on; fim stays npos when none follows, which
    // install refuses and undo treats as nothing to remove.
    if (auto p = t.find(m, b.inicio); p != std::string::npos) {
      b.fim = p + m.size();
      break;
    }
  }
  return b;
}

std::string pastaClaudeLimpa(std::string_view pastaClaude) {
  // "~/.claude/" means "~/.claude": the trailing slash must not move .claude.json.
  return pastaClaude.empty() ? std::string() : caminho::Limpar(pastaClaude);
}

Resultado<std::string> pastaClaudeOuPadrao(std::string_view pastaClaude) {
  // An empty folder means $HOME/.claude, failing with obterHome's error when HOME is unusable.
  if (!pastaClaude.empty()) return pastaClaudeLimpa(pastaClaude);
  auto home = obterHome();
  if (!home) return Falha(home.error());
  return caminho::Juntar(*home, ".claude");
}

Status instalarHooksClaude(const std::string& settings, std::string_view bin, std::string_view pasta) {
  // Each of Claude's events is searched for the first object hook whose command ehHookZelvanor
  // accepts for that event. That hook is rewritten in place, keeping its other keys, and its group
  // gets matcher ".*" when the event uses one. Otherwise a new one-hook group is appended. A
  // non-object "hooks" becomes {} and a non-list event value a fresh list.
  EdicaoJSON e{settings, "settings.json", 0644, true, Backup::Antes};
  return editarJSON(e, [&](Valor& raiz) {
    if (!ehObjeto(membro(raiz, "hooks"))) definir(raiz, "hooks", Valor::Objeto());
    Valor& hooks = *membro(raiz, "hooks");
    for (const auto& ev : eventosHookClaude()) {
      const std::string cmd = linhaComandoHook(bin, ev.nome, pasta, false);
      Valor* atual = membro(hooks, ev.nome);
      Valor grupos = ehLista(atual) ? *atual : Valor::Lista();
      bool achou = false;
      for (auto& g : grupos.lista()) {
        if (g.tipo() != Valor::Tipo::Objeto) continue;
        Valor* hs = membro(g, "hooks");
        if (!ehLista(hs)) continue;
        for (auto& h : hs->lista()) {
          if (h.tipo() != Valor::Tipo::Objeto) continue;
          Valor* c = membro(h, "command");
          // A missing or non-text command counts as "", which never contains "hook-claude" and so
          // never matches.
          std::string comando = c != nullptr && c->tipo() == Valor::Tipo::Texto ? c->texto() : "";
          if (!ehHookZelvanor(comando, ev.nome)) continue;
          definir(h, "type", "command");
          definir(h, "command", cmd);
          definir(h, "timeout", ev.timeout);
          achou = true;
          break;
        }
        if (achou) {
          if (ev.comMatcher) definir(g, "matcher", ".*");
          break;
        }
      }
      if (!achou) {
        Valor hook = Valor::Objeto();
        hook.Adicionar("command", cmd).Adicionar("timeout", ev.timeout).Adicionar("type", "command");
        Valor grupo = Valor::Objeto();
        grupo.Adicionar("hooks", Valor::Lista().Acrescentar(std::move(hook)));
        if (ev.comMatcher) grupo.Adicionar("matcher", ".*");
        grupos.Acrescentar(std::move(grupo));
      }
      // The edited copy replaces whatever was stored under the event, which is how a non-list
      // value gets overwritten.
      definir(hooks, ev.nome, std::move(grupos));
    }
    return true;
  });
}

Status desfazerHooksClaude(const std::string& settings) {
  // Taking the hooks out is written back without a backup.
  EdicaoJSON e{settings, "settings.json", 0644, false, Backup::Nunca};
  // For every event list, the system's hooks are dropped from each group that is an object with a
  // hooks list. Groups left empty, and then events left empty, are removed. Entries that are not
  // objects or lack a hooks list are kept untouched.
  return editarJSON(e, [&](Valor& raiz) {
    Valor* hooks = membro(raiz, "hooks");
    // No hooks object: nothing is written.
    if (!ehObjeto(hooks)) return false;
    for (const auto& ev : eventosHookClaude()) {
      Valor* atual = membro(*hooks, ev.nome);
      if (!ehLista(atual)) continue;
      Valor novo = Valor::Lista();
      for (const auto& g : atual->lista()) {
        Valor copia = g;
        Valor* hs = copia.tipo() == Valor::Tipo::Objeto ? membro(copia, "hooks") : nullptr;
        if (!ehLista(hs)) {
          novo.Acrescentar(std::move(copia));
          continue;
        }
        Valor restantes = Valor::Lista();
        for (const auto& h : hs->lista()) {
          if (h.tipo() == Valor::Tipo::Objeto) {
            Valor hc = h;
            Valor* c = membro(hc, "command");
            // Called without an event, so a hook of ours naming no event or another event is
            // removed as well.
            if (c != nullptr && c->tipo() == Valor::Tipo::Texto && ehHookZelvanor(c->texto())) continue;
          }
          restantes.Acrescentar(h);
        }
        if (restantes.lista().empty()) continue;
        *hs = std::move(restantes);
        novo.Acrescentar(std::move(copia));
      }
      if (novo.lista().empty()) {
        remover(*hooks, ev.nome);
      } else {
        *atual = std::move(novo);
      }
    }
    // True even when nothing matched, so a settings.json with a hooks object is always rewritten
    // in the serializer's layout.
    return true;
  });
}

}  // namespace

const std::vector<EventoHook>& eventosHook() {
  // Above the hook client's own budgets: 7 s after a tool (its Go checks and the
  // guardian), 55 s at a stop (the quick verification of the changed files).
  static const std::vector<EventoHook> t = {
      {"SessionStart", false, 2}, {"UserPromptSubmit", false, 2}, {"PreToolUse", true, 2},
      {"PostToolUse", true, 8},   {"Stop", false, 60},            {"SubagentStart", false, 2},
      {"SubagentStop", false, 2},
  };
  return t;
}

const std::vector<EventoHook>& eventosHookClaude() {
  // Built once: the base list in order with PostToolUseFailure inserted right after PostToolUse,
  // copying its matcher and timeout.
  static const std::vector<EventoHook> t = [] {
    std::vector<EventoHook> v;
    for (const auto& ev : eventosHook()) {
      v.push_back(ev);
      if (ev.nome == "PostToolUse") v.push_back({"PostToolUseFailure", ev.comMatcher, ev.timeout});
    }
    return v;
  }();
  return t;
}

std::string citarShell(std::string_view s) { return texto::CitarShell(s); }

std::string linhaComandoHook(std::string_view bin, std::string_view evento, std::string_view pasta,
                             bool codex) {
  // An empty bin takes kBinPadrao; only the executable and the folder are shell-quoted, and the
  // event name is appended as given.
  std::string linha = citarShell(bin.empty() ? kBinPadrao : bin);
  linha += codex ? " cerebro hook-claude --cli codex --evento " : " cerebro hook-claude --evento ";
  linha += evento;
  // Compared with the default folder, so an empty pasta differs and yields " --pasta ''".
  if (pasta != http::kPastaPadrao) {
    linha += " --pasta ";
    linha += citarShell(pasta);
  }
  return linha;
}

bool ehHookZelvanor(std::string_view comando, std::string_view evento) {
  // The command must contain "hook-claude", then either "cerebro hook-claude" or "zelvanor2";
  // "/opt/x hook-claude --evento Stop" fails the second test. The event is matched as a plain
  // substring anywhere in the command.
  if (comando.find("hook-claude") == std::string_view::npos) return false;
  if (comando.find("cerebro hook-claude") == std::string_view::npos &&
      comando.find("zelvanor2") == std::string_view::npos)
    return false;
  return evento.empty() || comando.find(evento) != std::string_view::npos;
}

Resultado<std::string> resolverClaudeSettingsPath(std::string_view pastaClaude) {
  auto p = pastaClaudeOuPadrao(pastaClaude);
  if (!p) return p;
  return caminho::Juntar(*p, "settings.json");
}

Resultado<std::string> resolverClaudeMDPath(std::string_view pastaClaude) {
  auto p = pastaClaudeOuPadrao(pastaClaude);
  if (!p) return p;
  return caminho::Juntar(*p, "CLAUDE.md");
}

Resultado<std::string> resolverClaudeJSONPath(std::string_view pastaClaude) {
  // With no folder, the file is $HOME/.claude.json. A folder whose last element is .claude puts it
  // beside that folder, and any other folder holds it inside: "/etc/cfg" gives
  // "/etc/cfg/.claude.json".
  if (pastaClaude.empty()) {
    auto home = obterHome();
    if (!home) return Falha(home.error());
    return caminho::Juntar(*home, ".claude.json");
  }
  const std::string p = pastaClaudeLimpa(pastaClaude);
  if (caminho::Base(p) == ".claude") return caminho::Juntar(caminho::Dir(p), ".claude.json");
  return caminho::Juntar(p, ".claude.json");
}

Status adicionarOuAtualizarMCPClaude(const std::string& caminho, std::string_view nome,
                                     std::string_view endereco, std::string_view token) {
  // The full path is the label in messages, and the file is written 0600. The whole entry under
  // nome is replaced, so extra keys a user added to an existing entry are not kept.
  EdicaoJSON e{caminho, caminho, 0600, true, Backup::Antes};
  return editarJSON(e, [&](Valor& raiz) {
    if (!ehObjeto(membro(raiz, "mcpServers"))) definir(raiz, "mcpServers", Valor::Objeto());
    Valor cabecalhos = Valor::Objeto();
    // An empty token is still written, as "Bearer ".
    cabecalhos.Adicionar("Authorization", "Bearer " + std::string(token));
    Valor entrada = Valor::Objeto();
    entrada.Adicionar("headers", std::move(cabecalhos)).Adicionar("type", "http").Adicionar("url", endereco);
    definir(*membro(raiz, "mcpServers"), nome, std::move(entrada));
    return true;
  });
}

Status removerMCPClaude(const std::string& caminho, std::string_view nome) {
  // A missing or empty file is left alone; a backup is taken only when the entry exists and the
  // file will be rewritten.
  EdicaoJSON e{caminho, caminho, 0600, false, Backup::QuandoMuda};
  return editarJSON(e, [&](Valor& raiz) {
    Valor* servidores = membro(raiz, "mcpServers");
    // False when there is no server object or no entry of that name, so nothing is written or
    // backed up.
    return ehObjeto(servidores) && remover(*servidores, nome);
  });
}

const std::array<std::string_view, 6>& linhasInstrucao() {
  static const std::array<std::string_view, 6> l = {
      "N\u00e3o chame relatar() nem registrar_relatorio: o hook Stop do zelvanor2 grava o relat\u00f3rio no Quadro. "
      "S\u00f3 escreva o relat\u00f3rio no formato abaixo, com a matriz no fim.",
      "Formato de todo relat\u00f3rio: um bloco por item, separado por uma linha "
      "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500.",
      "Cada bloco: #: N / Tarefa: (ou Pergunta:) 1 linha / Resposta: 1\u20132 linhas / Prova: arquivo:linha, commit "
      "ou teste.",
      "No fim, a matriz de evolu\u00e7\u00e3o do pedido.",
      "Subagentes (protocolo do C\u00e9rebro): zelva-reindexador, zelva-testador e zelva-seguranca s\u00e3o fixos "
      "depois de editar c\u00f3digo (o hook Stop cobra); zelva-leitor explora 3+ arquivos desconhecidos e vira "
      "obrigat\u00f3rio quando a sess\u00e3o passa de 4 voltas ou 35k tokens; zelva-releitor \u00e9 sob demanda, no "
      "lugar de reabrir arquivo j\u00e1 lido.",
      "N\u00e3o afirme arquivo, caminho ou fun\u00e7\u00e3o sem conferir: o guardi\u00e3o do C\u00e9rebro confere o que "
      "voc\u00ea cita contra o \u00edndice do projeto; cite s\u00f3 o que existe (buscar_codigo, ler).",
  };
  return l;
}

const std::string& obterBlocoClaudeMD() {
  // Built once from linhasInstrucao; every line, the end marker included, ends in "\n".
  static const std::string bloco = [] {
    std::string b = std::string(kInicioBloco) + "\n";
    for (auto l : linhasInstrucao()) b += std::string(l) + "\n";
    return b + std::string(kFimBloco) + "\n";
  }();
  return bloco;
}

Erro erroMarcadorSemFim(std::string_view caminho, std::string_view marcador) {
  return Erro(fmt::format("{}: marcador {} sem o marcador de fim depois dele; corrija o arquivo \u00e0 m\u00e3o",
                          caminho, texto::Quote(marcador)));
}

Resultado<bool> aplicarInstalarClaudeMD(std::string_view pastaClaude) {
  // Returns true when the file was written. A missing file receives the block alone. A start
  // marker with no end is refused. An existing block equal to ours is left alone, and a different
  // one is replaced in place. Without a block, ours is appended after a blank line.
  auto caminho = resolverClaudeMDPath(pastaClaude);
  if (!caminho) return Falha(caminho.error());
  auto lido = lerSeExistir(*caminho);
  if (!lido) return Falha(lido.error());
  const std::string& bloco = obterBlocoClaudeMD();
  if (!*lido) {
    // A file that does not exist is written directly, with no backup.
    if (auto r = gravarAtomico(*caminho, bloco, 0644); !r) return Falha(r.error());
    return true;
  }
  const std::string& t = **lido;
  Bloco b = acharBloco(t);
  if (b.inicio != std::string::npos && b.fim == std::string::npos)
    return Falha(erroMarcadorSemFim(*caminho, b.marcador));
  std::string novo;
  if (b.fim != std::string::npos) {
    std::string_view velho = std::string_view(t).substr(b.inicio, b.fim - b.inicio);
    // Compared with surrounding whitespace trimmed on both sides; equal means false, no backup and
    // no write.
    if (texto::AparaEspacos(velho) == texto::AparaEspacos(bloco)) return false;
    // The block's final newline is dropped because the text after the old end marker keeps its
    // own. So "a\n<old block>\nb\n" becomes "a\n" + block + "b\n". An old block that ended the
    // file without a newline leaves the file without one.
    novo = t.substr(0, b.inicio) + bloco.substr(0, bloco.size() - 1) + t.substr(b.fim);
  } else {
    novo = t;
    // Appending puts a blank line between the user's text and the block: "x" and "x\n" both become
    // "x\n\n" + block. An empty existing file gets the block alone.
    if (!novo.empty() && !novo.ends_with("\n")) novo += "\n";
    if (!novo.empty() && !novo.ends_with("\n\n")) novo += "\n";
    novo += bloco;
  }
  // Any existing file, even an empty one, is backed up before it is rewritten.
  if (auto r = criarBackupZelva(*caminho); !r) return Falha(fmt::format("criar backup de {}", *caminho), r.error());
  if (auto r = gravarAtomico(*caminho, novo, 0644); !r) return Falha(r.error());
  return true;
}

Resultado<bool> aplicarDesfazerClaudeMD(std::string_view pastaClaude) {
  // Returns false, writing nothing, for a missing file or a file without a complete block; a lone
  // start marker is left as it is.
  auto caminho = resolverClaudeMDPath(pastaClaude);
  if (!caminho) return Falha(caminho.error());
  auto lido = lerSeExistir(*caminho);
  if (!lido) return Falha(lido.error());
  if (!*lido) return false;
  const std::string& t = **lido;
  Bloco b = acharBloco(t);
  if (b.fim == std::string::npos) return false;
  if (auto r = criarBackupZelva(*caminho); !r) return Falha(fmt::format("criar backup de {}", *caminho), r.error());
  std::string antes = t.substr(0, b.inicio);
  std::string resto = t.substr(b.fim);
  // One newline after the end marker goes with the block, and a second goes too when the text
  // before already ends in a blank line. So "L1\n\n<block>\nL2\n" becomes "L1\n\nL2\n".
  if (resto.starts_with("\n")) resto.erase(0, 1);
  if (antes.ends_with("\n\n") && resto.starts_with("\n")) resto.erase(0, 1);
  while (!antes.empty() && (antes.back() == ' ' || antes.back() == '\t')) antes.pop_back();
  if (!antes.empty() && !antes.ends_with("\n") && !resto.empty()) antes += "\n";
  std::string novo = antes + resto;
  // If only whitespace remains, the file is emptied but not deleted.
  if (texto::AparaEspacos(novo).empty()) novo.clear();
  if (auto r = gravarAtomico(*caminho, novo, 0644); !r) return Falha(r.error());
  return true;
}

Status instalarClaudeModelos(std::string_view pastaClaude, std::string_view bin, std::string_view forte,
                             std::string_view fraco, std::string_view endereco, std::string_view token,
                             std::string_view nome, std::string_view pasta) {
  if (endereco.empty()) endereco = kEnderecoMCPPadrao;
  if (nome.empty()) nome = kNomeServidorPadrao;
  auto settings = resolverClaudeSettingsPath(pastaClaude);
  if (!settings) return Falha(settings.error());
  auto json = resolverClaudeJSONPath(pastaClaude);
  if (!json) return Falha(json.error());
  // The server entry is written first, so a failure in any later step leaves it in place.
  if (auto r = adicionarOuAtualizarMCPClaude(*json, nome, endereco, token); !r) return r;
  if (auto r = instalarHooksClaude(*settings, bin, pasta); !r) return r;
  // The CLAUDE.md path is resolved again inside from pastaClaude; its error gets the step prefix,
  // as does the role-file step.
  if (auto r = aplicarInstalarClaudeMD(pastaClaude); !r) return Falha("atualizar CLAUDE.md", r.error());
  if (auto r = instalarAgentesClaude(pastaClaude, forte, fraco); !r)
    return Falha("instalar agentes por modelo", r.error());
  return {};
}

Status desfazerClaude(std::string_view pastaClaude, std::string_view nome) {
  if (nome.empty()) nome = kNomeServidorPadrao;
  // Role files go first, then hooks; a hooks failure returns before .claude.json and CLAUDE.md are
  // touched.
  if (auto r = desfazerAgentesClaude(pastaClaude); !r) return Falha("remover agentes por modelo", r.error());
  auto settings = resolverClaudeSettingsPath(pastaClaude);
  if (!settings) return Falha(settings.error());
  if (auto r = desfazerHooksClaude(*settings); !r) return r;
  // The server entry holds the token: a failure to take it out is reported, after the
  // instruction block has been removed as usual.
  Status mcp;
  if (auto json = resolverClaudeJSONPath(pastaClaude); !json) {
    mcp = Falha(json.error());
  } else {
    mcp = removerMCPClaude(*json, nome);
  }
  // A CLAUDE.md failure is returned in place of any MCP error; otherwise the MCP result, success
  // or failure, is returned.
  if (auto r = aplicarDesfazerClaudeMD(pastaClaude); !r) return Falha("desfazer CLAUDE.md", r.error());
  return mcp;
}

namespace detalhe {
// The hook applies to every later editarJSON call until replaced; passing nullptr empties it
// again.
void definirGanchoAntesDeComparar(std::function<void(const std::string&)> f) { ganchoAntesDeComparar() = std::move(f); }
}  // namespace detalhe

}  // namespace zelva::instalador
