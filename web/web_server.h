#pragma once
// The page for a browser on the studio network: the bridge's status and the desk at a glance,
// live, and the last log lines, the settings and the actions behind the box's password. HTTPS
// only (Boost.Beast over OpenSSL: TLS 1.3, or TLS 1.2 with ECDHE and AES-GCM or
// ChaCha20-Poly1305), on `port` for IPv4 and, apart, IPv6 only.
//
// Who may see it: the addresses that may join network MIDI (netmidi/access_list.h, the same
// settings, following the interfaces); any other connection is closed before the TLS
// handshake, and so is one past kMaxConnections in all or kMaxPerHost from one host (an IPv4
// address, an IPv6 /64: hostKey in login_throttle.h). When the process is out of descriptors
// the accept waits kAcceptPause (web_state.h) before it tries again. Every request's Host must
// be one of this computer's names ("<host>", "<host>.local", "localhost") or addresses
// (host_check.h), else 421 and nothing else: a page on another site that rebinds its name to
// this box gets nothing. Reading the status and the desk needs no password; the log does.
//
// Changing anything needs the password (web_password.h): POST /api/login gives a session
// cookie (Secure, HttpOnly, SameSite=Strict) and a token the page sends as X-Vantlow-Token on
// every change; a POST without this page's Origin (none, or another) gets 403. A POST body is
// JSON nested at most 16 deep (core/json_fields.h), else 400. A change of the password from
// anywhere (this page, or `vantlow --set-web-password` writing the file) ends every session.
// Failed logins and setup codes are slowed per host (login_throttle.h): 429 with Retry-After
// while one waits, or while a try from that host is being checked; the Argon2id checks run on
// a thread of their own ("web-password"), one at a time.
//
// Routes: GET / /app.js /studio.js /app.css (served from the binary); GET /api/status (the status
// document and whether this browser is signed in); GET /live (a WebSocket: the server pushes
// {"kind": "status"|"desk"|"taper"|"log"|"owner", "data": …} when that changed: the desk view at most
// every kDeskEvery, the status, the log and the owner's status every kStatusEvery, and nothing
// while nobody watches; the log and the owner's status only to a browser whose session cookie
// was live when it opened /live and still is);
// POST /api/login, /api/logout, /api/password, /api/settings, /api/action; GET /api/log (the
// day's log file, signed in).
//
// Threads: one thread of its own ("web") runs every connection, the access list and the
// sessions; "web-password" the password's hashing. The hooks are called there and answer through their reply from
// any thread; the answer is carried back to "web". The destructor stops the thread; no hook's
// reply is used after it.

#include "core/config.h"
#include "netmidi/address_ranges.h"
#include "web/desk_view.h"
#include "web/web_certificate.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// An answer to a change or an action: the HTTP status and a JSON body for the page.
struct WebAnswer {
  int status = 200;
  nlohmann::json body = nlohmann::json::object();
};

class WebServer {
 public:
  static constexpr auto kDeskEvery = std::chrono::milliseconds(50);
  static constexpr auto kStatusEvery = std::chrono::seconds(1);

  template <class T>
  using Reply = std::function<void(T)>;
  struct Hooks {
    // The status document (app/status_socket.h's, with the network sessions).
    std::function<void(Reply<nlohmann::json>)> status;
    // What only the box's owner sees (the phone app's link code, the SSH key's line): asked
    // only for a signed-in browser, in /api/status's "owner" and /live's "owner" pushes.
    std::function<void(Reply<nlohmann::json>)> owner;
    // The desk at a glance.
    std::function<void(Reply<DeskView>)> desk;
    // The last log lines, newest first (any thread).
    std::function<std::vector<std::string>()> logLines;
    // The day's log file.
    std::function<std::filesystem::path()> logFile;
    // A change of settings, as the page sends it ({"networkMidi": {"invite": […]}, …}).
    std::function<void(nlohmann::json, Reply<WebAnswer>)> settings;
    // An action: {"action": "restart"|"snapshot-save"|"snapshot-list"|"pair"|"button-map-save"|…, …}
    // (app/app_core.h's AppCore::act lists them).
    std::function<void(nlohmann::json, Reply<WebAnswer>)> action;
  };

  struct Options {
    uint16_t port = 7086;
    NetworkMidiSettings access;                // who may connect: its allow and ownSubnets
    std::optional<AllowedAddresses> fixedAccess;  // in place of the interfaces (tests)
    WebCertificate certificate;
    std::filesystem::path folder;  // where the password's hash is kept
    // The clock of the login throttle and the sessions (tests); the steady clock when empty.
    std::function<std::chrono::steady_clock::time_point()> nowFn;
  };

  // Listens and starts the thread; an error names the port and the system's reason.
  static std::expected<std::unique_ptr<WebServer>, std::string> start(Options options, Hooks hooks);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  uint16_t port() const;
  const std::string& fingerprint() const;
  // The one-time code that sets the first password; nothing once a password is set. Any thread.
  std::optional<std::string> setupCode() const;
  // Who may connect, from new settings (allow, ownSubnets). Any thread.
  void setAccess(const NetworkMidiSettings& settings);

  struct State;

 private:
  explicit WebServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};
