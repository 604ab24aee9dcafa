// The moment in a name as the user reads it: the local time zone and the user's locale, and the
// classic forms when the environment names a locale this computer does not have.
#include "core/local_time.h"

#include "tests/support/environment_setting.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using namespace std::chrono;

// 2027-01-04 16:58:57 UTC.
const system_clock::time_point kMoment = sys_days(2027y / 1 / 4) + 16h + 58min + 57s;

using Setting = EnvironmentSetting;

struct Case {
  const char* name;
  const char* zone;    // TZ, in POSIX form: no time zone database needed
  const char* locale;  // LC_ALL
  const char* want;
};
const Case kCases[] = {
    {"the classic forms in UTC", "UTC0", "C", "01/04/27 16:58:57"},
    {"the zone's hour and minutes", "IST-5:30", "C", "01/04/27 22:28:57"},
    {"the zone's date past midnight", "NZDT-13", "C", "01/05/27 05:58:57"},
    {"a locale this computer lacks gives the classic forms", "UTC0", "xx_XX.nothing", "01/04/27 16:58:57"},
};

TEST(LocalDateTime, InTheLocalZoneAndTheClassicFormsWhereTheLocaleIsMissing) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Setting zone("TZ", c.zone);
    const Setting locale("LC_ALL", c.locale);
    EXPECT_EQ(localDateTime(kMoment), c.want);
  }
}

// A German user reads day, month, year with dots. The locale is compiled from the system's
// sources into a folder of the test's own (localedef), so the machine needs none installed.
TEST(LocalDateTime, InTheUsersOwnForms) {
  TempFolder folder;
  const std::string made = (folder.path() / "de_DE.UTF-8").string();
  const std::string command = "localedef -i de_DE -f UTF-8 '" + made + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0)  // NOLINT(cert-env33-c): the test's own command
    GTEST_SKIP() << "localedef cannot make de_DE.UTF-8 here (package locales)";
  const Setting path("LOCPATH", folder.path().string());
  const Setting zone("TZ", "CET-1");
  const Setting locale("LC_ALL", "de_DE.UTF-8");
  EXPECT_EQ(localDateTime(kMoment), "04.01.2027 17:58:57");
}

}  // namespace
