// When the station identifies a device again by itself, with no change in the device lists to
// tell it to:
// - a device that could not be opened or identified is tried again a second after its failure,
//   then less and less often, at most once a minute, for as long as it is listed; a failure that
//   is the same as its last one is said once;
// - a record whose device may have left the bus and come back between two readings of the lists
//   (it was told to restart into its bootloader, or its run lost the device) is probed while it
//   is listed: asked whether its bootloader answers now.
// Bookkeeping only, over times the caller gives (monotonic milliseconds); the device poller owns
// it and starts the scans. Standard C++ only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "usb/ScanComparison.h"

struct DevEntry;

// A device that could not be identified: its first retry this long after the failure, each next
// one after twice the wait before, never more than a minute.
constexpr int64_t kRetryFirstDelayMs = 1000;
constexpr int64_t kRetryLongestDelayMs = 60'000;
// A record told to restart into its bootloader: first probed this long after (a processor
// restarts in well under a second), then after twice the wait before, never more than
// kProbeLongestDelayMs. A probe opens the device for one query of 100 ms.
constexpr int64_t kProbeFirstDelayMs = 1000;
constexpr int64_t kProbeLongestDelayMs = 8000;

class IdentifyRetries {
 public:
  // ---- devices that could not be identified
  // `failure` says what went wrong (its code and its lines). True when it is the device's last
  // failure again, which was said then. Its next try is due after a longer wait than the last.
  bool Failed(const DeviceKey& key, const std::string& failure, int64_t nowMs);
  // Identified: its next failure counts as a first one.
  void Identified(const DeviceKey& key);
  // What a scan's lists held; a device of a library whose list was complete that is not among
  // them is away, and its next failure counts as a first one.
  void Listed(const std::vector<DeviceKey>& listed, const ListedLibraries& complete);
  // The devices whose next try is not due yet: a scan that starts now leaves them alone.
  std::vector<DeviceKey> NotDue(int64_t nowMs) const;

  // ---- records to probe
  // Told to restart into its bootloader: probed while it is listed.
  void Restarted(const DevEntry* record, int64_t nowMs);
  // Its run lost the device: probed by the next scan, which the caller asks for at once.
  void Lost(const DevEntry* record, int64_t nowMs);
  // Out of the device list: nothing more to probe.
  void Forget(const DevEntry* record);
  // True when a scan that starts now is to probe the record; it counts as being probed then.
  bool TakeProbe(const DevEntry* record, int64_t nowMs);
  // Its probe is over, or its scan did not get to it (not listed, an incomplete list): it is
  // asked again later.
  void Probed(const DevEntry* record, int64_t nowMs);
  // A record whose run lost the device has not been probed yet: what became of that device is
  // still to be learnt.
  bool CheckingLost() const;

  // When the next retry or probe is due; nullopt when none is waiting.
  std::optional<int64_t> NextDueMs() const;
  void Clear();

 private:
  struct Failure {
    std::string What;  // the last failure
    int64_t DelayMs = 0;
    int64_t DueMs = 0;
  };
  struct Probe {
    int64_t DelayMs = 0;
    int64_t DueMs = 0;
    bool InScan = false;
    bool Lost = false;
  };

  std::vector<std::pair<DeviceKey, Failure>> failures_;
  std::map<const DevEntry*, Probe> probes_;
};
