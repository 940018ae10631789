// Requests to end the program from outside (SIGTERM and SIGINT; on Windows Ctrl+C, Ctrl+Break and
// closing the console) delivered as a Qt signal on the thread that made the object, so that a
// service manager or Ctrl+C closes the window the way the user would.
#pragma once

#include <QObject>

class TerminationSignals : public QObject {
  Q_OBJECT
 public:
  // Starts the watch; the system's previous handling comes back with the destructor. One at a
  // time.
  explicit TerminationSignals(QObject* parent = nullptr);
  ~TerminationSignals() override;
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  bool Installed() const { return installed_; }

 signals:
  void Requested();

 private:
  bool installed_ = false;
};
