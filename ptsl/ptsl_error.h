#pragma once
// The error of the scripting client: one sentence, fit to show or speak as it is.

#include <string>

struct PTSLError {
  std::string text;
  const std::string& description() const { return text; }
};
