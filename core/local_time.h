#pragma once
// A moment as the user reads dates and times, for names made from one (a snapshot saved from
// the menu or the desk, one the assistant saved without a name): the short date and time forms
// of the user's locale (its %x and %X; LC_ALL, LC_TIME, LANG) in the local time zone (TZ). An
// unknown locale in the environment gives the classic forms ("01/04/27 16:58:57"), never a
// failure. Any thread.

#include <chrono>
#include <string>

std::string localDateTime(std::chrono::system_clock::time_point when);
