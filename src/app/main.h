#pragma once
// The process entry: the first argument chooses the role.
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace zelva::app {

// The usage text, without the trailing newline that printing adds.
extern const std::string_view kUso;

// Runs the role named by args[1] (args[0] is the program path) and returns the
// process exit status. Roles that end the process themselves never return.
int Executar(const std::vector<std::string>& args, std::istream& entrada, std::ostream& saida,
             std::ostream& erro);

}  // namespace zelva::app
