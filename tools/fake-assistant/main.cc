// fake-assistant: a pretend assistant service for the Vantlow link.
//   fake-assistant [--port N] [--tls CERT.pem KEY.pem] [--call 'TOOL [ARGS]']...
// Listens on 127.0.0.1 (port 0, the default, lets the system choose) with plain WebSocket, or
// TLS with the given certificate. The first output line says where it listens:
// "listening on 127.0.0.1:PORT". Then one line per event: "accepted", "opened TARGET",
// "text MESSAGE", "binary N bytes", "closed", "tls-failed REASON", "sent MESSAGE", and
// "not sent (no link) MESSAGE".
// Every --call is sent when a link opens, in order. Each line of standard input is sent to the
// current link: a line starting with "{" as it is, any other as a tool call "TOOL [ARGS]",
// ARGS a JSON object. Tool calls get ids "1", "2", … Runs until interrupted or terminated.
#include "core/mutex.h"
#include "tools/fake-assistant/assistant_server.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <csignal>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

Mutex outputLock;
int nextId GUARDED_BY(outputLock) = 1;

void print(const std::string& line) {
  MutexLock guard(outputLock);
  std::cout << line << std::endl;
}

// "TOOL [ARGS]" or a raw JSON line to the text of one message; empty when unusable.
std::string messageFor(const std::string& line) {
  auto start = line.find_first_not_of(" \t");
  if (start == std::string::npos) return {};
  if (line[start] == '{') return line.substr(start);
  auto space = line.find(' ', start);
  std::string tool = line.substr(start, space - start);
  nlohmann::json args = nlohmann::json::object();
  if (space != std::string::npos && line.find_first_not_of(" \t", space) != std::string::npos) {
    args = nlohmann::json::parse(line.substr(space), nullptr, false);
    if (!args.is_object()) {
      std::cerr << "fake-assistant: the arguments of " << tool << " are not a JSON object\n";
      return {};
    }
  }
  MutexLock guard(outputLock);
  nlohmann::json call = {{"type", "call"}, {"id", std::to_string(nextId++)}, {"tool", tool},
                         {"args", args}};
  return call.dump();
}

}  // namespace

int main(int argc, char** argv) {
  uint16_t port = 0;
  std::optional<ServerCertificate> tls;
  std::vector<std::string> calls;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = static_cast<uint16_t>(std::stoi(argv[++i]));
    } else if (arg == "--tls" && i + 2 < argc) {
      tls = ServerCertificate{argv[i + 1], argv[i + 2]};
      i += 2;
    } else if (arg == "--call" && i + 1 < argc) {
      calls.push_back(argv[++i]);
    } else {
      std::cerr << "usage: fake-assistant [--port N] [--tls CERT.pem KEY.pem] [--call 'TOOL [ARGS]']...\n";
      return 2;
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  try {
    AssistantServer server(tls, port);
    auto sendLine = [&server](const std::string& line) {
      std::string message = messageFor(line);
      if (message.empty()) return;
      if (!server.linked()) {
        print("not sent (no link) " + message);
        return;
      }
      server.send(message);
      print("sent " + message);
    };
    server.onEvent = [&](const AssistantEvent& e) {
      std::string line(kindName(e.kind));
      // Appended piece by piece: gcc 12 at -O3 warns falsely (-Wrestrict) on " " + string.
      if (e.kind == AssistantEvent::Kind::binary) {
        line += ' ';
        line += std::to_string(e.text.size());
        line += " bytes";
      } else if (!e.text.empty()) {
        line += ' ';
        line += e.text;
      }
      print(line);
      if (e.kind == AssistantEvent::Kind::opened)
        for (const auto& call : calls) sendLine(call);
    };
    print("listening on 127.0.0.1:" + std::to_string(server.port()));
    std::string line;
    while (std::getline(std::cin, line)) sendLine(line);
    // Standard input ended: keep serving until terminated.
    for (;;) pause();
  } catch (const std::exception& e) {
    std::cerr << "fake-assistant: " << e.what() << "\n";
    return 1;
  }
}
