#include "desk/bpf_error.h"

#include <cstring>

std::string BPFError::description() const {
  switch (kind) {
    case Kind::noDevice:
      return "No BPF device could be opened (" + text +
             "). Run scripts/install so Vantlow may use raw Ethernet (it grants the program "
             "CAP_NET_RAW).";
    case Kind::ioctl:
      return "BPF " + text + " failed: " + std::strerror(errnum);
    case Kind::noInterfaces:
      return "No Ethernet interface found. Plug the desk's switch into this computer's Ethernet "
             "port.";
  }
  return {};
}
