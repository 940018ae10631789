// One line of the log as the station's events make it, before a front end shows or writes it.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "usb/LogKind.h"

struct EventLine {
  LogKind Kind = lkNormal;
  // The serial text of the device the line concerns, as its library listed it; empty: the line
  // concerns no device.
  std::string Serial;
  std::string Text;  // UTF-8
  // When it happened, for a line that a worker made; unset: the moment it is written.
  std::optional<std::chrono::system_clock::time_point> Time = std::nullopt;
};
