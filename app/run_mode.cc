#include "app/run_mode.h"

#include "app/settings_meaning.h"
#include "desk/digi_frame.h"
#include "desk/frame_transport.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <ostream>
#include <string_view>

namespace {

constexpr std::string_view kOptions[] = {"--help",         "--version", "--selftest",        "--interfaces",
                                         "--check-config", "--listen",  "--set-web-password"};
// The options that take the word after them.
constexpr std::string_view kWithWord[] = {"--listen", "--check-config"};

// The first argument no option takes, if any.
std::optional<std::string> refusedArgument(const std::vector<std::string>& args) {
  const auto first = args.empty() ? args.end() : std::next(args.begin());
  if (first != args.end() && *first == "status") {
    for (auto it = std::next(first); it != args.end(); ++it)
      if (*it != "--json") return *it;
    return std::nullopt;
  }
  if (first != args.end() && (*first == "scripting-key" || *first == "scripting-trust")) {
    if (std::next(first) != args.end()) return *std::next(first);
    return std::nullopt;
  }
  for (auto it = first; it != args.end(); ++it) {
    if (std::find(std::begin(kOptions), std::end(kOptions), *it) != std::end(kOptions)) continue;
    const bool optionWord = std::any_of(std::begin(kWithWord), std::end(kWithWord), [&](std::string_view option) {
      const auto at = std::find(first, args.end(), option);
      return at != args.end() && it == std::next(at) && !it->starts_with("-");
    });
    if (!optionWord) return *it;
  }
  return std::nullopt;
}

}  // namespace

std::string UsageError::description() const {
  return std::string("vantlow: ") + (argument.starts_with("-") ? "unknown option '" : "unexpected argument '") +
         argument + "'";
}

std::expected<RunMode, UsageError> chooseMode(const std::vector<std::string>& args) {
  if (auto refused = refusedArgument(args)) return std::unexpected(UsageError{*refused});
  if (args.size() > 1 && args[1] == "status") return RunMode::status;
  if (args.size() > 1 && args[1] == "scripting-key") return RunMode::scriptingKey;
  if (args.size() > 1 && args[1] == "scripting-trust") return RunMode::scriptingTrust;
  auto has = [&](const char* option) { return std::find(args.begin(), args.end(), option) != args.end(); };
  if (has("--help")) return RunMode::help;
  if (has("--version")) return RunMode::version;
  if (has("--selftest")) return RunMode::selftest;
  if (has("--interfaces")) return RunMode::interfaces;
  if (has("--check-config")) return RunMode::checkConfig;
  if (has("--listen")) return RunMode::listen;
  if (has("--set-web-password")) return RunMode::setWebPassword;
  return RunMode::tray;
}

std::optional<std::string> wordAfter(const std::vector<std::string>& args, const std::string& option) {
  const auto at = std::find(args.begin(), args.end(), option);
  if (at == args.end() || std::next(at) == args.end() || std::next(at)->starts_with("-")) return std::nullopt;
  return *std::next(at);
}

int checkConfig(const std::optional<std::string>& file, std::ostream& out, std::ostream& err) {
  const std::filesystem::path path = file ? std::filesystem::path(*file) : settingsFile();
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    err << path.string() << ": cannot be read (it is a folder)\n";
    return 1;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    err << path.string() << ": cannot be read (" << std::strerror(errno) << ")\n";
    return 1;
  }
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  const SettingsCheck check = checkSettings(text);
  for (const auto& p : check.problems) out << p << '\n';
  for (const auto& w : check.warnings) out << "warning: " << w << '\n';
  if (check.problems.empty()) out << path.string() << ": no problems\n";
  out.flush();
  return check.problems.empty() ? 0 : 1;
}

void printInterfaces(std::ostream& out) {
  for (const auto& i : ethernetInterfaces(false)) out << i.name << "  " << macString(i.mac) << '\n';
  out.flush();
}

std::filesystem::path settingsFile() {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    base = xdg;
  } else {
    std::filesystem::path home = "/tmp";
    if (const char* h = std::getenv("HOME"); h && *h)
      home = h;
    else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
      home = pw->pw_dir;
    base = home / ".local" / "share";
  }
  return base / "Vantlow" / "config.json";
}

void printUsage(std::ostream& out) {
  out << "Usage: vantlow [status [--json] | scripting-key | scripting-trust | --check-config [file] | --selftest "
         "| --interfaces | --listen [interface] "
         "| --set-web-password | --help | --version]\n";
  out.flush();
}

void printHelp(std::ostream& out) {
  printUsage(out);
  out << "\n"
         "Vantlow lets a ProControl desk work with Pro Tools: it shows Pro Tools four HUI\n"
         "controllers (MIDI ports and network MIDI sessions \"Vantlow 1\" to \"Vantlow 4\") and\n"
         "talks to the desk in raw Ethernet frames.\n"
         "\n"
         "Modes:\n"
         "  (no option)           the tray application: the bridge, with its menu in the system tray\n"
         "  --selftest            run the built-in self-test with pretend desk units and a pretend\n"
         "                        Pro Tools; prints ALL PASS or what failed\n"
         "  --interfaces          list this computer's Ethernet interfaces and their MAC addresses\n"
         "  --listen [interface]  print every desk frame seen on an interface, until Ctrl-C\n"
         "  status [--json]       ask the running Vantlow (yours, else the service) what its menu shows;\n"
         "                        exit status 0 when it bridges, 1 when not, 2 when none is running\n"
         "  scripting-key         print the line to add to ~/.ssh/authorized_keys on the Pro Tools\n"
         "                        computer the setting \"scripting\" names (asks the running Vantlow)\n"
         "  scripting-trust       forget that computer's pinned host key (it was set up again): the\n"
         "                        next connection pins the key it shows\n"
         "  --check-config [file] name every unknown key and bad value in a settings file (yours when\n"
         "                        no file is given); exit status 0 when there are none\n"
         "  --set-web-password    set the password that the web page asks before any change (as root:\n"
         "                        the service's); from a terminal it asks twice, else reads one line\n"
         "  --help                show this text\n"
         "  --version             show the version\n"
         "Any other option or word is refused (exit status 2), before anything starts.\n"
         "\n"
         "Settings: "
      << settingsFile().string()
      << "\n"
         "  ($XDG_DATA_HOME/Vantlow, else ~/.local/share/Vantlow; the button map, the fader taper,\n"
         "  logs/ and snapshots/ are kept beside it)\n";
  out.flush();
}

void printVersion(std::ostream& out) {
  out << "Vantlow " << VANTLOW_VERSION << '\n';
  out.flush();
}
