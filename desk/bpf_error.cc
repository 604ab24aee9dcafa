#include "desk/bpf_error.h"

#include <cstring>

std::string BPFError::description() const {
  switch (kind) {
    case Kind::noDevice:
      // The system's reason, or the helper's sentence (desk/rawsock_client.h).
      return "Raw Ethernet to the desk could not be opened: " + text + ".";
    case Kind::ioctl:
      return "BPF " + text + " failed: " + std::strerror(errnum);
    case Kind::noInterfaces:
      return "No Ethernet interface found. Plug the desk's switch into this computer's Ethernet "
             "port.";
  }
  return {};
}
