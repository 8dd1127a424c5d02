// The outline cache of one project, in the table esqueleto_cache.
#include <fmt/format.h>
#include <limits.h>
#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include "db/db.h"
#include "esqueleto/esqueleto.h"
#include "plataforma/caminho.h"
#include "plataforma/hash.h"
#include "plataforma/paralelo.h"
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

Erro erroCaminho(std::string msg) { return Erro(std::move(msg), kErroCaminho); }

// filepath.EvalSymlinks for an existing path: every link resolved.
Resultado<std::string> real(const std::string& p) {
  char buf[PATH_MAX];
  if (!::realpath(p.c_str(), buf)) return Falha(caminho::ErroDoSistema("lstat", p, errno));
  return std::string(buf);
}

// The upsert of one outline row.
constexpr std::string_view kGravar =
    "INSERT INTO esqueleto_cache (caminho, sha256, esqueleto, atualizado) "
    "VALUES (?, ?, ?, ?) ON CONFLICT(caminho) DO UPDATE SET "
    "sha256 = excluded.sha256, esqueleto = excluded.esqueleto, "
    "atualizado = excluded.atualizado";

// New rows written in one transaction at a time.
constexpr size_t kLote = 256;

int64_t agora() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

struct Store::Lido {
  Arquivo a;  // Caminho and Linguagem; Ignorado when the content was not read
  std::string conteudo;
  std::string sha;  // of conteudo
  bool lido = false;
};

// The stored outline of a content: when the row's hash is the content's and the record
// reads back whole and complete (a record with an end line missing is made again).
std::optional<Arquivo> Store::doCache(std::string_view sha, std::string_view json, const Lido& l) {
  if (sha != l.sha) return std::nullopt;
  auto guardado = ArquivoDeJSON(json);
  if (!guardado || guardado->SemFim()) return std::nullopt;
  guardado->Bytes = static_cast<int64_t>(l.conteudo.size());
  guardado->SHA = l.sha;
  return std::move(*guardado);
}

