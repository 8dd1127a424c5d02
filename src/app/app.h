#pragma once
// The process entry: the first argument chooses the role. The one-shot commands
// (`atlas`, `bancada`, `cerebro ligar|desligar|status`, `coletar`, `projeto`, `quadro`)
// live here; the hook clients, the service and the installers are rooms of their own
// (gancho/, servico/, instalador/) that this folder calls.
//
// Usage:
//
//   int main(int argc, char** argv) {
//     return app::Executar({argv, argv + argc}, std::cin, std::cout, std::cerr);
//   }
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
