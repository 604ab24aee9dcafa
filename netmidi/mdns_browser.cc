#include "netmidi/mdns_browser.h"

#include "core/log.h"
#include "core/mutex.h"
#include "netmidi/avahi_connection.h"
#include "netmidi/seen_session.h"

#include <arpa/inet.h>
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr const char* kServiceType = "_apple-midi._udp";
// A failed resolver is replaced after this long, while the browser still lists its service.
constexpr unsigned kResolveRetryMs = 5000;

std::optional<boost::asio::ip::address> fromAvahi(const AvahiAddress* a, int interface) {
  namespace ip = boost::asio::ip;
  if (!a) return std::nullopt;
  if (a->proto == AVAHI_PROTO_INET) return ip::address_v4(ntohl(a->data.ipv4.address));
  if (a->proto != AVAHI_PROTO_INET6) return std::nullopt;
  ip::address_v6::bytes_type bytes;
  std::memcpy(bytes.data(), a->data.ipv6.address, bytes.size());
  ip::address_v6 v6(bytes);
  // A link-local address means nothing without its interface.
  if (v6.is_link_local() && interface > 0) v6.scope_id(static_cast<unsigned>(interface));
  return v6;
}

std::string where(const SeenSession& s) {
  std::string text = "\"" + s.name + "\" on " + hostLabel(s.host) + " at ";
  for (size_t i = 0; i < s.addresses.size(); ++i) text += (i ? ", " : "") + s.addresses[i].to_string();
  return text + " port " + std::to_string(s.port);
}

// Logs what came, changed and went among the sessions of other programs.
void logChanges(const std::vector<SeenSession>& before, const std::vector<SeenSession>& after) {
  auto find = [](const std::vector<SeenSession>& list, const SeenSession& s) {
    return std::find_if(list.begin(), list.end(),
                        [&](const SeenSession& x) { return x.name == s.name && sameHost(x.host, s.host); });
  };
  for (const auto& s : after) {
    if (s.ours) continue;
    auto old = find(before, s);
    if (old == before.end() || old->addresses != s.addresses || old->port != s.port)
      Log::info("Network MIDI: found " + where(s) + ".");
  }
  for (const auto& s : before)
    if (!s.ours && find(after, s) == after.end())
      Log::info("Network MIDI: \"" + s.name + "\" on " + hostLabel(s.host) + " is gone.");
}

}  // namespace

struct MdnsBrowseCallbacks {
  static void browser(AvahiServiceBrowser* b, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                      const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* self) {
    static_cast<MdnsBrowser*>(self)->serviceEvent(avahi_service_browser_get_client(b), interface, protocol, event, name,
                                                  type, domain);
  }
  static void resolver(AvahiServiceResolver* r, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char*,
                       const char*, const char*, const char* host, const AvahiAddress* address, uint16_t port,
                       AvahiStringList*, AvahiLookupResultFlags, void* instance) {
    auto* i = static_cast<MdnsBrowser::Instance*>(instance);
    if (event == AVAHI_RESOLVER_FOUND && host)
      i->owner->resolved(*i, host, address, port);
    else
      i->owner->failed(*i, avahi_client_errno(avahi_service_resolver_get_client(r)));
  }
  static void resolveAgain(AvahiTimeout*, void* self) { static_cast<MdnsBrowser*>(self)->retryFailed(); }
};

MdnsBrowser::MdnsBrowser(std::string ourPrefix)
    : ourPrefix_(std::move(ourPrefix)),
      avahi_("mdns-browse",
             {"Network MIDI", "looking for sessions on the network", "sessions on the network are looked for", ""}) {
  avahi_.onState = [this](AvahiClient* client, int state) { clientState(client, state); };
  avahi_.onClose = [this] { release(); };
}

MdnsBrowser::~MdnsBrowser() {
  // Joins the "mdns-browse" thread first: nothing below can race a callback, and none runs
  // later. The list it drops is no news to the owner.
  avahi_.stop();
}

bool MdnsBrowser::start() {
  if (!resolve_) resolve_ = avahi_.timer(&MdnsBrowseCallbacks::resolveAgain, this);
  return avahi_.start();
}

std::vector<SeenSession> MdnsBrowser::sessions() const {
  MutexLock guard(lock_);
  return sessions_;
}

void MdnsBrowser::release() {
  // Freeing a resolver or browser whose daemon is gone only frees our side.
  for (auto& [key, instance] : instances_)
    if (instance->resolver) avahi_service_resolver_free(instance->resolver);
  instances_.clear();
  if (browser_) avahi_service_browser_free(browser_);
  browser_ = nullptr;
}

void MdnsBrowser::forgetAll() {
  release();
  update();
}

void MdnsBrowser::clientState(AvahiClient* client, int state) {
  switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
      if (const char* host = avahi_client_get_host_name_fqdn(client)) ourHost_ = host;
      if (!browser_) browse(client);
      update();  // our host name may have changed, and with it which sessions are ours
      break;
    case AVAHI_CLIENT_CONNECTING:
    case AVAHI_CLIENT_FAILURE:
      // The daemon is not there (yet, or any more): what it found is no longer known. The
      // connection logs it and makes the client again.
      forgetAll();
      break;
    default:
      break;  // registering, collision: the daemon settles its host name; browsing goes on
  }
}

