#include "app/status_socket.h"

#include "app/menu_model.h"
#include "app/run_mode.h"
#include "core/json_fields.h"
#include "desk/desk_unit.h"
#include "ptsl/ssh_key.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

using nlohmann::json;

namespace {

constexpr std::string_view kLinkCodeLine = "Link code for the phone app:";
constexpr size_t kMaxDocument = 1 << 20;

// What one socket gave: the document, or why there is none.
struct Answer {
  std::optional<std::string> document;
  boost::system::error_code error;  // of the connect; none when it connected
};

// Connects to `socket` and reads until the server closes, for at most a few seconds.
Answer ask(const std::filesystem::path& socket) {
  namespace local = boost::asio::local;
  boost::asio::io_context io;
  local::stream_protocol::socket peer(io);
  Answer answer;
  std::string text;
  bool read = false;
  peer.async_connect(local::stream_protocol::endpoint(socket.string()), [&](boost::system::error_code ec) {
    answer.error = ec;
    if (ec) return;
    boost::asio::async_read(
        peer, boost::asio::dynamic_buffer(text, kMaxDocument),
        [&](boost::system::error_code readError, size_t) { read = readError == boost::asio::error::eof; });
  });
  io.run_for(std::chrono::seconds(5));
  if (read && !text.empty()) answer.document = std::move(text);
  return answer;
}

// After the local MIDI system's name: what waits for it, and what it lost, when either is so.
std::string localMidiBacklogText(const MenuState& state) {
  const auto& b = state.localMidiBacklog;
  if (!b || (b->waiting == 0 && b->dropped == 0)) return "";
  std::string text = " (";
  if (b->waiting > 0)
    text += std::to_string(b->waiting) + (b->waiting == 1 ? " message" : " messages") + " waiting for it";
  if (b->waiting > 0 && b->dropped > 0) text += "; ";
  if (b->dropped > 0) text += std::to_string(b->dropped) + " lost since start";
  return text + ")";
}

}  // namespace

bool healthy(const MenuState& state) {
  const bool unitOnline = std::any_of(state.units.begin(), state.units.end(),
                                      [](const MenuState::Unit& u) { return u.state == UnitState::online; });
  const bool sessionConnected =
      std::any_of(state.networkSessions.begin(), state.networkSessions.end(),
                  [](const std::string& line) { return line.find(" — connected") != std::string::npos; });
  return unitOnline && (sessionConnected || state.localMidi || state.huiPortsConnected > 0);
}

std::vector<std::string> statusLines(const MenuState& state) {
  const MenuModel menu = MenuModel::build(state);
  std::vector<std::string> lines;
  // The first item is the product line.
  for (auto item = std::next(menu.items.begin()); item != menu.items.end(); ++item) {
    if (item->kind != MenuItem::Kind::status || item->text.starts_with(kLinkCodeLine)) continue;
    lines.push_back(item->text);
    if (item->text.find("Pro Tools HUI:") != std::string::npos)
      lines.push_back(state.localMidi ? "Local MIDI system: " + *state.localMidi + localMidiBacklogText(state)
                                      : "Local MIDI system: none (the HUI ports are on network MIDI only)");
  }
  return lines;
}

json statusDocument(const MenuState& state) {
  json doc = json::object();
  doc["healthy"] = healthy(state);
  doc["summary"] = statusSummary(state);
  doc["lines"] = statusLines(state);
  doc["problem"] = state.problem ? json(*state.problem) : json(nullptr);
  json units = json::array();
  int online = 0;
  for (size_t i = 0; i < state.units.size(); ++i) {
    units.push_back({{"position", i + 1},
                     {"unit", state.units[i].label},
                     {"state", std::string(unitStateText(state.units[i].state))}});
    if (state.units[i].state == UnitState::online) ++online;
  }
  doc["desk_units"] = std::move(units);
  doc["units_online"] = online;
  doc["pro_tools_hui_connected"] = state.huiPortsConnected;
  doc["local_midi"] = state.localMidi ? json(*state.localMidi) : json(nullptr);
  if (const auto& b = state.localMidiBacklog)
    doc["local_midi_output"] = {{"waiting", b->waiting}, {"delayed", b->delayed}, {"dropped", b->dropped}};
  else
    doc["local_midi_output"] = nullptr;
  doc["scripting_connected"] = state.scriptingConnected;
  if (state.tunnel)
    doc["scripting_tunnel"] = {{"connected", state.tunnel->connected},
                               {"sentence", state.tunnel->sentence},
                               {"host_key", state.tunnel->hostKey ? json(*state.tunnel->hostKey) : json(nullptr)}};
  doc["voice_link_online"] = state.voiceLinkOnline;
  return doc;
}

