#include "app/listen_mode.h"
#include "app/run_mode.h"
#include "app/status_socket.h"
#include "app/tray_mode.h"
#include "core/log.h"
#include "app/web_password_mode.h"
#include "selftest/self_test.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  const auto mode = chooseMode(args);
  if (!mode) {
    // Refused before anything opens: no socket, no MIDI port, no log file.
    std::cerr << mode.error().description() << '\n';
    printUsage(std::cerr);
    return 2;
  }
  int status = 0;
  switch (*mode) {
    case RunMode::help:
      printHelp(std::cout);
      break;
    case RunMode::version:
      printVersion(std::cout);
      break;
    case RunMode::interfaces:
      printInterfaces(std::cout);
      break;
    case RunMode::checkConfig:
      status = checkConfig(wordAfter(args, "--check-config"), std::cout, std::cerr);
      break;
    case RunMode::status:
      status = runStatus(std::find(args.begin(), args.end(), "--json") != args.end(), std::cout, std::cerr);
      break;
    case RunMode::scriptingKey:
      status = runScriptingKey(std::cout, std::cerr);
      break;
    case RunMode::scriptingTrust:
      status = runScriptingTrust(std::cout, std::cerr);
      break;
    case RunMode::listen:
      status = runListen(args);
      break;
    case RunMode::setWebPassword:
      status = setWebPassword(webPasswordFolder(), std::cin, std::cout, std::cerr);
      break;
    case RunMode::tray:
      runTray(argc, argv);  // ends the process
      break;
    case RunMode::selftest:
      status = SelfTest::run();
      break;
  }
  Log::flush();
  return status;
}
