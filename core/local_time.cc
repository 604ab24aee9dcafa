#include "core/local_time.h"

#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>
#include <stdexcept>

std::string localDateTime(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  std::ostringstream out;
  try {
    out.imbue(std::locale(""));
  } catch (const std::runtime_error&) {
    out.imbue(std::locale::classic());  // an unknown locale in the environment
  }
  out << std::put_time(&local, "%x %X");
  return out.str();
}
