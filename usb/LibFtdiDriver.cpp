// The FTDI path through Debian's libftdi1, libftdi1.so.2: open source, no kernel driver to
// unload (the library detaches ftdi_sio itself), and with the udev rule no root. It lists and
// opens the same devices as the D2XX path and behaves the same towards the protocol.
#define _FTDI_DISABLE_DEPRECATED
#include <libftdi1/ftdi.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "DevChannel.h"
#include "DevConnection.h"
#include "DriverLibs.h"
#include "LibraryBinding.h"
#include "Tick.h"

namespace {

// Bound entry points of libftdi1.so.2; the types are those of the library's own header.
struct LibFtdiApi {
  decltype(&ftdi_new) New = nullptr;
  decltype(&ftdi_free) Free = nullptr;
  decltype(&ftdi_usb_find_all) FindAll = nullptr;
  decltype(&ftdi_list_free) ListFree = nullptr;
  decltype(&ftdi_usb_get_strings) GetStrings = nullptr;
  decltype(&ftdi_usb_open_dev) OpenDev = nullptr;
  decltype(&ftdi_set_latency_timer) SetLatencyTimer = nullptr;
  decltype(&ftdi_read_data) ReadData = nullptr;
  decltype(&ftdi_write_data) WriteData = nullptr;
  decltype(&ftdi_usb_reset) Reset = nullptr;
  decltype(&ftdi_usb_close) Close = nullptr;
  decltype(&ftdi_get_error_string) ErrorString = nullptr;
  decltype(&ftdi_get_latency_timer) GetLatencyTimer = nullptr;      // optional
  decltype(&ftdi_get_library_version) GetLibraryVersion = nullptr;  // optional
};

const EntryPoint<LibFtdiApi> kLibFtdiEntryPoints[] = {
    {"ftdi_new", StoreEntry<&LibFtdiApi::New>},
    {"ftdi_free", StoreEntry<&LibFtdiApi::Free>},
    {"ftdi_usb_find_all", StoreEntry<&LibFtdiApi::FindAll>},
    {"ftdi_list_free", StoreEntry<&LibFtdiApi::ListFree>},
    {"ftdi_usb_get_strings", StoreEntry<&LibFtdiApi::GetStrings>},
    {"ftdi_usb_open_dev", StoreEntry<&LibFtdiApi::OpenDev>},
    {"ftdi_set_latency_timer", StoreEntry<&LibFtdiApi::SetLatencyTimer>},
    {"ftdi_read_data", StoreEntry<&LibFtdiApi::ReadData>},
    {"ftdi_write_data", StoreEntry<&LibFtdiApi::WriteData>},
    {"ftdi_usb_reset", StoreEntry<&LibFtdiApi::Reset>},
    {"ftdi_usb_close", StoreEntry<&LibFtdiApi::Close>},
    {"ftdi_get_error_string", StoreEntry<&LibFtdiApi::ErrorString>},
    // Read by a station that checks itself, when the library has them.
    {"ftdi_get_latency_timer", StoreEntry<&LibFtdiApi::GetLatencyTimer>, /*Optional=*/true},
    {"ftdi_get_library_version", StoreEntry<&LibFtdiApi::GetLibraryVersion>, /*Optional=*/true},
};

// Debian's package, by the name its SONAME gives; on Windows the name its MinGW builds give it.
constexpr const char* kLibFtdiLinuxFiles[] = {"libftdi1.so.2"};
constexpr const char* kLibFtdiWindowsFiles[] = {"libftdi1.dll"};
constexpr platform::LibraryFileNames kLibFtdiFileNames{kLibFtdiLinuxFiles, kLibFtdiWindowsFiles};

// Vendor and product 0 make libftdi1 look for FTDI's default ids (0403: 6001, 6010, 6011, 6014,
// 6015), the chips the udev rule tags.
constexpr int kDefaultIds = 0;
// A USB string descriptor holds at most 126 characters.
constexpr int kStringBytes = 128;

// A string the library filled, up to its first zero byte.
std::string FieldText(const char* field) {
  return std::string(field, strnlen(field, kStringBytes));
}

// What one USB transfer from the chip brought, at most `room` bytes; negative when it failed.
// ftdi_read_data goes on with further transfers until the request is filled or one brings no
// data, and when a later one fails (a tracker that leaves the bus right after its answer, as
// one restarting into its bootloader does) it returns the error and the bytes it had are lost.
// Asked for one byte it makes one transfer and keeps the rest in its buffer
// (readbuffer_remaining), which the second call takes without going to the bus.
int ReadTransfer(const LibFtdiApi& api, ftdi_context* ctx, uint8_t* buffer, uint32_t room) {
  if (room == 0) return 0;
  int got = api.ReadData(ctx, buffer, 1);
  if (got <= 0) return got;
  const uint32_t rest = std::min<uint32_t>(ctx->readbuffer_remaining, room - 1);
  if (rest > 0) {
    const int more = api.ReadData(ctx, buffer + 1, static_cast<int>(rest));
    if (more > 0) got += std::min(more, static_cast<int>(rest));
  }
  return got;
}

// One libftdi1 context, freed (and its device closed) when it goes.
class Context {
 public:
  explicit Context(const LibFtdiApi& api) : api_(api), ctx_(api.New()) {}
  ~Context() {
    if (ctx_) api_.Free(ctx_);
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ftdi_context* Get() const { return ctx_; }
  ftdi_context* Release() { return std::exchange(ctx_, nullptr); }

 private:
  const LibFtdiApi& api_;
  ftdi_context* ctx_;
};

// The devices of one ftdi_usb_find_all, freed when it goes.
class DeviceList {
 public:
  DeviceList(const LibFtdiApi& api, ftdi_context* ctx) : api_(api) {
    Count = api.FindAll(ctx, &list_, kDefaultIds, kDefaultIds);
  }
  ~DeviceList() { api_.ListFree(&list_); }
  DeviceList(const DeviceList&) = delete;
  DeviceList& operator=(const DeviceList&) = delete;
  // Never more than kMaxListedDevices, whatever the library links together.
  std::vector<libusb_device*> Devices() const {
    std::vector<libusb_device*> devices;
    for (const ftdi_device_list* node = list_;
         node && devices.size() < static_cast<size_t>(kMaxListedDevices); node = node->next) {
      devices.push_back(node->dev);
    }
    return devices;
  }
  int Count = -1;  // negative when the list failed

