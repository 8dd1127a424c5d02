/*
 * Builds the text injected into an agent's prompt for one turn. ProcessarHookLLM narrows the
 * context to PrazoContexto() and hands off to processarHookLLMBase. On a first turn that gives the
 * project map, the previous session's handoff and matching memories. On a later turn it gives a
 * digest or snippet, the delta since the session's checkpoint, or memories. The map's caller lists
 * come from module analyses kept per root in a four-entry LRU. Each analysis runs on a detached
 * thread and is awaited through a generation counter, so a late run still serves the next request.
 * The deadline, the timing figures and the analyses are process-wide state shared by every
 * request.
 */
#include "cerebro/contexto_prompt.h"

#include <algorithm>
#include <atomic>
#include <fmt/format.h>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "cerebro/cache_esqueleto.h"
#include "cerebro/memorias_fixadas.h"
#include "cerebro/turnos.h"
#include "gosimbolos/gosimbolos.h"
#include "observador/observador.h"
#include "plataforma/ao_sair.h"
#include "plataforma/caminho.h"
#include "plataforma/mutex.h"
#include "plataforma/processo.h"
#include "plataforma/tempo.h"
#include "plataforma/texto.h"
#include "plataforma/unicode.h"
#include "projeto/projeto.h"
#include "quadro/quadro.h"

namespace zelva::cerebro {

namespace {

using Relogio = std::chrono::steady_clock;

// Held as a nanosecond count in an atomic, so DefinirPrazoContexto and PrazoContexto may run on
// different threads without a lock.
std::atomic<int64_t> prazoNs{std::chrono::nanoseconds(kPrazoContextoPadrao).count()};

// Cumulative timings in nanoseconds and counts of waits. They are read by
// EstatisticasContextoPrompt and zeroed by LimparAnalisesContexto.
struct Figuras {
  std::atomic<int64_t> esperaAnalise{0}, analise{0}, git{0}, prontas{0}, faltantes{0};
};
Figuras& figuras() {
  // Heap-allocated and never destroyed, so a detached rodarAnalise thread can still add to the
  // figures while statics are being torn down.
  static Figuras* f = new Figuras();
  return *f;
}

int64_t nsDesde(Relogio::time_point t0) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Relogio::now() - t0).count();
}

// ---- module analyses, one per root, kept for the process ----

// A definition by file, line and name: the symbol of an outline names exactly one.
std::string chaveDef(std::string_view arquivo, int linha, std::string_view nome) {
  // Example: ("a/b.go", 12, "F") gives "a/b.go\n12\nF". rodarAnalise builds keys from each Def and
  // chamadores builds them from an outline symbol, so a lookup hits only when file text, line and
  // name are identical on both sides.
  return fmt::format("{}\n{}\n{}", arquivo, linha, nome);
}

// The Def pointers in porLugar point into analise->Defs, so they stay valid as long as this object
// holds the analysis.
struct AnalisePronta {
  std::shared_ptr<gosimbolos::Analise> analise;
  std::unordered_map<std::string, const gosimbolos::Def*> porLugar;
};

// Per-root state: rodando is true while a thread runs, geracao counts finished runs, and ultima
// holds the last run's result (null when that run failed).
struct RaizAnalise {
  explicit RaizAnalise(std::string raiz) : indice(std::move(raiz)) {}
  gosimbolos::Indice indice;
  Mutex mu;
  Condicao cv;
  bool rodando GUARDADO_POR(mu) = false;
  uint64_t geracao GUARDADO_POR(mu) = 0;  // completed runs
  std::shared_ptr<const AnalisePronta> ultima GUARDADO_POR(mu);
};

// A fifth root evicts the least recently requested one.
constexpr size_t kMaxRaizesAnalise = 4;

struct Analises {
  Mutex mu;
  std::list<std::pair<std::string, std::shared_ptr<RaizAnalise>>> lru GUARDADO_POR(mu);  // most recent first
};
Analises& analises() {
  static Analises* a = new Analises();  // background runs may outlive main
  return *a;
}

