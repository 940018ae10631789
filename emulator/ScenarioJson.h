// One scenario device from parsed JSON, for readers that already hold the JSON (the control
// socket's "plug" request). Internal to the emulator.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "emulator/EmuControl.h"

namespace ztemu::detail {

// False with a message naming the key when the object is not a valid scenario device.
// The latency timer, in ms, of an ftdi device whose scenario names no "latency_ms", for every
// scenario parsed from now on: 0 (an ideal chip) on the library bench, the chip's power-on 16 on
// the USB tier.
void SetDefaultFtdiLatencyMs(uint8_t ms);

bool ParseDeviceJson(const nlohmann::json& device, DeviceConfig& out, std::string& error);

}  // namespace ztemu::detail
