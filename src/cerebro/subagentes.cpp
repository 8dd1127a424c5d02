/*
 * Builds the texts passed to and from a subagent, and keeps the queue that carries its goals.
 * Goals are pushed into and popped from the session's ObjetivosSubagente in RAM, oldest first. At
 * the start, GerarContextoSubagente joins the parent's inherited state from GerarEstadoHerdado
 * (edited files with short hashes, reads still valid, the last error, memory pages), an atlas area
 * for an edited file, the goal and kContratoRetorno. On return, ResumoRetornoSubagente lists files
 * the child sessions edited, taken from observer events, each with a short hash, git numstat
 * counts and touched symbols.
 */
#include "cerebro/subagentes.h"

#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "cerebro/guarda_grande.h"
#include "cerebro/paginacao.h"
#include "esqueleto/esqueleto.h"
#include "plataforma/caminho.h"
#include "plataforma/hash.h"
#include "plataforma/mutex.h"
#include "plataforma/processo.h"
#include "plataforma/texto.h"
#include "projeto/projeto.h"
#include "quadro/quadro.h"

namespace zelva::cerebro {

namespace {

// Each git call runs under its own deadline of this length, derived from the caller's context.
constexpr auto kPrazoGit = std::chrono::milliseconds(500);
// At most this many still-valid reads enter the inherited state, in the order memory lists them.
constexpr size_t kMaxLeiturasHerdadas = 6;
// Caps the names SimbolosTocados returns for one file.
constexpr size_t kMaxSimbolosArquivo = 8;
// Caps the files in the return summary; the first edits by event id are the ones kept.
constexpr size_t kMaxArquivosResumo = 8;

std::string aparar(std::string_view s) { return std::string(texto::AparaEspacos(s)); }

std::string_view primeiraLinha(std::string_view s) {
  size_t p = s.find('\n');
  return p == std::string_view::npos ? s : s.substr(0, p);
}

// Kept when absolute or when there is no folder, else joined to it; then cleaned.
std::string resolverNaPasta(std::string_view pasta, std::string_view caminho) {
  if (caminho.starts_with('/') || pasta.empty()) return caminho::Limpar(caminho);
  return caminho::Juntar(pasta, caminho);
}

// Relative to base when that can be formed and does not leave it; else nullopt.
std::optional<std::string> relativoDentro(std::string_view base, std::string_view alvo) {
  if (base.empty()) return std::nullopt;
  auto r = caminho::Rel(base, alvo);
  if (!r || r->starts_with("..")) return std::nullopt;
  return *r;
}

// The first 7 characters of a hash; a shorter input is returned whole.
std::string curto(std::string_view hash) { return std::string(hash.substr(0, 7)); }

}  // namespace

namespace detalhe {

std::string_view CortarBytesInteiros(std::string_view s, size_t n) {
  if (s.size() <= n) return s;
  // Reached only when s is longer than n, so s[n] exists. Example: "aé" is 61 C3 A9. With n = 2,
  // s[2] = A9 is a continuation byte, so k steps back to 1, where C3 is a lead byte, and "a" is
  // returned.
  size_t k = n;
  // Back over continuation bytes (at most 3) to the lead byte of the split character.
  for (int i = 0; i < 3 && k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; ++i) --k;
  if ((static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) k = n;  // not UTF-8 there: plain cut
  return s.substr(0, k);
}

std::optional<std::string> LerRegularLimitado(const std::string& caminho) {
  auto info = caminho::Stat(caminho);
  // The size cap is checked before reading. A missing path, a non-regular file or one over
  // kMaxArquivoGuarda gives nullopt.
  if (!info || info->tipo != caminho::Tipo::Arquivo || info->tamanho > kMaxArquivoGuarda) return std::nullopt;
  auto d = caminho::LerRegular(caminho::Dir(caminho), caminho::Base(caminho), kMaxArquivoGuarda);
  if (!d) {
    // A link as the last element: LerRegular does not follow it; the stat above did.
    auto alvo = caminho::ResolverRaiz(caminho);
    // There is nothing else to try when resolution fails or resolves to the same path.
    if (!alvo || *alvo == caminho) return std::nullopt;
    d = caminho::LerRegular(caminho::Dir(*alvo), caminho::Base(*alvo), kMaxArquivoGuarda);
    if (!d) return std::nullopt;
  }
  return std::move(*d);
}

std::string RaizDaPasta(Store* cb, std::string_view pasta) {
  // An empty folder maps to ".".
  if (pasta.empty()) return ".";
  std::string limpo = caminho::Limpar(pasta);
  if (cb) {
    if (auto reg = cb->StoreProjetos()) {
      // A registered project wins over any marker found on disk.
      if (auto p = reg->BuscarPorCwd(limpo)) return caminho::Limpar(p->Raiz);
    }
  }
  // Walks up from the folder, and the first directory holding go.mod or .git is the root: /r/a/b
  // with /r/go.mod gives /r. On reaching the filesystem root, where Dir returns its input, the
  // cleaned folder is returned.
  for (std::string d = limpo;;) {
    if (caminho::Existe(caminho::Juntar(d, "go.mod"))) return d;
    if (caminho::Existe(caminho::Juntar(d, ".git"))) return d;
    std::string pai = caminho::Dir(d);
    if (pai == d) return limpo;
    d = std::move(pai);
  }
}

}  // namespace detalhe

// ---- goal queue ----

void EmpilharObjetivoSubagente(RAM& ram, std::string_view sessao, std::string_view objetivo) {
  // Blank goals and an empty session are ignored. Otherwise the session is created if memory lacks
  // it.
  if (sessao.empty() || texto::AparaEspacos(objetivo).empty()) return;
  Trava lk(ram.mu);
  Interacao& s = ram.novaInteracaoBloqueado(sessao);
  // Beyond kMaxObjetivosSubagente the oldest goals are erased, so the queue keeps the newest ones.
  s.ObjetivosSubagente.emplace_back(objetivo);
  while (s.ObjetivosSubagente.size() > kMaxObjetivosSubagente) s.ObjetivosSubagente.erase(s.ObjetivosSubagente.begin());
  ram.tocarBloqueado(s);
}

std::string DesempilharObjetivoSubagente(RAM& ram, std::string_view sessao) {
  Trava lk(ram.mu);
  Interacao* s = ram.buscarBloqueado(sessao);
  if (!s || s->ObjetivosSubagente.empty()) return "";
  // Pops from the front, so goals come out in push order. The result is an empty string when
  // nothing is queued or the session is unknown.
  std::string o = std::move(s->ObjetivosSubagente.front());
  s->ObjetivosSubagente.erase(s->ObjetivosSubagente.begin());
  return o;
}

// ---- texts ----

std::string ObjetivoSubagente(std::string_view descricao, std::string_view prompt) {
  std::string_view base = texto::AparaEspacos(descricao);
  // The description is preferred; the prompt is used only when the trimmed description is empty.
  if (base.empty()) base = texto::AparaEspacos(prompt);
  std::string linha = aparar(primeiraLinha(base));
  std::string o = aparar(quadro::LimparSegredos(linha));
  // Secrets are cleaned from the first line before it is cut to 200 runes.
  return texto::LimitarRunas(o, 200);
}

// ---- briefing ----

std::string GerarEstadoHerdado(Store* cb, const Contexto& ctx, std::string_view sessao, std::string_view pasta) {
  // Empty when there is no store or session, or when subagents are off. An empty result also means
  // there is no state to pass on.
  if (!cb || sessao.empty() || !cb->SubagentesAtivo(ctx)) return "";
  auto ram = cb->RAM();
  // Paths inside pasta are shown relative to it; any other path is shown as memory recorded it.
  auto mostrar = [&](std::string_view registrado, const std::string& abs) {
    if (auto r = relativoDentro(pasta, abs)) return *r;
    return std::string(registrado);
  };

  std::vector<std::string> editados;
  for (const auto& reg : ram->ArquivosEditadosNaSessao(sessao)) {
    std::string abs = resolverNaPasta(pasta, reg);
    // Files that cannot be read as regular files within the size cap are left out.
    auto dados = detalhe::LerRegularLimitado(abs);
    if (!dados) continue;
    ResultadoConsulta c = ram->Consultar(sessao, abs, "");
    // A file that memory records as read but whose current content differs from that read is left
    // out.
    if (c.JaLido && !c.Igual) continue;
    editados.push_back(mostrar(reg, abs) + " (" + curto(Sha256Hex(*dados)) + ")");
  }

  std::vector<std::string> lidos;
  for (const auto& p : ram->LeiturasNaSessao(sessao)) {
    // The cap counts items kept, not items examined.
    if (lidos.size() >= kMaxLeiturasHerdadas) break;
    ResultadoConsulta c = ram->Consultar(sessao, p.Caminho, p.Faixa);
    // Only reads that still match the file are passed on, since the line tells the child not to
    // read them again.
    if (!c.JaLido || !c.Igual) continue;
    std::string item = mostrar(p.Caminho, p.Caminho);
    if (!p.Faixa.empty()) item += "[" + p.Faixa + "]";
    lidos.push_back(item + " (" + curto(p.Hash) + ")");
  }

  std::string erro;
  if (auto v = cb->Vigia()) {
    // A command's output: it goes into another agent's prompt, so no secret may ride along.
    std::string bruto = aparar(primeiraLinha(texto::AparaEspacos(v->UltimoErroSessao(sessao))));
    erro = aparar(quadro::LimparSegredos(bruto));
    // 197 bytes plus "..." keeps the line at 200 bytes, cut on a character boundary.
    if (erro.size() > 200) erro = std::string(detalhe::CortarBytesInteiros(erro, 197)) + "...";
  }

  std::vector<std::string> refs = URIsMemoriaNaSessao(*ram, sessao);
  // Sorted so that the same pages always give the same text.
  std::sort(refs.begin(), refs.end());

  // When nothing is known the result is an empty string, without a header.
  if (editados.empty() && lidos.empty() && erro.empty() && refs.empty()) return "";
  std::vector<std::string> linhas{std::string(kCabecalhoEstadoHerdado)};
  if (!editados.empty()) linhas.push_back("Arquivos editados: " + texto::Juntar(editados, ", "));
  if (!lidos.empty()) linhas.push_back("Já lidos pelo pai (não releia igual): " + texto::Juntar(lidos, ", "));
  if (!erro.empty()) linhas.push_back("Erro atual: " + erro);
  if (!refs.empty()) linhas.push_back("Páginas na memória: " + texto::Juntar(refs, ", ") + " (use ler(mem://id, faixa))");
  std::string bloco = aparar(texto::Juntar(linhas, "\n"));
  // The same rule applies to the whole block: 796 bytes plus "..." stays within 800.
  if (bloco.size() > 800) bloco = std::string(detalhe::CortarBytesInteiros(bloco, 796)) + "...";
  return bloco;
}

std::string AreaDoArquivoAtlas(db::Pool& banco, const Contexto& ctx, std::string_view rel) {
  std::string id, titulo;
  bool achou = false;
  auto s = banco.Consultar(ctx,
                           "SELECT a.id, a.titulo FROM atlas_areas a JOIN atlas_membros m ON m.area = a.id "
                           "WHERE m.arquivo = ? LIMIT 1",
                           {rel}, [&](const db::Stmt& l) {
                             id = l.Texto(0);
                             titulo = l.Texto(1);
                             achou = true;
                           });
  // Empty when the query fails, no membership row exists or the id is empty. LIMIT 1 picks one
  // area when the file belongs to several.
  if (!s || !achou || id.empty()) return "";
  return id + ": " + titulo;
}

std::string GerarContextoSubagente(Store* cb, const Contexto& ctx, std::string_view sessao, std::string_view pasta,
                                   std::string_view objetivo) {
  if (!cb || sessao.empty() || !cb->SubagentesAtivo(ctx)) return "";
  std::string out = GerarEstadoHerdado(cb, ctx, sessao, pasta);
  // The header stays even without inherited state, so that the goal and the contract follow it.
  if (out.empty()) out = kCabecalhoEstadoHerdado;
  out += "\n";

  std::vector<std::string> editados = cb->RAM()->ArquivosEditadosNaSessao(sessao);
  if (!editados.empty()) {
    // The atlas holds paths relative to the project root, not to the caller's folder.
    std::string raiz = detalhe::RaizDaPasta(cb, pasta);
    if (auto banco = cb->BancoAtlas(raiz)) {
      // Only the first edited file that lies inside the root and has an area is reported.
      for (const auto& reg : editados) {
        auto rel = relativoDentro(raiz, resolverNaPasta(pasta, reg));
        if (!rel) continue;
        std::string area = AreaDoArquivoAtlas(*banco, ctx, *rel);
        if (area.empty()) continue;
        // The id is the text before the first ':' of "id: titulo".
        std::string id = area.substr(0, area.find(':'));
        out += "Área do Atlas: " + area + " — use area(" + texto::Quote(id) + ") para o detalhe\n";
        break;
      }
    }
  }

  std::string o = aparar(objetivo);
  if (!o.empty()) out += "Objetivo: " + o + "\n";
  out += kContratoRetorno;
  // The whole context is capped at 1400 runes, which can cut into the contract at its end.
  return texto::LimitarRunas(out, 1400);
}

// ---- return ----

std::vector<std::string> ArquivosEditadosPorSubagentes(Store& cb, const Contexto& ctx, std::string_view sessao,
                                                       int64_t desde, size_t limite) {
  std::vector<std::string> out;
  if (limite == 0) return out;
  // The child keys are exactly those in [key + ":", key + ";"): a byte range, so "%"
  // or "_" in the key match nothing but themselves, and the sessao index serves it.
  std::string de = std::string(sessao) + ":";
  // ';' follows ':' in ASCII. For session "abc" the range ["abc:", "abc;") holds "abc:1" and
  // "abc:1:2" but not "abc" or "abcd".
  std::string ate = std::string(sessao) + ";";
  std::set<std::string> vistos;
  // Failed edits, whose state starts with "err" in any case, are left out, as are events before
  // desde. ORDER BY id keeps the order of first edits.
  auto q = cb.DB()->Abrir(ctx,
                          "SELECT arquivo FROM observador_eventos WHERE sessao >= ? AND sessao < ? "
                          "AND tipo = 'edicao' AND arquivo <> '' AND substr(lower(estado), 1, 3) <> 'err' "
                          "AND ts >= ? ORDER BY id",
                          {de, ate, desde});
  if (!q) return out;
  // Reading stops at the limit, at the end of the rows, or on a step error.
  while (out.size() < limite) {
    auto tem = q->Proxima();
    if (!tem || !*tem) break;
    if (q->Linha().Nulo(0)) continue;
    std::string a = q->Linha().Texto(0);
    // Each path appears once, at its first edit.
    if (a.empty() || !vistos.insert(a).second) continue;
    out.push_back(std::move(a));
  }
  return out;
}

namespace {

// raiz is given with -C, and "--" stops the path from being read as an option or a revision.
Comando comandoGit(std::string_view raiz, std::initializer_list<std::string_view> args, std::string_view caminho) {
  Comando c;
  c.programa = "git";
  c.args = {"-C", std::string(raiz)};
  for (auto a : args) c.args.emplace_back(a);
  c.args.emplace_back("--");
  c.args.emplace_back(caminho);
  // The path is a path, never pathspec magic such as ":(glob)".
  c.ambiente = {"GIT_LITERAL_PATHSPECS=1"};
  c.limiteSaida = 16u << 20;
  c.limiteErro = 1;
  return c;
}

// True only when git ran to its end and exited 0.
bool rastreado(const Contexto& ctx, std::string_view raiz, std::string_view caminho) {
  // git ls-files --error-unmatch exits non-zero for a path that git does not track.
  auto r = Rodar(ctx, comandoGit(raiz, {"ls-files", "--error-unmatch"}, caminho));
  return r && r->Ok();
}

int64_t numeroOuZero(std::string_view s) {
  // Digits only, and at most 18 of them, so n * 10 cannot overflow int64. Anything else, such as
  // the "-" that numstat prints for binary files, gives 0.
  if (s.empty() || s.size() > 18) return 0;
  int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

std::string absolutoNaRaiz(std::string_view raiz, std::string_view caminho) {
  return caminho.starts_with('/') ? std::string(caminho) : caminho::Juntar(raiz, caminho);
}

}  // namespace

std::pair<int64_t, int64_t> NumstatArquivo(const Contexto& ctx, std::string_view raiz, std::string_view caminho) {
  auto [c, cancelar] = ctx.ComTempo(kPrazoGit);
  // The deadline covers both this diff and the ls-files it may trigger.
  auto r = Rodar(c, comandoGit(raiz, {"diff", "--numstat", "HEAD"}, caminho));
  std::pair<int64_t, int64_t> out{0, 0};
  if (r && r->Ok()) {
    auto campos = texto::Campos(r->saida);
    // A numstat line is "added deleted path", so "3\t1\ta.go" gives {3, 1}.
    if (campos.size() >= 2) {
      out = {numeroOuZero(campos[0]), numeroOuZero(campos[1])};
    } else if (texto::AparaEspacos(r->saida).empty() && !rastreado(c, raiz, caminho)) {
      // No diff against HEAD and not tracked means a new file, so all its lines count as added. A
      // tracked file without a diff, or a failed git run, stays {0, 0}.
      out = {contarLinhasArquivo(absolutoNaRaiz(raiz, caminho)), 0};
    }
  }
  cancelar();
  return out;
}

std::vector<std::string> SimbolosTocados(const Contexto& ctx, std::string_view raiz, std::string_view caminho) {
  static const RE2 reHunk(R"(^@@ -\d+(?:,\d+)? \+(\d+)(?:,(\d+))? @@)");
  std::string abs = absolutoNaRaiz(raiz, caminho);
  auto dados = detalhe::LerRegularLimitado(abs);
  if (!dados) return {};
  esqueleto::Arquivo arq = esqueleto::Extrair(ctx, abs, *dados);
  // A file with no outline has no symbols, and git is not run.
  if (arq.Simbolos.empty()) return {};

  auto [c, cancelar] = ctx.ComTempo(kPrazoGit);
  std::string diff;
  if (auto r = Rodar(c, comandoGit(raiz, {"diff", "-U0", "--no-color", "HEAD"}, caminho))) diff = std::move(r->saida);
  bool todos = false;
  std::vector<std::pair<int64_t, int64_t>> faixas;
  // An empty diff, which a failed git run also gives, means either an unchanged tracked file, with
  // no symbols, or a new untracked file, all of whose symbols count as touched.
  if (texto::AparaEspacos(diff).empty()) {
    if (rastreado(c, raiz, caminho)) {
      cancelar();
      return {};
    }
    todos = true;
  } else {
    std::string_view resto = diff;
    while (!resto.empty()) {
      size_t fim = resto.find('\n');
      std::string_view l = resto.substr(0, fim);
      resto = fim == std::string_view::npos ? std::string_view() : resto.substr(fim + 1);
      if (!l.starts_with("@@")) continue;
      re2::StringPiece ini, cont;
      if (!RE2::PartialMatch(re2::StringPiece(l.data(), l.size()), reHunk, &ini, &cont)) continue;
      int64_t a = numeroOuZero(std::string_view(ini.data(), ini.size()));
      int64_t n = numeroOuZero(std::string_view(cont.data(), cont.size()));
      // A missing count means 1. A zero count, a pure deletion after line a, is taken as line a,
      // so the symbol around that line still counts.
      if (n == 0) n = 1;
      faixas.emplace_back(a, a + n - 1);
    }
  }
  cancelar();

  std::vector<std::string> nomes;
  std::set<std::string> vistos;
  // Depth first without recursion: a deeply nested outline cannot exhaust the stack.
  std::vector<const esqueleto::Simbolo*> pilha;
  // Pushed in reverse so that pops come in source order, with each parent before its children.
  for (auto it = arq.Simbolos.rbegin(); it != arq.Simbolos.rend(); ++it) pilha.push_back(&*it);
  // Stops once kMaxSimbolosArquivo names are found, even with symbols left on the stack.
  while (!pilha.empty() && nomes.size() < kMaxSimbolosArquivo) {
    const esqueleto::Simbolo* s = pilha.back();
    pilha.pop_back();
    // A symbol whose end comes before its start is treated as a single line.
    int64_t ini = s->Linha, fim = std::max<int64_t>(s->Fim, s->Linha);
    bool tocado = todos;
    for (size_t i = 0; !tocado && i < faixas.size(); ++i) tocado = faixas[i].first <= fim && faixas[i].second >= ini;
    // Unnamed symbols are skipped, and a name appears once even when several symbols share it.
    if (tocado && !s->Nome.empty() && vistos.insert(s->Nome).second) nomes.push_back(s->Nome);
    for (auto it = s->Filhos.rbegin(); it != s->Filhos.rend(); ++it) pilha.push_back(&*it);
  }
  return nomes;
}

std::string ResumoRetornoSubagente(Store* cb, const Contexto& ctx, std::string_view sessao, std::string_view raiz,
                                   int64_t desde) {
  if (!cb || sessao.empty() || !cb->SubagentesAtivo(ctx)) return "";
  auto arquivos = ArquivosEditadosPorSubagentes(*cb, ctx, sessao, desde, kMaxArquivosResumo);
  if (arquivos.empty()) return "";
  std::vector<std::string> itens, simbolos;
  for (const auto& a : arquivos) {
    std::string abs = absolutoNaRaiz(raiz, a);
    // Shown relative to the root when inside it, else as the event recorded it; git gets the same
    // string.
    std::string mostrado = relativoDentro(raiz, abs).value_or(a);
    auto dados = detalhe::LerRegularLimitado(abs);
    // An unreadable file shows "?" instead of a hash.
    std::string h = dados ? curto(Sha256Hex(*dados)) : "?";
    auto [mais, menos] = NumstatArquivo(ctx, raiz, mostrado);
    itens.push_back(mostrado + " (" + h + ", +" + std::to_string(mais) + "/-" + std::to_string(menos) + ")");
    // Symbols from all files share one list, so the same name can appear once for each file.
    for (auto& s : SimbolosTocados(ctx, raiz, mostrado)) simbolos.push_back(std::move(s));
  }
  std::string out = "[RESUMO DO SUBAGENTE] delta: " + texto::Juntar(itens, ", ");
  if (!simbolos.empty()) out += " | símbolos tocados: " + texto::Juntar(simbolos, ", ");
  // The summary is capped at 1500 runes.
  return texto::LimitarRunas(out, 1500);
}

}  // namespace zelva::cerebro
