// Identification of a new device: bootloader or application mode, versions, processor
// identifier, and the request to restart into the bootloader. Runs on a thread of the scan's,
// one for each new device.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "EngineEvents.h"
#include "usb/DevConnection.h"
#include "usb/DevEntry.h"
#include "usb/LogKind.h"

// What identification needs from the scan that runs it: whether to stop, a log line, and the
// device's error code (7: it failed to open, 8: it answered nothing).
class IdentifyContext {
 public:
  virtual bool StopRequested() const = 0;
  // A log line with the prefix of `device` (null: none); never waits for a front end.
  virtual void EmitLine(LineEvent line) = 0;
  void Log(LogKind kind, const DevEntry* device, const char* format, ...)
      __attribute__((format(printf, 4, 5)));

  int32_t ErrorCode = 0;

 protected:
  ~IdentifyContext() = default;
};

// The identification of one device: its own error code, its lines into a sink (or held back
// until its outcome is known), and a stop request (a scan's) that ends it between query attempts.
class DeviceIdentification final : public IdentifyContext {
 public:
  explicit DeviceIdentification(EventSink& sink, std::stop_token stop = {})
      : sink_(sink), stop_(std::move(stop)) {}
  bool StopRequested() const override { return stop_.stop_requested(); }
  void EmitLine(LineEvent line) override {
    if (holding_) {
      held_.push_back(std::move(line));
    } else {
      sink_.Emit(std::move(line));
    }
  }
  // From now on lines are kept here, for TakeHeldLines, instead of being emitted.
  void HoldLines() { holding_ = true; }
  std::vector<LineEvent> TakeHeldLines() { return std::exchange(held_, {}); }

 private:
  EventSink& sink_;
  std::stop_token stop_;
  bool holding_ = false;
  std::vector<LineEvent> held_;
};

constexpr uint32_t kProbeTimeoutMs = 100;        // READ_FW_VERSION
constexpr uint32_t kBootVersionTimeoutMs = 100;  // READ_BOOT_VERSION
constexpr uint32_t kCpuIdTimeoutMs = 500;        // READ_CPU_ID
constexpr uint32_t kQueryAnswerMaxBytes = 1024;
constexpr int kAppVersionAttempts = 4;
constexpr uint32_t kAppVersionTimeoutMs = 2000;
constexpr uint32_t kAppVersionMaxBytes = 100;
constexpr uint32_t kAppVersionMinBytes = 8;
constexpr uint32_t kRestartTimeoutMs = 1000;
constexpr uint32_t kRestartAnswerMaxBytes = 1024;
constexpr char kAppReadVersionCommand[] = "FL_READ_VERSION$";       // sent without the zero
constexpr char kAppStartBootloaderCommand[] = "START_BOOT_LOADER";  // sent without the zero

// Opens the device on a connection of its own, fills the record's identity as the device
// answers, and closes the device again.
bool IdentifyDevice(IdentifyContext& scan, DevEntry& dev);
// Asks a device that is known already whether its bootloader answers now (it was told to
// restart into it, or it left the bus and came back): true, with the record filled as
// IdentifyDevice fills it, when it does. A device that cannot be opened, or answers as anything
// else, is left alone: nothing is sent to an application, and no failure is logged.
bool ProbeDevice(IdentifyContext& scan, DevEntry& dev);
// Its steps, over the open `channel` to the device of `dev`.
bool ProbeBootloader(IdentifyContext& scan, DevConnection& channel, DevEntry& dev);
bool ReadAppVersion(IdentifyContext& scan, DevConnection& channel, DevEntry& dev);
void ReadBootInfo(IdentifyContext& scan, DevConnection& channel, DevEntry& dev);
bool StartBootloader(IdentifyContext& scan, DevConnection& channel, DevEntry& dev);
