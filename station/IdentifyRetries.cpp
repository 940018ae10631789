/*
 * Keeps two tables over millisecond times that the caller supplies. failures_ is a vector searched
 * linearly by DeviceKey, and its retry waits double. probes_ is a map keyed by record pointer, and
 * its probe waits double too. Failed, Identified and Listed record what scans found. NotDue and
 * TakeProbe choose what a starting scan skips or probes, Probed reschedules a probe afterwards,
 * and NextDueMs gives the earliest wait for the next wake-up.
 */
#include "IdentifyRetries.h"

#include <algorithm>

bool IdentifyRetries::Failed(const DeviceKey& key, const std::string& failure, int64_t nowMs) {
  auto it = std::find_if(failures_.begin(), failures_.end(),
                         [&](const auto& entry) { return entry.first == key; });
  if (it == failures_.end()) {
    // A first failure is never a repeat, and it is due again one delay from now.
    failures_.push_back({key, Failure{failure, kRetryFirstDelayMs, nowMs + kRetryFirstDelayMs}});
    return false;
  }
  Failure& f = it->second;
  const bool repeated = f.What == failure;
  f.What = failure;
  // Doubling from 1000 gives waits of 2000, 4000 and so on up to 32000, and then 60000, because
  // 64000 is capped.
  f.DelayMs = std::min(f.DelayMs * 2, kRetryLongestDelayMs);
  f.DueMs = nowMs + f.DelayMs;
  return repeated;
}

void IdentifyRetries::Identified(const DeviceKey& key) {
  std::erase_if(failures_, [&](const auto& entry) { return entry.first == key; });
}

void IdentifyRetries::Listed(const std::vector<DeviceKey>& listed,
                             const ListedLibraries& complete) {
  std::erase_if(failures_, [&](const auto& entry) {
    const DeviceKey& key = entry.first;
    // Only devices of libraries whose list was complete are dropped, since an incomplete list does
    // not show that a device is gone.
    return complete.Listed(key.Driver) &&
           std::find(listed.begin(), listed.end(), key) == listed.end();
  });
}

std::vector<DeviceKey> IdentifyRetries::NotDue(int64_t nowMs) const {
  std::vector<DeviceKey> keys;
  for (const auto& [key, failure] : failures_) {
    if (failure.DueMs > nowMs) keys.push_back(key);
  }
  return keys;
}

void IdentifyRetries::Restarted(const DevEntry* record, int64_t nowMs) {
  // Replaces any earlier probe of the record and restarts its waits from the first delay.
  probes_[record] = Probe{kProbeFirstDelayMs, nowMs + kProbeFirstDelayMs, false, false};
}

void IdentifyRetries::Lost(const DevEntry* record, int64_t nowMs) {
  // Due at once, and Lost stays set until its first probe ends.
  probes_[record] = Probe{kProbeFirstDelayMs, nowMs, false, true};
}

void IdentifyRetries::Forget(const DevEntry* record) {
  probes_.erase(record);
}

bool IdentifyRetries::TakeProbe(const DevEntry* record, int64_t nowMs) {
  const auto it = probes_.find(record);
  // InScan keeps a second scan from taking a probe that is already under way.
  if (it == probes_.end() || it->second.InScan || it->second.DueMs > nowMs) return false;
  it->second.InScan = true;
  return true;
}

void IdentifyRetries::Probed(const DevEntry* record, int64_t nowMs) {
  const auto it = probes_.find(record);
  if (it == probes_.end()) return;
  Probe& p = it->second;
  p.InScan = false;
  p.Lost = false;
  // The due time uses the wait before doubling: after Restarted, probes fall 1000, 1000, 2000,
  // 4000, 8000 and then 8000 apart.
  p.DueMs = nowMs + p.DelayMs;
  p.DelayMs = std::min(p.DelayMs * 2, kProbeLongestDelayMs);
}

bool IdentifyRetries::CheckingLost() const {
  return std::any_of(probes_.begin(), probes_.end(),
                     [](const auto& entry) { return entry.second.Lost; });
}

std::optional<int64_t> IdentifyRetries::NextDueMs() const {
  std::optional<int64_t> next;
  for (const auto& [key, failure] : failures_) {
    if (!next || failure.DueMs < *next) next = failure.DueMs;
  }
  for (const auto& [record, probe] : probes_) {
    // A probe inside a scan is left out, because Probed will set its next due time.
    if (probe.InScan) continue;
    if (!next || probe.DueMs < *next) next = probe.DueMs;
  }
  return next;
}

void IdentifyRetries::Clear() {
  failures_.clear();
  probes_.clear();
}
