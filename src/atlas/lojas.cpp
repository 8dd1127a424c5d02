/*
 * Opens the database pool and stores for one root. The pool is taken from the options or
 * initialised and opened here. Then esq, livro, pedra and the atlas open in dependency order, and
 * an optional search engine is added. Each failure is wrapped with its stage's phrase, which
 * Lojas::Etapa reads back from the message prefix. In tolerant mode failures are skipped and the
 * stores stay empty.
 */
#include <array>
#include <string_view>

#include "atlas/atlas.h"
#include "busca/busca.h"
#include "db/db.h"
#include "esqueleto/esqueleto.h"
#include "memoria/memoria.h"
#include "plataforma/caminho.h"
#include "rag/rag.h"

namespace zelva::atlas {

namespace {

// The words of each part's failure, in EtapaLojas order.
constexpr std::array<std::string_view, 6> kEtapas = {
    "erro ao inicializar db", "erro ao abrir db", "erro no esqueleto", "erro no livro", "erro na pedra",
    "inicialização",
};

// The enum value indexes kEtapas, so the enum order must match the array.
std::unexpected<Erro> falhaEm(EtapaLojas e, Erro causa) {
  return Falha(kEtapas[static_cast<size_t>(e)], std::move(causa));
}

// The database of the options' folder, made first unless soAbrir.
Resultado<std::shared_ptr<db::Pool>> abrirBanco(const OpcoesLojas& o) {
  // With soAbrir the database is only opened, not initialised first.
  if (!o.soAbrir) {
    if (auto s = db::Inicializar(o.pastaBanco); !s) return falhaEm(EtapaLojas::Banco, s.error());
  }
  auto pool = db::Abrir(o.pastaBanco);
  if (!pool) return falhaEm(EtapaLojas::Abrir, pool.error());
  return *pool;
}

// The stores on l's root and database, in the order each needs the one before.
Status abrirLojas(const OpcoesLojas& o, Lojas& l) {
  // esq is assigned even when st failed in tolerant mode.
  auto [esq, st] = esqueleto::Store::Novo(l.raiz, l.db);
  if (!o.tolerante && !st) return falhaEm(EtapaLojas::Esqueleto, st.error());
  l.esq = esq;
  if (o.soEsqueleto) return {};
  // livro needs esq; without it livro stays empty.
  if (l.esq) {
    auto livro = rag::Novo(l.raiz, l.db, l.esq);
    if (!livro && !o.tolerante) return falhaEm(EtapaLojas::Livro, livro.error());
    if (livro) l.livro = *livro;
  }
  auto pedra = memoria::Pedra::Novo(l.db, l.raiz);
  if (!pedra && !o.tolerante) return falhaEm(EtapaLojas::Pedra, pedra.error());
  if (pedra) l.pedra = *pedra;
  // A custom construtor replaces Novo and receives the same stores, any of which may be empty in
  // tolerant mode.
  auto at = o.construtor ? o.construtor(l.raiz, l.db, l.livro, l.pedra, l.esq)
                         : Novo(l.raiz, l.db, l.livro, l.pedra, l.esq);
  if (!at && !o.tolerante) return falhaEm(EtapaLojas::Atlas, at.error());
  if (at) l.atlas = *at;
  return {};
}

}  // namespace

// Only a phrase followed by ": " counts. "erro no livro: x" gives Livro, and an unmatched message
// gives Atlas.
EtapaLojas Lojas::Etapa(const Erro& e) {
  for (size_t i = 0; i < kEtapas.size(); ++i) {
    const std::string_view m = e.Mensagem();
    if (m.starts_with(kEtapas[i]) && m.substr(kEtapas[i].size()).starts_with(": ")) return EtapaLojas(i);
  }
  return EtapaLojas::Atlas;
}

// Stores are released before the database, and the database is closed only when this object opened
// it.
void Lojas::Fechar() {
  motor.reset();
  atlas.reset();
  livro.reset();
  pedra.reset();
  esq.reset();
  if (db && donoDoBanco) db->Fechar();
  db.reset();
}

Resultado<Lojas> Lojas::Novo(OpcoesLojas o) {
  Lojas l;
  // If the root cannot be resolved, the given string is used as is.
  l.raiz = caminho::ResolverRaiz(o.raiz).value_or(o.raiz);
  l.db = o.db;
  if (!l.db) {
    auto pool = abrirBanco(o);
    if (!pool && !o.tolerante) return Falha(pool.error());
    if (pool) {
      l.db = *pool;
      l.donoDoBanco = true;
    }
  }
  // Without a database (a tolerant opening) no store opens; the engine still may.
  if (l.db) {
    // On failure, everything already opened, including an owned database, is closed.
    if (auto s = abrirLojas(o, l); !s) {
      l.Fechar();
      return Falha(s.error());
    }
  }
  if (!o.dirIndice.empty()) {
    // A failed or null engine is ignored; the stores are returned without it.
    if (auto motor = busca::MotorBusca::Novo(l.raiz, o.dirIndice, o.nomeRepositorio); motor && *motor) {
      if (l.esq) (*motor)->ComEsqueleto(l.esq);
      l.motor = *motor;
    }
  }
  return l;
}

}  // namespace zelva::atlas
