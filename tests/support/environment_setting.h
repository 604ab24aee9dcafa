#pragma once
// An environment variable set for as long as this object lives (TZ, LC_ALL, LOCPATH …); the old
// value, or its absence, comes back after. The time zone is read again both ways (tzset), since
// localtime_r does not look at TZ again by itself. Set it before the code under test starts
// threads that read the environment.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

class EnvironmentSetting {
 public:
  EnvironmentSetting(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
    ::tzset();
  }
  ~EnvironmentSetting() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
    ::tzset();
  }
  EnvironmentSetting(const EnvironmentSetting&) = delete;
  EnvironmentSetting& operator=(const EnvironmentSetting&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};
