#include "DeviceListWatcher.h"

#include <QTimer>
#include <algorithm>

TDeviceListWatcher::TDeviceListWatcher(std::vector<TListSource> sources,
                                       std::function<bool()> listingElsewhere, QObject* parent,
                                       int intervalMs)
    : QObject(parent),
      sources_(std::move(sources)),
      listingElsewhere_(std::move(listingElsewhere)),
      last_(sources_.size()) {
  timer_ = new QTimer(this);
  timer_->setInterval(intervalMs);
  connect(timer_, &QTimer::timeout, this, &TDeviceListWatcher::Poll);
  timer_->start();
  retry_ = new QTimer(this);
  retry_->setSingleShot(true);
  retry_->setInterval(kBusyRetryMs);
  connect(retry_, &QTimer::timeout, this, &TDeviceListWatcher::Poll);
}

void TDeviceListWatcher::Poll() {
  if (listingElsewhere_ && listingElsewhere_()) {
    // Soon again rather than a whole interval later: a device away for little more than the
    // interval must still be seen away.
    if (!retry_->isActive()) retry_->start();
    return;
  }
  bool changed = false;
  for (size_t i = 0; i < sources_.size(); ++i) {
    std::optional<std::vector<std::string>> listed = sources_[i]();
    if (!listed) continue;  // no list this time: nothing to compare
    // A set: the order a library lists in says nothing about plugging.
    std::sort(listed->begin(), listed->end());
    if (!last_[i] || *last_[i] != *listed) changed = true;
    last_[i] = std::move(listed);
  }
  if (changed) emit DevicesChanged();
}
