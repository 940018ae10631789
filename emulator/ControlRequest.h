// Requests of the bench's control socket: one JSON object per connection, e.g.
//   {"command": "list"}
//   {"command": "plug", "device": {"driver": "ftdi", "serial": "1001"}}
//   {"command": "unplug", "serial": "1001", "driver": "ftdi"}      (driver optional)
//   {"command": "replug", "serial": "1001"}
//   {"command": "dump", "serial": "1001"}
//   {"command": "release", "serial": "1001"}                         (a write held by hold_part)
// "device" may also be the scenario device as JSON text. Parsing never throws and takes any
// bytes: the socket is open to any program of the user.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "emulator/EmuControl.h"

namespace ztemu {

// Longest request the socket reads; a longer one is refused unread.
constexpr size_t kControlRequestMaxBytes = 64 * 1024;

enum class ControlCommand { List, Plug, Unplug, Replug, Dump, Release };

struct ControlRequest {
  ControlCommand Command = ControlCommand::List;
  std::optional<Driver> DriverFilter;  // unplug, replug, dump, release: this library's only
  std::string Serial;                  // unplug, replug, dump, release
  DeviceConfig Device;                 // plug
};

// False with a message for the caller when the text is not a valid request.
bool ParseControlRequest(std::string_view text, ControlRequest& out, std::string& error);

}  // namespace ztemu
