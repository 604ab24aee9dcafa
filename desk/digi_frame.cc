#include "desk/digi_frame.h"

#include "core/big_endian.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>

namespace {

using BigEndian::get;
using BigEndian::put;

// A 9-byte announcement text field, printable ASCII only.
std::string fieldText(std::span<const uint8_t> body, size_t at) {
  std::string text;
  for (size_t i = at; i < at + 9 && i < body.size() && body[i] != 0; ++i)
    if (body[i] >= 0x20 && body[i] <= 0x7E) text += static_cast<char>(body[i]);
  return text;
}

}  // namespace

std::vector<uint8_t> DigiFrame::encode() const {
  std::vector<uint8_t> out;
  out.reserve(body.size() + 64);
  encodeInto(out);
  return out;
}

void DigiFrame::encodeInto(std::vector<uint8_t>& out) const {
  assert(body.size() <= kMaxBodyBytes);
  out.clear();
  out.insert(out.end(), dst.begin(), dst.end());
  out.insert(out.end(), src.begin(), src.end());
  put<uint16_t>(out, kDeskEtherType);
  put<uint16_t>(out, static_cast<uint16_t>(16 + body.size()));
  uint16_t sum = 0;
  for (uint8_t b : body) sum = static_cast<uint16_t>(sum + b);
  put<uint16_t>(out, sum);
  put<uint32_t>(out, sendCounter);
  put<uint32_t>(out, ackCounter);
  put<uint16_t>(out, retry);
  out.push_back(cmd);
  out.push_back(numCommands);
  out.insert(out.end(), body.begin(), body.end());
  if (out.size() < kMinFrameBytes) out.resize(kMinFrameBytes, 0);
}

std::optional<DigiFrameView> DigiFrameView::decode(std::span<const uint8_t> bytes) {
  if (bytes.size() < 30) return std::nullopt;
  if (get<uint16_t>(bytes, 12) != kDeskEtherType) return std::nullopt;
  size_t length = get<uint16_t>(bytes, 14);
  if (length < 16 || bytes.size() < length + 14) return std::nullopt;
  DigiFrameView f;
  std::copy_n(bytes.begin(), 6, f.dst.begin());
  std::copy_n(bytes.begin() + 6, 6, f.src.begin());
  f.sendCounter = get<uint32_t>(bytes, 18);
  f.ackCounter = get<uint32_t>(bytes, 22);
  f.retry = get<uint16_t>(bytes, 26);
  f.cmd = bytes[28];
  f.numCommands = bytes[29];
  f.body = bytes.subspan(30, length - 16);
  return f;
}

DigiFrame DigiFrameView::copy() const {
  DigiFrame f;
  static_cast<FrameHeader&>(f) = *this;
  f.body.assign(body.begin(), body.end());
  return f;
}

std::optional<DigiFrame> DigiFrame::decode(std::span<const uint8_t> bytes) {
  auto view = DigiFrameView::decode(bytes);
  if (!view) return std::nullopt;
  return view->copy();
}

std::vector<DigiMsg> parseBody(std::span<const uint8_t> body) {
  DigiBody messages(body);
  return {messages.begin(), messages.end()};
}

std::optional<Announce> Announce::parse(const DigiFrameView& frame) {
  if (frame.cmd != FrameCmd::announce && frame.cmd != FrameCmd::announceInSession) return std::nullopt;
  if (frame.body.size() <= 32) return std::nullopt;
  Announce a;
  std::copy_n(frame.body.begin(), 6, a.host.begin());
  a.version = fieldText(frame.body, 15);
  a.name = fieldText(frame.body, 24);
  a.inSession = frame.cmd == FrameCmd::announceInSession;
  return a;
}

DigiFrame Announce::encode(const Mac& unit, uint32_t sendCounter) const {
  DigiFrame f;
  f.dst = kBroadcast;
  f.src = unit;
  f.sendCounter = sendCounter;
  f.cmd = inSession ? FrameCmd::announceInSession : FrameCmd::announce;
  f.numCommands = 1;
  f.body.assign(40, 0x00);
  std::copy(host.begin(), host.end(), f.body.begin());
  std::copy_n(version.begin(), std::min<size_t>(version.size(), 9), f.body.begin() + 15);
  std::copy_n(name.begin(), std::min<size_t>(name.size(), 9), f.body.begin() + 24);
  return f;
}

std::string macString(std::span<const uint8_t> mac) {
  std::string out;
  char pair[4];
  for (size_t i = 0; i < mac.size(); ++i) {
    std::snprintf(pair, sizeof pair, i ? ":%02x" : "%02x", mac[i]);
    out += pair;
  }
  return out;
}