 private:
  const LibFtdiApi& api_;
  ftdi_device_list* list_ = nullptr;
};

class LibFtdiDriver final : public DriverTable {
 public:
  LibFtdiDriver(void* module, const LibFtdiApi& api, int latencyMs)
      : DriverTable(dkFtdi, DriverPath::LibFtdi, module),
        api_(api),
        latencyMs_(latencyMs > 0 ? latencyMs : kFtdiLatencyMs) {}

  // As the D2XX list: a device whose strings cannot be read (it is still being set up, or this
  // user may not open it) is waited for as an entry still being enumerated, and the list is
  // asked again shortly; only devices described exactly "Zemtrak" are taken. A device that
  // another program holds shows its strings here (reading them claims nothing): it is listed,
  // and its open fails with the library's reason.
  ListOutcome List(std::vector<ListedDevice>& listed,
                   const std::function<bool()>& stopRequested) const override {
    Context ctx(api_);
    if (!ctx.Get()) return ListOutcome::Failed;
    for (int attempt = 0; attempt < kFtdiListAttempts; ++attempt) {
      std::vector<ListedDevice> found;
      bool busy = false;
      {
        // One list of the library at a time, as on the vendor's path.
        const std::lock_guard listCalls(ListCallsMutex());
        const DeviceList list(api_, ctx.Get());
        if (list.Count < 0) return ListOutcome::Failed;
        for (libusb_device* device : list.Devices()) {
          char description[kStringBytes] = {};
          char serial[kStringBytes] = {};
          if (api_.GetStrings(ctx.Get(), device, nullptr, 0, description, kStringBytes, serial,
                              kStringBytes) != 0) {
            busy = true;
            break;
          }
          if (FieldText(description) == kFtdiDescription) {
            found.push_back({FieldText(serial), kFtdiDevType});
          }
        }
      }
      if (!busy) {
        listed.insert(listed.end(), found.begin(), found.end());
        return ListOutcome::Listed;
      }
      SleepMs(kFtdiListRetryPauseMs);
      if (stopRequested && stopRequested()) return ListOutcome::Stopped;
    }
    return ListOutcome::Abandoned;
  }

  // One attempt, every device of FTDI's default ids: an entry whose texts cannot be read says why
  // in the library's words (no permission, or the device is not there any more).
  ListOutcome ListEntries(std::vector<ListEntry>& entries) const override {
    Context ctx(api_);
    if (!ctx.Get()) return ListOutcome::Failed;
    const std::lock_guard listCalls(ListCallsMutex());
    const DeviceList list(api_, ctx.Get());
    if (list.Count < 0) return ListOutcome::Failed;
    for (libusb_device* device : list.Devices()) {
      char description[kStringBytes] = {};
      char serial[kStringBytes] = {};
      ListEntry entry = ListEntry::Of({{}, kFtdiDevType});
      if (api_.GetStrings(ctx.Get(), device, nullptr, 0, description, kStringBytes, serial,
                          kStringBytes) == 0) {
        entry.SerialText = FieldText(serial);
        entry.Description = FieldText(description);
      } else {
        const char* reason = api_.ErrorString(ctx.Get());
        entry.Unreadable = reason && *reason ? reason : "the library gave no reason";
      }
      entries.push_back(std::move(entry));
    }
    return ListOutcome::Listed;
  }

  std::string LibraryVersion() const override {
    if (api_.GetLibraryVersion == nullptr) return {};
    const ftdi_version_info info = api_.GetLibraryVersion();
    return info.version_str != nullptr ? std::string(info.version_str) : std::string();
  }

