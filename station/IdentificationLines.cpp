/*
 * Holds worker lines that name a device still being identified, keeping their arrival order. It
 * hands them back when that identification ends: after the device's first found line when it was
 * added, or before its error line when it was not. TakeAll returns whatever is still held.
 */
#include "IdentificationLines.h"

#include <algorithm>

#include "station/EventLines.h"

bool IdentificationLines::Hold(const EventLine& line, const std::vector<DeviceKey>& identifying) {
  // A line with no serial names no device, so it is never held.
  if (line.Serial.empty()) return false;
  const bool ofNewDevice =
      std::any_of(identifying.begin(), identifying.end(),
                  [&](const DeviceKey& key) { return key.SerialText == line.Serial; });
  // When Hold returns true the line is kept here, and the caller is not to write it now.
  if (ofNewDevice) held_.push_back(line);
  return ofNewDevice;
}

std::vector<EventLine> IdentificationLines::Take(const std::string& serialText) {
  std::vector<EventLine> taken;
  std::vector<EventLine> kept;
  for (EventLine& line : held_) {
    (line.Serial == serialText ? taken : kept).push_back(std::move(line));
  }
  held_ = std::move(kept);
  return taken;
}

std::vector<EventLine> IdentificationLines::Added(const Tracker& dev) {
  std::vector<EventLine> found = DeviceAddedLines(dev);
  std::vector<EventLine> held = Take(dev.SerialText());
  std::vector<EventLine> lines;
  // DeviceAddedLines always starts with "Прибор подключен", which goes before the held lines.
  lines.push_back(std::move(found.front()));
  // Connected before its identification said anything: stamped no later than its first line.
  if (!held.empty() && held.front().Time) lines.front().Time = held.front().Time;
  for (EventLine& line : held) lines.push_back(std::move(line));
  for (size_t i = 1; i < found.size(); ++i) lines.push_back(std::move(found[i]));
  return lines;
}

std::vector<EventLine> IdentificationLines::NotIdentified(const UnidentifiedDevice& device) {
  std::vector<EventLine> lines = Take(device.SerialText);
  lines.push_back(DeviceNotIdentifiedLine(device));
  return lines;
}

std::vector<EventLine> IdentificationLines::TakeAll() {
  std::vector<EventLine> lines = std::move(held_);
  held_.clear();
  return lines;
}
