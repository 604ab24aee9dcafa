#pragma once
// Runs a test under Turkish rules of case (tr_TR.UTF-8), where std::toupper('i') is not 'I' and
// std::tolower('I') is not 'i', as the tray program does when the user's locale is Turkish (Qt
// takes the user's locale at start). The locale is compiled from the system's sources
// (localedef, package "locales") into a private folder, so the machine needs none installed;
// the C locale comes back when the object goes away.

#include "tests/support/temp_folder.h"

#include <clocale>
#include <cstdlib>
#include <string>

class TurkishLocale {
 public:
  TurkishLocale() {
    const std::string made = (folder_.path() / "tr_TR.UTF-8").string();
    const std::string command = "localedef -i tr_TR -f UTF-8 '" + made + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return;  // NOLINT(cert-env33-c): the test's own command
    ::setenv("LOCPATH", folder_.path().c_str(), 1);
    active_ = std::setlocale(LC_ALL, "tr_TR.UTF-8") != nullptr;
  }
  ~TurkishLocale() {
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
  }
  TurkishLocale(const TurkishLocale&) = delete;
  TurkishLocale& operator=(const TurkishLocale&) = delete;

  // False when the locale could not be made (no localedef or no sources).
  bool active() const { return active_; }

 private:
  TempFolder folder_;
  bool active_ = false;
};
