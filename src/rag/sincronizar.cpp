#include <algorithm>
#include <unordered_map>
#include <optional>
#include <unordered_set>

#include "db/db.h"
#include "esqueleto/esqueleto.h"
#include "plataforma/caminho.h"
#include "rag/auxiliar.h"
#include "rag/rag.h"
#include "rag/utf8.h"
#include "ruido/ruido.h"

namespace zelva::rag {

Status Livro::Sincronizar(const Contexto& ctx) {
  std::lock_guard trava(mu_);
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

  // Code files, from the outline store.
  {
    auto arqs = esq_->Arquivos(ctx, "");
    if (!arqs) return Falha(arqs.error());
    for (const auto& a : *arqs) {
      const std::string& rel = a.Caminho;
      if (!a.Ignorado.empty() || naoIndexar(rel) || segredo(rel) || oculto(rel)) continue;
      if (hashDe(rel) == a.SHA) {
        vistos.insert(rel);
        continue;
      }
      auto conteudo = lerArquivo(rel, esqueleto::kMaxBytesArquivo);
      if (!conteudo || conteudoSecreto(*conteudo)) continue;  // counts as vanished
      if (hashTexto(*conteudo) != a.SHA) {
        // Changed after its outline was made: the outline's lines would not match
        // the content. Keep what is stored; the next synchronisation re-pages it.
        vistos.insert(rel);
        continue;
      }
      vistos.insert(rel);
      auto linhas = linhasDe(*conteudo);
      auto paginas = paginasDeCodigo(linhas, a);
      if (paginas.empty()) paginas = paginasDeBlocos(rel, linhas);
      if (auto s = gravar(ctx, rel, a.SHA, paginas, importsDe(rel, *conteudo)); !s) return s;
    }
  }

  // Text files, from our own walk.
  {
    auto filtro = ruido::Novo(raiz_);
    // Clean, so that the walk's joined paths begin with it.
    const std::string base = caminho::Limpar(raiz_);
    // The shared walk: depth first, each folder's entries in byte order, symbolic
    // links never followed (a root that is itself a link is not entered, as the
    // outline store does not enter it).
    auto andou = caminho::Caminhar(base, [&](const std::string& p, caminho::Tipo tipo,
                                             const Erro* erro) -> Resultado<caminho::Passo> {
      if (auto err = ctx.Err()) return Falha(*err);
      if (p == base) return caminho::Passo::Continuar;
      // Unreadable: a folder is not entered, anything else passed over.
      if (erro) return tipo == caminho::Tipo::Pasta ? caminho::Passo::PularPasta : caminho::Passo::Continuar;
      const std::string filhoRel = base == "/" ? p.substr(1) : p.substr(base.size() + 1);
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
      auto conteudo = lerArquivo(filhoRel, kMaxBytesTexto);
      if (!conteudo) return caminho::Passo::Continuar;
      // An unchanged content was tested for secrets when it was paged.
      std::string hash = hashTexto(*conteudo);
      if (hashDe(filhoRel) == hash) {
        vistos.insert(filhoRel);
        return caminho::Passo::Continuar;
      }
      if (conteudoSecreto(*conteudo)) return caminho::Passo::Continuar;
      vistos.insert(filhoRel);
      auto linhas = linhasDe(*conteudo);
      auto ext = minusculas(extensao(filhoRel));
      auto paginas = ext == ".md" ? paginasDeMarkdown(linhas) : paginasDeBlocos(filhoRel, linhas);
      if (auto s = gravar(ctx, filhoRel, hash, paginas, {}); !s) return Falha(s.error());
      return caminho::Passo::Continuar;
    });
    if (auto err = ctx.Err()) return Falha(*err);
    if (!andou) return andou;
  }

  // Files no longer seen.
  std::vector<std::string> guardados;
  auto s = db_->Consultar(ctx, "SELECT caminho FROM livro_arquivos", {},
                          [&](const db::Stmt& l) { guardados.push_back(l.Texto(0)); });
  if (!s) return s;
  for (const auto& c : guardados) {
    if (vistos.count(c)) continue;
    if (auto g = gravar(ctx, c, "", {}, {}, true); !g) return g;
  }
  return {};
}

}  // namespace zelva::rag
