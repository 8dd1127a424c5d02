/*
 * Keeps a full-text index of the project files in step with the tree and answers searches from it.
 * Impressao fingerprints the tree and, when a filesystem watch reports no possible change, reuses
 * the last fingerprint. GarantirIndice compares that fingerprint with the version file in the
 * index folder and rebuilds the index when they differ. The rebuild walks the tree and skips paths
 * that look secret or are noise. Buscar first ensures the index under the exclusive lock on mu_,
 * then queries under a shared lock, marks lines that define something, and puts those first.
 */
#include "busca/busca.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "busca/impressao.h"
#include "esqueleto/esqueleto.h"
#include "plataforma/caminho.h"
#include "plataforma/hash.h"
#include "plataforma/mutex.h"
#include "plataforma/texto.h"
#include "ruido/ruido.h"

namespace zelva::busca {
namespace {

// How long a watch that could not be set up is left alone before the next try.
constexpr auto kEsperaVigia = std::chrono::seconds(60);

// Matched against the lowercased extension of the base name, so "CERT.PEM" yields ".pem" and is
// treated as secret.
constexpr std::array<std::string_view, 10> kExtensoesSegredo = {".pem", ".key", ".crt", ".cer", ".p12",
                                                                ".pfx", ".asc", ".gpg", ".jks", ".kdbx"};

const RE2& PadraoSegredo() {
  // Built on first use and kept for the life of the process. The pattern is case-insensitive and
  // is applied to each path element as a partial match.
  static const RE2* re = new RE2(
      R"((?i)(^\.env|\.env\.|secret|senha|passw|token|credential|credencial|id_rsa|privada|private|\.bak))");
  return *re;
}

bool PastaDaBusca(std::string_view nome) {
  // "bin" is skipped here on top of the shared noise folder list.
  if (nome == "bin") return true;
  return std::find(ruido::PastasRuido.begin(), ruido::PastasRuido.end(), nome) != ruido::PastasRuido.end();
}

std::string ExtensaoMinuscula(std::string_view caminho) {
  size_t barra = caminho.rfind('/');
  std::string_view base = barra == std::string_view::npos ? caminho : caminho.substr(barra + 1);
  // Only the last dot of the base name counts: "x.tar.GZ" gives ".gz", "a.b/c" gives nothing, and
  // ".env" gives ".env". Only ASCII letters are lowered.
  size_t ponto = base.rfind('.');
  if (ponto == std::string_view::npos) return {};
  std::string e(base.substr(ponto));
  for (char& c : e)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return e;
}

std::string_view UltimoElemento(std::string_view p) {
  size_t barra = p.rfind('/');
  return barra == std::string_view::npos ? p : p.substr(barra + 1);
}

// Walks the project in byte order of names, without following links, calling
// `tomar(rel, caminhoCompleto)` for every file that may be indexed.
template <class F>
Status Percorrer(const std::string& raiz, F&& tomar) {
  // The noise filter is built once per walk from the project root.
  const ruido::Filtro filtro = ruido::Novo(raiz);
  return caminho::Caminhar(
      raiz, [&](const std::string& p, caminho::Tipo tipo, const Erro* erro) -> Resultado<caminho::Passo> {
        // An entry that cannot be read, and the root itself, are passed over, so one bad entry
        // does not stop the walk.
        if (erro || p == raiz) return caminho::Passo::Continuar;
        auto rel = caminho::Rel(raiz, p);
        if (!rel) return caminho::Passo::Continuar;
        // The folders above were tested when they were entered, so the last element
        // alone decides (the same answer as SegredoOuExcluido on the whole path).
        std::string_view base = UltimoElemento(*rel);
        if (tipo == caminho::Tipo::Pasta) {
          // An excluded folder is pruned with its whole subtree.
          if (SegredoOuExcluido(base, true) || filtro.Pular(*rel, true)) return caminho::Passo::PularPasta;
          return caminho::Passo::Continuar;
        }
        // Links and other non-regular entries are ignored, since the walk does not follow links.
        if (tipo != caminho::Tipo::Arquivo) return caminho::Passo::Continuar;
        if (SegredoOuExcluido(base, false) || filtro.Pular(*rel, false)) return caminho::Passo::Continuar;
        // A failure from tomar ends the walk and is returned.
        if (auto s = tomar(*rel, p); !s) return Falha(s.error());
        return caminho::Passo::Continuar;
      });
}

bool DefinicaoPorPalavra(std::string_view trecho) {
  std::string l = texto::Minusculas(trecho);
  for (std::string_view p : {"func ", "type ", "class ", "def ", "function ", "interface "})
    if (l.starts_with(p)) return true;
  // Lowercasing makes "Func main()" count. Inside a line, only " func " and " type " count, so "go
  // func() {" is a definition.
  return l.find(" func ") != std::string::npos || l.find(" type ") != std::string::npos;
}

}  // namespace

bool SegredoOuExcluido(std::string_view caminho, bool pasta) {
  size_t ini = 0;
  // Each element is tested in turn, including the last. Running to size+1 still visits a final
  // element that has no trailing slash. Empty and "." elements are skipped, so "./a" and "a//b"
  // behave like "a" and "a/b".
  while (ini <= caminho.size()) {
    size_t fim = caminho.find('/', ini);
    if (fim == std::string_view::npos) fim = caminho.size();
    std::string_view el = caminho.substr(ini, fim - ini);
    if (!el.empty() && el != ".") {
      if (pasta && (PastaDaBusca(el) || ruido::Excluido(el, true))) return true;
      if (RE2::PartialMatch(el, PadraoSegredo())) return true;
    }
    ini = fim + 1;
  }
  // A folder that passed every element check is kept; only files go on to the base-name and
  // extension checks.
  if (pasta) return false;
  size_t barra = caminho.rfind('/');
  std::string_view base = barra == std::string_view::npos ? caminho : caminho.substr(barra + 1);
  if (ruido::Excluido(base, false)) return true;
  std::string ext = ExtensaoMinuscula(caminho);
  return !ext.empty() &&
         std::find(kExtensoesSegredo.begin(), kExtensoesSegredo.end(), ext) != kExtensoesSegredo.end();
}

MotorBusca::MotorBusca(std::string raiz, std::string dirIndice, std::string repoNome)
    : raiz_(std::move(raiz)), dirIndice_(std::move(dirIndice)), repoNome_(std::move(repoNome)) {}

Resultado<std::shared_ptr<MotorBusca>> MotorBusca::Novo(std::string raiz, std::string dirIndice,
                                                        std::string repoNome) {
  // An empty repository name falls back to the last element of the root.
  if (repoNome.empty()) repoNome = caminho::Base(raiz);
  // The index folder is created before the engine exists, and a failure there returns no engine.
  if (auto s = caminho::CriarPastas(dirIndice, 0755); !s) return Falha(s.error());
  return std::make_shared<MotorBusca>(std::move(raiz), std::move(dirIndice), std::move(repoNome));
}

MotorBusca& MotorBusca::ComVigia() {
  Trava lock(mu_);
  // Only the wish is stored; the watch itself is created lazily by Impressao.
  vigiar_ = true;
  return *this;
}

MotorBusca::~MotorBusca() = default;

Resultado<std::string> MotorBusca::Impressao() {
  const auto agora = std::chrono::steady_clock::now();
  // A watch is attempted only when wanted, absent, and past its retry time; if creation fails, the
  // next try waits 60 seconds.
  if (vigiar_ && !vigia_ && agora >= proximaVigia_) {
    if (auto v = Vigia::Novo()) {
      vigia_ = std::move(*v);
    } else {
      proximaVigia_ = agora + kEsperaVigia;
    }
  }
  // The cached fingerprint is reused only when there is a watch, a previous fingerprint, and no
  // possible change reported; every other case walks the tree and counts the walk.
  if (vigia_ && !impressao_.empty() && !vigia_->PodeTerMudado(raiz_)) return impressao_;
  caminhadas_++;
  auto h = ImpressaoProjeto(raiz_, vigia_.get());
  if (!h) return Falha(h.error());
  if (vigia_ && !vigia_->Completa()) {
    // Out of watches, or a tree the watch cannot follow: give the watches back
    // (other programs of the user need them) and walk at every call for a while.
    vigia_.reset();
    proximaVigia_ = agora + kEsperaVigia;
  }
  // The new fingerprint is cached even when the watch was dropped, but without a watch it is never
  // reused.
  impressao_ = *h;
  return h;
}

MotorBusca& MotorBusca::ComEsqueleto(std::shared_ptr<const esqueleto::Store> esq) {
  Trava lock(mu_);
  esq_ = std::move(esq);
  return *this;
}

Status MotorBusca::GarantirIndice(const Contexto&) {
  // The exclusive lock is held through the whole check and any rebuild, so concurrent searches
  // wait for a consistent index.
  Trava lock(mu_);
  auto hash = Impressao();
  if (!hash) return Falha("calcular hash projeto", hash.error());
  const std::string arquivoVersao = caminho::Juntar(dirIndice_, kArquivoVersao);
  std::optional<std::string> gravado;
  // The version file is read up to 4096 bytes and trimmed. If it is missing, the fingerprint check
  // cannot match, and a rebuild follows.
  if (auto lido = caminho::LerRegular(dirIndice_, kArquivoVersao, 4096))
    gravado = std::string(texto::AparaEspacos(*lido));

  if (searcher_ && gravado == *hash) {
    if (searcher_->Versao() == *hash) return {};
    // Another process rebuilt this index for the current tree: take its file
    // instead of building the same one again.
    if (auto b = Buscador::Abrir(dirIndice_); b && (*b)->Versao() == *hash) {
      searcher_ = std::move(*b);
      return {};
    }
  }

  // The old reader is released before the builder opens the same folder.
  searcher_.reset();
  auto construtor = Construtor::Abrir(dirIndice_, repoNome_);
  if (!construtor) return Falha("criar construtor do índice", construtor.error());
  auto& c = **construtor;
  auto s = Percorrer(raiz_, [&](const std::string& rel, const std::string& p) -> Status {
    auto info = caminho::Lstat(p);
    // Files that cannot be stat'ed, or that are over the size limit, are left out without failing
    // the rebuild.
    if (!info || info->tamanho > kMaxBytesIndice) return {};
    // Read failures (the file vanished, lost its permission, grew past the limit)
    // only leave the file out.
    // The shared reader: a file swapped for a pipe or a link since the walk saw it is
    // refused at once instead of blocking the rebuild under the exclusive lock.
    auto conteudo = caminho::LerRegular(raiz_, rel, kMaxBytesIndice);
    if (!conteudo) return {};
    if (auto r = c.Adicionar(rel, *conteudo); !r) return Falha(r.error());
    return {};
  });
  if (!s) return Falha("indexar arquivos", s.error());
  if (auto f = c.Finalizar(*hash); !f) return Falha("finalizar índice", f.error());
  (void)caminho::EscreverAtomico(arquivoVersao, *hash, 0644);
  auto b = Buscador::Abrir(dirIndice_);
  if (!b) return Falha("abrir buscador do índice", b.error());
  searcher_ = std::move(*b);
  return {};
}

Resultado<std::vector<ResultadoBusca>> MotorBusca::Buscar(const Contexto& ctx, std::string_view texto,
                                                          int quantos) {
  // GarantirIndice takes mu_ on its own, so it runs before the shared lock is taken here.
  if (auto s = GarantirIndice(ctx); !s) return Falha(s.error());
  TravaCompartilhada lock(mu_);
  if (!searcher_) return Falha(Erro("buscador do índice indisponível"));
  if (quantos <= 0) quantos = 10;
  // Whole files are fetched, at least 50 or five times the limit; for a limit of 20 that is 100
  // files. Each of their lines becomes one hit.
  auto achados = searcher_->Buscar(ctx, texto, std::max(50, 5 * quantos));
  if (!achados) return Falha("buscar no índice", achados.error());

  std::vector<ResultadoBusca> hits;
  // Definition lines are looked up once per file. Without a skeleton store, the map stays unused
  // and only the keyword test applies.
  std::unordered_map<std::string, std::optional<std::map<int, std::string>>> definicoes;
  for (auto& a : *achados) {
    const std::optional<std::map<int, std::string>>* mapa = nullptr;
    if (esq_) {
      auto it = definicoes.find(a.Nome);
      if (it == definicoes.end()) it = definicoes.emplace(a.Nome, esq_->LinhasDefinicao(ctx, a.Nome)).first;
      mapa = &it->second;
    }
    for (auto& l : a.Linhas) {
      ResultadoBusca r;
      r.Arquivo = a.Nome;
      r.Linha = l.Numero;
      r.Trecho = std::string(texto::AparaEspacos(l.Texto));
      r.EhDefinicao = (mapa && *mapa && (*mapa)->contains(l.Numero)) || DefinicaoPorPalavra(r.Trecho);
      hits.push_back(std::move(r));
    }
  }
  // The stable partition moves definitions ahead while keeping the index's order within each
  // group; the cut to the limit comes after.
  std::stable_partition(hits.begin(), hits.end(), [](const ResultadoBusca& r) { return r.EhDefinicao; });
  if (hits.size() > static_cast<size_t>(quantos)) hits.resize(quantos);
  return hits;
}

}  // namespace zelva::busca
