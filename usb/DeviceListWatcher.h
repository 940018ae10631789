// Device-change notifications without udev: the driver libraries' device lists, read once a
// second; a change in the listed set counts as a notification. Lists only: it never opens a
// device (a tracker being flashed is not disturbed) and writes no log line.
//
// Runs on the thread that owns it, from its event loop. Lists are taken there and only while the
// owner takes none of its own (`listingElsewhere`), so the watcher's list calls never interleave
// with a scan's: the vendor's list is a pair of calls whose second returns what the first saw.
#pragma once

#include <QObject>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QTimer;

class TDeviceListWatcher : public QObject {
  Q_OBJECT
 public:
  static constexpr int kListIntervalMs = 1000;
  static constexpr int kBusyRetryMs = 100;  // a round skipped while the owner lists is retried

  // One library's devices as keys that differ when a device differs; nullopt when the list
  // could not be taken this time (that library is then compared at the next round).
  using TListSource = std::function<std::optional<std::vector<std::string>>()>;

  // Lists once a second from now on. The first list a library gives counts as a change: the owner
  // may have scanned before it, and a device may have come or gone in between.
  TDeviceListWatcher(std::vector<TListSource> sources, std::function<bool()> listingElsewhere,
                     QObject* parent = nullptr, int intervalMs = kListIntervalMs);

  // Takes one round now (also called by the timer).
  void Poll();

 signals:
  void DevicesChanged();

 private:
  std::vector<TListSource> sources_;
  std::function<bool()> listingElsewhere_;
  std::vector<std::optional<std::vector<std::string>>> last_;  // by source; nullopt: not yet
  QTimer* timer_ = nullptr;
  QTimer* retry_ = nullptr;
};
