// fake-ptsl: a pretend Pro Tools scripting server for machines without Pro Tools.
//   fake-ptsl [--port N] SESSION.json
// Listens on 127.0.0.1 (port 31416 unless given; 0 lets the system choose), answers from the
// session file (see fake_session.h), and prints one JSON line per request on standard output:
// {"command": ..., "session_id": ..., "body": ...}. The first line says where it listens.
// Runs until interrupted or terminated.
#include "tools/fake-ptsl/fake_session.h"
#include "tools/fake-ptsl/ptsl_server.h"

#include <csignal>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  std::string port = "31416", path;
  bool usable = true;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc)
      port = argv[++i];
    else if (path.empty() && arg.rfind("--", 0) != 0)
      path = arg;
    else
      usable = false;
  }
  if (!usable || path.empty()) {
    std::cerr << "usage: fake-ptsl [--port N] SESSION.json\n";
    return 2;
  }
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  auto session = nlohmann::json::parse(text.str(), nullptr, false);
  if (!file || !session.is_object()) {
    std::cerr << "fake-ptsl: " << path << " is not a readable JSON object\n";
    return 2;
  }

  // Signals are taken by sigwait below, not by handlers, so block them before gRPC starts
  // its threads.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  FakeSession fake(std::move(session));
  std::mutex out;
  auto server = PTSLServer::start(
      "127.0.0.1:" + port, [&](const PTSLRequest& request, PTSLServer::Answer answer) {
        {
          std::lock_guard guard(out);
          nlohmann::json line = {{"command", request.command},
                                 {"session_id", request.sessionID},
                                 {"body", request.body.value_or(nullptr)}};
          std::cout << line.dump() << std::endl;
        }
        if (auto reply = fake.answer(request)) answer(std::move(*reply));
      });
  if (!server) {
    std::cerr << "fake-ptsl: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  std::cout << "fake-ptsl listening on 127.0.0.1:" << server->port() << std::endl;
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
