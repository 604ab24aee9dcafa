#pragma once
// One connection to the Avahi daemon (avahi-daemon, on the system D-Bus), kept up on a thread of
// its own: Avahi's threaded poll and the AvahiClient made on it. MdnsPublisher and MdnsBrowser
// each hold one and do their work with the client it gives them.
//
// Threads: start() starts the poll's thread, named `thread`; the client, every timer made by
// timer() and every callback live there. onState and onClose are called there, as are the
// timers' callbacks; client(), arm() and reconnect() are for that thread (arm() also before
// start()). stop(), and the destructor, join the thread first: once they return, nothing runs.
//
// Behaviour: the client is made with AVAHI_CLIENT_NO_FAIL, so without a daemon it waits for
// one; without a system bus the library gives up at once, and the client is made again every
// kReconnectMs. When the daemon (or the bus) goes away the client is freed and made again, and
// waits for it to come back. The first time the daemon is missing one warning is logged, and
// not again until it has run; any other failure of the client is logged and the client made
// again after kReconnectMs.
//
// The log lines are made of `words`: "<who>: no mDNS daemon (avahi-daemon) is running; <later>
// when it starts."; "<who>: cannot reach the mDNS daemon (<why>); <later> when it can be
// reached."; "<who>: the mDNS client stopped <doing> (<why>); trying again in 3 seconds.";
// "<who>: cannot start <doing> (<why>)[; <meanwhile>]." when start() fails.

#include <functional>
#include <string>

struct AvahiThreadedPoll;
struct AvahiClient;
struct AvahiTimeout;

class AvahiConnection {
 public:
  static constexpr unsigned kReconnectMs = 3000;

  struct Words {
    std::string who;        // opens each line: "Network MIDI"
    std::string doing;      // what the connection is for: "publishing the sessions"
    std::string later;      // what waits for the daemon: "the sessions answer by address and are published"
    std::string meanwhile;  // what holds if it never starts, or empty: "the sessions answer by address only"
  };

  AvahiConnection(std::string thread, Words words);
  ~AvahiConnection();
  AvahiConnection(const AvahiConnection&) = delete;
  AvahiConnection& operator=(const AvahiConnection&) = delete;

  // Set before start(). onState hears each state the client reports (an AvahiClientState),
  // with the client that reports it (inside avahi_client_new, client() is not yet that one);
  // for the daemon missing or gone it is called before the connection logs and reconnects.
  // onClose is called before the client is freed to be made again: what hangs from it (entry
  // groups, browsers, resolvers) is freed with it. Neither is called by stop().
  std::function<void(AvahiClient* client, int state)> onState;
  std::function<void()> onClose;

  // A timer on the connection's thread, not armed; made before start(), freed with the poll.
  // Nothing when the poll could not be made or the timer not made; start() then fails.
  using TimerCallback = void (*)(AvahiTimeout*, void*);
  AvahiTimeout* timer(TimerCallback callback, void* data);
  // Arms `timer` to fire once, `delayMs` from now; a null timer is left alone.
  void arm(AvahiTimeout* timer, unsigned delayMs);

  // Starts the thread, which makes the client at once. False, with the reason logged, when the
  // poll, a timer or the thread cannot be made; calling it again after success returns true.
  bool start();
  // Joins the thread and frees the client; calling it again does nothing.
  void stop();

  // The client now, or null while none is made.
  AvahiClient* client() const { return client_; }
  // Frees the client and makes it again, `delayMs` from now (never inside the client's own
  // callback).
  void reconnect(unsigned delayMs = kReconnectMs);

 private:
  friend struct AvahiConnectionCallbacks;

  void connect();
  void dropClient();
  void clientState(AvahiClient* client, int state);
  void waitingForDaemon();
  void cannotStart(const std::string& why);

  const std::string thread_;
  const Words words_;
  AvahiThreadedPoll* poll_ = nullptr;
  AvahiTimeout* retry_ = nullptr;  // makes the client (again)
  bool timerFailed_ = false;
  bool started_ = false;
  // Confined to the connection's thread once start() has run.
  AvahiClient* client_ = nullptr;
  bool warned_ = false;  // the "no daemon" warning was logged since the daemon last ran
};
