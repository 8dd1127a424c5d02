// The atlas record and its constructor.
#include "atlas/atlas.h"


#include "atlas/interno.h"
#include "db/db.h"
#include "plataforma/mutex.h"
#include "plataforma/texto.h"

namespace zelva::atlas {

// The root is kept exactly as given, and any of the three stores may be null.
Atlas::Atlas(std::string raiz, std::shared_ptr<db::Pool> db, std::shared_ptr<rag::Livro> livro,
             std::shared_ptr<memoria::Pedra> pedra, std::shared_ptr<esqueleto::Store> esq)
    : raiz_(std::move(raiz)),
      db_(std::move(db)),
      livro_(std::move(livro)),
      pedra_(std::move(pedra)),
      esq_(std::move(esq)) {}

// The pointer is copied while the shared lock is held, so a reader keeps its map alive even if a
// later store replaces the cache.
std::shared_ptr<const DadosGrafoAtlas> Atlas::lerCacheGrafo() const {
  TravaCompartilhada l(muGrafo_);
  return cacheGrafo_;
}

// Takes the exclusive lock. Passing null empties the cache, so the next full view is computed
// again.
void Atlas::guardarCacheGrafo(std::shared_ptr<const DadosGrafoAtlas> d) const {
  Trava l(muGrafo_);
  cacheGrafo_ = std::move(d);
}

Resultado<std::shared_ptr<Atlas>> Novo(std::string raiz, std::shared_ptr<db::Pool> db,
                                       std::shared_ptr<rag::Livro> livro,
                                       std::shared_ptr<memoria::Pedra> pedra,
                                       std::shared_ptr<esqueleto::Store> esq) {
  // Absolute means a leading '/', so "" and "src/app" fail here. A trailing slash is kept.
  if (raiz.empty() || raiz[0] != '/')
    return Falha("atlas: raiz " + texto::Quote(raiz) + " deve ser absoluta");
  if (!db) return Falha("atlas: banco de dados ausente");
  // The tables are created before the Atlas exists, so every query it runs finds them. A migration
  // error is passed on unchanged.
  if (auto s = Migrar(*db); !s) return Falha(s.error());
  return std::make_shared<Atlas>(std::move(raiz), std::move(db), std::move(livro),
                                 std::move(pedra), std::move(esq));
}

// Estimates tokens as bytes divided by four, rounded up: 5 bytes gives (5+3)/4 = 2, and 0 bytes
// gives 0.
int64_t contarTokens(std::string_view s) {
  return static_cast<int64_t>((s.size() + 3) / 4);
}

}  // namespace zelva::atlas
