// Device-change notifications without udev: the driver libraries' device lists, read once a
// second on a thread of its own; a change in the listed set counts as a notification. Lists
// only: it never opens a device (a tracker being flashed is not disturbed) and writes no log
// line.
//
// Its list calls never interleave with a scan's: each driver table lets one list at a time
// through its library's calls (usb/DriverTable.h), whichever thread asks. The thread that owns
// the watcher never waits for a list, except for the round under way when it stops the watcher.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

class DeviceListWatcher {
 public:
  static constexpr int kListIntervalMs = 1000;

  // One library's devices as keys that differ when a device differs; nullopt when the list
  // could not be taken this time (that library is then compared at the next round).
  using ListSource = std::function<std::optional<std::vector<std::string>>()>;

  // `devicesChanged` is called on the watcher's thread after each round that found a change; it
  // hands the notification over to the owner's thread and must not wait for it.
  DeviceListWatcher(std::vector<ListSource> sources, std::function<void()> devicesChanged);
  // Stop().
  ~DeviceListWatcher();
  DeviceListWatcher(const DeviceListWatcher&) = delete;
  DeviceListWatcher& operator=(const DeviceListWatcher&) = delete;

  // Lists every `intervalMs` on a thread of its own from now on, the first round one interval
  // from now. The first list a library gives counts as a change: the owner may have scanned
  // before it, and a device may have come or gone in between.
  void Start(int intervalMs = kListIntervalMs);
  // Asks the thread to stop and waits for it: a round under way is finished, none follows, and
  // nothing of the watcher is called once this returns.
  void Stop();

  // One round on the caller's thread: every source listed and compared with its last list that
  // was taken. True when a set differs; does not call `devicesChanged`. Only while no thread of
  // the watcher runs.
  bool ListRound();

 private:
  void Run(std::stop_token stop, int intervalMs);

  const std::vector<ListSource> sources_;
  const std::function<void()> devicesChanged_;
  std::vector<std::optional<std::vector<std::string>>> last_;  // by source; nullopt: not yet
  std::jthread thread_;  // last: it ends before the members it uses go
};
