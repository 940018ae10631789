// The log lines that the device poller's events come to, the same for every front end: the
// window shows them in its pane, and both the window and ztflash write them to the daily log
// file. Texts are UTF-8; a line with serial 0 concerns no device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "station/PollerFrontEnd.h"
#include "usb/LogKind.h"

struct EventLine {
  LogKind Kind = lkNormal;
  int32_t Serial = 0;
  std::string Text;
};

std::vector<EventLine> DeviceAddedLines(const DevEntry& dev);
EventLine DeviceGoneLine(const DevEntry& dev);
EventLine ScanFailedLine(const ScanFailure& failure);
EventLine FlashStartedLine(const DevEntry& dev);
EventLine FlashAlreadyRunningLine(const DevEntry& dev);
// The outcome of a run of a record still in the device list.
EventLine FlashEndedLine(const DevEntry& dev, const RunResult& result);
