// Every tool against arguments the assistant should never send: each answers a result object
// and the executor goes on working. The values go into every argument name any tool reads.

#include "tests/support/commands_rig.h"
#include "tests/support/temp_folder.h"

#include <cmath>
#include <limits>

namespace cmdtest {
namespace {

const char* const kTools[] = {
    "desk_status",   "list_tracks",  "set_level",      "set_mute",        "set_solo",
    "set_record_arm", "unsolo_all",  "transport",      "bank",            "show_track",
    "pan",           "flip_sends",   "show_plugins",   "meters",          "press",
    "last_button",   "add_marker",   "go_to_marker",   "list_markers",    "rename_track",
    "create_tracks", "save_session", "undo",           "bounce_mix",      "snapshot_save",
    "snapshot_recall", "snapshot_list", "snapshot_compare"};

const char* const kKeys[] = {"name",   "track", "confirmed", "tracks", "type",     "to",
                             "step",   "send",  "from",      "format", "direction", "button",
                             "action", "times", "seconds",   "position", "db",     "count",
                             "change_db", "stereo", "on"};

struct Hostile {
  const char* name;
  json value;
};

std::vector<Hostile> hostileValues() {
  return {
      {"null", nullptr},
      {"array", json::array({1, "two", json::object()})},
      {"object", json{{"nested", json{{"deeper", json::array()}}}}},
      {"huge number", 1e308},
      {"huge negative number", -1e308},
      {"past 64-bit integers", 1.8446744073709552e19},
      {"most negative integer", std::numeric_limits<int64_t>::min()},
      {"minus one", -1},
      {"nan as text", "nan"},
      {"infinity as text", "inf"},
      {"minus infinity as text", "-inf"},
      {"overflowing exponent as text", "1e400"},
      {"huge text", std::string(64 * 1024, 'x')},
      {"control characters and a path", std::string("../../\n\t\x01/etc/passwd")},
      {"invalid UTF-8", std::string("\xff\xfe\xc3")},
  };
}

// A tool's answer: an object with something in it ("ok" for most, the lists for list_tracks).
bool isResult(const json& r) { return r.is_object() && !r.empty(); }

TEST(HostileArguments, EveryToolAnswersAndTheExecutorGoesOn) {
  TempFolder snapshots;
  RigOptions options;
  options.snapshots = snapshots.path();
  options.timeScale = 0.001;
  CommandsRig rig(numberedSession(8), options);
  for (const auto& hostile : hostileValues()) {
    json args = json::object();
    for (const char* key : kKeys) args[key] = hostile.value;
    json confirmed = args;  // past the confirmation, so the hostile values reach the work
    confirmed["confirmed"] = true;
    for (const json& sent : {args, confirmed, hostile.value}) {  // and arguments not an object
      for (const char* tool : kTools) {
        SCOPED_TRACE(std::string(tool) + " with " + hostile.name + (sent.is_object() ? "" : " as the arguments") +
                     (sent.contains("confirmed") && sent["confirmed"] == true ? ", confirmed" : ""));
        EXPECT_TRUE(isResult(rig.call(tool, sent)));
      }
    }
  }
  // NaN and infinities cannot travel in JSON text, but a caller in process can hand them over.
  for (double odd : {std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    json args = json::object();
    for (const char* key : kKeys) args[key] = odd;
    for (const char* tool : kTools) {
      SCOPED_TRACE(std::string(tool) + " with " + std::to_string(odd));
      json r = rig.call(tool, args);
      EXPECT_TRUE(isResult(r));
    }
  }
  json status = rig.call("desk_status");
  EXPECT_EQ(status["ok"], true);
}

}  // namespace
}  // namespace cmdtest
