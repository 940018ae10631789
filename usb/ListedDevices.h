// What a driver library lists now, as keys for DeviceListWatcher, through the library's driver
// table: no device is opened, nothing is logged, a list that meets a busy entry is not retried.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "DriverTable.h"

// One key per tracker that the library of `table` lists and one per device another program holds,
// or a single key of its own while the list meets a device still being enumerated; nullopt when
// there is no table (the library is not loaded) or its list failed.
std::optional<std::vector<std::string>> ListedDeviceKeys(const DriverTable* table);
