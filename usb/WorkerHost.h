// What a worker thread may ask of the main thread. TMainForm implements it; tests implement it
// with a recording host. Every call except StartAppOption, GetDevList and GetDevListLock must run on
// the host's thread: workers go through HostCall, which runs the call there and waits.
#pragma once

#include <cstdarg>
#include <functional>
#include <mutex>
#include <string>

#include "DevList.h"
#include "LogKind.h"
#include "firmware/FirmwareBlock.h"
#include "firmware/FirmwareVersion.h"

class QObject;

class IWorkerHost {
 public:
  virtual ~IWorkerHost() = default;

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
  // The device list (the window's DevList) and its lock (DevListLock). The scan thread reads
  // the list only while holding the lock.
  virtual TDevList& GetDevList() = 0;
  virtual std::mutex& GetDevListLock() = 0;
};

// Runs `call` on the host's thread and waits until it has finished. Runs it directly when the
// caller is on that thread already. An exception thrown by `call` is carried back and rethrown
// in the caller's thread.
void HostCall(IWorkerHost& host, const std::function<void()>& call);

// Formats printf-style into a buffer of the format's own length plus 2048 characters (UTF-8
// characters, not bytes); longer output is cut to that size.
std::string FormatLogText(const char* format, va_list args);
