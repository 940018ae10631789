// One virtual tracker on the emulated bench, reached through the driver libraries that the
// program loads by name (LD_LIBRARY_PATH points at the emulated ones).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/EmuControl.h"
#include "tests/support/BenchDrivers.h"
#include "usb/DevChannel.h"

// A sector of the bench's default processor: 4 KiB at 0xA000.
constexpr uint16_t kSector = 10;
constexpr uint32_t kSectorStart = 0xA000;

inline std::string DriverName(DriverKind kind) {
  return kind == dkFtdi ? "Ftdi" : "Qm";
}

inline ztemu::DeviceConfig BenchDevice(DriverKind kind, const std::string& serial) {
  ztemu::DeviceConfig config;
  config.Driver = kind == dkFtdi ? ztemu::Driver::Ftdi : ztemu::Driver::Qm;
  config.Serial = serial;
  return config;
}

// Calls of one library function on a device, in order.
inline std::vector<ztemu::CallRecord> CallsOf(int id, const std::string& function) {
  std::vector<ztemu::CallRecord> calls;
  for (const ztemu::CallRecord& call : ztemu::CallLog(id)) {
    if (call.Function == function) calls.push_back(call);
  }
  return calls;
}

class BenchTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(BenchTable(dkFtdi), nullptr) << "libftd2xx.so not found: is LD_LIBRARY_PATH set?";
    ASSERT_NE(BenchTable(dkQm), nullptr) << "libZTUSB.so not found: is LD_LIBRARY_PATH set?";
    ztemu::Reset();
  }
};
