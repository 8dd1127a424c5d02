#pragma once
// `zelvanor2 coletar --cli claude|hermes`: one collection of token usage on demand.
// Claude Code transcripts go straight into the main database; the Hermes state
// database is read and handed to the running service, one batch per session, through
// /api/hook.
#include <iosfwd>
#include <string>
#include <vector>

namespace zelva::app {

// Messages go to `saida` / `erro` as the command's convention says. Returns the exit
// status (0, 1 run-time failure, 2 usage) to the dispatcher, which ends the process,
// so that the database is closed by its owner first.
int executarColetar(const std::vector<std::string>& args, std::ostream& saida, std::ostream& erro);

}  // namespace zelva::app
