// SIGTERM and SIGINT delivered as a Qt signal on the main thread (self-pipe), so that a service
// manager or Ctrl+C closes the window the way the user would.
#pragma once

#include <QObject>

class QSocketNotifier;

class TTerminationSignals : public QObject {
  Q_OBJECT
 public:
  // Installs the handlers; the previous ones come back with the destructor. One at a time.
  explicit TTerminationSignals(QObject* parent = nullptr);
  ~TTerminationSignals() override;
  TTerminationSignals(const TTerminationSignals&) = delete;
  TTerminationSignals& operator=(const TTerminationSignals&) = delete;

  bool Installed() const { return notifier_ != nullptr; }

 signals:
  void Requested(int signalNumber);

 private:
  void ReadPipe();

  QSocketNotifier* notifier_ = nullptr;
};
