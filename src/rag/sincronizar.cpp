#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <optional>
#include <unordered_set>

#include "db/db.h"
#include "esqueleto/esqueleto.h"
#include "rag/auxiliar.h"
#include "rag/rag.h"
#include "rag/utf8.h"
#include "ruido/ruido.h"

namespace zelva::rag {
namespace {

struct Entrada {
  std::string nome;
  unsigned char tipo;
};

// The entries of a folder sorted by name in byte order; nothing when it cannot be read.
std::optional<std::vector<Entrada>> lerPasta(const std::string& p) {
  DIR* d = ::opendir(p.c_str());
  if (!d) return std::nullopt;
  std::vector<Entrada> out;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    out.push_back({std::string(n), e->d_type});
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const Entrada& a, const Entrada& b) { return a.nome < b.nome; });
  return out;
}

unsigned char tipoReal(const std::string& p, unsigned char t) {
  if (t != DT_UNKNOWN) return t;
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return DT_UNKNOWN;
  if (S_ISDIR(st.st_mode)) return DT_DIR;
  if (S_ISREG(st.st_mode)) return DT_REG;
  if (S_ISLNK(st.st_mode)) return DT_LNK;
  return DT_UNKNOWN;
}

}  // namespace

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
    std::string base = raiz_;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // Depth first, each folder's entries in byte order; symbolic links never followed.
    std::function<Status(const std::string&, const std::string&)> andar =
        [&](const std::string& abs, const std::string& rel) -> Status {
      auto entradas = lerPasta(abs);
      if (!entradas) return {};  // unreadable folder: not entered
      for (const auto& e : *entradas) {
        if (auto err = ctx.Err()) return Falha(*err);
        std::string filhoAbs = abs == "/" ? "/" + e.nome : abs + "/" + e.nome;
        std::string filhoRel = rel.empty() ? e.nome : rel + "/" + e.nome;
        auto tipo = tipoReal(filhoAbs, e.tipo);
        if (tipo == DT_DIR) {
          if (e.nome.front() == '.' || ruido::Excluido(e.nome, true) || e.nome == "testdata" ||
              filtro.Pular(filhoRel, true))
            continue;
          if (auto s = andar(filhoAbs, filhoRel); !s) return s;
          continue;
        }
        if (tipo != DT_REG) continue;
        if (!ehTexto(filhoRel) || ruido::Excluido(e.nome, false) || filtro.Pular(filhoRel, false) ||
            segredo(filhoRel) || oculto(filhoRel) || naoIndexar(filhoRel) || !esqueleto::Linguagem(filhoRel).empty())
          continue;
        auto conteudo = lerArquivo(filhoRel, kMaxBytesTexto);
        if (!conteudo) continue;
        // An unchanged content was tested for secrets when it was paged.
        std::string hash = hashTexto(*conteudo);
        if (hashDe(filhoRel) == hash) {
          vistos.insert(filhoRel);
          continue;
        }
        if (conteudoSecreto(*conteudo)) continue;
        vistos.insert(filhoRel);
        auto linhas = linhasDe(*conteudo);
        auto ext = minusculas(extensao(filhoRel));
        auto paginas = ext == ".md" ? paginasDeMarkdown(linhas) : paginasDeBlocos(filhoRel, linhas);
        if (auto s = gravar(ctx, filhoRel, hash, paginas, {}); !s) return s;
      }
      return {};
    };
    if (auto err = ctx.Err()) return Falha(*err);
    if (auto s = andar(base, ""); !s) return s;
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
