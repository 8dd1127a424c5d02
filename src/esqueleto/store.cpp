// The outline cache of one project, in the table esqueleto_cache.
#include <fmt/format.h>
#include <limits.h>
#include <stdlib.h>

#include <chrono>
#include <cerrno>
#include <unordered_set>

#include "db/db.h"
#include "esqueleto/esqueleto.h"
#include "plataforma/caminho.h"
#include "plataforma/hash.h"
#include "plataforma/texto.h"
#include "ruido/ruido.h"

namespace zelva::esqueleto {

namespace {

constexpr std::string_view kEsquema =
    "CREATE TABLE IF NOT EXISTS esqueleto_cache (\n"
    "  caminho TEXT PRIMARY KEY,\n"
    "  sha256 TEXT NOT NULL,\n"
    "  esqueleto TEXT NOT NULL,\n"
    "  atualizado INTEGER NOT NULL\n"
    ");";

Erro erroCaminho(std::string msg) { return Erro(std::move(msg), std::string(kErroCaminho)); }

// filepath.EvalSymlinks for an existing path: every link resolved.
Resultado<std::string> real(const std::string& p) {
  char buf[PATH_MAX];
  if (!::realpath(p.c_str(), buf)) return Falha(caminho::ErroDoSistema("lstat", p, errno));
  return std::string(buf);
}

int64_t agora() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::pair<std::shared_ptr<Store>, Status> Store::Novo(std::string raiz, db::Pool& db) {
  if (!raiz.starts_with("/"))
    return {nullptr, Falha(fmt::format("raiz {} tem de ser absoluta", texto::Quote(raiz)))};
  auto s = std::make_shared<Store>(std::move(raiz), db);
  Status criado = db.Script(Contexto::Fundo(), kEsquema);
  return {std::move(s), std::move(criado)};
}

Resultado<std::string> Store::resolver(std::string_view pedido) const {
  std::string_view p = texto::AparaEspacos(pedido);
  if (p.empty() || p == ".") return raiz_;
  std::string limpo = caminho::Limpar(p);
  if (caminho::EhAbsoluto(limpo) || limpo == ".." || limpo.starts_with("../"))
    return Falha(erroCaminho(fmt::format("caminho {}: use caminho relativo dentro da raiz do projeto",
                                         texto::Quote(p))));
  std::string junto = caminho::Juntar(raiz_, limpo);
  auto realJunto = real(junto);
  if (!realJunto) return Falha(erroCaminho(fmt::format("{} não existe", texto::Quote(p))));
  auto realRaiz = real(raiz_);
  if (!realRaiz) return Falha(realRaiz.error());
  const std::string& rr = *realRaiz;
  if (*realJunto == rr || rr == "/" || realJunto->starts_with(rr + "/")) return junto;
  return Falha(erroCaminho(fmt::format("caminho {} sai da raiz do projeto", texto::Quote(p))));
}

Resultado<Arquivo> Store::arquivo(const Contexto& ctx, const std::string& resolvido, bool porNome) const {
  std::string rel = caminho::Rel(raiz_, resolvido).value_or(resolvido);
  auto info = caminho::Stat(resolvido);
  if (!info) return Falha(info.error());
  Arquivo a;
  a.Caminho = rel;
  a.Linguagem = Linguagem(rel);
  if (info->tamanho > kMaxBytesArquivo) {
    a.Ignorado = fmt::format("acima de 1 MB ({} bytes)", info->tamanho);
    return a;
  }
  // Opening a pipe or a device would block or read without end.
  if (info->tipo != caminho::Tipo::Arquivo) {
    a.Ignorado = "ilegível: não é um arquivo regular";
    return a;
  }
  // The shared readers open non-blocking and read regular files only, so a file
  // swapped for a pipe or a device after the stat above cannot block or run on.
  auto conteudo = porNome ? caminho::LerConfinado(raiz_, rel, kMaxBytesArquivo)
                          : caminho::LerRegular(raiz_, rel, kMaxBytesArquivo);
  if (!conteudo) {
    a.Ignorado = "ilegível: " + conteudo.error().Mensagem();
    return a;
  }
  std::string sha = Sha256Hex(*conteudo);

  std::optional<std::string> shaLinha, jsonLinha;
  Status lido = db_->Consultar(ctx, "SELECT sha256, esqueleto FROM esqueleto_cache WHERE caminho = ?",
                               {rel}, [&](const db::Stmt& l) {
                                 shaLinha = l.Texto(0);
                                 jsonLinha = l.Texto(1);
                               });
  if (!lido) return Falha(lido.error());
  if (shaLinha && *shaLinha == sha) {
    auto guardado = ArquivoDeJSON(*jsonLinha);
    if (guardado && !guardado->SemFim()) {
      guardado->Bytes = static_cast<int64_t>(conteudo->size());
      guardado->SHA = sha;
      return std::move(*guardado);
    }
  }

  processados_.fetch_add(1);
  Arquivo novo = Extrair(ctx, rel, *conteudo);
  novo.Bytes = static_cast<int64_t>(conteudo->size());
  novo.SHA = sha;
  auto escrito = db_->Exec(ctx,
                           "INSERT INTO esqueleto_cache (caminho, sha256, esqueleto, atualizado) "
                           "VALUES (?, ?, ?, ?) ON CONFLICT(caminho) DO UPDATE SET "
                           "sha256 = excluded.sha256, esqueleto = excluded.esqueleto, "
                           "atualizado = excluded.atualizado",
                           {rel, sha, ParaJSON(novo), agora()});
  if (!escrito) return Falha(escrito.error());
  return novo;
}

void Store::podar(const Contexto& ctx, const std::vector<std::string>& vistos) const {
  std::unordered_set<std::string> visto(vistos.begin(), vistos.end());
  std::vector<std::string> apagar;
  Status s = db_->Consultar(ctx, "SELECT caminho FROM esqueleto_cache", {}, [&](const db::Stmt& l) {
    if (l.TipoColuna(0) != SQLITE_TEXT) return;  // a row that cannot be read as a path stays
    std::string c = l.Texto(0);
    if (!visto.contains(c)) apagar.push_back(std::move(c));
  });
  if (!s) return;
  for (const auto& c : apagar) (void)db_->Exec(ctx, "DELETE FROM esqueleto_cache WHERE caminho = ?", {c});
}

Resultado<std::vector<Arquivo>> Store::Arquivos(const Contexto& ctx, std::string_view pedido) const {
  auto resolvido = resolver(pedido);
  if (!resolvido) return Falha(resolvido.error());
  auto info = caminho::Stat(*resolvido);
  if (!info) return Falha(erroCaminho(fmt::format("{} não existe", texto::Quote(pedido))));

  if (info->tipo == caminho::Tipo::Pasta) {
    ruido::Filtro filtro = ruido::Novo(raiz_);
    auto pular = [&](const std::string& p, bool pasta) {
      auto rel = caminho::Rel(raiz_, p);
      if (rel) return filtro.Pular(*rel, pasta);
      return ruido::Excluido(caminho::Base(p), pasta);
    };
    std::vector<Arquivo> r;
    std::vector<std::string> vistos;
    const std::string& inicio = *resolvido;
    Status andou = caminho::Caminhar(inicio, [&](const std::string& p, caminho::Tipo tipo,
                                                 const Erro* erro) -> Resultado<caminho::Passo> {
      if (auto e = ctx.Err()) return Falha(*e);
      if (erro) {
        // Unreadable: a folder below the start is skipped, anything else passed over.
        if (tipo == caminho::Tipo::Pasta && p != inicio) return caminho::Passo::PularPasta;
        return caminho::Passo::Continuar;
      }
      if (tipo == caminho::Tipo::Pasta) {
        if (p != inicio && pular(p, true)) return caminho::Passo::PularPasta;
        return caminho::Passo::Continuar;
      }
      if (tipo != caminho::Tipo::Arquivo || pular(p, false) || Linguagem(p).empty())
        return caminho::Passo::Continuar;
      auto a = arquivo(ctx, p);
      if (!a) return Falha(a.error());
      vistos.push_back(a->Caminho);
      r.push_back(std::move(*a));
      return caminho::Passo::Continuar;
    });
    if (!andou) return Falha(andou.error());
    if (pedido.empty() || pedido == ".") podar(ctx, vistos);
    return r;
  }

  if (!Linguagem(*resolvido).empty()) {
    auto a = arquivo(ctx, *resolvido, true);
    if (!a) return Falha(a.error());
    return std::vector<Arquivo>{std::move(*a)};
  }
  return Falha(erroCaminho(
      fmt::format("{}: linguagem sem esqueleto (go, py, js, ts, tsx, php)", texto::Quote(pedido))));
}

std::optional<std::map<int, std::string>> Store::LinhasDefinicao(const Contexto& ctx,
                                                                 std::string_view caminho) const {
  auto as = Arquivos(ctx, caminho);
  if (!as || as->empty()) return std::nullopt;
  std::map<int, std::string> r;
  std::vector<const Simbolo*> pilha;
  const auto& ss = as->front().Simbolos;
  for (auto it = ss.rbegin(); it != ss.rend(); ++it) pilha.push_back(&*it);
  while (!pilha.empty()) {
    const Simbolo* s = pilha.back();
    pilha.pop_back();
    if (s->Linha > 0) r[s->Linha] = s->Tipo;
    for (auto it = s->Filhos.rbegin(); it != s->Filhos.rend(); ++it) pilha.push_back(&*it);
  }
  return r;
}

std::optional<std::map<int, std::string>> LinhasDefinicao(const Store* s, const Contexto& ctx,
                                                          std::string_view caminho) {
  if (!s) return std::nullopt;
  return s->LinhasDefinicao(ctx, caminho);
}

}  // namespace zelva::esqueleto
