// What a driver library lists now, as keys for DeviceListWatcher, through the library's driver
// table: no device is opened, nothing is logged, a list that meets a busy entry is not retried.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "DriverTable.h"

// One key per listed tracker, or a single key of its own while the list meets a device another
// program holds or one still being enumerated; nullopt when the library is not installed or its
// list failed.
std::optional<std::vector<std::string>> ListedDeviceKeys(DriverKind kind);