// Returns the root's entry and moves it to the front. Example: lru [A,B,C,D] and a request for E
// gives [E,A,B,C,D], then D is dropped. A running D thread keeps its own shared_ptr and finishes,
// but a later request for D creates a fresh entry and analyses again.
std::shared_ptr<RaizAnalise> raizAnalise(const std::string& raiz) {
  Analises& a = analises();
  Trava l(a.mu);
  for (auto it = a.lru.begin(); it != a.lru.end(); ++it) {
    if (it->first == raiz) {
      // splice relinks the node without invalidating it, so it->second is still the moved entry.
      a.lru.splice(a.lru.begin(), a.lru, it);
      return it->second;
    }
  }
  a.lru.emplace_front(raiz, std::make_shared<RaizAnalise>(raiz));
  while (a.lru.size() > kMaxRaizesAnalise) a.lru.pop_back();  // a running one keeps its own reference
  return a.lru.front().second;
}

// Runs on a detached thread with its own reference to the root. Obter runs without r->mu held, so
// analiseAte can read the generation and wait on the condition meanwhile.
void rodarAnalise(std::shared_ptr<RaizAnalise> r) {
  const auto t0 = Relogio::now();
  auto res = r->indice.Obter();
  std::shared_ptr<AnalisePronta> pronta;
  // A failed or null result leaves pronta null, so ultima is cleared rather than keeping an older
  // run's analysis.
  if (res && *res) {
    pronta = std::make_shared<AnalisePronta>();
    pronta->analise = *res;
    for (const auto& d : pronta->analise->Defs) {
      pronta->porLugar.emplace(chaveDef(d->Pos.Arquivo, d->Pos.Linha, d->Nome), d.get());
    }
  }
  figuras().analise += nsDesde(t0);
  // Result, generation and rodando change together under the lock before the notify, so a waiter
  // that sees the new generation reads this run's result.
  Trava l(r->mu);
  r->ultima = std::move(pronta);
  ++r->geracao;
  r->rodando = false;
  r->cv.AvisarTodos();
}

// The analysis of the root as the Go files stand now, waited for until `ate` (no
// deadline: until it is done); null when not ready by then or failed. A run that
// misses the wait goes on in the background and serves the next request.
std::shared_ptr<const AnalisePronta> analiseAte(const std::string& raiz, std::optional<Relogio::time_point> ate) {
  // g0 is read under the lock before any thread starts. The wait ends at the next completed run.
  // When a run is already going, the caller joins it instead of starting a second one.
  auto r = raizAnalise(raiz);
  const auto t0 = Relogio::now();
  Trava l(r->mu);
  const uint64_t g0 = r->geracao;
  if (!r->rodando) {
    r->rodando = true;
    try {
      std::thread(rodarAnalise, r).detach();
    } catch (...) {
      r->rodando = false;
      return nullptr;
    }
  }
  auto pronto = [&]() EXIGE(r->mu) { return r->geracao != g0; };
  // EsperarAte gives the predicate's value at the deadline. With no deadline Esperar blocks until
  // a run completes, and ok is forced to true.
  bool ok = ate ? r->cv.EsperarAte(l, *ate, pronto) : (r->cv.Esperar(l, pronto), true);
  figuras().esperaAnalise += nsDesde(t0);
  ++(ok ? figuras().prontas : figuras().faltantes);
  // Even when ok is true, this is null if the completed run failed.
  return ok ? r->ultima : nullptr;
}

// ---- small helpers ----

bool exportado(std::string_view nome) {
  // Go's export rule: the first rune is an uppercase letter. "Foo" is exported, while "foo" and
  // "_x" are not.
  if (nome.empty()) return false;
  return unicode::EhMaiuscula(unicode::Decodificar(nome).r);
}

