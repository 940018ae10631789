// The lines a new device's identification writes (its restart into the bootloader, its
// failures), held until that identification has ended, so that each device's lines come in the
// order they happened, their stamps never going back: "Прибор подключен" first, stamped no later
// than the first of them, then those lines with their own moments, then what identification
// found. Both front ends pass the poller's worker lines through it. Poller's thread only.
#pragma once

#include <string>
#include <vector>

#include "station/EventLine.h"
#include "station/PollerFrontEnd.h"

class IdentificationLines {
 public:
  // True when `line` is a worker's line of a device that `identifying` (the poller's devices
  // being identified) names by its serial text: it is kept until that identification ends.
  bool Hold(const EventLine& line, const std::vector<DeviceKey>& identifying);
  // The lines of a device taken in: its first line ("Прибор подключен"), its held lines, then
  // the rest of what identification found.
  std::vector<EventLine> Added(const Tracker& dev);
  // The held lines of a device that could not be identified, then its error line.
  std::vector<EventLine> NotIdentified(const UnidentifiedDevice& device);
  // Every line still held, in order: identifications that a shutdown ended.
  std::vector<EventLine> TakeAll();

 private:
  std::vector<EventLine> Take(const std::string& serialText);

  std::vector<EventLine> held_;  // in the order they came
};
