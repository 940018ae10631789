// The log lines that the device poller's events come to, the same for every front end: the
// window shows them in its pane, and both the window and ztflash write them to the daily log
// file. Texts are UTF-8; a line with serial 0 concerns no device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "station/PollerFrontEnd.h"
#include "usb/LogKind.h"

struct TEventLine {
  TLogKind Kind = lkNormal;
  int32_t Serial = 0;
  std::string Text;
};

std::vector<TEventLine> DeviceAddedLines(const TDevEntry& dev);
TEventLine DeviceGoneLine(const TDevEntry& dev);
TEventLine ScanFailedLine(const TScanFailure& failure);
TEventLine FlashStartedLine(const TDevEntry& dev);
TEventLine FlashAlreadyRunningLine(const TDevEntry& dev);
// The outcome of a run of a record still in the device list.
TEventLine FlashEndedLine(const TDevEntry& dev, const TRunResult& result);
