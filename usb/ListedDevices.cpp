#include "ListedDevices.h"

#include "DriverLibs.h"

namespace {

// What a busy list stands for: a device another program holds, or one the library has not
// finished enumerating. Its coming and going is a change like any other.
constexpr char kBusyKey[] = "\tbusy";

}  // namespace

std::optional<std::vector<std::string>> ListedDeviceKeys(TDriverKind kind) {
  const TDriverTable* table = InstalledDriver(kind);
  if (table == nullptr) return std::nullopt;
  std::vector<TListedDevice> listed;
  // One attempt: a list that meets a busy entry is not waited out here, it is a state.
  switch (table->List(listed, [] { return true; })) {
    case TListOutcome::Listed:
      break;
    case TListOutcome::Failed:
      return std::nullopt;
    case TListOutcome::Abandoned:
    case TListOutcome::Stopped:
      return std::vector<std::string>{kBusyKey};
  }
  std::vector<std::string> keys;
  for (const TListedDevice& device : listed) {
    keys.push_back(device.SerialText + '\t' + std::to_string(device.DevType));
  }
  return keys;
}
