// The maker's trackers through libZTUSB.so.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "DevChannel.h"
#include "DevConnection.h"
#include "DriverLibs.h"
#include "LibraryBinding.h"
#include "QmLibraryApi.h"

namespace {

// Bound entry points of libZTUSB.so.
struct QmApi {
  // BindLibrary fills every field before a QmDriver is made; QM_Purge has no field because nothing
  // calls it.
  PQM_GetListDevices QM_GetListDevices = nullptr;
  PQM_OpenDevice QM_OpenDevice = nullptr;
  PQM_CloseDevice QM_CloseDevice = nullptr;
  PQM_ReadNotTimeOut QM_ReadNotTimeOut = nullptr;
  PQM_Write QM_Write = nullptr;
  PQM_SetTimeouts QM_SetTimeouts = nullptr;
};

// Entries bind in table order. QM_Purge has no Store, so it is skipped whether or not the library
// exports it; every other one is required, and a missing one unloads the library and leaves the
// loaded driver without a table.
const EntryPoint<QmApi> kQmEntryPoints[] = {
    {"QM_GetListDevices", StoreEntry<&QmApi::QM_GetListDevices>},
    {"QM_OpenDevice", StoreEntry<&QmApi::QM_OpenDevice>},
    {"QM_CloseDevice", StoreEntry<&QmApi::QM_CloseDevice>},
    {"QM_ReadNotTimeOut", StoreEntry<&QmApi::QM_ReadNotTimeOut>},
    {"QM_Write", StoreEntry<&QmApi::QM_Write>},
    {"QM_Purge", nullptr},
    {"QM_SetTimeouts", StoreEntry<&QmApi::QM_SetTimeouts>},
};

constexpr const char* kQmLinuxFiles[] = {"libZTUSB.so"};
constexpr const char* kQmWindowsFiles[] = {"ZTUSB.dll"};
// LoadDriverLibrary searches these names when no file is given, and QmLibraryFileName reports the
// first of them.
constexpr platform::LibraryFileNames kQmFileNames{kQmLinuxFiles, kQmWindowsFiles};

class QmDriver final : public DriverTable {
 public:
  // The module goes to the DriverTable base with dkQm and DriverPath::Qm; api_ keeps its own copy
  // of the bound pointers.
  QmDriver(void* module, const QmApi& api) : DriverTable(dkQm, DriverPath::Qm, module), api_(api) {}

  // The maker's list has no busy entries: every entry is a tracker.
  ListOutcome ListEntries(std::vector<ListEntry>& entries) const override {
    std::vector<ListedDevice> listed;
    // The stop callback is empty because List never consults it; a failed List adds nothing, so
    // entries only grow on success.
    const ListOutcome outcome = List(listed, {});
    for (const ListedDevice& device : listed) entries.push_back(ListEntry::Of(device));
    return outcome;
  }

  ListOutcome List(std::vector<ListedDevice>& listed, const std::function<bool()>&) const override {
    // The entries of the second call are those the first one counted.
    const std::lock_guard listCalls(ListCallsMutex());
    // The first call, without a buffer, replaces this preset with the number of devices.
    int32_t count = kQmListPresetCount;
    if (api_.QM_GetListDevices(QM_ALL_DEVICES, nullptr, &count) != QM_OK) {
      return ListOutcome::Failed;
    }
    if (count == 0) return ListOutcome::Listed;
    // Counts above kMaxListedDevices are refused before the buffer is allocated, which bounds it
    // at kMaxListedDevices times 25 bytes.
    if (count < 0 || count > kMaxListedDevices) return ListOutcome::Failed;
    const int32_t capacity = count;
    std::vector<uint8_t> entries(static_cast<size_t>(capacity) * QM_LIST_ENTRY_BYTES);
    if (api_.QM_GetListDevices(QM_ALL_DEVICES, entries.data(), &count) != QM_OK) {
      return ListOutcome::Failed;
    }
    // The second call may report fewer entries than were counted, or more; clamping keeps the loop
    // inside the buffer, so capacity 3 with count 5 reads 3 entries.
    const int32_t filled = std::clamp(count, 0, capacity);
    for (int32_t i = 0; i < filled; ++i) {
      const uint8_t* entry = entries.data() + static_cast<size_t>(i) * QM_LIST_ENTRY_BYTES;
      // The type is little-endian: bytes 0x34 then 0x12 give 0x1234.
      const uint16_t devType = static_cast<uint16_t>(entry[QM_LIST_ENTRY_TYPE_OFFSET] |
                                                     entry[QM_LIST_ENTRY_TYPE_OFFSET + 1] << 8);
      const char* serial = reinterpret_cast<const char*>(entry + QM_LIST_ENTRY_SERIAL_OFFSET);
      // strnlen stops at 21 bytes, so an entry without its zero byte still yields at most 21
      // characters.
      listed.push_back({std::string(serial, strnlen(serial, QM_LIST_ENTRY_SERIAL_BYTES)), devType});
    }
    return ListOutcome::Listed;
  }

  bool Open(DevConnection& dev) const override {
    QM_HANDLE handle = nullptr;
    dev.OpenStatus.clear();
    // OpenStatus stays empty on success and holds the library's status on failure, as in
    // "QM_OpenDevice: 2".
    const QM_STATUS status = api_.QM_OpenDevice(dev.DevType, dev.SerialText.c_str(), &handle);
    if (status != QM_OK || !handle) {
      dev.OpenStatus = "QM_OpenDevice: " + std::to_string(status);
      return false;
    }
    dev.Handle = handle;
    // Read relies on this read time-out for its wait.
    api_.QM_SetTimeouts(handle, kQmReadTimeoutMs, kQmWriteTimeoutMs);
    return true;
  }

  void Close(DevConnection& dev) const override {
    // QM_CloseDevice zeroes the handle through its address; the reset after it also covers a
    // handle that was already null.
    if (dev.Handle) api_.QM_CloseDevice(&dev.Handle);
    dev.Handle = nullptr;
  }

  // The time-out argument is ignored, because the wait is the one set in Open.
  int Read(DevConnection& dev, uint8_t* buffer, uint32_t capacity, uint32_t) const override {
    if (!dev.Handle) return 0;
    // The library waits for the first byte itself, up to the read time-out set at opening.
    uint32_t got = 0;
    api_.QM_ReadNotTimeOut(dev.Handle, buffer, capacity, &got);
    return BoundedCount(got, capacity);
  }

  bool WritePiece(DevConnection& dev, const uint8_t* data, uint32_t length,
                  uint32_t& written) const override {
    written = 0;
    if (!dev.Handle) return false;
    uint32_t done = 0;
    const QM_STATUS status = api_.QM_Write(dev.Handle, data, length, &done);
    // The count is capped at length, so the caller never sees more written than it asked for; on
    // failure the bytes reported done are still passed back.
    written = std::min(done, length);
    return status == QM_OK;
  }

 private:
  const QmApi api_;
};

}  // namespace

// An empty fileName searches this system's names; otherwise only that exact file is opened.
LoadedDriver LoadQmDriver(const std::string& fileName) {
  return LoadDriverLibrary(
      kQmFileNames, fileName, kQmEntryPoints,
      [&](void* module, const QmApi& api) { return std::make_shared<QmDriver>(module, api); });
}

// Each list has one name, so on Linux this gives libZTUSB.so.
const char* QmLibraryFileName() {
  return platform::NamesOnThisSystem(kQmFileNames).front();
}
