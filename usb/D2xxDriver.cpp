// The FTDI path through the vendor's D2XX library, libftd2xx.so.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "DevChannel.h"
#include "DevConnection.h"
#include "DriverLibs.h"
#include "Ftd2xxApi.h"
#include "FtdiListEntry.h"
#include "LibraryBinding.h"
#include "Tick.h"

namespace {

// Bound entry points of libftd2xx.so. Only the ones the program calls are required.
struct FtdiApi {
  PFT_Close FT_Close = nullptr;
  PFT_ResetDevice FT_ResetDevice = nullptr;
  PFT_Read FT_Read = nullptr;
  PFT_Write FT_Write = nullptr;
  PFT_SetTimeouts FT_SetTimeouts = nullptr;
  PFT_GetStatus FT_GetStatus = nullptr;
  PFT_SetLatencyTimer FT_SetLatencyTimer = nullptr;  // optional: missing from some builds
  PFT_CreateDeviceInfoList FT_CreateDeviceInfoList = nullptr;
  PFT_GetDeviceInfoList FT_GetDeviceInfoList = nullptr;
  PFT_OpenEx FT_OpenEx = nullptr;
  PFT_GetLatencyTimer FT_GetLatencyTimer = nullptr;      // optional
  PFT_GetLibraryVersion FT_GetLibraryVersion = nullptr;  // optional
};

// Bound in the vendor's documented order.
const EntryPoint<FtdiApi> kFtdiEntryPoints[] = {
    {"FT_ListDevices", nullptr},
    {"FT_Open", nullptr},
    {"FT_Close", StoreEntry<&FtdiApi::FT_Close>},
    {"FT_ResetDevice", StoreEntry<&FtdiApi::FT_ResetDevice>},
    {"FT_Purge", nullptr},
    {"FT_Read", StoreEntry<&FtdiApi::FT_Read>},
    {"FT_Write", StoreEntry<&FtdiApi::FT_Write>},
    {"FT_SetDivisor", nullptr},
    {"FT_SetTimeouts", StoreEntry<&FtdiApi::FT_SetTimeouts>},
    {"FT_SetBaudRate", nullptr},
    {"FT_GetDeviceInfo", nullptr},
    {"FT_GetStatus", StoreEntry<&FtdiApi::FT_GetStatus>},
    {"FT_GetQueueStatus", nullptr},
    {"FT_SetRts", nullptr},
    {"FT_SetDataCharacteristics", nullptr},
    {"FT_SetFlowControl", nullptr},
    {"FT_SetLatencyTimer", StoreEntry<&FtdiApi::FT_SetLatencyTimer>, /*Optional=*/true},
    {"FT_CreateDeviceInfoList", StoreEntry<&FtdiApi::FT_CreateDeviceInfoList>},
    {"FT_GetDeviceInfoList", StoreEntry<&FtdiApi::FT_GetDeviceInfoList>},
    {"FT_OpenEx", StoreEntry<&FtdiApi::FT_OpenEx>},
    {"FT_Rescan", nullptr},
    // Read by a station that checks itself, when the library has them.
    {"FT_GetLatencyTimer", StoreEntry<&FtdiApi::FT_GetLatencyTimer>, /*Optional=*/true},
    {"FT_GetLibraryVersion", StoreEntry<&FtdiApi::FT_GetLibraryVersion>, /*Optional=*/true},
};

// The vendor's status names, by value, as its programmer's guide numbers them.
constexpr const char* kStatusNames[] = {"FT_OK",
                                        "FT_INVALID_HANDLE",
                                        "FT_DEVICE_NOT_FOUND",
                                        "FT_DEVICE_NOT_OPENED",
                                        "FT_IO_ERROR",
                                        "FT_INSUFFICIENT_RESOURCES",
                                        "FT_INVALID_PARAMETER",
                                        "FT_INVALID_BAUD_RATE",
                                        "FT_DEVICE_NOT_OPENED_FOR_ERASE",
                                        "FT_DEVICE_NOT_OPENED_FOR_WRITE",
                                        "FT_FAILED_TO_WRITE_DEVICE",
                                        "FT_EEPROM_READ_FAILED",
                                        "FT_EEPROM_WRITE_FAILED",
                                        "FT_EEPROM_ERASE_FAILED",
                                        "FT_EEPROM_NOT_PRESENT",
                                        "FT_EEPROM_NOT_PROGRAMMED",
                                        "FT_INVALID_ARGS",
                                        "FT_NOT_SUPPORTED",
                                        "FT_OTHER_ERROR",
                                        "FT_DEVICE_LIST_NOT_READY"};

// "FT_OpenEx: 3 FT_DEVICE_NOT_OPENED".
std::string StatusText(const char* call, FT_STATUS status) {
  std::string text = std::string(call) + ": " + std::to_string(status);
  if (status < std::size(kStatusNames)) text += std::string(" ") + kStatusNames[status];
  return text;
}

// The vendor's file names on each system, tried in this order.
constexpr const char* kFtdiLinuxFiles[] = {"libftd2xx.so", "libftd2xx.so.1"};
constexpr const char* kFtdiWindowsFiles[] = {"ftd2xx.dll"};
constexpr platform::LibraryFileNames kFtdiFileNames{kFtdiLinuxFiles, kFtdiWindowsFiles};

// A fixed-size text field of a list node, up to its first zero byte.
std::string FieldText(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}

class TD2xxDriver final : public DriverTable {
 public:
  TD2xxDriver(void* module, const FtdiApi& api, int latencyMs)
      : DriverTable(dkFtdi, DriverPath::D2xx, module),
        api_(api),
        latencyMs_(latencyMs > 0 ? latencyMs : kFtdiLatencyMs) {}

