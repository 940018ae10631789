// An event sink for tests: records every line with its kind and serial and every
// progress value, loads images as a front end does (the built-in image file or a given image
// buffer), and runs flash runs and scans to their end. Emit may be called from any thread.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "protocol/DeviceScan.h"
#include "protocol/EngineEvents.h"
#include "protocol/FlashRun.h"

class RecordingHost : public EventSink {
 public:
  RecordingHost();
  ~RecordingHost();

  // Records the event; a line whose text is ThrowOn throws std::runtime_error(ThrowOn) after it
  // has been recorded.
  void Emit(EngineEvent event) override;

  // Lines as "kind|serial|text", the "(% 6d)" stamp replaced by "(T)" once its form is checked.
  std::vector<std::string> Lines() const;
  // Lines of one serial number, in order.
  std::vector<std::string> LinesOf(int32_t serial) const;
  std::vector<int> Progress(int32_t serial) const;
  int Loads() const { return loads_; }
  // The comparisons that scans emitted, in order.
  std::vector<ScanComparedEvent> Comparisons() const;

  // The image as a front end loads it for a run of `dev`: Image or the built-in image file,
  // its check failures as lines; a body over the block limit is a failed load with the line
  // the run's own load gives.
  std::shared_ptr<const FlashImage> LoadImage(const DevEntry& dev);
  // A run of `dev` with a freshly loaded image and this host's StartApp.
  std::unique_ptr<FlashRun> NewRun(DevEntry& dev);
  // The run's body here, synchronously.
  void Run(FlashRun& run) { run.Execute(*this); }
  // Every run on a thread of its own, all at once, until each has ended; false on time-out.
  bool RunAll(const std::vector<FlashRun*>& runs, int timeoutMs = 60000);
  // What one scan sent: its new devices, identified or not, each in a fixed order (by library,
  // then serial text: the scan sends them as their identifications end), and its end.
  struct ScanResult {
    DevList Found;
    std::vector<UnidentifiedDevice> Unidentified;
    int32_t Elapsed = 0;
    bool FtdiListGivenUp = false;
    // The serial texts of the new devices, identified or not, in the order the scan sent them.
    std::vector<std::string> Order;
  };
  // A scan of the devices that List knows (with the runs given to stop), run here to its end;
  // the comparison is applied to List as the poller applies it.
  ScanResult Scan(const std::map<const DevEntry*, std::stop_source>& runs = {});

  // The image LoadImage reads; unset: build/resources/builtin.eraw.
  std::optional<std::vector<uint8_t>> Image;
  std::atomic<bool> StartApp{false};
  std::string ThrowOn;
  DevList List;

 private:
  struct Record {
    LogKind Kind;
    std::string Serial;
    std::string Text;
  };
  mutable std::mutex mutex_;
  std::vector<Record> records_;
  std::map<int32_t, std::vector<int>> progress_;
  std::vector<ScanComparedEvent> comparisons_;
  ScanResult scan_;
  std::optional<ScanEndedEvent> scanEnded_;
  std::map<const FlashRun*, bool> ended_;
  int loads_ = 0;
};

// "kind|serial|text" as the host records it; serial 0: a line that concerns no device.
std::string Line(LogKind kind, int32_t serial, const std::string& text);
std::string Line(LogKind kind, const char* serialText, const std::string& text);

// The built-in image file of the build.
std::vector<uint8_t> BuiltinImage();