std::pair<std::shared_ptr<Store>, Status> Store::Novo(std::string raiz, std::shared_ptr<db::Pool> db) {
  if (!raiz.starts_with("/"))
    return {nullptr, Falha(fmt::format("raiz {} tem de ser absoluta", texto::Quote(raiz)))};
  if (!db) return {nullptr, Falha("esqueleto: sem banco")};
  db::Pool& p = *db;
  auto s = std::make_shared<Store>(std::move(raiz), std::move(db));
  Status criado = p.Script(Contexto::Fundo(), kEsquema);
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

// Most files are regular and below the limit: the content is read first, and the
// file's kind and size are looked at only when that read fails, to give the reason in
// the same words (and to fail the same way) as when they were looked at first.
Resultado<Store::Lido> Store::ler(const std::string& resolvido, bool porNome) const {
  Lido l;
  l.a.Caminho = caminho::Rel(raiz_, resolvido).value_or(resolvido);
  l.a.Linguagem = Linguagem(l.a.Caminho);
  // The shared readers open non-blocking and read regular files only, so a file
  // swapped for a pipe or a device cannot block or run on.
  auto lerConteudo = [&] {
    return porNome ? caminho::LerConfinado(raiz_, l.a.Caminho, kMaxBytesArquivo)
                   : caminho::LerRegular(raiz_, l.a.Caminho, kMaxBytesArquivo);
  };
  auto conteudo = lerConteudo();
  if (!conteudo) {
    auto info = caminho::Stat(resolvido);
    if (!info) return Falha(info.error());
    if (info->tamanho > kMaxBytesArquivo) {
      l.a.Ignorado = fmt::format("acima de 1 MB ({} bytes)", info->tamanho);
      return l;
    }
    // Opening a pipe or a device would block or read without end.
    if (info->tipo != caminho::Tipo::Arquivo) {
      l.a.Ignorado = "ilegível: não é um arquivo regular";
      return l;
    }
    conteudo = lerConteudo();
    if (!conteudo) {
      l.a.Ignorado = "ilegível: " + conteudo.error().Mensagem();
      return l;
    }
  }
  l.conteudo = std::move(*conteudo);
  l.sha = Sha256Hex(l.conteudo);
  l.lido = true;
  return l;
}

Arquivo Store::extrair(const Contexto& ctx, const Lido& l) const {
  processados_.fetch_add(1);
  Arquivo novo = Extrair(ctx, l.a.Caminho, l.conteudo);
  novo.Bytes = static_cast<int64_t>(l.conteudo.size());
  novo.SHA = l.sha;
  return novo;
}

Resultado<Arquivo> Store::arquivo(const Contexto& ctx, const std::string& resolvido, bool porNome) const {
  auto l = ler(resolvido, porNome);
  if (!l) return Falha(l.error());
  if (!l->lido) return std::move(l->a);
  std::optional<std::string> shaLinha, jsonLinha;
  Status lido = db_->Consultar(ctx, "SELECT sha256, esqueleto FROM esqueleto_cache WHERE caminho = ?",
                               {l->a.Caminho}, [&](const db::Stmt& r) {
                                 shaLinha = r.Texto(0);
                                 jsonLinha = r.Texto(1);
                               });
  if (!lido) return Falha(lido.error());
  if (shaLinha)
    if (auto g = doCache(*shaLinha, *jsonLinha, *l)) return std::move(*g);

  Arquivo novo = extrair(ctx, *l);
  if (novo.Ignorado == kTempoDoParse) return novo;
  auto escrito = db_->Exec(ctx, kGravar, {novo.Caminho, novo.SHA, ParaJSON(novo), agora()});
  if (!escrito) return Falha(escrito.error());
  return novo;
}

Status Store::gravar(const Contexto& ctx, const std::vector<Linha>& lote) const {
  auto tx = db_->Escrever(ctx);
  if (!tx) return Falha(tx.error());
  auto st = tx->Preparar(ctx, kGravar);
  if (!st) return Falha(st.error());
  const int64_t t = agora();
  for (const auto& l : lote) {
    st->Reiniciar();
    if (auto s = st->LigarTodos({l.caminho, l.sha, l.json, t}); !s) return s;
    if (auto r = st->Executar(); !r) return Falha(r.error());
  }
  return tx->Confirmar();
}

void Store::podar(const Contexto& ctx, const std::vector<std::string>& vistos) const {
  std::unordered_set<std::string_view> visto(vistos.begin(), vistos.end());
  std::vector<std::string> apagar;
  Status s = db_->Consultar(ctx, "SELECT caminho FROM esqueleto_cache", {}, [&](const db::Stmt& l) {
    if (l.TipoColuna(0) != SQLITE_TEXT) return;  // a row that cannot be read as a path stays
    std::string c = l.Texto(0);
    if (!visto.contains(c)) apagar.push_back(std::move(c));
  });
  if (!s || apagar.empty()) return;
  // Pruning is best effort: what is left is pruned by the next whole listing.
  auto tx = db_->Escrever(ctx);
  if (!tx) return;
  auto st = tx->Preparar(ctx, "DELETE FROM esqueleto_cache WHERE caminho = ?");
  if (!st) return;
  for (const auto& c : apagar) {
    st->Reiniciar();
    if (!st->Ligar(1, c) || !st->Executar()) break;
  }
  (void)tx->Confirmar();
}

Resultado<std::vector<Arquivo>> Store::pasta(const Contexto& ctx, const std::string& inicio, bool podarAusentes) const {
  ruido::Filtro filtro = ruido::Novo(raiz_);
  auto pular = [&](const std::string& p, bool ehPasta) {
    auto rel = caminho::Rel(raiz_, p);
    if (rel) return filtro.Pular(*rel, ehPasta);
    return ruido::Excluido(caminho::Base(p), ehPasta);
  };
  // The walk only gathers the files, in its order; they are read, validated and
  // extracted afterwards on every core.
  std::vector<std::string> achados;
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
    achados.push_back(p);
    return caminho::Passo::Continuar;
  });
  if (!andou) return Falha(andou.error());

  // The folder's rows in one query: a lookup per file costs far more than the scan.
  struct Guardado {
    std::string sha, json;
  };
  std::unordered_map<std::string, Guardado> guardados;
  std::string sql = "SELECT caminho, sha256, esqueleto FROM esqueleto_cache";
  std::vector<db::Arg> args;
  const std::string relPasta = caminho::Rel(raiz_, inicio).value_or(".");
  const std::string de = relPasta + "/", ate = relPasta + "0";  // '0' follows '/': the folder's paths
  if (relPasta != ".") {
    sql += " WHERE caminho >= ? AND caminho < ?";
    args = {db::Arg(de), db::Arg(ate)};
  }
  Status lidos;
  if (!achados.empty())
    lidos = db_->Consultar(ctx, sql, args, [&](const db::Stmt& l) {
      if (l.TipoColuna(0) != SQLITE_TEXT) return;  // never equal to a path
      guardados.emplace(l.Texto(0), Guardado{l.Texto(1), l.Texto(2)});
    });

  struct Vaga {
    Arquivo a;
    std::optional<Erro> erro;
    std::optional<std::string> json;  // a record made here, to be written
  };
  std::vector<Vaga> vagas(achados.size());
  std::atomic<bool> parar{false};
  auto um = [&](size_t i) {
    if (parar.load(std::memory_order_relaxed)) return;
    Vaga& v = vagas[i];
    auto falhar = [&](Erro e) {
      v.erro = std::move(e);
      parar = true;
    };
    if (auto e = ctx.Err()) return falhar(*e);
    auto l = ler(achados[i], false);
    if (!l) return falhar(l.error());
    if (!l->lido) {
      v.a = std::move(l->a);
      return;
    }
    if (!lidos) return falhar(lidos.error());
    if (auto it = guardados.find(l->a.Caminho); it != guardados.end())
      if (auto g = doCache(it->second.sha, it->second.json, *l)) {
        v.a = std::move(*g);
        return;
      }
    v.a = extrair(ctx, *l);
    // A parse cut short by time says nothing of the content: the next listing tries again.
    if (v.a.Ignorado != kTempoDoParse) v.json = ParaJSON(v.a);
  };
  // The new records of each run of files in one transaction, rather than one commit
  // (and one sync to disk) per file.
  std::optional<Erro> erroGravar;
  auto gravarLote = [&](size_t de, size_t ate) {
    if (parar.load()) return false;
    std::vector<Linha> lote;
    for (size_t i = de; i < ate; ++i)
      if (vagas[i].json) lote.push_back({vagas[i].a.Caminho, vagas[i].a.SHA, std::move(*vagas[i].json)});
    if (lote.empty()) return true;
    if (auto s = gravar(ctx, lote); !s) {
      erroGravar = s.error();
      parar = true;
      return false;
    }
    return true;
  };
  paralelo::ParaCadaEmOrdem(achados.size(), paralelo::FiosPara(achados.size()), kLote, um, gravarLote);

  // The first failure in walk order, as when the files were taken one by one.
  for (auto& v : vagas)
    if (v.erro) return Falha(std::move(*v.erro));
  if (erroGravar) return Falha(std::move(*erroGravar));
  std::vector<Arquivo> r;
  r.reserve(vagas.size());
  for (auto& v : vagas) r.push_back(std::move(v.a));
  if (podarAusentes) {
    std::vector<std::string> vistos;
    vistos.reserve(r.size());
    for (const auto& a : r) vistos.push_back(a.Caminho);
    podar(ctx, vistos);
  }
  return r;
}

Resultado<std::vector<Arquivo>> Store::Arquivos(const Contexto& ctx, std::string_view pedido) const {
  auto resolvido = resolver(pedido);
  if (!resolvido) return Falha(resolvido.error());
  auto info = caminho::Stat(*resolvido);
  if (!info) return Falha(erroCaminho(fmt::format("{} não existe", texto::Quote(pedido))));

  if (info->tipo == caminho::Tipo::Pasta) return pasta(ctx, *resolvido, pedido.empty() || pedido == ".");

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