// Strips only trailing '\n'; '\r' and spaces stay.
std::string aparaQuebrasFinais(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// The path relative to base when base is set, the path is absolute and the relative
// form does not leave base.
std::string relativoA(std::string_view base, std::string_view p) {
  // Example: base "/p" and "/p/a/b.go" give "a/b.go". "/q/x.go" gives "../q/x.go" from Rel, which
  // starts with "..", so the absolute path is kept.
  if (base.empty() || !caminho::EhAbsoluto(p)) return std::string(p);
  auto r = caminho::Rel(base, p);
  if (!r || r->starts_with("..")) return std::string(p);
  return *r;
}

std::string notaParcial(int64_t u, int64_t t) {
  return fmt::format("\n\nmapa parcial: {} de {} arquivos; use buscar_codigo para o resto", u, t);
}

// Returns pointers into v, so v must outlive the result. The order is by line, then by name for
// symbols on the same line.
std::vector<const esqueleto::Simbolo*> ordenados(const std::vector<esqueleto::Simbolo>& v, bool soExportados) {
  std::vector<const esqueleto::Simbolo*> r;
  for (const auto& s : v) {
    if (!soExportados || exportado(s.Nome)) r.push_back(&s);
  }
  std::stable_sort(r.begin(), r.end(), [](const esqueleto::Simbolo* a, const esqueleto::Simbolo* b) {
    if (a->Linha != b->Linha) return a->Linha < b->Linha;
    return a->Nome < b->Nome;
  });
  return r;
}

// "" when there is no analysis, no Def at this place, or no use that is a call. The set removes
// duplicate places and sorts them as text, so "a.go:10" comes before "a.go:9".
std::string chamadores(const AnalisePronta* a, const std::string& rel, const esqueleto::Simbolo& s) {
  if (!a) return "";
  auto it = a->porLugar.find(chaveDef(rel, s.Linha, s.Nome));
  if (it == a->porLugar.end()) return "";
  std::set<std::string> lugares;
  for (const auto& u : a->analise->UsosDe(*it->second)) {
    if (u.Chamada) lugares.insert(fmt::format("{}:{}", u.Pos.Arquivo, u.Pos.Linha));
  }
  if (lugares.empty()) return "";
  return " · chamadores: " + texto::Juntar(std::vector<std::string>(lugares.begin(), lugares.end()), ", ");
}

// A failed query (for example a missing table) counts as zero areas.
int64_t contarAreas(const Contexto& ctx, db::Pool& atlas) {
  int64_t n = 0;
  auto s = atlas.Consultar(ctx, "SELECT COUNT(*) FROM atlas_areas", {}, [&](const db::Stmt& l) { n = l.Int64(0); });
  return s ? n : 0;
}

// At least n blank-separated words (stops counting there: prompts may be megabytes).
bool temPalavras(std::string_view s, int n) {
  int k = 0;
  bool dentro = false;
  // Counts word starts. For " ola mundo" with n=2, 'o' makes k=1 and 'm' makes k=2, so the result
  // is true. The max with 1 keeps i moving if a decode reports width 0.
  for (size_t i = 0; i < s.size();) {
    unicode::Runa r = unicode::Decodificar(s.substr(i));
    const bool espaco = unicode::EhEspaco(r.r);
    if (!espaco && !dentro && ++k >= n) return true;
    dentro = !espaco;
    i += static_cast<size_t>(std::max(r.largura, 1));
  }
  return false;
}

// The reader advice, counted as a 'protocolo' injection when given.
std::string avisoContado(Store& cb, const Contexto& ctx, std::string_view sessao) {
  std::string aviso = AvisoLeitor(*cb.RAM(), sessao);
  // Only the advice's byte length is recorded; a failed count does not drop the advice.
  if (!aviso.empty()) (void)cb.RegistrarInjecao(ctx, sessao, "protocolo", static_cast<int64_t>(aviso.size()));
  return aviso;
}

}  // namespace

// ---- settings and figures ----

void DefinirPrazoContexto(std::chrono::nanoseconds d) { prazoNs = d.count(); }
std::chrono::nanoseconds PrazoContexto() { return std::chrono::nanoseconds(prazoNs.load()); }

EstatisticasContexto EstatisticasContextoPrompt() {
  Figuras& f = figuras();
  // Each counter is loaded on its own, so the snapshot is not consistent across fields while runs
  // are active.
  return {f.esperaAnalise.load(), f.analise.load(), f.git.load(), f.prontas.load(), f.faltantes.load()};
}

// The list is swapped out under the global lock and each root is awaited without it, so new
// requests can meanwhile create fresh entries.
void LimparAnalisesContexto() {
  std::list<std::pair<std::string, std::shared_ptr<RaizAnalise>>> velhas;
  {
    Analises& a = analises();
    Trava l(a.mu);
    velhas.swap(a.lru);
  }
  for (auto& [raiz, r] : velhas) {
    Trava l(r->mu);
    r->cv.Esperar(l, [&]() EXIGE(r->mu) { return !r->rodando; });
  }
  Figuras& f = figuras();
  // Zeroed after the waits, so time that finishing runs added to analise is cleared too.
  f.esperaAnalise = f.analise = f.git = f.prontas = f.faltantes = 0;
}

// Example: s "aé" (bytes 61 C3 A9) and n=2: s[2] is the continuation byte A9, so fim backs off to
// 1 and "a" is returned. A negative n gives "".
std::string CortarBytesInteiros(std::string_view s, int64_t n) {
  if (n < 0) n = 0;
  if (static_cast<int64_t>(s.size()) <= n) return std::string(s);
  size_t fim = static_cast<size_t>(n);
  // Back off continuation bytes so that a character is never split.
  while (fim > 0 && (static_cast<unsigned char>(s[fim]) & 0xC0) == 0x80) --fim;
  return std::string(s.substr(0, fim));
}

