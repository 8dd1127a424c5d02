/*
 * Builds configuration-folder paths by joining fixed segments onto the given folder: data and the
 * main database file in it, project data under data/projetos/<id>, and search indexes under
 * busca/<id>, outside data.
 */
#include "projeto/pastas.h"

// Only the file name: this part links no store.
#include "db/db.h"
#include "plataforma/caminho.h"

namespace zelva::projeto {

std::string PastaDados(std::string_view pasta) { return caminho::Juntar(pasta, "data"); }

std::string ArquivoBancoPrincipal(std::string_view pasta) { return caminho::Juntar(PastaDados(pasta), db::kArquivo); }

std::string PastaDadosProjeto(std::string_view pasta, std::string_view id) {
  return caminho::Juntar(PastaDados(pasta), "projetos", id);
}

std::string PastaIndiceProjeto(std::string_view pasta, std::string_view id) {
  return caminho::Juntar(pasta, "busca", id);
}

}  // namespace zelva::projeto
