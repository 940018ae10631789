// One line of the log as the station's events make it, before a front end shows or writes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// How the window colours a line in its pane, or a status on a panel; the daily log file and
// ztflash write the text alone.
enum class LineKind : uint8_t {
  Normal,   // black line, window-text status
  Error,    // red
  Success,  // green
};

struct EventLine {
  LineKind Kind = LineKind::Normal;
  // The serial text of the device the line concerns, as its library listed it; empty: the line
  // concerns no device.
  std::string Serial;
  std::string Text;  // UTF-8
  // When it happened, for a line that a worker made; unset: the moment it is written.
  std::optional<std::chrono::system_clock::time_point> Time = std::nullopt;
};
