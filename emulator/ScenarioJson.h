// One scenario device from parsed JSON, for readers that already hold the JSON (the control
// socket's "plug" request). Internal to the emulator.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "emulator/EmuControl.h"

namespace ztemu::detail {

// False with a message naming the key when the object is not a valid scenario device.
bool ParseDeviceJson(const nlohmann::json& device, DeviceConfig& out, std::string& error);

}  // namespace ztemu::detail