void AvancarCheckpoint(RAM& ram, std::string_view sessao, int64_t eventoID, int64_t bloqueioID) {
  // Both ids only grow, so a stale caller cannot move the checkpoint back. MapaInjetado is set on
  // every call.
  Trava l(ram.mu);
  Interacao& s = ram.novaInteracaoBloqueado(sessao);
  s.UltimoEventoID = std::max(s.UltimoEventoID, eventoID);
  s.UltimoBloqueioID = std::max(s.UltimoBloqueioID, bloqueioID);
  s.MapaInjetado = true;
}

// ---- root ----

std::string DescobrirRaiz(Store& cb, std::string_view cwd) {
  // Resolution order: an empty cwd gives "."; the bancada folder is its own root; then the project
  // registry; then the nearest ancestor holding go.mod or .git. Example: "/src/p/cmd" with
  // "/src/p/go.mod" gives "/src/p". With no marker up to the filesystem root, the cleaned cwd is
  // the root.
  if (cwd.empty()) return ".";
  const std::string limpo = caminho::Limpar(cwd);
  if (limpo == caminho::Limpar(kPastaBancada)) return limpo;
  if (auto reg = cb.StoreProjetos()) {
    if (auto p = reg->BuscarPorCwd(limpo)) return caminho::Limpar(p->Raiz);
  }
  for (std::string dir = limpo;;) {
    if (caminho::Existe(caminho::Juntar(dir, "go.mod"))) return dir;
    if (caminho::Existe(caminho::Juntar(dir, ".git"))) return dir;
    std::string pai = caminho::Dir(dir);
    if (pai == dir) return limpo;
    dir = std::move(pai);
  }
}

// ---- maps ----

std::string formatarMapaAreas(const Contexto& ctx, db::Pool& atlas) {
  // Rows with any NULL column are skipped, and a failing query leaves only the header and the
  // closing line before the cut to kMaxMapa.
  std::string t(kCabecalhoMapa);
  t += "Áreas principais do Atlas:\n";
  (void)atlas.Consultar(ctx, "SELECT id, titulo, membros FROM atlas_areas ORDER BY membros DESC, id ASC LIMIT 10",
                        {}, [&](const db::Stmt& l) {
                          if (l.Nulo(0) || l.Nulo(1) || l.Nulo(2)) return;
                          t += fmt::format("- {}: {} ({} arquivos)\n", l.TextoView(0), l.TextoView(1), l.Int64(2));
                        });
  t += "\nuse buscar_codigo para o resto";
  return CortarBytesInteiros(t, kMaxMapa);
}

