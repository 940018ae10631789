// Identification of a new device: bootloader or application mode, versions, processor
// identifier, and the request to restart into the bootloader. Runs on the scan thread.
#pragma once

#include <cstdint>

#include "usb/DevEntry.h"

class TReadVersion;

constexpr uint32_t kProbeTimeoutMs = 100;          // READ_FW_VERSION
constexpr uint32_t kBootVersionTimeoutMs = 100;    // READ_BOOT_VERSION
constexpr uint32_t kCpuIdTimeoutMs = 500;          // READ_CPU_ID
constexpr uint32_t kQueryAnswerMaxBytes = 1024;
constexpr int kAppVersionAttempts = 4;
constexpr uint32_t kAppVersionTimeoutMs = 2000;
constexpr uint32_t kAppVersionMaxBytes = 100;
constexpr uint32_t kAppVersionMinBytes = 8;
constexpr uint32_t kRestartTimeoutMs = 1000;
constexpr uint32_t kRestartAnswerMaxBytes = 1024;
constexpr char kAppReadVersionCommand[] = "FL_READ_VERSION$";      // sent without the zero
constexpr char kAppStartBootloaderCommand[] = "START_BOOT_LOADER";  // sent without the zero

bool IdentifyDevice(TReadVersion& scan, TDevEntry& dev);
bool ProbeBootloader(TReadVersion& scan, TDevEntry& dev);
bool ReadAppVersion(TReadVersion& scan, TDevEntry& dev);
void ReadBootInfo(TReadVersion& scan, TDevEntry& dev);
bool StartBootloader(TReadVersion& scan, TDevEntry& dev);
