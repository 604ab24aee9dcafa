#pragma once
// The settings page's password. It is stored only as an Argon2id hash (libsodium's
// crypto_pwhash_str at its interactive limits) in `folder`/web-password, one line, mode 0600,
// written atomically. Until one is set, a one-time setup code lets the first user set it: made
// at construction from the secure random source, 16 characters of kKeyAlphabet (core/config.h)
// shown in four groups, "ABCD-EFGH-JKLM-NPQR"; it is kept only in memory, never written to
// disk or to the log (the caller shows it where only the computer's user sees it).
//
// A password file that is there but cannot be read, or holds no Argon2id hash, counts as a
// password set that nothing matches (logged): the page stays closed, and no setup code is
// offered to whoever reaches the page first; `vantlow --set-web-password` replaces it.
//
// Lengths are counted in characters (UTF-8 code points). Any thread: the hash in force is
// guarded by a lock that the hashing never holds. The hashing in verify, change and set takes
// tens of milliseconds and 64 MiB of memory, so a server runs them off the thread that answers.
//
// generation() counts the changes of the hash in force, whoever made them: this object's
// change and set, or another process's write that reread() finds. Each write makes a new
// random salt, so the same password set again is a change too. The file holds the hash alone,
// as it always did.

#include "core/files.h"
#include "core/mutex.h"
#include "core/secure_random.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

class WebPassword {
 public:
  static constexpr size_t kMinLength = 8, kMaxLength = 256;
  static constexpr const char* kFileName = "web-password";

  // Reads the hash file if there; makes the setup code when it is not (none when the random
  // source fails, which is logged: then only --set-web-password can set the password).
  explicit WebPassword(std::filesystem::path folder, const SecureRandom& random = {});
  ~WebPassword();
  WebPassword(const WebPassword&) = delete;
  WebPassword& operator=(const WebPassword&) = delete;

  // Reads the hash file again when it is not the file last read (another inode, size or
  // modification time): a password another process set (`vantlow --set-web-password` beside a
  // running program) is in force from now, and the setup code is gone. True when the password
  // changed; a file that is missing or holds no hash changes nothing. Cheap while the file
  // stays as it was (one stat).
  bool reread();
  // How many times the hash in force has changed since construction.
  uint64_t generation() const;

  bool isSet() const;
  // The setup code while no password is set; nothing once one is.
  std::optional<std::string> setupCode() const;
  // True when `password` matches the stored hash (constant-time inside libsodium); false when
  // none is set.
  bool verify(std::string_view password) const;
  // Sets the password when `proof` is the current password or, while none is set, the setup
  // code (compared in constant time; upper-cased, hyphens and blanks ignored, so
  // "abcd efgh-jklmnpqr" is "ABCD-EFGH-JKLM-NPQR"). Errors, as sentences for the user: a wrong
  // proof, a password too short or too long, the file that cannot be written (named).
  std::expected<void, std::string> change(std::string_view proof, std::string_view newPassword);
  // For `vantlow --set-web-password` on the computer itself (whoever runs it has proved who
  // they are): no proof needed. `owner`: the file is given to that user and group before it
  // takes the old one's place (root writing into the service's folder). Errors as change's.
  std::expected<void, std::string> set(std::string_view newPassword, std::optional<FileOwner> owner = {});

 private:
  // The file as last read: another write replaces it (a new inode) or changes its time.
  struct Seen {
    ino_t inode = 0;
    off_t size = -1;
    int64_t modified = 0;  // nanoseconds
    bool operator==(const Seen&) const = default;
  };
  std::optional<Seen> seenFile() const;
  std::string hash() const;
  void install(std::string hash) EXCLUDES(lock_);

  const std::filesystem::path folder_;
  mutable Mutex lock_;
  std::string hash_ GUARDED_BY(lock_);  // empty while none is set or the file is unusable
  bool unusable_ GUARDED_BY(lock_) = false;
  std::string setupCode_ GUARDED_BY(lock_);  // 16 characters without hyphens; empty once a password is set
  uint64_t generation_ GUARDED_BY(lock_) = 0;
  std::optional<Seen> seen_ GUARDED_BY(lock_);
};
