#include "tests/support/program_rig.h"

#include "core/config.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

bool ProgramRig::start(const Options& options) {
  if (auto skip = VethPair::skipReason(); !skip.empty()) {
    why = skip;
    return false;
  }
  pair_ = VethPair::create();
  if (!pair_) {
    why = "the veth pair could not be made";
    return false;
  }
  Config config;
  config.deviceKey = "ABCDEFGHJKLMNPQRSTUVWXYZ";
  config.interface = pair_->host;
  config.networkMidi.enabled = options.networkPort != 0;
  if (options.networkPort != 0) config.networkMidi.firstPort = options.networkPort;
  fs::create_directories(dataFolder());
  data_.write("Vantlow/config.json", config.encode());
  ::setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  // Its output goes to files (nobody reads a pipe during a run); it is stopped by signal.
  std::vector<std::string> args;
  if (options.service) args = {"--data", dataFolder().string()};
  ChildProcess::Options child;
  // The service's status socket in a folder of the rig's own, as systemd's RuntimeDirectory=
  // would give it: never /run/vantlow, where an installed service's is.
  if (options.service) {
    fs::create_directories(data_.path() / "run");
    child.env = {"RUNTIME_DIRECTORY=" + (data_.path() / "run").string()};
  }
  child.outFile = data_.path() / "out";
  child.errFile = data_.path() / "err";
  vantlow_ = ChildProcess::start(options.binary, args, child);
  if (!vantlow_) {
    why = "vantlow did not start: " + options.binary;
    return false;
  }
  pid = vantlow_->pid();
  if (!startDesk(options.units)) return false;
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (online() < options.units && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(100ms);
  if (online() < options.units) {
    why = "units online: " + std::to_string(online()) + " of " + std::to_string(options.units);
    return false;
  }
  return true;
}

bool ProgramRig::startDesk(int units) {
  for (int i = 0; i < units; ++i) {
    UnitSpec u;
    u.mac = Mac{0x00, 0xA0, 0x7E, 0x00, 0x00, static_cast<uint8_t>(0x41 + i)};
    u.name = i == 0 ? "MAINUNIT" : "FADERPAK";
    macs.push_back(u.mac);
    fakeUnits_.push_back(u);
  }
  // The desk's socket, its reader thread and its queue's thread all live in the namespace.
  std::promise<bool> up;
  auto started = up.get_future();
  deskThread_ = std::thread([this, &up] {
    int nsfd = ::open(("/var/run/netns/" + pair_->ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (nsfd < 0 || ::setns(nsfd, CLONE_NEWNET) != 0) {
      up.set_value(false);
      return;
    }
    ::close(nsfd);
    wire_ = std::make_unique<BPFTransport>(pair_->peer);
    timed = std::make_unique<TimedTransport>(*wire_);
    DeskFaults faults;
    faults.quiet = true;
    deskOut_ = std::tmpfile();
    desk_ = std::make_unique<FaultyDesk>(io_, *timed, pair_->peer, fakeUnits_, faults, 1000ms, 1, deskOut_);
    auto ok = timed->start();
    if (ok) desk_->start();
    up.set_value(bool(ok));
    if (!ok) return;
    auto work = boost::asio::make_work_guard(io_);
    io_.run();
  });
  if (!started.get()) {
    why = "the pretend desk did not start";
    return false;
  }
  return true;
}

ProgramRig::~ProgramRig() {
  if (deskThread_.joinable()) {
    io_.stop();
    deskThread_.join();
  }
  // The wire first: its reader threads call into `timed` and the pretend desk until joined.
  wire_.reset();
  desk_.reset();
  timed.reset();
  if (vantlow_) vantlow_->signal(SIGTERM);
  if (deskOut_) std::fclose(deskOut_);
}

std::string ProgramRig::logs() const {
  std::string all;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dataFolder() / "logs", ec)) all += slurp(e.path());
  return all;
}

int ProgramRig::online() const {
  const std::string all = logs();
  int n = 0;
  for (size_t at = all.find(" ONLINE ("); at != std::string::npos; at = all.find(" ONLINE (", at + 1)) ++n;
  return n;
}

void ProgramRig::command(const std::string& line) {
  boost::asio::post(io_, [this, line] { desk_->command(line); });
}

std::map<Mac, std::vector<int>> ProgramRig::faders() {
  std::promise<std::string> text;
  boost::asio::post(io_, [&] {
    std::fflush(deskOut_);
    long end = std::ftell(deskOut_);
    for (size_t i = 0; i < fakeUnits_.size(); ++i) desk_->command("faders " + std::to_string(i));
    std::fflush(deskOut_);
    std::fseek(deskOut_, end, SEEK_SET);
    std::string s;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, deskOut_)) s.append(buf, n);
    text.set_value(s);
  });
  std::map<Mac, std::vector<int>> out;
  std::istringstream lines(text.get_future().get());
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.starts_with("faders unit=")) continue;
    std::istringstream words(line.substr(12));
    std::string mac;
    words >> mac;
    std::vector<int> v;
    for (int x; words >> x;) v.push_back(x);
    if (auto m = parseMacText(mac)) out[*m] = v;
  }
  return out;
}
