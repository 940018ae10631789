// What a worker thread may ask of the main thread. TMainForm implements it; tests implement it
// with a recording host. Every call except StartAppOption, GetDevList and GetDevListLock must run
// on the host's thread: workers go through HostCall, which runs the call there and waits.
#pragma once

#include <cstdarg>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "DevList.h"
#include "LogKind.h"
#include "LogText.h"
#include "firmware/FirmwareBlock.h"
#include "firmware/FirmwareVersion.h"

class QObject;

// Hand-overs waiting for one host, defined in WorkerHost.cpp. Hand-overs in flight keep it alive,
// so a worker never waits on a lock that went away with its host.
class THandOverGate;

class IWorkerHost;
bool HostCall(IWorkerHost& host, const std::function<void()>& call);
void HostShutdown(IWorkerHost& host);

class IWorkerHost {
 public:
  IWorkerHost();
  virtual ~IWorkerHost();
  IWorkerHost(const IWorkerHost&) = delete;
  IWorkerHost& operator=(const IWorkerHost&) = delete;

  // The object whose thread runs hand-overs (the main window; a test's host object).
  virtual QObject* HostObject() = 0;

  // Host thread: add the device prefix of `serial` (0: none) to the UTF-8 text and log it.
  virtual void LogDevText(TLogKind kind, int32_t serial, const std::string& text) = 0;
  // Host thread: load the image from the source chosen at this moment, with the load's own log
  // lines. May throw EFirmwareBlockTooLarge for a body over 2 MiB.
  virtual bool LoadFirmware(TFirmwareBlockList& blocks, TFirmwareVersion& version) = 0;
  // Host thread: set the progress bar of the device's panel (0..100); nothing without a panel.
  virtual void SetDevProgress(TDevEntry& dev, int percent) = 0;

  // Any thread: the start-application option as it stands now (an atomic copy of the box).
  virtual bool StartAppOption() const = 0;
  // Any thread: whether the flashing thread's lines are kept anywhere. A host that would throw
  // them all away says false, and the thread then spares itself their hand-overs (one for
  // every 512-byte part). Progress and everything else are handed over as always.
  virtual bool KeepsFlashLines() const { return true; }
  // Any thread: whether the host wants only the progress values that differ from the last one
  // of a run. A host that shows nothing else of them says true, and a run then hands over each
  // percentage once instead of after every part.
  virtual bool ProgressChangesOnly() const { return false; }
  // The device list (the window's DevList) and its lock (DevListLock). The scan thread reads
  // the list only while holding the lock.
  virtual TDevList& GetDevList() = 0;
  virtual std::mutex& GetDevListLock() = 0;

 private:
  friend bool HostCall(IWorkerHost& host, const std::function<void()>& call);
  friend void HostShutdown(IWorkerHost& host);
  std::shared_ptr<THandOverGate> gate_;
};

// Runs `call` on the host's thread and waits until it has finished. Runs it directly when the
// caller is on that thread already. An exception thrown by `call` is carried back and rethrown
// in the caller's thread. Returns true when `call` ran.
//
// Contract with the host. The host is constructed on the thread of its HostObject(), which runs
// the hand-overs; a call for a host object on another thread returns false. Calls wait in a queue
// of the host's and run, in the order they came, when HostObject()'s thread processes its events; a
// worker waits as long as that thread does not. A host that blocks its thread while workers may
// still hand over (QThread::wait at shutdown) must call HostShutdown first; a host that keeps
// processing events while it waits need not. HostCall returns false without running `call` when the
// host has shut hand-overs down, or when HostObject() has been destroyed by the time its thread
// comes to the call; workers treat that as "not done" (a lost log line, a failed image load) and
// carry on to their end.
//
// HostShutdown (host thread): wakes every worker waiting in HostCall whose call has not begun;
// those calls never run, and every later HostCall from another thread returns false at once.
// Calls on the host's own thread still run directly. Cannot be undone.
//
// Everything a call needs travels through the host's queue under one std::mutex, never through
// data that Qt's event queue carries, so a race detector sees every hand-over.
