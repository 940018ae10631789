#include "DeviceListWatcher.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>

DeviceListWatcher::DeviceListWatcher(std::vector<ListSource> sources,
                                     std::function<void()> devicesChanged)
    : sources_(std::move(sources)),
      devicesChanged_(std::move(devicesChanged)),
      last_(sources_.size()) {}

DeviceListWatcher::~DeviceListWatcher() {
  Stop();
}

void DeviceListWatcher::Start(int intervalMs) {
  if (thread_.joinable()) return;
  thread_ = std::jthread([this, intervalMs](std::stop_token stop) { Run(stop, intervalMs); });
}

void DeviceListWatcher::Stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

void DeviceListWatcher::Run(std::stop_token stop, int intervalMs) {
  // Only for the wait between rounds, which a stop request ends at once.
  std::mutex waitMutex;
  std::condition_variable_any wake;
  std::unique_lock lock(waitMutex);
  for (;;) {
    wake.wait_for(lock, stop, std::chrono::milliseconds(intervalMs), [] { return false; });
    if (stop.stop_requested()) return;
    try {
      if (ListRound()) devicesChanged_();
    } catch (const std::exception&) {
      // Nothing crosses the thread's end: a round that could not be taken or told is lost, and
      // the next one compares with the lists that were taken.
    }
  }
}

bool DeviceListWatcher::ListRound() {
  bool changed = false;
  for (size_t i = 0; i < sources_.size(); ++i) {
    std::optional<std::vector<std::string>> listed = sources_[i]();
    if (!listed) continue;  // no list this time: nothing to compare
    // A set: the order a library lists in says nothing about plugging.
    std::sort(listed->begin(), listed->end());
    if (!last_[i] || *last_[i] != *listed) changed = true;
    last_[i] = std::move(listed);
  }
  return changed;
}
