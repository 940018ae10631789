// Requests to the emulated bench's control socket: any bytes any program of the user may send.
// A request is either refused with a reason or read whole; parsing never throws or crashes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "emulator/ControlRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ztemu::ControlRequest request;
  std::string error;
  const bool ok = ztemu::ParseControlRequest(text, request, error);
  if (!ok && error.empty()) __builtin_trap();  // a refusal always says why
  if (ok && request.Command != ztemu::ControlCommand::List &&
      request.Command != ztemu::ControlCommand::Plug && request.Serial.empty()) {
    __builtin_trap();  // unplug, replug and dump always name a tracker
  }
  return 0;
}
