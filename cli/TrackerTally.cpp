/*
 * Keeps one entry per tracker in a vector that only grows, so an id is its index for the whole
 * command. Entries are matched to devices by their record pointer; a record that leaves the list
 * frees its entry for a later scan to continue.
 */
#include "TrackerTally.h"

TrackerTally::TrackerId TrackerTally::Continued(const std::string& key, size_t scan) {
  std::optional<TrackerId> found;
  bool recordInList = false;
  for (TrackerId id = 0; id < trackers_.size(); ++id) {
    const Tracker& tracker = trackers_[id];
    if (tracker.Key != key) continue;
    if (tracker.Record != nullptr) recordInList = true;
    // Entries brought by this same scan are skipped, so two devices of one scan never share an
    // entry.
    if (tracker.Record != nullptr || tracker.Scan == scan) continue;
    // One whose last outcome did not flash it is the likelier to come back to be flashed.
    if (!found || (trackers_[*found].Flashed == true && tracker.Flashed != true)) found = id;
  }
  // If any device of the key is in the list now, a new entry is made instead of continuing one.
  if (found && !recordInList) {
    trackers_[*found].Scan = scan;
    return *found;
  }
  trackers_.push_back(Tracker{key, nullptr, std::nullopt, scan});
  return trackers_.size() - 1;
}

TrackerTally::TrackerId TrackerTally::TakenIn(const std::string& key, const void* record,
                                              size_t scan) {
  // A record already taken in keeps its entry, so a repeated call makes no duplicate.
  if (const std::optional<TrackerId> known = Of(record)) return *known;
  const TrackerId id = Continued(key, scan);
  trackers_[id].Record = record;
  return id;
}

TrackerTally::TrackerId TrackerTally::NotIdentified(const std::string& key, size_t scan) {
  return Continued(key, scan);
}

void TrackerTally::Left(const void* record) {
  for (Tracker& tracker : trackers_) {
    // The entry and its outcome stay; only the tie to the record ends.
    if (tracker.Record == record) tracker.Record = nullptr;
  }
}

std::optional<TrackerTally::TrackerId> TrackerTally::Of(const void* record) const {
  if (record == nullptr) return std::nullopt;
  for (TrackerId id = 0; id < trackers_.size(); ++id) {
    if (trackers_[id].Record == record) return id;
  }
  return std::nullopt;
}

void TrackerTally::SetOutcome(TrackerId tracker, bool flashed) {
  // An id beyond the list is ignored.
  if (tracker < trackers_.size()) trackers_[tracker].Flashed = flashed;
}

bool TrackerTally::AnyNotFlashed() const {
  for (const Tracker& tracker : trackers_) {
    // An entry with no outcome yet holds nullopt, which does not equal false, so it does not count
    // here.
    if (tracker.Flashed == false) return true;
  }
  return false;
}