  // The library's list as it is now (empty: no device); false when a call failed or the count
  // is past what the program takes.
  bool ReadNodes(std::vector<FT_DEVICE_LIST_INFO_NODE>& nodes) const {
    // FT_GetDeviceInfoList hands out the list that the last FT_CreateDeviceInfoList made.
    const std::lock_guard listCalls(ListCallsMutex());
    nodes.clear();
    FT_DWORD count = 0;
    if (api_.FT_CreateDeviceInfoList(&count) != FT_OK) return false;
    if (count == 0) return true;
    if (count > kMaxListedDevices) return false;
    nodes.assign(count, FT_DEVICE_LIST_INFO_NODE{});
    FT_DWORD filled = count;
    if (api_.FT_GetDeviceInfoList(nodes.data(), &filled) != FT_OK) return false;
    nodes.resize(std::min<FT_DWORD>(filled, count));
    return true;
  }

  ListOutcome List(std::vector<ListedDevice>& listed,
                   const std::function<bool()>& stopRequested) const override {
    std::vector<FT_DEVICE_LIST_INFO_NODE> nodes;
    for (int attempt = 0; attempt < kFtdiListAttempts; ++attempt) {
      if (!ReadNodes(nodes)) return ListOutcome::Failed;
      if (nodes.empty()) return ListOutcome::Listed;

      // An entry that the library is still enumerating is there in a moment: ask again
      // shortly. One that another process holds stays so as long as that program wants: it is
      // listed as held, and the others are listed as ever.
      const auto stateOf = [](const FT_DEVICE_LIST_INFO_NODE& node) {
        return ClassifyFtdiEntry(node.Flags, node.Description, sizeof node.Description);
      };
      const bool enumerating = std::any_of(nodes.begin(), nodes.end(), [&](const auto& node) {
        return stateOf(node) == FtdiEntryState::Enumerating;
      });
      if (!enumerating) {
        for (const FT_DEVICE_LIST_INFO_NODE& node : nodes) {
          if (stateOf(node) == FtdiEntryState::HeldElsewhere) {
            listed.push_back({{}, kFtdiDevType, true, node.LocId});
            continue;
          }
          if (FieldText(node.Description, sizeof node.Description) != kFtdiDescription) continue;
          listed.push_back({FieldText(node.SerialNumber, sizeof node.SerialNumber), kFtdiDevType,
                            false, node.LocId});
        }
        return ListOutcome::Listed;
      }
      SleepMs(kFtdiListRetryPauseMs);
      if (stopRequested && stopRequested()) return ListOutcome::Stopped;
    }
    return ListOutcome::Abandoned;
  }

  // One attempt, every entry as the library gives it.
  ListOutcome ListEntries(std::vector<ListEntry>& entries) const override {
    std::vector<FT_DEVICE_LIST_INFO_NODE> nodes;
    if (!ReadNodes(nodes)) return ListOutcome::Failed;
    for (const FT_DEVICE_LIST_INFO_NODE& node : nodes) {
      ListEntry entry =
          ListEntry::Of({FieldText(node.SerialNumber, sizeof node.SerialNumber), kFtdiDevType});
      entry.Description = FieldText(node.Description, sizeof node.Description);
      entry.HeldElsewhere = (node.Flags & FT_FLAGS_OPENED) != 0;
      if (entry.Description.empty() && !entry.HeldElsewhere) {
        entry.Unreadable = "the library has not read its description yet";
      }
      entries.push_back(std::move(entry));
    }
    return ListOutcome::Listed;
  }

