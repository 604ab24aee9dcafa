#pragma once
// A scripting response as the client reads it (wire messages in ptsl/ptsl.h): the command's
// result, or Pro Tools' refusal.
//
// A response whose header gives task status 4 or 7 is a refusal. Its message is the error
// object's "command_error_message" string, else that of the first entry of its "errors" array
// (when every entry is an object), else the error object as compact JSON. Any other response
// gives the result object: an object as it is, an array as {"value": array}; an absent, empty
// or unreadable result, or a bare scalar, as {}. JSON nested more than 64 levels deep counts as
// unreadable.
//
// Pure functions, safe from any thread.

#include "ptsl/pb.h"

#include <nlohmann/json.hpp>

#include <string>
#include <variant>

struct PTSLRefusal {
  std::string message;
  // The message speaks of a session id (both words, any case): the client registers again.
  bool namesSessionID = false;
  bool operator==(const PTSLRefusal&) const = default;
};

using PTSLResponse = std::variant<nlohmann::json, PTSLRefusal>;

// `message`: one response body as received, without gRPC's framing.
PTSLResponse decodeResponse(const PB::Bytes& message);