Resultado<std::string> GerarMapaInicial(Store& cb, const Contexto& ctx, std::string_view cwd) {
  const std::string raiz = DescobrirRaiz(cb, cwd);
  const Erro cortado("mapa do projeto: prazo esgotado");

  std::vector<std::string> rels;
  bool parouPorPrazo = false;
  (void)caminho::Caminhar(raiz, [&](const std::string& c, caminho::Tipo tipo,
                                    const Erro* erro) -> Resultado<caminho::Passo> {
    // A deadline during the walk fails the whole map instead of returning a partial one.
    if (ctx.Feito()) {
      parouPorPrazo = true;
      return caminho::Passo::Parar;
    }
    // Entries that could not be read are skipped, not treated as failures.
    if (erro) return caminho::Passo::Continuar;
    if (tipo == caminho::Tipo::Pasta) {
      const std::string nome = caminho::Base(c);
      if (nome.starts_with('.') || nome == "vendor" || nome == "node_modules" || nome == "testdata") {
        return caminho::Passo::PularPasta;
      }
      return caminho::Passo::Continuar;
    }
    // Only non-test .go files are mapped; a file whose relative path fails is dropped.
    if (tipo != caminho::Tipo::Arquivo || !c.ends_with(".go") || c.ends_with("_test.go")) {
      return caminho::Passo::Continuar;
    }
    auto rel = caminho::Rel(raiz, c);
    if (rel) rels.push_back(std::move(*rel));
    return caminho::Passo::Continuar;
  });
  if (parouPorPrazo) return Falha(cortado);
  // Sorting makes the map order independent of the order of the walk.
  std::sort(rels.begin(), rels.end());
  const int64_t t = static_cast<int64_t>(rels.size());

  // More than 20 Go files plus an atlas with at least one area switch to the area map. It still
  // fails if the deadline passed while it was formatted.
  if (t > 20) {
    if (auto banco = cb.BancoAtlas(raiz); banco && contarAreas(ctx, *banco) >= 1) {
      std::string m = formatarMapaAreas(ctx, *banco);
      if (ctx.Feito()) return Falha(cortado);
      return m;
    }
  }

  // The analysis is asked for only once a file block is built, and waited for only while
  // enough time is left for the outlines of the loop.
  std::shared_ptr<const AnalisePronta> analise;
  bool analisePedida = false;
  auto pedirAnalise = [&] {
    analisePedida = true;
    std::optional<Relogio::time_point> ate;
    // Leaves 300 ms before the deadline for the outline loop. With no deadline the wait lasts
    // until the analysis is done.
    if (auto p = ctx.Prazo()) ate = *p - std::chrono::milliseconds(300);
    // Keyed by absolute path, so the same root reached through different relative working
    // directories shares one entry.
    std::string abs = caminho::EhAbsoluto(raiz) ? raiz : caminho::Abs(raiz).value_or(raiz);
    analise = analiseAte(abs, ate);
  };

  std::string texto(kCabecalhoMapa);
  int64_t u = 0;
  bool parou = false;
  for (const auto& rel : rels) {
    if (ctx.Feito()) return Falha(cortado);
    EsqueletoArquivo e = EsqueletoEmCache(ctx, caminho::Juntar(raiz, rel));
    // Rechecked because the outline fetch may have used up the time.
    if (ctx.Feito()) return Falha(cortado);
    if (e.estado != EstadoEsqueleto::Ok) continue;
    auto simbolos = ordenados(*e.simbolos, true);
    if (simbolos.empty()) continue;
    // Requested at the first file with exported symbols, since earlier files print no callers. If
    // the wait misses, analise stays null and no file in this map gets callers.
    if (!analisePedida) pedirAnalise();
    std::string bloco = rel + ":\n";
    for (const esqueleto::Simbolo* s : simbolos) {
      if (s->Tipo == "funcao" || s->Tipo == "metodo") {
        bloco += fmt::format("  {} ({}:{}){}\n", s->Nome, rel, s->Linha, chamadores(analise.get(), rel, *s));
      } else {
        bloco += fmt::format("  type {} ({}:{})\n", s->Nome, rel, s->Linha);
      }
      for (const esqueleto::Simbolo* f : ordenados(s->Filhos, true)) {
        bloco += fmt::format("    {} ({}:{}){}\n", f->Nome, rel, f->Linha, chamadores(analise.get(), rel, *f));
      }
    }
    // The budget includes the note for u+1 files, so a kept block always leaves room for its note.
    // Example: text 1000, block 400, note 60 makes 1460, which is within 1500, so the block is
    // kept.
    if (static_cast<int64_t>(bloco.size() + texto.size() + notaParcial(u + 1, t).size()) > kMaxMapa) {
      parou = true;
      break;
    }
    texto += bloco;
    ++u;
  }
  // u is also below t when files were skipped for a bad outline or for having no exported symbols,
  // so the note can appear without any cut.
  if (parou || u < t) {
    const std::string nota = notaParcial(u, t);
    if (static_cast<int64_t>(texto.size() + nota.size()) > kMaxMapa) {
      const int64_t sala = kMaxMapa - static_cast<int64_t>(nota.size());
      // Cuts to leave room for the note, then back to the last newline past byte 72 so no listing
      // line is split. With less than 72 bytes of room, the final cut trims instead.
      if (sala >= 72) {
        texto = CortarBytesInteiros(texto, sala);
        if (auto i = texto.rfind('\n'); i != std::string::npos && i >= 72) texto.resize(i);
      }
    }
    texto += nota;
  }
  return CortarBytesInteiros(aparaQuebrasFinais(std::move(texto)), kMaxMapa);
}

// ---- delta ----

std::pair<int64_t, int64_t> obterMaxIDs(Store& cb, const Contexto& ctx, std::string_view sessao) {
  int64_t e = 0, b = 0;
  // An empty session sets the second parameter to 1, and "? = 1" then matches every row.
  const bool todas = sessao.empty();
  auto ler = [&](std::string_view sql, int64_t& dest) {
    auto s = cb.DB()->Consultar(ctx, sql, {sessao, todas ? 1 : 0}, [&](const db::Stmt& l) { dest = l.Int64(0); });
    // A failing query yields 0 rather than a stale partial value.
    if (!s) dest = 0;
  };
  ler("SELECT COALESCE(MAX(id), 0) FROM observador_eventos WHERE sessao = ? OR ? = 1", e);
  ler("SELECT COALESCE(MAX(id), 0) FROM cerebro_bloqueios WHERE sessao = ? OR ? = 1", b);
  return {e, b};
}