  LatencyRead ReadLatencyMs(DevConnection& dev, int& ms) const override {
    if (api_.GetLatencyTimer == nullptr) return LatencyRead::NotOffered;
    unsigned char value = 0;
    if (!dev.Handle || api_.GetLatencyTimer(static_cast<ftdi_context*>(dev.Handle), &value) != 0) {
      return LatencyRead::Failed;
    }
    ms = value;
    return LatencyRead::Read;
  }

  // Finds the device by its serial text among the listed ones and opens it. A failure the
  // library explains (no permission, held by another program) is kept in the record for the
  // log; a device that is not there any more has no such reason.
  bool Open(DevConnection& dev) const override {
    dev.OpenFailure.clear();
    Context ctx(api_);
    if (!ctx.Get()) return false;
    libusb_device* target = nullptr;
    const DeviceList list(api_, ctx.Get());
    for (libusb_device* device : list.Devices()) {
      char serial[kStringBytes] = {};
      if (api_.GetStrings(ctx.Get(), device, nullptr, 0, nullptr, 0, serial, kStringBytes) == 0 &&
          FieldText(serial) == dev.SerialText) {
        target = device;
        break;
      }
    }
    if (target == nullptr) return false;
    if (api_.OpenDev(ctx.Get(), target) != 0) {
      const char* reason = api_.ErrorString(ctx.Get());
      dev.OpenFailure = reason && *reason ? reason : "the library gave no reason";
      return false;
    }
    ftdi_context* open = ctx.Release();
    // The D2XX path's time-outs: the library reads and writes in USB transfers bounded by these.
    open->usb_read_timeout = static_cast<int>(kFtdiReadTimeoutMs);
    open->usb_write_timeout = static_cast<int>(kFtdiWriteTimeoutMs);
    // A short answer would otherwise wait in the chip for its 16 ms timer; status ignored, as
    // the time-outs are.
    api_.SetLatencyTimer(open, static_cast<unsigned char>(latencyMs_));
    dev.Handle = open;
    return true;
  }

  void Close(DevConnection& dev) const override {
    if (dev.Handle) {
      auto* ctx = static_cast<ftdi_context*>(dev.Handle);
      api_.Reset(ctx);
      api_.Close(ctx);
      api_.Free(ctx);
    }
    dev.Handle = nullptr;
  }

  // The D2XX read's behaviour: the buffer is cleared, the time-out bounds the wait for the
  // first byte, polled once a millisecond, and a read takes what has arrived 1 ms after the
  // first bytes, at most the buffer; the rest is left for the next read. Each look at the chip
  // is one USB transfer (ReadTransfer), which returns at the chip's next packet.
  int Read(DevConnection& dev, uint8_t* buffer, uint32_t capacity,
           uint32_t timeoutMs) const override {
    const uint32_t start = TickMs();
    if (!dev.Handle) return 0;
    auto* ctx = static_cast<ftdi_context*>(dev.Handle);
    std::memset(buffer, 0, capacity);
    const auto room = static_cast<uint32_t>(std::min<uint32_t>(capacity, INT_MAX));
    do {
      const uint32_t polled = TickMs();
      const int got = ReadTransfer(api_, ctx, buffer, room);
      if (got < 0) return 0;
      if (got > 0) {
        uint32_t have = std::min(static_cast<uint32_t>(got), room);
        if (have < room) {
          // What follows within a millisecond belongs to the same answer.
          SleepMs(kFtdiPollPauseMs);
          const int more = ReadTransfer(api_, ctx, buffer + have, room - have);
          if (more > 0) have += std::min(static_cast<uint32_t>(more), room - have);
        }
        return static_cast<int>(have);
      }
      // A read that waited for the chip's packet has paced the poll already.
      if (TickMs() == polled) SleepMs(kFtdiPollPauseMs);
    } while (TickMs() - start <= timeoutMs);
    return 0;
  }

  bool WritePiece(DevConnection& dev, const uint8_t* data, uint32_t length,
                  uint32_t& written) const override {
    written = 0;
    if (!dev.Handle) return false;
    const int done = api_.WriteData(static_cast<ftdi_context*>(dev.Handle), data,
                                    static_cast<int>(std::min<uint32_t>(length, INT_MAX)));
    if (done < 0) return false;
    written = std::min(static_cast<uint32_t>(done), length);
    return true;
  }

  uint32_t AnswerHoldMs() const override { return static_cast<uint32_t>(latencyMs_); }

 private:
  const LibFtdiApi api_;
  const int latencyMs_;
};

}  // namespace

LoadedDriver LoadLibFtdiDriver(const DriverOptions& options, const std::string& fileName) {
  return LoadDriverLibrary(
      kLibFtdiFileNames, fileName, kLibFtdiEntryPoints, [&](void* module, const LibFtdiApi& api) {
        return std::make_shared<LibFtdiDriver>(module, api, options.FtdiLatencyMs);
      });
}

std::vector<std::string> LibFtdiLibraryFileNames() {
  const auto names = platform::NamesOnThisSystem(kLibFtdiFileNames);
  return {names.begin(), names.end()};
}
