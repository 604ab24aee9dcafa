// Arbitrary bytes from the wire: decode, parse the body, read its messages as desk events on
// each kind of unit, read an announcement, and check that what decodes encodes back to the
// bytes it came from.
#include "desk/digi_dec.h"
#include "desk/digi_frame.h"
#include "desk/unit_kind.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto frame = DigiFrame::decode({data, size});
  if (!frame) return 0;
  auto messages = parseBody(frame->body);
  (void)messages;
  for (UnitKind kind : {UnitKind::faderPack, UnitKind::control24}) {
    DigiDec decoder;
    for (const DigiMsg& m : DigiBody(frame->body)) (void)decoder.decode(m, traitsOf(kind));
  }
  if (auto announced = Announce::parse(*frame)) (void)traitsOf(unitKindOf(announced->name));
  auto bytes = frame->encode();
  // Everything up to the end of the body is reproduced, except the checksum, which the
  // decoder does not keep.
  size_t end = 30 + frame->body.size();
  if (bytes.size() < end || std::memcmp(bytes.data(), data, 16) != 0 ||
      std::memcmp(bytes.data() + 18, data + 18, end - 18) != 0)
    std::abort();
  auto again = DigiFrame::decode(bytes);
  if (!again || !(*again == *frame)) std::abort();
  return 0;
}