Resultado<std::string> GerarDelta(Store& cb, const Contexto& ctx, std::string_view sessao, std::string_view cwd) {
  auto ram = cb.RAM();
  // The map flag of the checkpoint is not used by the delta.
  auto [e0, b0, mapa] = ram->ObterCheckpoint(sessao);
  (void)mapa;
  const std::string base = cwd.empty() ? std::string() : std::string(cwd);

  std::vector<std::string> lidos, editados, barradas;
  std::set<std::string> vistosL, vistosE, vistosB;
  std::string ultimo;
  int64_t saidaUltimo = 0;
  bool temUltimo = false;
  // Starting at the checkpoint keeps it in place when no newer rows arrive.
  int64_t e1 = e0, b1 = b0;
  auto s = cb.DB()->Consultar(
      ctx,
      "SELECT id, tipo, arquivo, faixa_linhas, comando, codigo_saida FROM observador_eventos "
      "WHERE sessao = ? AND id > ? ORDER BY id",
      {sessao, e0}, [&](const db::Stmt& l) {
        if (l.Nulo(0)) return;
        e1 = std::max(e1, l.Int64(0));
        const std::string tipo = texto::Minusculas(texto::AparaEspacos(l.TextoView(1)));
        const std::string arq = relativoA(base, l.TextoView(2));
        // Edits and reads are deduplicated in first-seen order. A read with a range becomes
        // "a.go:10-20". For commands only the last one is kept, because rows come ordered by id.
        if (tipo == "edicao" && !arq.empty()) {
          if (vistosE.insert(arq).second) editados.push_back(arq);
        } else if (tipo == "comando" && !l.TextoView(4).empty()) {
          ultimo = std::string(l.TextoView(4));
          saidaUltimo = l.Int64(5);
          temUltimo = true;
        } else if (tipo == "leitura" && !arq.empty()) {
          std::string f(l.TextoView(3));
          std::string item = f.empty() ? arq : arq + ":" + f;
          if (vistosL.insert(item).second) lidos.push_back(std::move(item));
        }
      });
  // Only a failing events query is an error; a failing bloqueios query only leaves that list
  // empty.
  if (!s) return Falha(s.error());
  (void)cb.DB()->Consultar(ctx,
                           "SELECT id, caminho, faixa FROM cerebro_bloqueios "
                           "WHERE sessao = ? AND tipo = 'bloqueio' AND id > ? ORDER BY id",
                           {sessao, b0}, [&](const db::Stmt& l) {
                             if (l.Nulo(0)) return;
                             b1 = std::max(b1, l.Int64(0));
                             const std::string arq = relativoA(base, l.TextoView(1));
                             std::string f(l.TextoView(2));
                             std::string item = f.empty() ? arq : arq + ":" + f;
                             if (vistosB.insert(item).second) barradas.push_back(std::move(item));
                           });

  // Only the last command counts: a failure followed by a success is not reported.
  const bool falhou = temUltimo && saidaUltimo != 0;
  // With nothing to report the checkpoint is not moved, so rows such as successful commands are
  // read again next time.
  if (lidos.empty() && editados.empty() && barradas.empty() && !falhou) return std::string();
  // Sorted by name, so the lists do not keep the order of events.
  std::sort(lidos.begin(), lidos.end());
  std::sort(editados.begin(), editados.end());
  std::sort(barradas.begin(), barradas.end());

  std::string d = "ZELVANOR · estado da RAM (delta):\n";
  if (!lidos.empty()) d += "- lidos: " + texto::Juntar(lidos, ", ") + "\n";
  if (!editados.empty()) d += "- editados: " + texto::Juntar(editados, ", ") + "\n";
  std::vector<std::string> avisos;
  if (falhou) {
    // The command comes from the agent's shell: a credential in it never reaches the prompt.
    std::string cmd = texto::LimitarRunas(texto::ColapsarEspacos(quadro::LimparSegredos(ultimo)), 80);
    d += fmt::format("- último comando: {} (saída {})\n", cmd, saidaUltimo);
    avisos.push_back(fmt::format("último comando falhou com saída {}", saidaUltimo));
  }
  if (!barradas.empty()) {
    d += "- barradas: " + texto::Juntar(barradas, ", ") + "\n";
    avisos.push_back(fmt::format("{} leitura(s) barrada(s) por repetição", barradas.size()));
  }
  if (!avisos.empty()) d += "- avisos: " + texto::Juntar(avisos, "; ") + "\n";
  d = aparaQuebrasFinais(std::move(d));
  // The checkpoint moves only for a named session, after something was reported.
  if (!sessao.empty()) AvancarCheckpoint(*ram, sessao, e1, b1);
  return CortarBytesInteiros(d, kMaxDelta);
}

