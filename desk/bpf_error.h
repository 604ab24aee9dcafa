#pragma once
// The raw Ethernet transport's error. description() is the sentence shown to the user.

#include <cstdint>
#include <string>

struct BPFError {
  enum class Kind { noDevice, ioctl, noInterfaces };
  Kind kind = Kind::noInterfaces;
  std::string text;    // noDevice: the system's message or the helper's sentence; ioctl: the name of the failed call
  int32_t errnum = 0;  // ioctl: the system error number

  static BPFError noDevice(std::string systemMessage) { return {Kind::noDevice, std::move(systemMessage), 0}; }
  static BPFError ioctl(std::string call, int32_t err) { return {Kind::ioctl, std::move(call), err}; }
  static BPFError noInterfaces() { return {Kind::noInterfaces, {}, 0}; }

  std::string description() const;
  bool operator==(const BPFError&) const = default;
};