  std::string LibraryVersion() const override {
    FT_DWORD version = 0;
    if (api_.FT_GetLibraryVersion == nullptr || api_.FT_GetLibraryVersion(&version) != FT_OK) {
      return {};
    }
    char text[16];
    std::snprintf(text, sizeof text, "%X.%02X.%02X", (version >> 16) & 0xFF, (version >> 8) & 0xFF,
                  version & 0xFF);
    return text;
  }

  LatencyRead ReadLatencyMs(DevConnection& dev, int& ms) const override {
    if (api_.FT_GetLatencyTimer == nullptr) return LatencyRead::NotOffered;
    uint8_t value = 0;
    if (!dev.Handle || api_.FT_GetLatencyTimer(dev.Handle, &value) != FT_OK) {
      return LatencyRead::Failed;
    }
    ms = value;
    return LatencyRead::Read;
  }

  bool Open(DevConnection& dev) const override {
    FT_HANDLE handle = nullptr;
    dev.OpenStatus.clear();
    // The vendor declares the serial argument non-const; it only reads it.
    const FT_STATUS status = api_.FT_OpenEx(const_cast<char*>(dev.SerialText.c_str()),
                                            FT_OPEN_BY_SERIAL_NUMBER, &handle);
    if (status != FT_OK || !handle) {
      dev.OpenStatus = StatusText("FT_OpenEx", status);
      return false;
    }
    dev.Handle = handle;
    api_.FT_SetTimeouts(handle, kFtdiReadTimeoutMs, kFtdiWriteTimeoutMs);
    // A library without the setter, or one that refuses the value, leaves the chip as it is.
    if (api_.FT_SetLatencyTimer != nullptr) {
      api_.FT_SetLatencyTimer(handle, static_cast<uint8_t>(latencyMs_));
    }
    return true;
  }

  void Close(DevConnection& dev) const override {
    if (dev.Handle) {
      api_.FT_ResetDevice(dev.Handle);
      api_.FT_Close(dev.Handle);
    }
    dev.Handle = nullptr;
  }

  int Read(DevConnection& dev, uint8_t* buffer, uint32_t capacity,
           uint32_t timeoutMs) const override {
    const uint32_t start = TickMs();
    if (!dev.Handle) return 0;
    std::memset(buffer, 0, capacity);
    // The time-out bounds the wait for the first byte only. Once data is seen, one more
    // millisecond lets the rest of a short answer arrive; whatever is still on its way is left
    // for the next read. When the buffer's worth is already there (an acknowledgement read into
    // a buffer of its size), that millisecond could add nothing, and the read takes it at once.
    // Elapsed time is a wrapping difference: comparing the tick count with start + time-out
    // would end the wait at once whenever that sum passes 2^32.
    do {
      FT_DWORD queued = 0, txQueued = 0, events = 0;
      api_.FT_GetStatus(dev.Handle, &queued, &txQueued, &events);
      if (queued < capacity) {
        SleepMs(kFtdiPollPauseMs);
        if (queued == 0) continue;
        queued = 0;
        api_.FT_GetStatus(dev.Handle, &queued, &txQueued, &events);
      }
      const FT_DWORD toRead = std::min<FT_DWORD>(queued, capacity);
      FT_DWORD got = 0;
      if (api_.FT_Read(dev.Handle, buffer, toRead, &got) != FT_OK) return 0;
      return BoundedCount(got, toRead);
    } while (TickMs() - start <= timeoutMs);
    return 0;
  }

  bool WritePiece(DevConnection& dev, const uint8_t* data, uint32_t length,
                  uint32_t& written) const override {
    written = 0;
    if (!dev.Handle) return false;
    FT_DWORD done = 0;
    // The vendor declares the buffer non-const; it only reads from it.
    const FT_STATUS status = api_.FT_Write(dev.Handle, const_cast<uint8_t*>(data), length, &done);
    written = std::min<uint32_t>(done, length);
    return status == FT_OK;
  }

  uint32_t AnswerHoldMs() const override { return static_cast<uint32_t>(latencyMs_); }

 private:
  const FtdiApi api_;
  const int latencyMs_;
};

}  // namespace

LoadedDriver LoadD2xxDriver(const DriverOptions& options, const std::string& fileName) {
  return LoadDriverLibrary(
      kFtdiFileNames, fileName, kFtdiEntryPoints, [&](void* module, const FtdiApi& api) {
        return std::make_shared<TD2xxDriver>(module, api, options.FtdiLatencyMs);
      });
}

std::vector<std::string> D2xxLibraryFileNames() {
  const auto names = platform::NamesOnThisSystem(kFtdiFileNames);
  return {names.begin(), names.end()};
}
