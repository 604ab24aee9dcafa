#include "bench/proc_stats.h"

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace ProcStats {
namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

fs::path procOf(pid_t pid) { return "/proc/" + std::to_string(pid); }

long statusField(const fs::path& status, const std::string& key) {
  std::istringstream in(slurp(status));
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
  return 0;
}

// A thread's name (its comm without the newline) and tid, as "name/tid"; empty once it ended.
std::string threadKey(const fs::path& task) {
  std::string name = slurp(task / "comm");
  if (name.empty()) return {};
  if (name.back() == '\n') name.pop_back();
  return name + "/" + task.filename().string();
}

}  // namespace

double cpuSeconds(pid_t pid) {
  const std::string stat = slurp(procOf(pid) / "stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double statusMB(pid_t pid, const std::string& field) {
  return static_cast<double>(statusField(procOf(pid) / "status", field)) / 1024.0;
}

double jackShmMB(pid_t pid) {
  std::istringstream in(slurp(procOf(pid) / "smaps"));
  std::string line;
  bool jack = false;
  long kB = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 17)
      jack = line.find("/dev/shm/jack") != std::string::npos;
    else if (jack && line.starts_with("Rss:"))
      kB += std::stol(line.substr(4));
  }
  return static_cast<double>(kB) / 1024.0;
}

ThreadTimes threadCpu(pid_t pid) {
  ThreadTimes out;
  std::error_code ec;
  for (auto& t : fs::directory_iterator(procOf(pid) / "task", ec)) {
    std::istringstream schedstat(slurp(t.path() / "schedstat"));
    unsigned long long ns = 0;
    const std::string key = threadKey(t.path());
    if (!(schedstat >> ns) || key.empty()) continue;  // ended meanwhile
    out[key] = static_cast<double>(ns) / 1e9;
  }
  return out;
}

double ranBetween(const ThreadTimes& before, const ThreadTimes& after, const std::string& prefix) {
  double total = 0;
  for (const auto& [name, seconds] : after) {
    if (!name.starts_with(prefix)) continue;
    auto b = before.find(name);
    total += seconds - (b == before.end() ? 0.0 : b->second);
  }
  return total;
}

Switches switches(pid_t pid) {
  Switches s;
  std::error_code ec;
  for (auto& t : fs::directory_iterator(procOf(pid) / "task", ec)) {
    const std::string key = threadKey(t.path());
    if (key.empty()) continue;
    const long voluntary = statusField(t.path() / "status", "voluntary_ctxt_switches");
    const long involuntary = statusField(t.path() / "status", "nonvoluntary_ctxt_switches");
    s.voluntary += voluntary;
    s.involuntary += involuntary;
    s.byThread[key] = voluntary + involuntary;
    ++s.threads;
  }
  return s;
}

}  // namespace ProcStats
