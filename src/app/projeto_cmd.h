#pragma once
// `zelvanor2 projeto [menu|adicionar|listar|reindexar|remover]` (aliases `projetos`,
// and `absorver` = `projeto adicionar`): the project registry from the shell.
#include <iosfwd>
#include <string>
#include <vector>

namespace zelva::projeto {
class Store;
}

namespace zelva::app {

// Every line, errors included, goes to `saida`; questions read `entrada`.
// Returns 0 (also a cancelled action or a help request), 1 or 2 (usage).
int cmdProjetoIO(const std::vector<std::string>& args, std::istream& entrada, std::ostream& saida);

// Lists the projects and asks which one: the chosen name, the raw answer, or "".
std::string escolherProjeto(std::istream& entrada, std::ostream& saida, const projeto::Store& registro);

// "não absorvido", the re-index hint, or "absorvido · N arquivos · N símbolos · N áreas".
std::string statusIndice(const std::string& pasta, const std::string& id, const std::string& nome,
                         const std::string& raiz);

}  // namespace zelva::app
