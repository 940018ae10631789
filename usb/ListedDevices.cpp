#include "ListedDevices.h"

namespace {

// What a busy list stands for: a device another program holds, or one the library has not
// finished enumerating. Its coming and going is a change like any other.
constexpr char kBusyKey[] = "\tbusy";

}  // namespace

std::optional<std::vector<std::string>> ListedDeviceKeys(const DriverTable* table) {
  if (table == nullptr) return std::nullopt;
  std::vector<ListedDevice> listed;
  // One attempt: a list that meets a busy entry is not waited out here, it is a state.
  switch (table->List(listed, [] { return true; })) {
    case ListOutcome::Listed:
      break;
    case ListOutcome::Failed:
      return std::nullopt;
    case ListOutcome::Abandoned:
    case ListOutcome::Stopped:
      return std::vector<std::string>{kBusyKey};
  }
  std::vector<std::string> keys;
  for (const ListedDevice& device : listed) {
    keys.push_back(device.SerialText + '\t' + std::to_string(device.DevType));
  }
  return keys;
}
