#pragma once
// The layout of a configuration folder, spelled in one place: the main data folder
// and its database, and each registered project's database folder and search-index
// folder. Every command, the service and the installer find them here.
//
//   auto pool = projeto::AbrirBancoPrincipal(pasta);   // Resultado<std::shared_ptr<db::Pool>>
//   if (!pool) return falhar("erro ao " + pool.error().Mensagem());   // "erro ao abrir banco: ..."
//   auto fechar = db::FecharAoSair(*pool);
//   op.pastaBanco = projeto::PastaDadosProjeto(pasta, p.ID);   // <pasta>/data/projetos/<id>
//   op.dirIndice = projeto::PastaIndiceProjeto(pasta, p.ID);   // <pasta>/busca/<id>
//
// The paths are plain text and live in a library of their own that links no store, so
// a hook client may name them; only AbrirBancoPrincipal needs the project library
// itself. `pasta` is taken as given (the caller has already put the default folder in
// place of an empty one where it does so). A project's id names two folders: the caller
// checks it with IDValido before it uses one of them.
#include <memory>
#include <string>
#include <string_view>

#include "plataforma/erro.h"

namespace zelva::db {
class Pool;
}

namespace zelva::projeto {

// <pasta>/data: the main database's folder.
std::string PastaDados(std::string_view pasta);

// <pasta>/data/zelva.db: the main database's file.
std::string ArquivoBancoPrincipal(std::string_view pasta);

// <pasta>/data/projetos/<id>: a project's own database (and its absorcao.json).
std::string PastaDadosProjeto(std::string_view pasta, std::string_view id);

// <pasta>/busca/<id>: a project's code-search index.
std::string PastaIndiceProjeto(std::string_view pasta, std::string_view id);

// What AbrirBancoPrincipal does about a main database that is not there yet.
enum class Preparo {
  Criar,        // made first (db::Inicializar); a failure there is the error
  TentarCriar,  // made first when it can be; a failure there is left to the opening
  SoAbrir,      // never made, for a command that must not make one where there is none
};

// The main database: prepared as `preparo` says, then the pool opened on it (db::Abrir).
// Errors: "inicializar banco: %w", "abrir banco: %w", so that a command's line is
// "erro ao " + the message.
Resultado<std::shared_ptr<db::Pool>> AbrirBancoPrincipal(std::string_view pasta, Preparo preparo = Preparo::Criar);

// The step that an AbrirBancoPrincipal error names, for a caller that words the failure
// its own way around the error's cause.
enum class EtapaBanco { Inicializar, Abrir };
EtapaBanco EtapaBancoPrincipal(const Erro& e);

}  // namespace zelva::projeto
