/*
 * Opens the main database pool in the data folder, initialising it first unless told only to open,
 * and prefixes each failure with the step that failed; EtapaBancoPrincipal reads that prefix back
 * from the message to tell the steps apart.
 */
#include "db/db.h"
#include "projeto/pastas.h"

namespace zelva::projeto {

namespace {
constexpr std::string_view kInicializar = "inicializar banco";
constexpr std::string_view kAbrir = "abrir banco";
}  // namespace

Resultado<std::shared_ptr<db::Pool>> AbrirBancoPrincipal(std::string_view pasta, Preparo preparo) {
  const std::string dados = PastaDados(pasta);
  if (preparo != Preparo::SoAbrir) {
    auto s = db::Inicializar(dados);
    // Under TentarCriar the set-up error is dropped and db::Abrir decides.
    if (!s && preparo == Preparo::Criar) return Falha(kInicializar, s.error());
  }
  auto pool = db::Abrir(dados);
  if (!pool) return Falha(kAbrir, pool.error());
  return *pool;
}

EtapaBanco EtapaBancoPrincipal(const Erro& e) {
  const std::string_view m = e.Mensagem();
  return m.starts_with(kInicializar) && m.substr(kInicializar.size()).starts_with(": ") ? EtapaBanco::Inicializar
                                                                                       : EtapaBanco::Abrir;
}

}  // namespace zelva::projeto
