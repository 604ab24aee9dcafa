#include "netmidi/avahi_connection.h"

#include "core/log.h"

#include <avahi-client/client.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>
#include <pthread.h>

struct AvahiConnectionCallbacks {
  static void client(AvahiClient* client, AvahiClientState state, void* self) {
    static_cast<AvahiConnection*>(self)->clientState(client, state);
  }
  static void retry(AvahiTimeout*, void* self) {
    auto* c = static_cast<AvahiConnection*>(self);
    ::pthread_setname_np(::pthread_self(), c->thread_.c_str());
    c->dropClient();
    c->connect();
  }
};

AvahiConnection::AvahiConnection(std::string thread, Words words)
    : thread_(std::move(thread)), words_(std::move(words)), poll_(avahi_threaded_poll_new()) {
  // The first client is made on the thread, like every later one: making it makes blocking
  // D-Bus calls, which must not hold up the caller of start().
  retry_ = timer(&AvahiConnectionCallbacks::retry, this);
  arm(retry_, 0);
}

AvahiConnection::~AvahiConnection() {
  stop();
  if (poll_) avahi_threaded_poll_free(poll_);  // frees the timers with it
}

AvahiTimeout* AvahiConnection::timer(TimerCallback callback, void* data) {
  AvahiTimeout* made = nullptr;
  if (poll_) {
    const AvahiPoll* api = avahi_threaded_poll_get(poll_);
    made = api->timeout_new(api, nullptr, callback, data);
  }
  timerFailed_ = timerFailed_ || !made;
  return made;
}

void AvahiConnection::arm(AvahiTimeout* timer, unsigned delayMs) {
  if (!timer) return;
  timeval when{};
  const AvahiPoll* api = avahi_threaded_poll_get(poll_);
  api->timeout_update(timer, avahi_elapse_time(&when, delayMs, 0));
}

bool AvahiConnection::start() {
  if (started_) return true;
  if (!poll_) {
    cannotStart("Avahi's event loop could not be made");
    return false;
  }
  if (timerFailed_ || avahi_threaded_poll_start(poll_) < 0) {
    cannotStart("its thread could not be started");
    return false;
  }
  started_ = true;
  return true;
}

void AvahiConnection::stop() {
  if (!started_) return;
  started_ = false;
  // Joins the thread first: nothing below can race a callback, and none runs later.
  avahi_threaded_poll_stop(poll_);
  // Freeing the client frees what hangs from it; the daemon withdraws what it published when
  // the connection closes.
  if (client_) avahi_client_free(client_);
  client_ = nullptr;
}

void AvahiConnection::reconnect(unsigned delayMs) {
  // The client is never freed inside its own callback: the retry timer does it.
  arm(retry_, delayMs);
}

void AvahiConnection::connect() {
  int error = 0;
  // The callback may already run inside avahi_client_new (state RUNNING when the daemon is
  // there), so owners work with the client it is given, never with client().
  AvahiClient* client = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL,
                                         &AvahiConnectionCallbacks::client, this, &error);
  if (!client) {
    if (error == AVAHI_ERR_NO_DAEMON)
      waitingForDaemon();
    else if (!warned_) {
      warned_ = true;
      Log::warn(words_.who + ": cannot reach the mDNS daemon (" + avahi_strerror(error) + "); " + words_.later +
                " when it can be reached.");
    }
    reconnect();
    return;
  }
  client_ = client;
}

void AvahiConnection::dropClient() {
  if (!client_) return;
  if (onClose) onClose();
  avahi_client_free(client_);
  client_ = nullptr;
}

void AvahiConnection::clientState(AvahiClient* client, int state) {
  if (state == AVAHI_CLIENT_S_RUNNING) warned_ = false;  // the next outage is worth a warning again
  if (onState) onState(client, state);
  if (state == AVAHI_CLIENT_CONNECTING) {
    waitingForDaemon();
  } else if (state == AVAHI_CLIENT_FAILURE) {
    const int error = avahi_client_errno(client);
    if (error == AVAHI_ERR_DISCONNECTED) {
      // The daemon (or the bus) went away: a new client waits for it to come back.
      waitingForDaemon();
      reconnect(0);
    } else {
      Log::warn(words_.who + ": the mDNS client stopped " + words_.doing + " (" + avahi_strerror(error) +
                "); trying again in 3 seconds.");
      reconnect();
    }
  }
}

void AvahiConnection::waitingForDaemon() {
  if (warned_) return;
  warned_ = true;
  Log::warn(words_.who + ": no mDNS daemon (avahi-daemon) is running; " + words_.later + " when it starts.");
}

void AvahiConnection::cannotStart(const std::string& why) {
  Log::warn(words_.who + ": cannot start " + words_.doing + " (" + why + ")" +
            (words_.meanwhile.empty() ? "" : "; " + words_.meanwhile) + ".");
}
