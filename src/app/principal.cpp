/*
 * Entry point: hands argv, as strings, and the standard streams to Executar.
 */
#include <iostream>
#include <string>
#include <vector>

#include "app/app.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv, argv + argc);
  return zelva::app::Executar(args, std::cin, std::cout, std::cerr);
}
