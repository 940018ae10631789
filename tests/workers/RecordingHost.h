// A worker host for tests: lives on the test's main thread, records every line with its kind and
// serial number, every progress value and every image load, and loads the built-in image file or
// a given image buffer.
#pragma once

#include <QObject>
#include <QThread>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "usb/WorkerHost.h"

class TRecordingHost : public QObject, public IWorkerHost {
 public:
  TRecordingHost();
  ~TRecordingHost() override;

  QObject* HostObject() override { return this; }
  void LogDevText(TLogKind kind, int32_t serial, const std::string& text) override;
  bool LoadFirmware(TFirmwareBlockList& blocks, TFirmwareVersion& version) override;
  void SetDevProgress(TDevEntry& dev, int percent) override;
  bool StartAppOption() const override { return StartApp.load(); }
  bool KeepsFlashLines() const override { return KeepLines.load(); }
  bool ProgressChangesOnly() const override { return ChangesOnly.load(); }
  TDevList& GetDevList() override { return List; }
  std::mutex& GetDevListLock() override { return Lock; }

  // Lines as "kind|serial|text", the "(% 6d)" stamp replaced by "(T)" once its form is checked.
  std::vector<std::string> Lines() const;
  // Lines of one serial number, in order.
  std::vector<std::string> LinesOf(int32_t serial) const;

  std::vector<int> Progress(int32_t serial) const;
  int Loads() const { return loads_; }

  // The image LoadFirmware reads; unset: build/resources/builtin.eraw.
  std::optional<std::vector<uint8_t>> Image;
  std::atomic<bool> StartApp{false};
  std::atomic<bool> KeepLines{true};
  std::atomic<bool> ChangesOnly{false};
  // LogDevText throws std::runtime_error(ThrowOn) when it gets this text.
  std::string ThrowOn;

  // Calls that did not arrive on the host's thread, and log lines handed over while the device
  // list lock was held (the window takes that lock on its thread: that would deadlock).
  std::atomic<int> OffThreadCalls{0};
  int LinesUnderLock = 0;

  TDevList List;
  std::mutex Lock;

 private:
  void CheckThread();

  struct TRecord {
    TLogKind Kind;
    int32_t Serial;
    std::string Text;
  };
  std::vector<TRecord> records_;
  std::map<int32_t, std::vector<int>> progress_;
  int loads_ = 0;
};

// "kind|serial|text" as the host records it.
std::string Line(TLogKind kind, int32_t serial, const std::string& text);

// The built-in image file of the build.
std::vector<uint8_t> BuiltinImage();

// The end of a thread as an edge that ThreadSanitizer sees: QThread::wait synchronises through
// futexes that the race detector cannot follow. Construct before the thread starts; Wait()
// returns once the thread has finished, after which the test may read what it wrote.
class TJoin {
 public:
  explicit TJoin(QThread& thread);
  ~TJoin();
  bool Wait(int timeoutMs);

 private:
  QThread& thread_;
  std::mutex ended_;
  QMetaObject::Connection connection_;
};

// Starts the thread and processes the host's events until it has finished; false on time-out.
bool RunToEnd(QThread& thread, int timeoutMs = 60000);
// The same for several threads at once: all started, then the host's events processed until
// every one has finished.
bool RunAllToEnd(const std::vector<QThread*>& threads, int timeoutMs = 60000);