// ---- handoff ----

std::string gitStatusCurto(const Contexto& ctx, std::string_view pasta, int limite) {
  const auto t0 = Relogio::now();
  // The child context is capped at kPrazoGitStatus within ctx and is cancelled right after the
  // run.
  auto [c, cancelar] = ctx.ComTempo(kPrazoGitStatus);
  Comando cmd;
  cmd.programa = "git";
  cmd.args = {"-C", std::string(pasta), "status", "-s"};
  // A status must not take the index lock from under the agent's own git commands.
  cmd.ambiente = {"GIT_OPTIONAL_LOCKS=0"};
  cmd.limiteSaida = 1 << 20;
  cmd.limiteErro = 1;  // standard error is dropped
  auto r = Rodar(c, cmd);
  cancelar();
  figuras().git += nsDesde(t0);
  // Any run error, non-success result or interruption gives "".
  if (!r || !r->Ok() || r->interrompido) return "";
  std::vector<std::string> linhas;
  for (auto l : texto::Dividir(texto::AparaEspacos(r->saida), "\n")) {
    auto a = texto::AparaEspacos(l);
    if (!a.empty()) linhas.emplace_back(a);
  }
  // Example: limite 4 and 6 lines give the first four followed by "+2".
  if (static_cast<int>(linhas.size()) > limite) {
    const size_t resto = linhas.size() - static_cast<size_t>(limite);
    linhas.resize(static_cast<size_t>(limite));
    linhas.push_back(fmt::format("+{}", resto));
  }
  return texto::Juntar(linhas, "; ");
}

std::string GerarHandoffSessaoAnterior(Store& cb, const Contexto& ctx, std::string_view sessao,
                                       std::string_view raiz) {
  // Looks at events from the last 3600 seconds. Nothing is shown without a summary or without a
  // session in it.
  auto [resumo, st] = observador::UltimosEventosProjeto(ctx, cb.DB(), raiz, sessao, tempo::AgoraUnix() - 3600);
  if (!st || resumo.Sessao.empty()) return "";
  std::vector<std::string> partes;
  if (!resumo.Editados.empty()) {
    std::vector<std::string> eds;
    for (const auto& e : resumo.Editados) eds.push_back(relativoA(raiz, e));
    partes.push_back("editou: " + texto::Juntar(eds, ", "));
  }
  // Both come from other sessions' rows: scrubbed before they are shown to this agent.
  if (std::string d = quadro::LimparSegredos(resumo.Relato); !d.empty()) partes.push_back("última decisão: " + d);
  if (std::string e = quadro::LimparSegredos(resumo.Erro); !e.empty()) partes.push_back("último erro: " + e);
  if (std::string g = gitStatusCurto(ctx, raiz); !g.empty()) partes.push_back("git: " + g);
  if (partes.empty()) return "";
  // The whole line is cut to kRunasHandoff runes, not bytes.
  return texto::LimitarRunas("[HANDOFF SESSÃO ANTERIOR] " + texto::Juntar(partes, " | "), kRunasHandoff);
}

// ---- the turn ----

