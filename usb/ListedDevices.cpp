#include "ListedDevices.h"

namespace {

// What a list that meets an entry still being enumerated stands for. Its coming and going is a
// change like any other.
constexpr char kBusyKey[] = "\tbusy";
// A device another program holds, by where it is plugged in: one held or let go is a change.
constexpr char kHeldKeyPrefix[] = "\theld\t";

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
    keys.push_back(device.HeldElsewhere
                       ? kHeldKeyPrefix + std::to_string(device.Location)
                       : device.SerialText + '\t' + std::to_string(device.DevType));
  }
  return keys;
}
