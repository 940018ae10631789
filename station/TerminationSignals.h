// SIGTERM and SIGINT delivered as a Qt signal on the main thread (self-pipe), so that a service
// manager or Ctrl+C closes the window the way the user would.
#pragma once

#include <QObject>

class QSocketNotifier;

class TerminationSignals : public QObject {
  Q_OBJECT
 public:
  // Installs the handlers; the previous ones come back with the destructor. One at a time.
  explicit TerminationSignals(QObject* parent = nullptr);
  ~TerminationSignals() override;
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  bool Installed() const { return notifier_ != nullptr; }

 signals:
  void Requested(int signalNumber);

 private:
  void ReadPipe();

  QSocketNotifier* notifier_ = nullptr;
};
