#include "app/service_mode.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  if (args.size() == 2 && (args[1] == "--help" || args[1] == "-h")) {
    printServiceUsage(std::cout);
    return 0;
  }
  return runService(args);
}
