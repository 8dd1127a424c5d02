#pragma once
// `zelvanor2 observar`: the post-tool hook client of the generic dialect (the Hermes
// agent). It turns the hook payload on standard input into one observer event,
// measures the file the tool read or wrote, posts the event to /api/observar and
// prints nothing. Fire and forget: one budget of 1.8 s covers the whole run, every
// failure is silent and the status is always 0.
#include <iosfwd>
#include <string>
#include <vector>

#include "app/cerebro_cmd.h"

namespace zelva::app {

// Writes nothing to `saida`; returns 0.
int cmdObservar(const std::vector<std::string>& args, const LeitorEntrada& entrada, std::ostream& saida);

}  // namespace zelva::app
