// Requests to shut the program down from outside (SIGTERM and SIGINT; on Windows Ctrl+C, Ctrl+Break
// and closing the console), taken from the system's termination watch and delivered as a Qt signal
// on the thread that made the object, so that a service manager or Ctrl+C closes the window the way
// the user would.
#pragma once

#include <QObject>
#include <atomic>

class ShutdownRequests : public QObject {
  Q_OBJECT
 public:
  // Starts the watch; the system's previous handling comes back with the destructor. One at a
  // time.
  explicit ShutdownRequests(QObject* parent = nullptr);
  ~ShutdownRequests() override;
  ShutdownRequests(const ShutdownRequests&) = delete;
  ShutdownRequests& operator=(const ShutdownRequests&) = delete;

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
