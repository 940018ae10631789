// The trackers one ztflash command dealt with, and whether each one's last outcome flashed it.
// Trackers are told apart by their records, not by their serials: several trackers may carry
// one serial (two FTDI chips left at the factory's default, or one listed by both libraries),
// and each of them counts. Standard library only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class TrackerTally {
 public:
  using TrackerId = size_t;

  // A record of the device list taken in by scan number `scan`, `key` its library and serial.
  // While another record of that key is in the list, it is a tracker of its own. Otherwise it
  // continues a tracker of that key that has no record now and that an earlier scan brought
  // (one pulled out and plugged in again, one restarted into its bootloader, one that a scan
  // could not identify before), one not flashed first. Two devices of one scan are two trackers.
  TrackerId TakenIn(const std::string& key, const void* record, size_t scan);
  // A device that scan number `scan` could not open or identify: it has no record. It continues
  // a tracker of that key as TakenIn does, or is a new one.
  TrackerId NotIdentified(const std::string& key, size_t scan);
  // The record left the device list (pulled out, or taken out to be identified anew).
  void Left(const void* record);
  // The tracker of a record in the device list; none for a record never taken in.
  std::optional<TrackerId> Of(const void* record) const;

  // The latest outcome of a tracker: it counts in place of the ones before.
  void SetOutcome(TrackerId tracker, bool flashed);
  // Some tracker's last outcome did not flash it.
  bool AnyNotFlashed() const;

 private:
  struct Tracker {
    std::string Key;
    const void* Record = nullptr;  // in the device list; null when it has none now
    std::optional<bool> Flashed;   // its last outcome flashed it; empty before any outcome
    size_t Scan = 0;               // the scan that last brought it
  };

  // A tracker of `key` that an earlier scan than `scan` brought and that has no record now, one
  // not flashed first; a new one when there is none, or while a record of `key` is in the list.
  TrackerId Continued(const std::string& key, size_t scan);

  std::vector<Tracker> trackers_;
};
