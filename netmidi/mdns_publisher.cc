#include "netmidi/mdns_publisher.h"

#include "core/log.h"
#include "core/mutex.h"
#include "netmidi/avahi_connection.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>

namespace {

// Each taken name is replaced by the next alternative; past this many the name is given up.
constexpr int kMaxRenames = 32;

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// What the log lines call what is published: services of the network MIDI type are the
// sessions; any other is named by its names ("Vantlow on studio-pc").
AvahiConnection::Words publishing(const std::string& who, const std::string& type,
                                  const std::vector<MdnsService>& services) {
  std::string what = "the sessions";
  bool plural = true;
  if (type != MdnsPublisher::kSessionType) {
    what.clear();
    for (size_t i = 0; i < services.size(); ++i)
      what += (i == 0 ? "" : i + 1 == services.size() ? " and " : ", ") + quoted(services[i].name);
    plural = services.size() != 1;
  }
  const std::string answers = what + (plural ? " answer by address" : " answers by address");
  return {who, "publishing " + what, answers + (plural ? " and are published" : " and is published"),
          answers + " only"};
}

}  // namespace

struct MdnsCallbacks {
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
};

MdnsPublisher::MdnsPublisher(std::vector<MdnsService> services, std::chrono::milliseconds reclaimEvery,
                             std::string type, std::string who)
    : avahi_("mdns", publishing(who, type, services)),
      reclaimEvery_(reclaimEvery),
      type_(std::move(type)),
      who_(std::move(who)) {
  for (auto& s : services) {
    names_.push_back(s.name);
    entries_.push_back(Entry{this, s, s.name});
  }
  avahi_.onState = [this](AvahiClient* client, int state) { clientState(client, state); };
  avahi_.onClose = [this] { closed(); };
}

MdnsPublisher::~MdnsPublisher() {
  // Joins the "mdns" thread first: nothing below can race a callback, and none runs later.
  avahi_.stop();
}

bool MdnsPublisher::start() {
  if (!reclaimTimer_) {
    reclaimTimer_ = avahi_.timer(&MdnsCallbacks::reclaimTick, this);
    scheduleReclaim();
  }
  return avahi_.start();
}

std::vector<std::string> MdnsPublisher::names() const {
  MutexLock guard(lock_);
  return names_;
}

bool MdnsPublisher::published() const {
  MutexLock guard(lock_);
  return published_;
}

void MdnsPublisher::closed() {
  // The client goes with its entry groups, and the daemon withdraws their services. The next
  // connection starts from the configured names: whoever held them may be gone, and peers
  // remember sessions by name.
  browser_ = nullptr;
  for (auto& e : entries_) {
    e.group = e.reclaim = nullptr;
    e.name = e.service.name;
    e.committed = e.established = e.reclaiming = e.failed = false;
  }
  update();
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
    case AVAHI_CLIENT_FAILURE:
      // The connection logs it and makes the client again.
      for (auto& e : entries_) e.committed = e.established = false;
      update();
      break;
    default:
      break;  // connecting (the connection says it waits), or a state this client does not know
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
  AvahiClient* client = avahi_.client();
  if (entry.name == entry.service.name || entry.reclaiming || entry.failed || !entry.established || !client ||
      avahi_client_get_state(client) != AVAHI_CLIENT_S_RUNNING)
    return;
  if (!entry.reclaim) entry.reclaim = avahi_entry_group_new(client, &MdnsCallbacks::group, &entry);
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

void MdnsPublisher::scheduleReclaim() { avahi_.arm(reclaimTimer_, unsigned(reclaimEvery_.count())); }

void MdnsPublisher::withdrawAll() {
  for (auto& e : entries_) {
    if (e.group && e.committed) avahi_entry_group_reset(e.group);
    if (e.reclaim && e.reclaiming) avahi_entry_group_reset(e.reclaim);
    e.committed = e.established = e.reclaiming = false;
  }
  update();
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
