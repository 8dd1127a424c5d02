#include <algorithm>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "db/db.h"
#include "esqueleto/esqueleto.h"
#include "plataforma/caminho.h"
#include "plataforma/hash.h"
#include "plataforma/mutex.h"
#include "plataforma/paralelo.h"
#include "plataforma/texto.h"
#include "rag/escrita.h"
#include "rag/filtros_interno.h"
#include "rag/paginacao_interno.h"
#include "rag/rag.h"
#include "ruido/ruido.h"

namespace zelva::rag {

namespace {

// Files written in one transaction at a time.
constexpr size_t kLote = 256;

// One file a synchronisation looks at: whether it counts as seen, and its rewrite.
struct Tarefa {
  explicit Tarefa(std::string r) : rel(std::move(r)) {}
  std::string rel;
  bool visto = false;
  std::optional<regravacao> g;
};

}  // namespace

// Splits the tasks on every core (preparar fills in visto and g) and writes their
// rewrites in walk order, a run of files per transaction; the first failed write ends
// it. A task left alone once the context has ended is neither seen nor written.
static Status processar(const Contexto& ctx, Livro& livro, std::vector<Tarefa>& tarefas,
                        const std::function<void(Tarefa&)>& preparar) {
  Status falha;
  paralelo::ParaCadaEmOrdem(
      tarefas.size(), paralelo::FiosPara(tarefas.size()), kLote,
      [&](size_t i) {
        if (!ctx.Feito()) preparar(tarefas[i]);
      },
      [&](size_t de, size_t ate) {
        std::vector<const regravacao*> lote;
        for (size_t i = de; i < ate; ++i)
          if (tarefas[i].g) lote.push_back(&*tarefas[i].g);
        if (lote.empty()) return true;
        falha = livro.escrever(ctx, lote);
        for (size_t i = de; i < ate; ++i) tarefas[i].g.reset();  // written: its rows are not needed again
        return static_cast<bool>(falha);
      });
  if (!falha) return falha;
  if (auto err = ctx.Err()) return Falha(*err);
  return {};
}

Status Livro::Sincronizar(const Contexto& ctx) {
  Trava trava(mu_);
  lerModulo();

  // The stored hashes, read once: a path missing here counts as changed. A store on
  // another connection may write meanwhile; re-paging a file it wrote gives the same
  // rows again.
  std::unordered_map<std::string, std::string> guardado;
  if (auto s = db_->Consultar(ctx, "SELECT caminho, sha FROM livro_arquivos", {},
                              [&](const db::Stmt& l) { guardado.emplace(l.Texto(0), l.Texto(1)); });
      !s)
    guardado.clear();
  auto hashDe = [&](const std::string& c) -> std::string_view {
    auto it = guardado.find(c);
    return it == guardado.end() ? std::string_view() : std::string_view(it->second);
  };
  std::unordered_set<std::string> vistos;
  auto marcar = [&](const std::vector<Tarefa>& ts) {
    for (const auto& t : ts)
      if (t.visto) vistos.insert(t.rel);
  };

  // Code files, from the outline store.
  {
    auto arqs = esq_->Arquivos(ctx, "");
    if (!arqs) return Falha(arqs.error());
    std::vector<Tarefa> tarefas;
    std::vector<const esqueleto::Arquivo*> deles;
    for (const auto& a : *arqs) {
      const std::string& rel = a.Caminho;
      if (!a.Ignorado.empty() || naoIndexar(rel) || segredo(rel) || oculto(rel)) continue;
      if (hashDe(rel) == a.SHA) {
        vistos.insert(rel);
        continue;
      }
      tarefas.emplace_back(rel);
      deles.push_back(&a);
    }
    auto s = processar(ctx, *this, tarefas, [&](Tarefa& t) {
      const esqueleto::Arquivo& a = *deles[&t - tarefas.data()];
      auto conteudo = lerArquivo(t.rel, esqueleto::kMaxBytesArquivo);
      if (!conteudo || conteudoSecreto(*conteudo)) return;  // counts as vanished
      t.visto = true;
      // Changed after its outline was made: the outline's lines would not match the
      // content. Keep what is stored; the next synchronisation re-pages it.
      if (Sha256Hex(*conteudo) != a.SHA) return;
      auto linhas = linhasDe(*conteudo);
      auto paginas = paginasDeCodigo(linhas, a);
      if (paginas.empty()) paginas = paginasDeBlocos(t.rel, linhas);
      t.g = prepararRegravacao(t.rel, a.SHA, paginas, importsDe(t.rel, *conteudo), false);
    });
    if (!s) return s;
    marcar(tarefas);
  }

  // Text files, from our own walk.
  {
    auto filtro = ruido::Novo(raiz_);
    // Clean, so that the walk's joined paths begin with it.
    const std::string base = caminho::Limpar(raiz_);
    std::vector<Tarefa> tarefas;
    // The shared walk: depth first, each folder's entries in byte order, symbolic
    // links never followed (a root that is itself a link is not entered, as the
    // outline store does not enter it).
    auto andou = caminho::Caminhar(base, [&](const std::string& p, caminho::Tipo tipo,
                                             const Erro* erro) -> Resultado<caminho::Passo> {
      if (auto err = ctx.Err()) return Falha(*err);
      if (p == base) return caminho::Passo::Continuar;
      // Unreadable: a folder is not entered, anything else passed over.
      if (erro) return tipo == caminho::Tipo::Pasta ? caminho::Passo::PularPasta : caminho::Passo::Continuar;
      std::string filhoRel = base == "/" ? p.substr(1) : p.substr(base.size() + 1);
      const std::string nome = caminho::Base(p);
      if (tipo == caminho::Tipo::Pasta) {
        if (nome.front() == '.' || ruido::Excluido(nome, true) || nome == "testdata" ||
            filtro.Pular(filhoRel, true))
          return caminho::Passo::PularPasta;
        return caminho::Passo::Continuar;
      }
      if (tipo != caminho::Tipo::Arquivo) return caminho::Passo::Continuar;
      if (!ehTexto(filhoRel) || ruido::Excluido(nome, false) || filtro.Pular(filhoRel, false) ||
          segredo(filhoRel) || oculto(filhoRel) || naoIndexar(filhoRel) || !esqueleto::Linguagem(filhoRel).empty())
        return caminho::Passo::Continuar;
      tarefas.emplace_back(std::move(filhoRel));
      return caminho::Passo::Continuar;
    });
    if (auto err = ctx.Err()) return Falha(*err);
    if (!andou) return andou;
    auto s = processar(ctx, *this, tarefas, [&](Tarefa& t) {
      auto conteudo = lerArquivo(t.rel, kMaxBytesTexto);
      if (!conteudo) return;
      // An unchanged content was tested for secrets when it was paged.
      std::string hash = Sha256Hex(*conteudo);
      if (hashDe(t.rel) == hash) {
        t.visto = true;
        return;
      }
      if (conteudoSecreto(*conteudo)) return;
      t.visto = true;
      auto linhas = linhasDe(*conteudo);
      auto ext = texto::Minusculas(caminho::Ext(t.rel), texto::Invalidos::Manter);
      auto paginas = ext == ".md" ? paginasDeMarkdown(linhas) : paginasDeBlocos(t.rel, linhas);
      t.g = prepararRegravacao(t.rel, hash, paginas, {}, false);
    });
    if (!s) return s;
    marcar(tarefas);
  }

  // Files no longer seen, in one transaction.
  std::vector<std::string> guardados;
  auto s = db_->Consultar(ctx, "SELECT caminho FROM livro_arquivos", {},
                          [&](const db::Stmt& l) { guardados.push_back(l.Texto(0)); });
  if (!s) return s;
  std::vector<regravacao> sumidos;
  for (const auto& c : guardados)
    if (!vistos.count(c)) sumidos.push_back(prepararRegravacao(c, "", {}, {}, true));
  if (sumidos.empty()) return {};
  std::vector<const regravacao*> lote;
  for (const auto& g : sumidos) lote.push_back(&g);
  return escrever(ctx, lote);
}

}  // namespace zelva::rag
