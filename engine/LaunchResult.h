#pragma once
// How a Batch Update command ended: whether workers were started, and the
// message for the operator, if any (a refusal, or a notice beside a start).
#include <string>

struct LaunchResult {
  bool started = false;
  std::string message;
};
