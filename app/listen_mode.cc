#include "app/listen_mode.h"

#include "core/config.h"
#include "core/hex.h"
#include "core/log.h"
#include "core/paths.h"
#include "desk/bpf_error.h"
#include "desk/bpf_transport.h"
#include "desk/desk.h"
#include "desk/digi_frame.h"

#include <fcntl.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <memory>

namespace {

// The open capture files of one run. Used on Desk::q only; write errors are ignored.
class ListenCapture {
 public:
  // False when the text file exists already (another run took this stem): try the next one.
  bool open(const std::filesystem::path& stem) {
    textPath_ = stem;
    textPath_ += ".txt";
    text_ = ::open(textPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // Only a name that is already taken returns false. Any other failure leaves text_ at -1 and
    // still returns true, so the caller tries no further stems and write() goes on without the
    // text copy.
    if (text_ < 0 && errno == EEXIST) return false;
    auto pcap = stem;
    pcap += ".pcap";
    // A dead handle has no device behind it; it only supplies the link type and the 65535-byte
    // snapshot length for the dump file's header.
    dead_ = pcap_open_dead(DLT_EN10MB, 65535);
    if (dead_) dump_ = pcap_dump_open(dead_, pcap.c_str());
    return true;
  }
  ListenCapture() = default;
  ~ListenCapture() {
    if (dump_) pcap_dump_close(dump_);
    if (dead_) pcap_close(dead_);
    if (text_ >= 0) ::close(text_);
  }
  // With a copy, two destructors would close the same descriptor and pcap handles.
  ListenCapture(const ListenCapture&) = delete;
  ListenCapture& operator=(const ListenCapture&) = delete;

  const std::filesystem::path& textPath() const { return textPath_; }

  void write(const std::string& line, const DigiFrameView& frame) {
    if (text_ >= 0) {
      std::string withEnd = line + "\n";
      (void)!::write(text_, withEnd.data(), withEnd.size());
    }
    if (dump_) {
      // The frame as decoded, re-encoded: the transport hands over frames, not raw bytes.
      auto bytes = frame.copy().encode();
      pcap_pkthdr header{};
      auto now = std::chrono::system_clock::now().time_since_epoch();
      auto us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
      // pcap wants seconds and microseconds apart: 1700000000123456 becomes 1700000000 and 123456.
      // The stamp is the time of this call.
      header.ts.tv_sec = static_cast<time_t>(us / 1000000);
      header.ts.tv_usec = static_cast<suseconds_t>(us % 1000000);
      header.caplen = header.len = static_cast<bpf_u_int32>(bytes.size());
      pcap_dump(reinterpret_cast<u_char*>(dump_), &header, bytes.data());
      // The run ends by being killed: every frame must already be on disk.
      pcap_dump_flush(dump_);
    }
  }

 private:
  // 0 is a valid descriptor, so -1 marks a file that is not open.
  int text_ = -1;
  std::filesystem::path textPath_;
  pcap_t* dead_ = nullptr;
  pcap_dumper_t* dump_ = nullptr;
};

}  // namespace

std::optional<std::string> listenInterface(const std::vector<std::string>& args) {
  auto flag = std::find(args.begin(), args.end(), "--listen");
  if (flag == args.end()) return std::nullopt;
  auto value = std::next(flag);
  if (value == args.end() || value->starts_with("-")) return std::nullopt;
  return *value;
}

std::string listenLine(const DigiFrameView& frame, const std::string& iface, double elapsedSeconds) {
  uint16_t sum = 0;
  // Wraps at 65536: 258 bytes of ff add up to 65790 and print as 00fe.
  for (uint8_t b : frame.body) sum = static_cast<uint16_t>(sum + b);
  char head[32], fields[128];
  std::snprintf(head, sizeof head, "%8.3f", elapsedSeconds);
  std::snprintf(fields, sizeof fields, " cmd=%02x n=%u ctr=%u/%u retry=%u sum=%04x body=", frame.cmd,
                unsigned{frame.numCommands}, frame.sendCounter, frame.ackCounter, unsigned{frame.retry}, unsigned{sum});
  std::string line = std::string(head) + " " + iface + " " + macString(frame.src) + " → " + macString(frame.dst) +
                     fields + hex(frame.body);
  if (auto a = Announce::parse(frame)) {
    line += "   ANNOUNCE " + a->name + " v" + a->version + " " +
            (a->inSession ? "in session with " + macString(a->host) : std::string("idle"));
  }
  return line;
}

std::filesystem::path listenCaptureStem(const std::filesystem::path& folder,
                                        std::chrono::system_clock::time_point start) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(start.time_since_epoch()).count();
  const std::string base = "listen-" + std::to_string(seconds);
  for (int n = 1;; ++n) {
    auto stem = folder / (n == 1 ? base : base + "-" + std::to_string(n));
    std::error_code ec;
    auto txt = stem, pcap = stem;
    txt += ".txt";
    pcap += ".pcap";
    // Both names must be free because O_EXCL guards only the text file; pcap_dump_open would
    // truncate a leftover .pcap. With an error code, exists() returns false on failure, so the
    // search ends instead of throwing.
    if (!std::filesystem::exists(txt, ec) && !std::filesystem::exists(pcap, ec)) return stem;
  }
}

int runListen(const std::vector<std::string>& args) {
  auto transport = std::make_unique<BPFTransport>(listenInterface(args));
  Config config = Config::load();
  Desk::Options options;
  options.listenOnly = true;
  auto desk = Desk::create(*transport, std::move(config), std::move(options));

  const auto start = std::chrono::system_clock::now();
  const auto logs = Paths::logs();
  // Another run may take the same stem between the check and the open; O_EXCL then fails and
  // the next stem is tried.
  auto capture = std::make_shared<ListenCapture>();
  for (int attempt = 0; attempt < 100 && !capture->open(listenCaptureStem(logs, start)); ++attempt) {
  }

  desk->onRaw = [start, capture](const DigiFrameView& frame, const std::string& iface) {
    std::chrono::duration<double> elapsed = std::chrono::system_clock::now() - start;
    std::string line = listenLine(frame, iface, elapsed.count());
    // One write per line: the banner is printed from the main thread meanwhile.
    std::cout << (line + "\n") << std::flush;
    capture->write(line, frame);
  };

  auto started = desk->start();
  // An interface named on the command line that is not there: nothing to listen to.
  if (started && listenInterface(args) && transport->openInterfaces().empty())
    started = std::unexpected(BPFError::noInterfaces());
  if (!started) {
    std::cout << "Cannot listen: " << started.error().description() << std::endl;
    Log::flush();
    return 1;
  }

  auto names = transport->openInterfaces();
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const auto& n : names) joined += (joined.empty() ? "" : ", ") + n;
  std::cout << ("Listening on " + joined +
                " — power the desk on. Nothing is sent. Log: " + capture->textPath().string() + "\nCtrl-C to stop.\n")
            << std::flush;
  for (;;) ::pause();
}
