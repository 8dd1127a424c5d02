#include "cerebro/verificacao.h"

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "cerebro/autoteste.h"
#include "cerebro/paginacao.h"
#include "gosimbolos/gosimbolos.h"
#include "plataforma/ao_sair.h"
#include "plataforma/caminho.h"
#include "plataforma/mutex.h"
#include "plataforma/processo.h"
#include "plataforma/texto.h"

namespace zelva::cerebro {

namespace {

// A changed file larger than this is no source we would build.
constexpr int64_t kMaxCopia = 64 << 20;

ResultadoVerificar passou() {
  ResultadoVerificar r;
  r.Passou = true;
  return r;
}
ResultadoVerificar estourou(int64_t testes = 0) {
  ResultadoVerificar r;
  r.Passou = true;
  r.Estourou = true;
  r.TestesRodados = testes;
  return r;
}

Resultado<zelva::Execucao> rodarGit(const Contexto& ctx, std::vector<std::string> args) {
  Comando c;
  c.programa = "git";
  c.args = std::move(args);
  c.limiteSaida = kLimiteSaidaGo;
  c.saidasJuntas = true;
  return Rodar(ctx, c);
}

// Removes the worktree and its folder on every way out, under a context of its own:
// the caller's may be the one that just ended (a client that left).
class Limpeza {
 public:
  Limpeza(std::string base, std::string tmp) : base_(std::move(base)), tmp_(std::move(tmp)) {}
  Limpeza(const Limpeza&) = delete;
  Limpeza& operator=(const Limpeza&) = delete;
  ~Limpeza() {
    auto [ctx, cancelar] = Contexto::Fundo().ComTempo(kLimiteLimpezaVerificar);
    auto r = rodarGit(ctx, {"-C", base_, "worktree", "remove", "--force", tmp_});
    // Links inside are removed, never followed.
    std::error_code ec;
    std::filesystem::remove_all(tmp_, ec);
    // The folder is gone whatever git managed; its record in the repository goes too. An
    // add cut short leaves the record locked ("initializing"), which prune would keep.
    if (adicionado && !(r && r->Ok())) {
      (void)rodarGit(ctx, {"-C", base_, "worktree", "unlock", tmp_});
      (void)rodarGit(ctx, {"-C", base_, "worktree", "prune"});
    }
    cancelar();
  }
  bool adicionado = false;

