#pragma once
// A JSON string literal, quotes included, for texts that may hold anything a
// path or a message can: quotes, backslashes, control characters.
#include <string>

class JsonText {
 public:
  static std::string Quote(const std::string& text);
};
