// One loader per user session: the instance lock (station/InstanceLock.h), and a local socket
// beside it through which a later start asks the running instance to come forward.
#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <functional>

#include "station/InstanceLock.h"
#include "station/LoaderRefusal.h"

constexpr int kInstanceSignalTimeoutMs = 2000;  // how long it waits for the running one's answer

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  // The lock file and the socket live in the user's own directory (InstanceDir()).
  explicit SingleInstance(QObject* parent = nullptr);
  ~SingleInstance() override;

  using AcquireResult = InstanceLock::AcquireResult;
  // Takes the lock within kInstanceLockWaitMs and starts listening.
  AcquireResult Acquire();
  // What the window does after `acquired`: start, hand over to the window that runs, or say
  // why it does not start and exit with the refusal's status.
  LoaderRefusal Refusal(AcquireResult acquired) const {
    return RefusalFor(lock_, acquired, LoaderFrontEnd::Window);
  }
  // A later start: asks the running instance to restore and focus its window. True when that
  // instance confirmed.
  bool SignalRunningInstance();

  // What the running instance did with an image file that a later start named.
  enum class ImageHandOver {
    Loaded,       // its window works from files: the file is in its box and was loaded
    KeptBuiltin,  // it flashes its built-in image, and keeps it: the file was not loaded
    NoAnswer,     // it did not answer
  };
  // A later start with an image file: hands the file's absolute path (its bytes) to the running
  // instance, which comes to the front either way.
  ImageHandOver HandOverImage(const QByteArray& absolutePath);
  // The running instance: what takes a file handed over; true when it was loaded, false when the
  // window keeps its built-in image. Unset: every file is refused so.
  void SetImageTaker(std::function<bool(const QByteArray& path)> taker) {
    imageTaker_ = std::move(taker);
  }

  QString ServerName() const { return serverName_; }

 signals:
  // A later start asked for the window (main thread).
  void RestoreRequested();

 private:
  void AcceptConnections();
  // Sends one request line and returns the answer line (empty when none came).
  QByteArray Ask(const QByteArray& request);

  InstanceLock lock_;
  QString serverName_;
  QLocalServer server_;
  std::function<bool(const QByteArray&)> imageTaker_;
};
