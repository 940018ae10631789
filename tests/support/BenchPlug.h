// A tracker plugged into the emulated bench of this test program: the library that serves it,
// its serial text, and whatever else a test changes of the bench's default device.
#pragma once

#include <functional>
#include <string>

#include "emulator/EmuControl.h"

inline int PlugBenchDevice(ztemu::Driver driver, const std::string& serial,
                           const std::function<void(ztemu::DeviceConfig&)>& change = {}) {
  ztemu::DeviceConfig config;
  config.Driver = driver;
  config.Serial = serial;
  if (change) change(config);
  return ztemu::Plug(config);
}
