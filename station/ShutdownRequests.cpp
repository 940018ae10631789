#include "ShutdownRequests.h"

#include <QMetaObject>

#include "platform/TerminationSignals.h"

ShutdownRequests::ShutdownRequests(QObject* parent) : QObject(parent) {
  // The watch calls back on a thread of its own; the request is queued to this object's thread.
  installed_ = platform::StartTerminationWatch([this](platform::TerminationRequest) {
    asked_.store(true);
    QMetaObject::invokeMethod(this, &ShutdownRequests::Requested, Qt::QueuedConnection);
  });
}

ShutdownRequests::~ShutdownRequests() {
  // Returns only when no callback runs any more, so none reaches this object after it is gone.
  if (installed_) platform::StopTerminationWatch();
}
