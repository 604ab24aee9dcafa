/*
 * Decides whether an address may connect from two sets held in memory: the ranges, and the
 * addresses the invited hosts resolved to. The constructor parses the settings but leaves the
 * ranges empty, loopback included, so start() has to come before the first check. Unless a fixed
 * list is given, read() builds the ranges from the interfaces and the settings, and the watcher's
 * callback, new settings and a refused address lead back to it. Changes to either set end in
 * logChange().
 */
#include "netmidi/access_list.h"

#include "core/config.h"
#include "core/log.h"
#include "netmidi/address_ranges.h"
#include "netmidi/interface_watcher.h"

#include <algorithm>

namespace {

// The up, virtual interfaces that have a subnet the ranges leave out: named in the log, so
// that a user who wonders why a computer on a container's or VPN's network is refused sees it.
std::vector<std::string> leftOut(std::span<const IpInterface> interfaces, const std::vector<AddressRange>& ranges) {
  std::vector<std::string> out;
  // Subnets go through onInterface() before the search because allowedRanges() stores link-local
  // ones scoped. One missing subnet is enough to name the interface.
  for (const auto& i : interfaces) {
    if (!i.up || !isVirtual(i, interfaces)) continue;
    if (std::any_of(i.subnets.begin(), i.subnets.end(), [&](const AddressRange& r) {
          return std::find(ranges.begin(), ranges.end(), onInterface(r, i)) == ranges.end();
        }))
      out.push_back(i.name);
  }
  return out;
}

}  // namespace

AccessList::AccessList(const NetworkMidiSettings& settings, std::optional<AllowedAddresses> fixed, std::string who)
    : who_(std::move(who)), fixed_(std::move(fixed)) {
  readAllow(settings);
}

// Rebuilds extra_ from nothing, so entries gone from the settings go too. ranges_ is untouched:
// the new entries count only after a read().
void AccessList::readAllow(const NetworkMidiSettings& settings) {
  ownSubnets_ = settings.ownSubnets;
  extra_.clear();
  for (const auto& text : settings.allow) {
    if (auto r = parseAddressRange(text))
      extra_.push_back(*r);
    else
      Log::warn("Settings: networkMidi.allow \"" + text +
                "\" is not an address range (such as 192.168.1.0/24); left out.");
  }
}

void AccessList::setSettings(const NetworkMidiSettings& settings) {
  readAllow(settings);
  if (fixed_) return;
  read();
}

void AccessList::start(boost::asio::io_context& io) {
  if (fixed_) {
    ranges_ = loopbackRanges();
    for (const auto& r : fixed_->ranges())
      if (std::find(ranges_.begin(), ranges_.end(), r) == ranges_.end()) ranges_.push_back(r);
    logChange();
    return;
  }
  read();
  auto watcher = InterfaceWatcher::start(io, [this] { read(); });
  if (watcher) {
    watcher_ = std::move(*watcher);
    return;
  }
  // With watcher_ left null, refused() takes over the rereading.
  Log::warn(who_ + ": " + watcher.error() +
            " Interfaces that come later are seen when a computer on them is refused, at most every " +
            std::to_string(kRereadEvery.count()) + " s.");
}

bool AccessList::operator()(const Address& address) const {
  for (const auto& r : ranges_)
    if (r.contains(address)) return true;
  for (const auto& [key, a] : invited_)
    if (a == address) return true;
  return false;
}

bool AccessList::refused(Clock::time_point now) {
  if (fixed_ || watcher_ || now < nextRead_) return false;
  // Set before the read, so a failed read waits its turn as well. After a reread at 100 s, a
  // refusal at 103 s returns false at once and one at 105 s reads again.
  nextRead_ = now + kRereadEvery;
  const auto before = ranges_;
  read();
  return ranges_ != before;
}

// Invitations are kept by key, not by address: a host that two keys resolved to stays allowed
// until both are erased or changed.
void AccessList::setInvited(std::pair<int, size_t> key, std::optional<Address> address) {
  if (address)
    invited_[key] = *address;
  else
    invited_.erase(key);
  logChange();
}

std::vector<AddressRange> AccessList::ranges() const {
  auto out = ranges_;
  for (const auto& [key, a] : invited_) {
    AddressRange one = subnetOf(a, a.is_v4() ? 32 : 128);
    if (std::find(out.begin(), out.end(), one) == out.end()) out.push_back(one);
  }
  return out;
}

void AccessList::read() {
  auto interfaces = readInterfaces();
  if (!interfaces) {
    // What was allowed stays: loopback at least, from the start.
    if (ranges_.empty()) ranges_ = allowedRanges({}, false, extra_);
    // readFailed_ is cleared by the next good read, so a later run of failures is logged again.
    if (!readFailed_) Log::warn(who_ + ": " + interfaces.error());
    readFailed_ = true;
    logChange();
    return;
  }
  readFailed_ = false;
  ranges_ = allowedRanges(*interfaces, ownSubnets_, extra_);
  leftOut_ = ownSubnets_ ? leftOut(*interfaces, ranges_) : std::vector<std::string>{};
  logChange();
}

void AccessList::logChange() {
  std::string line = who_ + ": allowed to connect: " + rangesText(ranges_);
  if (!invited_.empty()) {
    // Each session invites the same host (on ports of its own): one name per address.
    std::vector<std::string> hosts;
    for (const auto& [key, a] : invited_)
      if (std::find(hosts.begin(), hosts.end(), a.to_string()) == hosts.end()) hosts.push_back(a.to_string());
    line += "; the invited";
    for (size_t i = 0; i < hosts.size(); ++i) line += (i ? ", " : " ") + hosts[i];
  }
  if (!fixed_ && !ownSubnets_) line += "; this computer's own subnets are off (networkMidi.ownSubnets)";
  if (!leftOut_.empty()) {
    std::string names;
    for (const auto& n : leftOut_) names += (names.empty() ? "" : ", ") + n;
    line += "; not the subnets of the virtual interfaces " + names + " (networkMidi.allow adds ranges)";
  }
  line += ".";
  // The whole text is compared, so a second session that invites a host already named logs
  // nothing.
  if (line == logged_) return;
  logged_ = line;
  Log::info(line);
}
