// The event recorder of the engine's tests: a sink that records every event a flash run or a
// scan emits, from any thread, and stands in for a front end where a test needs one (it loads
// the image of a run, runs flash runs and scans to their end). Standard C++ only, so that the
// thread-free tests over the scripted channel (tests/protocol) use it as well as the bench's
// (tests/workers, tests/reliability). The station's poller talks to a front end of another
// shape (lines already converted, devices added and gone): tests/station records that itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "protocol/DeviceScan.h"
#include "protocol/EngineEvents.h"
#include "protocol/FlashRun.h"

// A line as it was emitted; DeviceText is what a device sent, in its own bytes.
struct LoggedLine {
  LogKind Kind;
  std::string Text;
  std::string DeviceText;
};

class RecordingHost : public EventSink {
 public:
  RecordingHost();
  virtual ~RecordingHost();

  // Records the event; a line whose text is ThrowOn throws std::runtime_error(ThrowOn) after it
  // has been recorded.
  void Emit(EngineEvent event) override;

  // Lines as "kind|serial|text" (Line() below), the "(% 6d)" stamp replaced by "(T)" once its
  // form is checked.
  std::vector<std::string> Lines() const;
  // Lines of one serial number, in order.
  std::vector<std::string> LinesOf(int32_t serial) const;
  // The lines of one device (its serial text; empty: lines of no device) as they came, since
  // the last call: they are forgotten.
  std::vector<LoggedLine> TakeLines(const std::string& serial);
  std::vector<int> Progress(int32_t serial) const;
  // The comparisons that scans emitted, in order.
  std::vector<ScanComparedEvent> Comparisons() const;
  // Whether the run has emitted its end; what it emitted; whether that end was the last event.
  bool Ended(const FlashRun* run) const;
  std::optional<RunResult> EndOf(const FlashRun* run) const;
  bool EndedLast(const FlashRun* run) const;
  int Loads() const { return loads_; }

  // The image as a front end loads it for a run of `dev`: Image or the built-in image file,
  // its check failures as lines; a body over the block limit is a failed load with the line
  // the run's own load gives.
  virtual std::shared_ptr<const FlashImage> LoadImage(const DevEntry& dev);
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
  // A scan through the libraries of `drivers` of the devices that List knows (with the runs given
  // to stop), run here to its end; the records of List that it found gone are noted.
  ScanResult Scan(const DriverLibs& drivers,
                  const std::map<const DevEntry*, std::stop_source>& runs = {});
  // A scan since the last one that listed this record of List found its device gone.
  bool FoundGone(const DevEntry* dev) const;

  // The image LoadImage reads; unset: the build's built-in image file.
  std::optional<std::vector<uint8_t>> Image;
  std::atomic<bool> StartApp{false};
  std::string ThrowOn;
  DevList List;

 private:
  struct Record {
    LogKind Kind;
    std::string Serial;  // as emitted: empty for a line of no device
    std::string Text;
    std::string DeviceText;
  };
  mutable std::mutex mutex_;
  std::condition_variable ended_changed_;
  std::vector<Record> records_;
  std::map<int32_t, std::vector<int>> progress_;
  std::vector<ScanComparedEvent> comparisons_;
  std::set<const DevEntry*> foundGone_;
  ScanResult scan_;
  std::optional<ScanEndedEvent> scanEnded_;
  std::map<const FlashRun*, RunResult> ended_;
  const FlashRun* endedLast_ = nullptr;
  std::atomic<int> loads_{0};
};

// "kind|serial|text" as the host records it; serial 0: a line that concerns no device. What a
// device sent follows the text between "<" and ">", in the device's own bytes.
std::string Line(LogKind kind, int32_t serial, const std::string& text);
std::string Line(LogKind kind, const char* serialText, const std::string& text);

// The built-in image file of the build (ZT_BUILTIN_IMAGE).
std::vector<uint8_t> BuiltinImage();

// Makes `dev` the record that identification leaves of a tracker in its bootloader: its
// processor and the versions it answered (one it did not answer stays empty).
void AsBootloaderRecord(DevEntry& dev, uint32_t processorId,
                        const std::optional<std::string>& firmware = std::string("ZTQM-9.12"),
                        const std::optional<std::string>& bootloader = std::string("ZTQM-1.05"));
