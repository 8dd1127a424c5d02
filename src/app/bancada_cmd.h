#pragma once
// `zelvanor2 bancada criar|resetar|rodar|auto|relatorio`: the bench from the shell.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace zelva::app {

// Every line, errors included, goes to `saida`. Returns 0, 1 (run-time failure) or 2 (usage).
int cmdBancada(const std::vector<std::string>& args, std::ostream& saida);
int cmdBancadaAuto(const std::vector<std::string>& args, std::ostream& saida);

// A duration rounded to the second, as "45s", "1m5s", "1h0m3s" ("0s" for none).
std::string duracaoArredondada(int64_t milissegundos);

}  // namespace zelva::app
