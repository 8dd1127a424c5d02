#pragma once
// `zelvanor2 cerebro ligar|desligar|status [peça]`: the brain's switches from the shell,
// in the main database; the hook words (`hook-claude`, `hook-pre`, `hook-llm`,
// `hook-verificar`) go to the hook clients, which open no database.
#include <iosfwd>
#include <string>
#include <vector>

#include "gancho/gancho.h"

namespace zelva::app {

// `cerebro` with its first argument: usage (2), a hook client (0), a switch command
// (0, 1, 2) or an unknown word (2). Every message goes to `saida`. A hook client's budget
// runs from `inicio`.
int cmdCerebroComEntrada(const std::vector<std::string>& args, const gancho::LeitorEntrada& entrada,
                         std::ostream& saida, gancho::RelogioHook::time_point inicio = gancho::RelogioHook::now());

}  // namespace zelva::app
