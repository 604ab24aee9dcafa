#pragma once
// Desk frames on raw Ethernet: one AF_PACKET socket per interface, bound to EtherType 0x885F
// with a kernel filter that passes only desk frames, and one reader thread "bpf-<name>" per
// open interface. Frames are written whole: the link header goes out exactly as built.
//
// Interfaces: exactly `only` when set (opened even without link), else every Ethernet port
// that is up and running and does not carry this computer's network (NetInterface::
// carriesNetwork: one warning names each such port, once, and how to use it). start() fails only when an interface that
// is there cannot be opened; with none there yet (`only` not on this computer, no port with link) it succeeds with
// nothing open. A scan at start() and then every `rescanPeriod` opens what is new;
// an interface whose read fails (or that disappears) is logged, closed and dropped from
// `handles`, its reader thread joined by the next scan, which reopens it if it still qualifies.
// A link that goes down keeps its reader (reading resumes when it is back); one line is logged
// when it goes down and one when it comes back. MACs are remembered for every interface ever
// opened.
//
// Threads: onFrame runs on the reader threads and must hand its work off quickly. send() and
// mac() may be called from any thread. Locks: a scan holds scanLock and takes writeLock
// inside; everything else takes writeLock alone, which also serialises writes.
//
// The transport stops its readers and its rescan when destroyed. Not copyable.

#include "core/mutex.h"
#include "desk/frame_transport.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <thread>

class SerialQueue;

class BPFTransport : public FrameTransport {
 public:
  explicit BPFTransport(std::optional<std::string> only,
                        std::chrono::milliseconds rescanPeriod = std::chrono::seconds(10));
  ~BPFTransport() override;
  BPFTransport(const BPFTransport&) = delete;
  BPFTransport& operator=(const BPFTransport&) = delete;

  void send(std::span<const uint8_t> bytes, const std::string& iface) override;
  std::optional<Mac> mac(const std::string& iface) override;
  std::expected<void, BPFError> start() override;

  // The interfaces currently being read.
  std::vector<std::string> openInterfaces();
  // Reader threads held: those reading plus those that ended since the last scan (each scan
  // joins the ended ones).
  size_t readerThreads();

 private:
  struct ScanResult {
    int opened = 0;
    int passedOver = 0;  // ports that carry this computer's network
    std::optional<BPFError> lastError;
  };
  ScanResult scan();
  void armRescan();
  void readLoop(int fd, std::string iface, unsigned ifindex);
  void joinFinishedReaders();

  const std::optional<std::string> only_;
  const std::chrono::milliseconds rescanPeriod_;

  Mutex writeLock_;
  std::map<std::string, int> handles_ GUARDED_BY(writeLock_);
  std::map<std::string, Mac> macs_ GUARDED_BY(writeLock_);
  std::vector<std::thread> readers_ GUARDED_BY(writeLock_);
  std::vector<std::thread::id> finished_ GUARDED_BY(writeLock_);  // readers that ended, to be joined

  Mutex scanLock_;
  std::set<std::string> told_ GUARDED_BY(scanLock_);  // ports passed over as this computer's network, said once
  std::atomic<bool> stopping_{false};
  int stopFd_ = -1;  // an eventfd that wakes every reader when the transport goes away

  std::unique_ptr<SerialQueue> rescanQueue_;
  struct Rescan;
  std::unique_ptr<Rescan> rescan_;  // lives on rescanQueue_
};