void MdnsBrowser::browse(AvahiClient* client) {
  browser_ = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, kServiceType, nullptr,
                                       AvahiLookupFlags(0), &MdnsBrowseCallbacks::browser, this);
  if (browser_) return;
  Log::warn(std::string("Network MIDI: cannot look for sessions on the network (") +
            avahi_strerror(avahi_client_errno(client)) + "); trying again in 3 seconds.");
  avahi_.reconnect();
}

void MdnsBrowser::serviceEvent(AvahiClient* client, int interface, int protocol, int event, const char* name,
                               const char* type, const char* domain) {
  switch (event) {
    case AVAHI_BROWSER_NEW: {
      auto& slot = instances_[Key{interface, protocol, name, domain}];
      if (slot) break;  // already followed by its resolver
      slot = std::make_unique<Instance>(Instance{this, interface, protocol, name, type, domain});
      resolve(client, *slot);
      break;
    }
    case AVAHI_BROWSER_REMOVE: {
      auto it = instances_.find(Key{interface, protocol, name, domain});
      if (it == instances_.end()) break;
      if (it->second->resolver) avahi_service_resolver_free(it->second->resolver);
      instances_.erase(it);
      update();
      break;
    }
    case AVAHI_BROWSER_FAILURE:
      Log::warn(std::string("Network MIDI: looking for sessions on the network failed (") +
                avahi_strerror(avahi_client_errno(client)) + "); trying again in 3 seconds.");
      forgetAll();
      avahi_.reconnect();
      break;
    default:
      break;  // all for now, cache exhausted: the resolvers report on their own
  }
}

void MdnsBrowser::resolve(AvahiClient* client, Instance& instance) {
  // The resolver stays open: Avahi calls it again whenever the service's records change. It
  // asks for the address of the instance's own protocol: with either, Avahi gives whichever
  // record answers first, and a host seen over IPv4 would now and then be listed at its IPv6
  // link-local address only (where a partner listening on IPv4 alone is never reached).
  instance.resolver = avahi_service_resolver_new(client, instance.interface, instance.protocol, instance.name.c_str(),
                                                 instance.type.c_str(), instance.domain.c_str(), instance.protocol,
                                                 AvahiLookupFlags(0), &MdnsBrowseCallbacks::resolver, &instance);
  if (!instance.resolver) failed(instance, avahi_client_errno(client));
}

void MdnsBrowser::resolved(Instance& instance, const char* host, const AvahiAddress* address, uint16_t port) {
  instance.found = Instance::Found{host, fromAvahi(address, instance.interface), port, ++resolutions_};
  instance.failed = instance.reported = false;
  update();
}

void MdnsBrowser::failed(Instance& instance, int error) {
  if (!instance.reported) {
    instance.reported = true;
    Log::info("Network MIDI: cannot resolve \"" + instance.name + "\" (" + avahi_strerror(error) +
              "); trying again every 5 seconds while it is listed.");
  }
  instance.found.reset();
  instance.failed = true;
  avahi_.arm(resolve_, kResolveRetryMs);
  update();
}

void MdnsBrowser::retryFailed() {
  AvahiClient* client = avahi_.client();
  if (!client) return;
  for (auto& [key, instance] : instances_) {
    if (!instance->failed) continue;
    if (instance->resolver) avahi_service_resolver_free(instance->resolver);
    instance->resolver = nullptr;
    instance->failed = false;
    resolve(client, *instance);
  }
}

void MdnsBrowser::update() {
  // Resolutions in the order they came, so that the newest host, port and interface win.
  struct Resolution {
    const Instance* instance;
    const Instance::Found* found;
  };
  std::vector<Resolution> resolutions;
  for (auto& [key, instance] : instances_) {
    const std::optional<Instance::Found>& found = instance->found;
    if (found) resolutions.push_back({instance.get(), &*found});
  }
  std::sort(resolutions.begin(), resolutions.end(),
            [](const Resolution& a, const Resolution& b) { return a.found->order < b.found->order; });

  std::vector<SeenSession> list;
  for (auto [i, found] : resolutions) {
    const Instance::Found& f = *found;
    auto s = std::find_if(list.begin(), list.end(),
                          [&](const SeenSession& x) { return x.name == i->name && sameHost(x.host, f.host); });
    if (s == list.end()) s = list.insert(list.end(), SeenSession{i->name, f.host});
    s->host = f.host;
    s->port = f.port;
    s->interfaceIndex = i->interface;
    if (f.address && std::find(s->addresses.begin(), s->addresses.end(), *f.address) == s->addresses.end())
      s->addresses.push_back(*f.address);
  }
  for (auto& s : list) {
    std::stable_partition(s.addresses.begin(), s.addresses.end(), [](const auto& a) { return a.is_v4(); });
    s.ours = sameHost(s.host, ourHost_) && s.name.starts_with(ourPrefix_);
  }
  std::sort(list.begin(), list.end(), [](const SeenSession& a, const SeenSession& b) {
    if (!sameHost(a.host, b.host)) return readingOrder(hostLabel(a.host), hostLabel(b.host));
    return readingOrder(a.name, b.name);
  });

  std::vector<SeenSession> before;
  {
    MutexLock guard(lock_);
    if (list == sessions_) return;
    before = std::exchange(sessions_, list);
  }
  logChanges(before, list);
  if (onChange) onChange();
}
