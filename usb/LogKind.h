// Kinds of log lines and status lines.
#pragma once

#include <cstdint>

enum LogKind : uint8_t {
  lkNormal = 0,   // black line, window-text status
  lkError = 1,    // red
  lkSuccess = 2,  // green; any other value is shown like lkNormal
};
