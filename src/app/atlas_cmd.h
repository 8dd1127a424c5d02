#pragma once
// `zelvanor2 atlas construir|estado|exportar`: builds, reports and exports the code
// atlas of one project from the shell.
#include <iosfwd>
#include <string>
#include <vector>

namespace zelva::app {

// Every line, errors and the flag parser's complaints included, goes to `saida`.
// Returns 0 on success, 1 on a run-time failure, 2 on a usage error.
int cmdAtlas(const std::vector<std::string>& args, std::ostream& saida);

}  // namespace zelva::app
