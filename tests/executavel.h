#pragma once
// Runs the built executable for the tests of tests/.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "teste/teste.h"

namespace zelva::teste {

namespace fs = std::filesystem;

inline std::string Ler(const std::string& p) { return LerTudo(p); }

// Runs the executable with the arguments (in `pasta` when given); see RodarPrograma.
inline Saida Rodar(const std::vector<std::string>& args, const std::string& pasta = {},
                   const std::string& entrada = {},
                   const std::vector<std::pair<std::string, std::string>>& ambiente = {}) {
  return RodarPrograma(ZELVA_EXECUTAVEL, args, pasta, entrada, ambiente);
}

}  // namespace zelva::teste
