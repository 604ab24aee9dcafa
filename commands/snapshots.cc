#include "commands/snapshots.h"

#include "commands/snapshot_file.h"
#include "core/files.h"
#include "core/mutex.h"
#include "core/text.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <system_error>

namespace Snapshots {
namespace {

// One mutex per snapshot file, shared by every save in the process that targets it (the desk
// button, the menu and the assistant may save at once). An entry lives while someone holds or
// waits for it, so the table does not grow with every name ever saved.
class FileLock {
 public:
  explicit FileLock(std::string key) : key_(std::move(key)), entry_(&join(key_)) { entry_->lock.lock(); }
  ~FileLock() {
    entry_->lock.unlock();
    leave(key_, *entry_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  struct Entry {
    Mutex lock;
    int users GUARDED_BY(tableLock()) = 0;
  };
  static Mutex& tableLock() {
    static auto& m = *new Mutex;
    return m;
  }
  static std::map<std::string, Entry>& table() REQUIRES(tableLock()) {
    static auto& t = *new std::map<std::string, Entry>;
    return t;
  }
  static Entry& join(const std::string& key) {
    MutexLock guard(tableLock());
    Entry& e = table()[key];
    ++e.users;
    return e;
  }
  static void leave(const std::string& key, Entry& e) {
    MutexLock guard(tableLock());
    if (--e.users == 0) table().erase(key);
  }

  std::string key_;
  Entry* entry_ = nullptr;
};

bool letterOrNumber(UChar32 c) { return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0; }

std::chrono::sys_seconds lastSaved(const SnapshotFile& f) {
  return f.versions.empty() ? std::chrono::sys_seconds::min() : f.versions.back().saved;
}

}  // namespace

std::string fileName(std::string_view name) {
  // A character is what a reader sees as one: an accented letter typed as a letter plus a
  // combining accent stays whole, and a run of joined symbols becomes a single hyphen.
  std::string out;
  for (const std::string& c : characters(toLower(name))) {
    const UChar32 first =
        icu::UnicodeString::fromUTF8(icu::StringPiece(c.data(), static_cast<int32_t>(c.size()))).char32At(0);
    out += letterOrNumber(first) ? c : std::string("-");
  }
  return out + ".json";
}

std::filesystem::path file(std::string_view name, const std::filesystem::path& folder) {
  return folder / fileName(name);
}

std::optional<SnapshotFile> load(std::string_view name, const std::filesystem::path& folder) {
  auto bytes = readFile(file(name, folder));
  if (!bytes) return std::nullopt;
  return decode(*bytes);
}

std::expected<void, SnapshotError> save(std::string_view name, const SnapshotVersion& version,
                                        const std::filesystem::path& folder) {
  const auto path = file(name, folder);
  FileLock held(path.lexically_normal().string());

  std::optional<SnapshotFile> stored;
  if (auto bytes = readFile(path)) {
    stored = decode(*bytes);
    if (!stored) keepUnreadable(path);
  } else {
    // Something is there that cannot be read at all (a folder, a dangling link): keep it too.
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) keepUnreadable(path);
  }
  SnapshotFile f = stored ? std::move(*stored) : SnapshotFile{std::string(name), {}};
  f.versions.push_back(version);

  auto bytes = encode(f);
  if (!bytes)
    return std::unexpected(
        SnapshotError{"A fader level is not a finite number, or a date lies outside the years 0000 to 9999."});
  if (auto written = writeFileAtomic(path, *bytes); !written) return std::unexpected(SnapshotError{written.error()});
  return {};
}

std::vector<SnapshotFile> all(const std::filesystem::path& folder) {
  std::vector<std::pair<std::string, SnapshotFile>> found;
  std::error_code ec;
  std::filesystem::directory_iterator entries(folder, ec);
  for (; !ec && entries != std::filesystem::directory_iterator(); entries.increment(ec)) {
    std::string fname = entries->path().filename().string();
    if (!fname.ends_with(".json")) continue;
    auto bytes = readFile(entries->path());
    if (!bytes) continue;
    if (auto f = decode(*bytes)) found.emplace_back(std::move(fname), std::move(*f));
  }
  // Ties in date keep file-name order, so a listing does not change between calls.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return lastSaved(a.second) > lastSaved(b.second); });
  std::vector<SnapshotFile> out;
  out.reserve(found.size());
  for (auto& [_, f] : found) out.push_back(std::move(f));
  return out;
}

SnapshotVersion versionOf(std::span<const SnapshotItem> strips, std::string session,
                          std::chrono::sys_seconds saved) {
  SnapshotVersion v{saved, std::move(session), {}};
  for (const SnapshotItem& s : strips)
    if (!s.name.empty()) v.items.push_back(s);
  return v;
}

}  // namespace Snapshots
