/*
 * Turns starting at login on and off by writing or deleting one desktop entry, with no state kept
 * in memory: enabled() reads the file again at each call. enable() gets the full text from
 * entryText(), which quotes the path through execArgument(), then makes the folder and writes the
 * file. installedProgram() stands apart from these: it works out a path that a caller can hand to
 * enable().
 */
#include "app/autostart.h"

#include "core/files.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <system_error>

namespace Autostart {
namespace {

std::filesystem::path configHome() {
  // An empty variable counts as unset, here and for HOME below; otherwise the result would be a
  // path relative to the working directory.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return xdg;
  std::filesystem::path home = "/tmp";
  if (const char* h = std::getenv("HOME"); h && *h)
    home = h;
  else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
    home = pw->pw_dir;
  return home / ".config";
}

std::string trim(std::string s) {
  // The carriage return is in the set so that lines of a file with CRLF ends still compare equal:
  // getline drops only the newline.
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.back())) s.pop_back();
  size_t start = 0;
  while (start < s.size() && blank(s[start])) ++start;
  return s.substr(start);
}

// True when the entry's main group switches it off.
bool switchedOff(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  bool mainGroup = false;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.starts_with("[")) {
      // Any other group header turns matching off again, so Hidden=true under an action group does
      // not count. Lines before the first header are skipped too.
      mainGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!mainGroup) continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    if (key == "Hidden" && value == "true") return true;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return true;
  }
  return false;
}

// A string value of a desktop entry: "\" is the escape character.
std::string escapeString(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::filesystem::path entryPath() { return configHome() / "autostart" / "vantlow.desktop"; }

bool enabled() {
  auto text = readFile(entryPath());
  return text && !switchedOff(*text);
}

std::string execArgument(const std::string& program) {
  // The reserved characters of the desktop entry rules for Exec.
  static const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string arg;
  if (program.find_first_of(reserved) == std::string::npos) {
    arg = program;
  } else {
    arg = "\"";
    for (char c : program) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') arg += '\\';
      arg += c;
    }
    arg += '"';
  }
  // Field codes start with "%": a literal one is written twice.
  std::string out;
  // For /opt/a$b the quoting above gives "/opt/a\$b", and this pass makes it "/opt/a\\$b". One
  // backslash in the path ends up as four.
  for (char c : arg) {
    if (c == '%') out += '%';
    // The file's string escapes are undone before the quoting is read.
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::expected<std::string, std::string> entryText(const std::filesystem::path& program) {
  const std::string path = program.string();
  // The byte is taken as unsigned: as a signed char, the bytes of UTF-8 letters would be negative,
  // fall below 0x20 and get the path refused.
  if (std::any_of(path.begin(), path.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
    return std::unexpected("The program's path \"" + path +
                           "\" has a control character, which an autostart entry cannot hold.");
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Vantlow\n"
         "Comment=Bridge between a ProControl desk and Pro Tools\n"
         "Exec=" +
         execArgument(path) +
         "\n"
         // Desktops skip an entry whose program is gone (the package removed): no failed start
         // at every login.
         "TryExec=" +
         escapeString(path) +
         "\n"
         "Icon=vantlow\n"
         "Terminal=false\n"
         "Categories=AudioVideo;Audio;Midi;\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::expected<void, std::string> enable(const std::filesystem::path& program) {
  // The text comes first, so a refused path leaves no new folder or file behind.
  auto text = entryText(program);
  if (!text) return std::unexpected(text.error());
  const auto path = entryPath();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected("Cannot create " + path.parent_path().string() + ": " + ec.message() + ".");
  return writeFileAtomic(path, *text);
}

std::expected<void, std::string> disable() {
  const auto path = entryPath();
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return std::unexpected("Cannot remove " + path.string() + ": " + std::strerror(errno) + ".");
  return {};
}

std::filesystem::path chooseProgram(const std::filesystem::path& running,
                                    std::span<const std::filesystem::path> installed) {
  if (std::find(installed.begin(), installed.end(), running) != installed.end()) return running;
  // A directory can pass the X_OK test as well, hence the test for a regular file before it. The
  // order of the list is the order of preference.
  for (const auto& p : installed)
    if (std::filesystem::is_regular_file(p) && ::access(p.c_str(), X_OK) == 0) return p;
  return running;
}

std::filesystem::path installedProgram() {
  std::error_code ec;
  // Linux adds " (deleted)" to this link's text once the running binary has been replaced on disk.
  // It then equals no installed path, and chooseProgram() goes on to look at the files themselves.
  auto running = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::filesystem::path installed[] = {"/usr/bin/vantlow", "/usr/local/bin/vantlow"};
  if (ec) return installed[0];
  return chooseProgram(running, installed);
}

}  // namespace Autostart