std::filesystem::path userStatusSocket(const std::filesystem::path& dataFolder) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
    return std::filesystem::path(runtime) / "vantlow" / "status.sock";
  return dataFolder / "status.sock";
}

namespace {

// The running program's status document (this user's, else the service's), or nothing with
// the reason said on `err` after `who`: none running, not allowed to ask, not a status.
std::optional<json> askRunning(const char* who, std::ostream& err) {
  const std::filesystem::path sockets[] = {userStatusSocket(settingsFile().parent_path()), kServiceStatusSocket};
  std::optional<std::filesystem::path> refused;  // a socket there that would not answer us
  for (const auto& socket : sockets) {
    const Answer answer = ask(socket);
    if (!answer.document) {
      if (answer.error == boost::asio::error::access_denied || !answer.error) refused = socket;
      continue;
    }
    json doc = json::parse(*answer.document, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) {
      err << who << ": " << socket.string() << " did not answer with a status.\n";
      return std::nullopt;
    }
    return doc;
  }
  if (refused)
    err << who << ": Vantlow is running but will not tell this user its status (" << refused->string()
        << "); the service answers root and members of the vantlow group.\n";
  else
    err << who << ": Vantlow is not running (nothing answers at " << sockets[0].string() << " or "
        << sockets[1].string() << ").\n";
  return std::nullopt;
}

// The running program's "scripting_key", or nothing (said on `err`).
std::optional<json> scriptingKey(const char* who, std::ostream& err) {
  auto doc = askRunning(who, err);
  if (!doc) return std::nullopt;
  const json* key = JsonField::object(*doc, "scripting_key");
  if (!key) {
    err << who << ": Vantlow reaches Pro Tools on its own computer; the setting \"scripting\" names another one "
        << "(see --help).\n";
    return std::nullopt;
  }
  return *key;
}

}  // namespace

int runStatus(bool asJson, std::ostream& out, std::ostream& err) {
  const auto doc = askRunning("vantlow status", err);
  if (!doc) return 2;
  if (asJson) {
    out << doc->dump(2, ' ', false, json::error_handler_t::replace) << '\n';
  } else if (const json* lines = JsonField::array(*doc, "lines")) {
    for (const auto& line : *lines)
      if (line.is_string()) out << line.get<std::string>() << '\n';
  }
  out.flush();
  return doc->value("healthy", false) ? 0 : 1;
}

int runScriptingKey(std::ostream& out, std::ostream& err) {
  const auto key = scriptingKey("vantlow scripting-key", err);
  if (!key) return 2;
  const std::string line = key->value("line", "");
  if (line.empty()) {
    err << "vantlow scripting-key: Vantlow has no SSH key yet; its status says why.\n";
    return 1;
  }
  out << line << '\n';
  out.flush();
  return 0;
}

int runScriptingTrust(std::ostream& out, std::ostream& err) {
  const auto key = scriptingKey("vantlow scripting-trust", err);
  if (!key) return 2;
  const std::string host = key->value("host", ""), folder = key->value("data_folder", "");
  const int port = key->value("port", 22);
  auto forgot = SSHKey::forget(folder, host, port);
  if (!forgot) {
    err << "vantlow scripting-trust: " << forgot.error() << " (run it as root for the service).\n";
    return 1;
  }
  if (*forgot)
    out << "Forgot the host key of " << host << ". Vantlow pins the key it is shown at its next connection "
        << "(within 30 s) and shows it in `vantlow status`: compare it with what `ssh-keygen -lf "
        << "/etc/ssh/ssh_host_ed25519_key.pub` prints on " << host << ".\n";
  else
    out << "No host key of " << host << " was pinned; Vantlow pins the one it is shown at its next connection.\n";
  out.flush();
  return 0;
}
