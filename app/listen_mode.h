#pragma once
// Listen mode (`--listen [interface]`): a passive sniffer. It runs the real transport and a
// listen-only Desk (which sends nothing at all), prints every desk frame that decodes, decoded,
// to standard output, and keeps copies in the logs folder: the printed lines in
// "listen-<seconds>.txt" and the frames themselves in "listen-<seconds>.pcap" (Ethernet link
// type, readable by Wireshark and tshark). <seconds> is the start time as whole seconds since
// 1970 UTC. An existing capture is never replaced: a later run in the same second uses
// "listen-<seconds>-2", then "-3", and so on. A capture that cannot be created is skipped
// silently.
//
// Printed line (one per frame, printed on Desk::q in arrival order):
//   "%8.3f" seconds since start, " ", interface, " ", source MAC, " → ", destination MAC,
//   " cmd=%02x n=<count> ctr=<send>/<ack> retry=<retry> sum=%04x body=<hex>", and for an
//   announcement "   ANNOUNCE <name> v<version> " + "in session with <host MAC>" or "idle".
//   The sum is the 16-bit wrapping sum of the body bytes, computed here.

#include "desk/digi_frame.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The word after the first "--listen", unless there is none or it begins with "-".
std::optional<std::string> listenInterface(const std::vector<std::string>& args);

std::string listenLine(const DigiFrameView& frame, const std::string& iface, double elapsedSeconds);

// The stem (folder/"listen-<seconds>" or with "-N") whose .txt and .pcap are both absent.
std::filesystem::path listenCaptureStem(const std::filesystem::path& folder,
                                        std::chrono::system_clock::time_point start);

// Runs listen mode on the calling thread for good; returns 1 when listening cannot start (after
// printing "Cannot listen: " and the reason).
int runListen(const std::vector<std::string>& args);