 private:
  std::string base_;
  std::string tmp_;
};

std::string semQuebraFinal(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// The changed files as paths relative to the repository's top, each once, in order:
// relative entries are relative to pasta; an absolute one below pasta is taken through
// pasta's real folder (git names the top by its real path); anything not local to the
// top, the top itself and the repository's own .git are left out.
std::vector<std::string> relativosAoTopo(const std::string& base, const std::string& baseReal,
                                         const std::string& topo, const std::vector<std::string>& arquivos) {
  std::vector<std::string> r;
  std::set<std::string> vistos;
  for (const auto& e : arquivos) {
    if (e.empty()) continue;
    std::string abs;
    if (caminho::EhAbsoluto(e)) {
      auto rel = caminho::Rel(base, caminho::Limpar(e));
      abs = rel && caminho::Local(*rel) ? caminho::Juntar(baseReal, *rel) : caminho::Limpar(e);
    } else {
      abs = caminho::Juntar(baseReal, e);
    }
    auto rel = caminho::Rel(topo, abs);
    if (!rel || !caminho::Local(*rel) || *rel == ".") continue;
    if (*rel == ".git" || rel->starts_with(".git/")) continue;
    if (vistos.insert(*rel).second) r.push_back(std::move(*rel));
  }
  return r;
}

}  // namespace

jsongo::Valor ParaValor(const ResultadoVerificar& r) {
  jsongo::Valor o = jsongo::Valor::Objeto();
  o.Adicionar("passou", r.Passou).Adicionar("estourou", r.Estourou);
  if (!r.ResumoFalha.empty()) o.Adicionar("resumo_falha", r.ResumoFalha);
  if (!r.WorktreeDir.empty()) o.Adicionar("worktree_dir", r.WorktreeDir);
  o.Adicionar("testes_rodados", r.TestesRodados);
  return o;
}

ResultadoVerificar ExecutarVerificacaoRapida(const Contexto& ctx, std::string_view pasta,
                                             const std::vector<std::string>& arquivos,
                                             std::chrono::nanoseconds limite) {
  auto [lim, cancelar] = ctx.ComTempo(limite > std::chrono::nanoseconds::zero()
                                          ? limite
                                          : std::chrono::nanoseconds(kLimiteVerificar));
  AoSair fimPrazo{cancelar};

  auto base = pasta.empty() ? caminho::PastaAtual() : caminho::Abs(pasta);
  if (!base) return passou();
  const std::string baseReal = caminho::ResolverRaiz(*base).value_or(*base);

  std::error_code ec;
  std::filesystem::path tmpSis = std::filesystem::temp_directory_path(ec);
  if (ec) tmpSis = "/tmp";
  std::string modelo = (tmpSis / "zelva-worktree-XXXXXX").string();
  if (::mkdtemp(modelo.data()) == nullptr) return passou();
  const std::string tmp = modelo;
  Limpeza limpeza(*base, tmp);

  auto wt = rodarGit(lim, {"-C", *base, "worktree", "add", "--detach", tmp, "HEAD"});
  // Its record in the repository exists once git got that far.
  limpeza.adicionado = wt && (wt->Ok() || wt->interrompido);
  if (!wt || !wt->Ok()) {
    // The budget or the request ended during the add: an overrun, like any later step's.
    if (lim.Feito()) return estourou();
    ResultadoVerificar r = passou();
    r.ResumoFalha = "worktree fail: " + (wt ? wt->saida : wt.error().Mensagem());
    return r;
  }
  auto topo = rodarGit(lim, {"-C", *base, "rev-parse", "--show-toplevel"});
  if (!topo || !topo->Ok()) return passou();
  const std::string raiz = caminho::Limpar(semQuebraFinal(topo->saida));
  const std::vector<std::string> rels = relativosAoTopo(*base, baseReal, raiz, arquivos);

  for (const auto& rel : rels) {
    // Only regular files, reached without a link: deleted, special and unreadable
    // entries keep their committed version.
    auto dados = caminho::LerRegular(raiz, rel, kMaxCopia);
    if (!dados) continue;
    // A half-copied tree could fail for reasons that are not the agent's.
    if (!caminho::EscreverConfinado(tmp, rel, *dados, 0644, 0755)) return passou();
  }

  if (!caminho::Existe(caminho::Juntar(tmp, "go.mod"))) return passou();

  if (lim.Feito()) return estourou();
  auto b = RodarGo(lim, tmp, {"build", "./..."});
  // Stopped by the budget or by the request's end: not the agent's failure.
  if (lim.Feito() || (b && b->interrompido)) return estourou();
  if (!b) return passou();  // go could not be started
  if (!b->Ok()) {
    ResultadoVerificar r;
    r.ResumoFalha = "Falha de compilação em go build:\n" + ResumirBuildETest(b->saida, "build");
    return r;
  }

  auto an = gosimbolos::Analisar(tmp, lim);
  if (lim.Feito()) return estourou();
  if (!an || !*an) return passou();
  const gosimbolos::Afetados af = (*an)->TestesAfetados(rels);
  const int64_t n = static_cast<int64_t>(af.Testes.size());
  if (n == 0) return passou();

  std::map<std::string, std::string> padroes;  // folder -> "^A$|^B$", in list order
  for (const auto& t : af.Testes) {
    std::string& p = padroes[caminho::Dir(t.Arquivo)];
    if (!p.empty()) p += '|';
    p += "^" + t.Nome + "$";
  }
  for (const auto& [dir, padrao] : padroes) {
    if (lim.Feito()) return estourou(n);
    // The pattern is one argument; one over the kernel's limit cannot start (a pass).
    auto t = RodarGo(lim, tmp, {"test", "-count=1", "-run", padrao, "./" + dir});
    if (lim.Feito() || (t && t->interrompido)) return estourou(n);
    if (!t) return passou();
    if (!t->Ok()) {
      ResultadoVerificar r;
      r.ResumoFalha = fmt::format("Falha nos testes afetados ({}):\n{}", dir, ResumirBuildETest(t->saida, "test"));
      r.TestesRodados = n;
      return r;
    }
  }
  ResultadoVerificar r = passou();
  r.TestesRodados = n;
  return r;
}

namespace {

struct Recusas {
  Mutex mu;
  std::unordered_map<std::string, int> porSessao GUARDADO_POR(mu);  // only created and raised
};
Recusas& recusas() {
  static Recusas* r = new Recusas;  // lives as long as the process
  return *r;
}

}  // namespace

int RecusasVerificar(std::string_view sessao) {
  Recusas& r = recusas();
  Trava lk(r.mu);
  auto it = r.porSessao.find(std::string(sessao));
  return it == r.porSessao.end() ? 0 : it->second;
}

std::pair<bool, std::string> AvaliarFimSessaoHermes(const Contexto& ctx, std::string_view sessao,
                                                    std::string_view pasta,
                                                    const std::vector<std::string>& arquivos) {
  if (RecusasVerificar(sessao) >= kMaxRecusasVerificar) return {false, ""};
  ResultadoVerificar v = ExecutarVerificacaoRapida(ctx, pasta, arquivos, kLimiteVerificar);
  if (v.Passou || v.Estourou) return {false, ""};
  // A verdict nobody will read is not counted.
  if (ctx.Feito()) return {false, ""};
  int tentativa = 0;
  {
    // Raised in one hold: two overlapping stops never share a number nor pass the cap.
    Recusas& r = recusas();
    Trava lk(r.mu);
    int& c = r.porSessao[std::string(sessao)];
    if (c >= kMaxRecusasVerificar) return {false, ""};
    tentativa = ++c;
  }
  return {true, fmt::format("[ZELVA VERIFICAR] Testes rápidos antes de encerrar falharam (tentativa {}/{}):\n{}\n"
                            "Corrija a falha antes de encerrar.",
                            tentativa, kMaxRecusasVerificar, v.ResumoFalha)};
}

}  // namespace zelva::cerebro
