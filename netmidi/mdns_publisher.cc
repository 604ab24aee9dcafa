#include "netmidi/mdns_publisher.h"

#include "core/log.h"
#include "core/mutex.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>
#include <pthread.h>

namespace {

// Without a system bus the client library gives up at once, even with AVAHI_CLIENT_NO_FAIL,
// so the connection is tried again on this period until the bus is there.
constexpr unsigned kReconnectMs = 3000;
// Each taken name is replaced by the next alternative; past this many the name is given up.
constexpr int kMaxRenames = 32;

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

struct MdnsCallbacks {
  static void client(AvahiClient* client, AvahiClientState state, void* self) {
    static_cast<MdnsPublisher*>(self)->clientState(client, state);
  }
  static void group(AvahiEntryGroup* group, AvahiEntryGroupState state, void* entry) {
    auto* e = static_cast<MdnsPublisher::Entry*>(entry);
    // A group being made is neither yet: its first word (uncommitted) matters to neither.
    if (group == e->group)
      e->owner->groupState(group, state, *e);
    else
      e->owner->reclaimState(group, state, *e);
  }
  static void browse(AvahiServiceBrowser*, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event, const char* name,
                     const char*, const char*, AvahiLookupResultFlags, void* self) {
    if (event == AVAHI_BROWSER_REMOVE && name) static_cast<MdnsPublisher*>(self)->serviceLeft(name);
  }
  static void reclaimTick(AvahiTimeout*, void* self) {
    auto* p = static_cast<MdnsPublisher*>(self);
    for (auto& e : p->entries_) p->reclaimName(e);
    p->scheduleReclaim();
  }
  static void retry(AvahiTimeout*, void* self) {
    ::pthread_setname_np(::pthread_self(), "mdns");
    auto* p = static_cast<MdnsPublisher*>(self);
    p->dropClient();
    p->connect();
  }
};

MdnsPublisher::MdnsPublisher(std::vector<MdnsService> services, std::chrono::milliseconds reclaimEvery,
                             std::string type, std::string who)
    : reclaimEvery_(reclaimEvery), type_(std::move(type)), who_(std::move(who)) {
  for (auto& s : services) {
    names_.push_back(s.name);
    entries_.push_back(Entry{this, s, s.name});
  }
}

MdnsPublisher::~MdnsPublisher() {
  if (!poll_) return;
  // Joins the "mdns" thread first: nothing below can race a callback, and none runs later.
  avahi_threaded_poll_stop(poll_);
  dropClient();
  avahi_threaded_poll_free(poll_);  // frees retry_ with it
}

bool MdnsPublisher::start() {
  if (poll_) return true;
  poll_ = avahi_threaded_poll_new();
  if (!poll_) {
    Log::warn(who_ +
              ": cannot set up mDNS publishing (Avahi's event loop could not be made); "
              "the sessions answer by address only.");
    return false;
  }
  // The first connection is made on the "mdns" thread, like every later one: connecting makes
  // blocking D-Bus calls, which must not hold up the caller.
  const AvahiPoll* api = avahi_threaded_poll_get(poll_);
  timeval now{};
  retry_ = api->timeout_new(api, avahi_elapse_time(&now, 0, 0), &MdnsCallbacks::retry, this);
  reclaimTimer_ = api->timeout_new(api, nullptr, &MdnsCallbacks::reclaimTick, this);
  scheduleReclaim();
  if (!retry_ || !reclaimTimer_ || avahi_threaded_poll_start(poll_) < 0) {
    Log::warn(who_ + ": cannot start the mDNS thread; the sessions answer by address only.");
    avahi_threaded_poll_free(poll_);
    poll_ = nullptr;
    retry_ = reclaimTimer_ = nullptr;
    return false;
  }
  return true;
}

std::vector<std::string> MdnsPublisher::names() const {
  MutexLock guard(lock_);
  return names_;
}

bool MdnsPublisher::published() const {
  MutexLock guard(lock_);
  return published_;
}

void MdnsPublisher::connect() {
  // A new connection starts from the configured names: whoever held them may be gone, and
  // peers remember sessions by name.
  for (auto& e : entries_) {
    e.name = e.service.name;
    e.committed = e.established = e.failed = false;
  }
  update();
  int error = 0;
  // The callback may already run inside avahi_client_new (state RUNNING when the daemon is
  // there), so it works with the client it is given, never with client_.
  AvahiClient* client = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL,
                                         &MdnsCallbacks::client, this, &error);
  if (!client) {
    if (error == AVAHI_ERR_NO_DAEMON)
      waitingForDaemon();
    else if (!warned_) {
      warned_ = true;
      Log::warn(who_ + std::string(": cannot reach the mDNS daemon (") + avahi_strerror(error) +
                "); the sessions answer by address and are published when it can be reached.");
    }
    scheduleConnect(kReconnectMs);
    return;
  }
  client_ = client;
}

