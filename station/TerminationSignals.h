// Requests to end the program from outside (SIGTERM and SIGINT; on Windows Ctrl+C, Ctrl+Break and
// closing the console) delivered as a Qt signal on the thread that made the object, so that a
// service manager or Ctrl+C closes the window the way the user would.
#pragma once

#include <QObject>
#include <atomic>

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
  // A request has come, told already or still on its way to this object's thread: a wait on
  // that thread asks this to give up without waiting for the event loop. Any thread.
  bool Asked() const { return asked_.load(); }

 signals:
  void Requested();

 private:
  bool installed_ = false;
  std::atomic<bool> asked_{false};
};
