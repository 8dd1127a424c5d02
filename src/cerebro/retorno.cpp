// Validation of what a subagent hands back: its delta is checked against the disk, the
// Go tools and the parent's acceptance criterion, never against its own words.
#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "cerebro/subagentes.h"
#include "plataforma/caminho.h"
#include "plataforma/hash.h"
#include "plataforma/mutex.h"
#include "plataforma/processo.h"
#include "plataforma/texto.h"

namespace zelva::cerebro {

namespace {

// At most this many edited files are requested from ArquivosEditadosPorSubagentes for one
// snapshot.
constexpr size_t kMaxArquivosSnapshot = 16;
// gofmt shares the return route's 1.5 s with the summary's git runs.
constexpr auto kPrazoGofmt = std::chrono::milliseconds(1000);

enum class Gofmt { Ok, Sintaxe, Fora, Indefinido };

// The verdict of gofmt itself: a failing exit is a syntax error, other bytes are
// unformatted; gofmt missing, killed or cut gives no verdict (the check fails open).
Gofmt conferirGofmt(const Contexto& ctx, const std::string& conteudo) {
  auto [c, cancelar] = ctx.ComTempo(kPrazoGofmt);
  Comando cmd;
  cmd.programa = "gofmt";
  cmd.entrada = conteudo;
  // Leaves room for the formatted copy to exceed the input by 1 MiB; output past that is cut and
  // gives no verdict.
  cmd.limiteSaida = conteudo.size() + (1u << 20);
  // Only the exit status is used, so stderr is kept to one byte.
  cmd.limiteErro = 1;
  auto r = Rodar(c, cmd);
  cancelar();
  if (!r || r->interrompido || r->sinal != 0 || r->saidaCortada) return Gofmt::Indefinido;
  if (!r->Ok()) return Gofmt::Sintaxe;
  // Formatted means gofmt would write back exactly the same bytes.
  return r->saida == conteudo ? Gofmt::Ok : Gofmt::Fora;
}

// Reports the first problem found, in order: unreadable, hash differing from the snapshot, then
// gofmt for .go files. An empty snapshot hash, left when the file could not be read at snapshot
// time, skips the hash comparison.
std::optional<std::string> problemaDoArquivo(const Contexto& ctx, std::string_view raiz, const ArquivoSnap& a) {
  std::string abs = a.Rel.starts_with('/') ? a.Rel : caminho::Juntar(raiz, a.Rel);
  auto dados = detalhe::LerRegularLimitado(abs);
  if (!dados) return a.Rel + ": sumiu do disco";
  if (!a.Hash.empty() && a.Hash != Sha256Hex(*dados)) return a.Rel + ": mudou depois do snapshot";
  if (!a.Rel.ends_with(".go")) return std::nullopt;
  switch (conferirGofmt(ctx, *dados)) {
    case Gofmt::Sintaxe: return a.Rel + ": não compila (sintaxe)";
    case Gofmt::Fora: return a.Rel + ": fora do gofmt";
    default: return std::nullopt;
  }
}

}  // namespace

std::vector<ArquivoSnap> SnapshotDeArquivos(std::string_view raiz, const std::vector<std::string>& caminhos) {
  std::vector<ArquivoSnap> out;
  out.reserve(caminhos.size());
  for (const auto& c : caminhos) {
    std::string abs = c.starts_with('/') ? c : caminho::Juntar(raiz, c);
    ArquivoSnap s;
    auto r = caminho::Rel(raiz, abs);
    // A path outside raiz, or one Rel cannot relate, keeps the form it was given in.
    s.Rel = (r && !r->starts_with("..")) ? *r : c;
    // An unreadable file keeps an empty Hash.
    if (auto d = detalhe::LerRegularLimitado(abs)) s.Hash = Sha256Hex(*d);
    out.push_back(std::move(s));
  }
  return out;
}

Snapshot TirarSnapshot(Store* cb, const Contexto& ctx, std::string_view sessao, std::string_view raiz, int64_t desde) {
  Snapshot s{std::string(sessao), {}};
  if (!cb || sessao.empty()) return s;
  s.Arquivos = SnapshotDeArquivos(raiz, ArquivosEditadosPorSubagentes(*cb, ctx, sessao, desde, kMaxArquivosSnapshot));
  return s;
}

std::pair<bool, std::vector<std::string>> ValidarSnapshot(const Contexto& ctx, std::string_view raiz,
                                                          const Snapshot& snap, std::string_view criterio) {
  // A criterion asking for no edits skips every criterion check below; per-file problems still
  // count.
  static const RE2 reSoLeitura("(?i)sem editar|n[ãa]o edit|somente leitura|s[óo] leitura|read-?only");
  // Captures file names with these extensions, such as cmd/x.go inside a sentence.
  static const RE2 reCitado(R"(([\w./-]+\.(?:go|html|js|md|sh|sql|json)\b))");
  std::vector<std::string> problemas;
  Mutex mu;
  {
    // One thread per file, with the mutex serializing the pushes. The jthreads join when this
    // block ends, so every per-file result is in problemas before the criterion checks append
    // theirs.
    std::vector<std::jthread> tarefas;
    tarefas.reserve(snap.Arquivos.size());
    for (const auto& a : snap.Arquivos) {
      tarefas.emplace_back([&ctx, raiz, &a, &mu, &problemas] {
        if (auto p = problemaDoArquivo(ctx, raiz, a)) {
          Trava lk(mu);
          problemas.push_back(std::move(*p));
        }
      });
    }
  }

  bool temTeste = false, temGo = false;
  for (const auto& a : snap.Arquivos) {
    // A _test.go file counts only as a test, never as plain Go.
    if (a.Rel.ends_with("_test.go")) temTeste = true;
    else if (a.Rel.ends_with(".go")) temGo = true;
  }

  if (!RE2::PartialMatch(re2::StringPiece(criterio.data(), criterio.size()), reSoLeitura)) {
    re2::StringPiece resto(criterio.data(), criterio.size());
    re2::StringPiece pedaco;
    while (RE2::FindAndConsume(&resto, reCitado, &pedaco)) {
      std::string_view citado(pedaco.data(), pedaco.size());
      bool presente = std::any_of(snap.Arquivos.begin(), snap.Arquivos.end(), [&](const ArquivoSnap& a) {
        // A cited name matches exactly or as a suffix after a '/': x.go matches p/x.go but not
        // px.go.
        return a.Rel == citado ||
               (a.Rel.size() > citado.size() && a.Rel.ends_with(citado) && a.Rel[a.Rel.size() - citado.size() - 1] == '/');
      });
      if (!presente) problemas.push_back(std::string(citado) + ": citado no critério e ausente do delta");
    }
    // Flags only a delta with non-test Go and no test file, when the criterion mentions teste in
    // any case.
    if (temGo && !temTeste && texto::Minusculas(criterio).find("teste") != std::string::npos) {
      problemas.push_back("critério pede teste e o delta não tem *_test.go");
    }
    if (snap.Arquivos.empty() && !texto::AparaEspacos(criterio).empty()) {
      problemas.push_back("subagente não editou nenhum arquivo");
    }
  }
  // Sorting makes the list independent of the order the threads finished in.
  std::sort(problemas.begin(), problemas.end());
  return {problemas.empty(), std::move(problemas)};
}

std::string ValidarRetornoSubagente(Store* cb, const Contexto& ctx, std::string_view sessao, std::string_view raiz,
                                    std::string_view criterio, int64_t desde) {
  // Returns empty when the store, session or subagent feature is missing, and when nothing was
  // edited and no criterion was given.
  if (!cb || sessao.empty() || !cb->SubagentesAtivo(ctx)) return "";
  Snapshot snap = TirarSnapshot(cb, ctx, sessao, raiz, desde);
  if (snap.Arquivos.empty() && texto::AparaEspacos(criterio).empty()) return "";
  auto [ok, problemas] = ValidarSnapshot(ctx, raiz, snap, criterio);
  // Pending problems are joined with "; " and cut to 1500 characters.
  if (!ok) return texto::LimitarRunas("[VALIDAÇÃO] pendências: " + texto::Juntar(problemas, "; "), 1500);
  // An empty delta can only pass here under a read-only criterion, and then nothing is reported.
  if (snap.Arquivos.empty()) return "";
  return "[VALIDAÇÃO] ok: " + std::to_string(snap.Arquivos.size()) + " arquivo(s)";
}

}  // namespace zelva::cerebro