void MdnsPublisher::dropClient() {
  if (!client_) return;
  // Freeing the client frees its entry groups; the daemon withdraws their services when the
  // connection closes.
  avahi_client_free(client_);
  client_ = nullptr;
  browser_ = nullptr;
  for (auto& e : entries_) {
    e.group = e.reclaim = nullptr;
    e.committed = e.established = e.reclaiming = false;
  }
}

void MdnsPublisher::scheduleConnect(unsigned delayMs) {
  // The client is never freed inside its own callback: the retry timeout does it.
  timeval when{};
  const AvahiPoll* api = avahi_threaded_poll_get(poll_);
  api->timeout_update(retry_, avahi_elapse_time(&when, delayMs, 0));
}

void MdnsPublisher::clientState(AvahiClient* client, int state) {
  switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
      publishAll(client);
      if (!browser_)
        browser_ = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type_.c_str(), nullptr,
                                             AvahiLookupFlags(0), &MdnsCallbacks::browse, this);
      // Without the browser a taken name is still tried again every reclaimEvery.
      break;
    case AVAHI_CLIENT_S_REGISTERING:
    case AVAHI_CLIENT_S_COLLISION:
      // The daemon is (re)establishing its host name; services go out again once it runs.
      withdrawAll();
      break;
    case AVAHI_CLIENT_CONNECTING:
      waitingForDaemon();
      break;
    case AVAHI_CLIENT_FAILURE: {
      int error = avahi_client_errno(client);
      for (auto& e : entries_) e.committed = e.established = false;
      update();
      if (error == AVAHI_ERR_DISCONNECTED) {
        // The daemon (or the bus) went away: a new client waits for it to come back.
        waitingForDaemon();
        scheduleConnect(0);
      } else {
        Log::warn(who_ + std::string(": the mDNS client stopped (") + avahi_strerror(error) +
                  "); trying again in 3 seconds.");
        scheduleConnect(kReconnectMs);
      }
      break;
    }
    default:
      break;  // a state this client does not know: the next callback tells more
  }
}

void MdnsPublisher::groupState(AvahiEntryGroup* group, int state, Entry& entry) {
  switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
      entry.established = true;
      break;
    case AVAHI_ENTRY_GROUP_COLLISION:
      // Another host answered for this name while the daemon probed it.
      entry.established = false;
      rename(entry);
      avahi_entry_group_reset(group);
      entry.committed = false;
      publish(avahi_entry_group_get_client(group), entry);
      break;
    case AVAHI_ENTRY_GROUP_FAILURE:
      entry.established = false;
      entry.failed = true;
      Log::warn(who_ + ": the mDNS daemon gave up publishing " + quoted(entry.name) + " (" +
                avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))) +
                "); it is tried again when the daemon restarts.");
      break;
    default:  // uncommitted, registering
      entry.established = false;
      break;
  }
  update();
}

void MdnsPublisher::publishAll(AvahiClient* client) {
  for (auto& e : entries_)
    if (!e.failed && !e.committed) publish(client, e);
  update();
}

void MdnsPublisher::publish(AvahiClient* client, Entry& entry) {
  auto fail = [&](int error) {
    entry.failed = true;
    Log::warn(who_ + ": cannot publish " + quoted(entry.name) + " on port " + std::to_string(entry.service.port) +
              " over mDNS: " + avahi_strerror(error) + ".");
  };
  if (!entry.group) {
    entry.group = avahi_entry_group_new(client, &MdnsCallbacks::group, &entry);
    if (!entry.group) return fail(avahi_client_errno(client));
  }
  for (int renames = 0;; ++renames) {
    int r =
        avahi_entry_group_add_service(entry.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                      entry.name.c_str(), type_.c_str(), nullptr, nullptr, entry.service.port, nullptr);
    if (r == AVAHI_OK) break;
    // A name held by another program on this host is refused at once, before any probing.
    if (r == AVAHI_ERR_COLLISION && renames < kMaxRenames) {
      rename(entry);
      continue;
    }
    return fail(r);
  }
  if (int r = avahi_entry_group_commit(entry.group); r < 0) return fail(r);
  entry.committed = true;
}

