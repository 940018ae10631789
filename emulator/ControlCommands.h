// Carries out the control socket's requests on the process's bench. Internal to the emulator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/ControlRequest.h"

namespace ztemu::detail {

struct ControlReply {
  bool Ok = false;
  std::string Line;              // one JSON object, without its line end
  std::vector<uint8_t> Payload;  // dump: the flash, sent after the line
};

ControlReply RunControlRequest(const ControlRequest& request);
// The reply to a request that could not be read.
ControlReply RefusedReply(const std::string& error);

}  // namespace ztemu::detail
