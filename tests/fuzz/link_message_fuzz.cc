// Arbitrary text frames from the assistant service: decode, and for what decodes, build and
// encode the reply the link would send. A decoded call must re-decode to itself when sent back
// as a call.
#include "cloud/link_message.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  LinkIncoming message = decodeIncomingText(text);
  if (auto* call = std::get_if<LinkCall>(&message)) {
    if (!call->args.is_object()) std::abort();
    auto reply = encodeOutgoing(resultMessage(call->id, call->args));
    (void)reply;
    nlohmann::json again = {{"type", "call"}, {"id", call->id}, {"tool", call->tool},
                            {"args", call->args}};
    auto encoded = encodeOutgoing(again);
    if (encoded && decodeIncomingText(*encoded) != LinkIncoming(LinkCall{call->id, call->tool, sanitize(call->args)}))
      std::abort();
  } else if (auto* linked = std::get_if<LinkLinked>(&message)) {
    (void)linked;
  }
  return 0;
}