void MdnsPublisher::rename(Entry& entry) {
  char* next = avahi_alternative_service_name(entry.name.c_str());
  if (!next) return;
  Log::info(who_ + ": the name " + quoted(entry.name) + " is taken on the network; publishing it as " + quoted(next) +
            ".");
  entry.name = next;
  avahi_free(next);
  update();
}

void MdnsPublisher::reclaimName(Entry& entry) {
  if (entry.name == entry.service.name || entry.reclaiming || entry.failed || !entry.established || !client_ ||
      avahi_client_get_state(client_) != AVAHI_CLIENT_S_RUNNING)
    return;
  if (!entry.reclaim) entry.reclaim = avahi_entry_group_new(client_, &MdnsCallbacks::group, &entry);
  if (!entry.reclaim) return;  // tried again at the next occasion
  int r = avahi_entry_group_add_service(entry.reclaim, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                        entry.service.name.c_str(), type_.c_str(), nullptr, nullptr, entry.service.port,
                                        nullptr);
  if (r == AVAHI_OK) r = avahi_entry_group_commit(entry.reclaim);
  if (r == AVAHI_OK) {
    entry.reclaiming = true;
    return;
  }
  // Still held by another program on this host (refused at once), or refused for a reason
  // the next attempt meets again: stay under the other name.
  avahi_entry_group_reset(entry.reclaim);
}

void MdnsPublisher::reclaimState(AvahiEntryGroup* group, int state, Entry& entry) {
  if (!entry.reclaiming) return;  // a late word about a group withdrawn
  if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) {
    Log::info(who_ + ": the name " + quoted(entry.service.name) + " is free again; publishing under it instead of " +
              quoted(entry.name) + ".");
    // The group with the other name becomes the next reclaim group, withdrawn.
    std::swap(entry.group, entry.reclaim);
    avahi_entry_group_reset(entry.reclaim);
    entry.reclaiming = false;
    entry.name = entry.service.name;
    entry.committed = entry.established = true;
    update();
  } else if (state == AVAHI_ENTRY_GROUP_COLLISION || state == AVAHI_ENTRY_GROUP_FAILURE) {
    avahi_entry_group_reset(group);
    entry.reclaiming = false;
  }
}

void MdnsPublisher::serviceLeft(const std::string& name) {
  for (auto& e : entries_)
    if (e.service.name == name) reclaimName(e);
}

void MdnsPublisher::scheduleReclaim() {
  timeval when{};
  const AvahiPoll* api = avahi_threaded_poll_get(poll_);
  api->timeout_update(reclaimTimer_, avahi_elapse_time(&when, unsigned(reclaimEvery_.count()), 0));
}

void MdnsPublisher::withdrawAll() {
  for (auto& e : entries_) {
    if (e.group && e.committed) avahi_entry_group_reset(e.group);
    if (e.reclaim && e.reclaiming) avahi_entry_group_reset(e.reclaim);
    e.committed = e.established = e.reclaiming = false;
  }
  update();
}

void MdnsPublisher::waitingForDaemon() {
  if (warned_) return;
  warned_ = true;
  Log::warn(who_ +
            ": no mDNS daemon (avahi-daemon) is running; the sessions answer by address "
            "and are published when it starts.");
}

void MdnsPublisher::update() {
  std::vector<std::string> names;
  bool any = false, all = true;
  for (auto& e : entries_) {
    names.push_back(e.name);
    if (e.failed) continue;
    any = true;
    all = all && e.established;
  }
  bool published = any && all;
  bool changed;
  {
    MutexLock guard(lock_);
    changed = names != names_ || published != published_;
    names_ = names;
    published_ = published;
  }
  if (published && !announced_) {
    announced_ = true;
    warned_ = false;  // the next outage is worth a warning again
    std::string list;
    for (auto& e : entries_) {
      if (!e.established) continue;
      if (!list.empty()) list += ", ";
      list += quoted(e.name) + " (port " + std::to_string(e.service.port) + ")";
    }
    Log::info(who_ + ": published " + list + " over mDNS.");
  } else if (!published) {
    announced_ = false;
  }
  if (changed && onChange) onChange();
}