namespace {

Resultado<std::string> processarHookLLMBase(Store& cb, const Contexto& ctx, std::string_view sessao,
                                            std::string_view cwd, bool primeiroTurno, std::string_view prompt) {
  auto ram = cb.RAM();
  if (primeiroTurno) {
    const std::string raiz = DescobrirRaiz(cb, cwd);
    // The handoff is built before IniciarSessao registers this session on the root.
    const std::string handoff = GerarHandoffSessaoAnterior(cb, ctx, sessao, raiz);
    if (!sessao.empty()) ram->IniciarSessao(sessao, raiz);
    auto mapa = GerarMapaInicial(cb, ctx, cwd);
    // Without a map (a deadline cut or an empty result), the turn injects nothing, handoff
    // included.
    if (!mapa || mapa->empty()) return std::string();
    std::string t = std::move(*mapa);
    if (!handoff.empty()) t += "\n" + handoff;
    if (!handoff.empty()) {
      // Memories are searched with the handoff text as the query, and only when a handoff exists.
      if (std::string bloco = BuscarBlocoPedra(cb, ctx, sessao, raiz, handoff); !bloco.empty()) {
        t += "\n" + bloco;
        (void)cb.RegistrarInjecao(ctx, sessao, "pedra", static_cast<int64_t>(bloco.size()));
      }
    }
    if (!sessao.empty()) {
      (void)cb.RegistrarInjecao(ctx, sessao, "mapa", static_cast<int64_t>(t.size()));
      // The checkpoint starts at the current maxima, so the first delta reports only events after
      // the map.
      auto [e, b] = obterMaxIDs(cb, ctx, sessao);
      AvancarCheckpoint(*ram, sessao, e, b);
    }
    return t;
  }

  if (!sessao.empty() && PrimeiraVezSnippet(*ram, sessao)) {
    const std::string raiz = DescobrirRaiz(cb, cwd);
    std::string peca = DigestDoPrompt(cb, ctx, sessao, raiz, prompt);
    // A log digest is preferred and the code snippet is the fallback.
    if (peca.empty()) peca = SnippetDoPrompt(ctx, raiz, prompt);
    if (!peca.empty()) {
      (void)cb.RegistrarInjecao(ctx, sessao, "snippet", static_cast<int64_t>(peca.size()));
      auto d = GerarDelta(cb, ctx, sessao, cwd);
      // Here a failing delta is just left out, not returned as an error.
      if (d && !d->empty()) return *d + "\n" + peca;
      return peca;
    }
  }
  // Outside the snippet path, a failing delta fails the whole turn.
  auto d = GerarDelta(cb, ctx, sessao, cwd);
  if (!d) return Falha(d.error());
  std::string delta = CortarBytesInteiros(*d, kMaxDelta);
  // Memories are searched only for prompts of at least eight words. When they are found, the delta
  // rides along but only the "pedra" injection is counted.
  if (temPalavras(prompt, 8)) {
    std::string bloco = BuscarBlocoPedra(cb, ctx, sessao, DescobrirRaiz(cb, cwd), prompt);
    if (!bloco.empty()) {
      (void)cb.RegistrarInjecao(ctx, sessao, "pedra", static_cast<int64_t>(bloco.size()));
      return delta.empty() ? bloco : delta + "\n" + bloco;
    }
  }
  if (!delta.empty()) {
    (void)cb.RegistrarInjecao(ctx, sessao, "delta", static_cast<int64_t>(delta.size()));
    return delta;
  }
  return std::string();
}

}  // namespace

std::string AvisoLeitorSessao(Store& cb, const Contexto& ctx, std::string_view sessao) {
  // The advice is given only while subagents are enabled.
  if (!cb.SubagentesAtivo(ctx)) return "";
  return avisoContado(cb, ctx, sessao);
}

Resultado<std::string> ProcessarHookLLM(Store& cb, const Contexto& ctx, std::string_view sessao,
                                        std::string_view cwd, bool primeiroTurno, std::string_view prompt) {
  // AoSair cancels the narrowed context on every return path.
  auto [c, cancelar] = ctx.ComTempo(PrazoContexto());
  AoSair fim{cancelar};
  const bool ativo = cb.EstadoAtivo(c);
  const bool comTexto = !texto::AparaEspacos(prompt).empty();
  // A turn is counted only on later turns with a non-blank prompt while the service is active.
  if (!sessao.empty() && !primeiroTurno && comTexto && ativo) RegistrarVolta(*cb.RAM(), sessao);
  std::string t;
  if (ativo) {
    auto r = processarHookLLMBase(cb, c, sessao, cwd, primeiroTurno, prompt);
    // An error returns before the advice and protocol line are added.
    if (!r) return Falha(r.error());
    t = std::move(*r);
  }
  const bool subagentes = cb.SubagentesAtivo(c);
  if (subagentes) {
    if (std::string aviso = avisoContado(cb, c, sessao); !aviso.empty()) {
      if (!t.empty()) t += "\n";
      t += aviso;
    }
    // The protocol line goes only on later turns with prompt text, after the content and the
    // advice.
    if (!primeiroTurno && comTexto) {
      if (!t.empty()) t += "\n";
      t += kLinhaProtocolo;
    }
  }
  return t;
}

}  // namespace zelva::cerebro
