// Flashing runs against the emulated bench without the window: bootloader-mode device records
// over bench devices (their runs recorded by tests/support/RecordingHost.h), and a scheduler that
// keeps many runs going at once, one per device, so that cases whose devices wait out time-outs
// overlap.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "emulator/EmuControl.h"
#include "protocol/EngineEvents.h"
#include "protocol/FlashRun.h"
#include "tests/support/RecordingHost.h"
#include "usb/DevList.h"

#if defined(__SANITIZE_THREAD__)
constexpr bool kUnderThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kUnderThreadSanitizer = true;
#else
constexpr bool kUnderThreadSanitizer = false;
#endif
#else
constexpr bool kUnderThreadSanitizer = false;
#endif

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

constexpr uint32_t kCpu512K = 0x26013F37;     // 512 KiB map; the built-in image takes 304 parts
constexpr uint32_t kCpu256x512 = 0x400FE000;  // 256 sectors of 512 bytes from 0x4400

// A small image for quick runs: a 1024-byte body (two 512-byte sectors of data on the
// 256 x 512-byte map) under version ZTQM-9.20, which suits the bench's default device firmware.
std::vector<uint8_t> SmallImage();
// The whole flash of a 256 x 512-byte device (fill 0xFF) after a good run of SmallImage().
std::vector<uint8_t> SmallImageFlash();

// A bench device in bootloader mode (serial = its decimal text) and the record that a scan
// would have made of it, owned by host.List.
struct BenchDevice {
  int Id = -1;
  DevEntry* Dev = nullptr;
};
BenchDevice PlugBootDevice(RecordingHost& host, ztemu::Driver driver, int32_t serial,
                           uint32_t cpuId,
                           const std::function<void(ztemu::DeviceConfig&)>& change = {});

// A new, untouched flash of the device's fill byte: the device's map is switched away and back.
void FreshFlash(int id);

// Keeps up to devices.size() cases going at once. A case is a series of flashing runs on one
// device: before(c, device, run) prepares run `run` (0, 1, ...) of case c and returns false when
// the case has no more runs; after(c, device, run, thread) checks the finished run. Returns the
// number of runs that did not end within runTimeoutMs (left running until they end).
using BeforeRun = std::function<bool(int, BenchDevice&, int)>;
using AfterRun = std::function<void(int, BenchDevice&, int, FlashRun&)>;
int RunCases(RecordingHost& host, std::vector<BenchDevice>& devices, int cases,
             const BeforeRun& before, const AfterRun& after, int runTimeoutMs);

// How many runs to keep going at once: ZT_RELIABILITY_PARALLEL, else `fallback`.
int Parallel(int fallback);
