/*
 * Acts as an engine host for tests, collecting every event under one mutex. Emit sorts each event
 * into log records, per-serial progress, run results, comparisons and the scan being built, and
 * readers copy under the same lock. RunAll starts runs and waits on a condition variable that
 * RunEnded events signal. Scan runs a DeviceScan over List with this host, applies the new
 * comparisons to the found-gone set, and returns the scan's result in a fixed order. LoadImage
 * parses either the given image or the built-in file.
 */
#include "RecordingHost.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "firmware/FirmwareImage.h"

namespace {

// "(% 6d)" prints a blank for the sign and at least six characters.
std::string Unstamp(const std::string& text) {
  // Given "(     42) text", the inner part has a leading blank and only digits after it, so the
  // result is "(T) text"; "(42) x" is kept because its ')' comes before index 7.
  if (text.empty() || text[0] != '(') return text;
  const size_t close = text.find(')');
  if (close == std::string::npos || close < 7) return text;
  const std::string inner = text.substr(1, close - 1);
  const size_t digits = inner.find_first_not_of(' ');
  // Without a leading blank, or with nothing but blanks, the text is not a stamp.
  if (digits == 0 || digits == std::string::npos) return text;
  if (inner.find_first_not_of("0123456789", digits) != std::string::npos) return text;
  return "(T)" + text.substr(close + 1);
}

}  // namespace

std::string Line(LogKind kind, const char* serialText, const std::string& text) {
  // The kind is written as its integer, so kind 2 and serial "123" give "2|123|text".
  return std::to_string(static_cast<int>(kind)) + "|" + serialText + "|" + text;
}

std::string Line(LogKind kind, int32_t serial, const std::string& text) {
  return Line(kind, std::to_string(serial).c_str(), text);
}

std::vector<uint8_t> BuiltinImage() {
  std::ifstream file(ZT_BUILTIN_IMAGE, std::ios::binary);
  // The image path is fixed at compile time; an unreadable file throws, and otherwise the whole
  // file is read.
  if (!file) throw std::runtime_error("no built-in image at " ZT_BUILTIN_IMAGE);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

void AsBootloaderRecord(DevEntry& dev, uint32_t processorId,
                        const std::optional<std::string>& firmware,
                        const std::optional<std::string>& bootloader) {
  dev.BootMode = true;
  dev.ProcessorId = processorId;
  // Versions are parsed only when given; otherwise the record keeps the ones it had.
  if (firmware) dev.FwVersion.Parse(firmware->c_str());
  if (bootloader) dev.BootVersion.Parse(bootloader->c_str());
}

RecordingHost::RecordingHost() = default;

RecordingHost::~RecordingHost() {
  FreeDevList(List);
}

void RecordingHost::Emit(EngineEvent event) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Every event clears endedLast_, so EndedLast holds only while a run's end is the newest event.
  endedLast_ = nullptr;
  if (auto* line = std::get_if<LineEvent>(&event)) {
    records_.push_back({line->Kind, line->Serial, line->Text, line->DeviceText});
    // The line is stored before the throw, and unwinding releases the lock.
    if (!ThrowOn.empty() && line->Text == ThrowOn) throw std::runtime_error(ThrowOn);
  } else if (const auto* progress = std::get_if<ProgressEvent>(&event)) {
    // Progress is keyed by the device's serial number, in the order it arrives.
    progress_[progress->Run->Device->SerialNumber()].push_back(progress->Percent);
  } else if (const auto* ended = std::get_if<RunEndedEvent>(&event)) {
    ended_[ended->Run] = ended->Result;
    endedLast_ = ended->Run;
    // This wakes RunAll, whose predicate checks ended_ under the lock.
    ended_changed_.notify_all();
  } else if (auto* compared = std::get_if<ScanComparedEvent>(&event)) {
    comparisons_.push_back(std::move(*compared));
  } else if (auto* identified = std::get_if<DeviceIdentifiedEvent>(&event)) {
    // Order records identified and unidentified devices together in arrival order; Scan sorts the
    // two lists but not this one.
    scan_.Order.push_back(identified->Device->SerialText);
    scan_.Found.push_back(std::move(identified->Device));
  } else if (auto* failed = std::get_if<UnidentifiedDevice>(&event)) {
    // Its lines, held back with it, as a front end says them.
    for (const LineEvent& held : failed->Lines) {
      records_.push_back({held.Kind, held.Serial, held.Text, held.DeviceText});
    }
    scan_.Order.push_back(failed->SerialText);
    scan_.Unidentified.push_back(std::move(*failed));
  } else if (auto* scanEnded = std::get_if<ScanEndedEvent>(&event)) {
    scanEnded_ = std::move(*scanEnded);
  }
}

std::vector<std::string> RecordingHost::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> lines;
  for (const Record& r : records_) {
    std::string text = Unstamp(r.Text);
    // Device text is appended in angle brackets, and a record with no serial is shown as serial 0.
    if (!r.DeviceText.empty()) text += "<" + r.DeviceText + ">";
    lines.push_back(Line(r.Kind, r.Serial.empty() ? "0" : r.Serial.c_str(), text));
  }
  return lines;
}

std::vector<std::string> RecordingHost::LinesOf(int32_t serial) const {
  const std::string prefix = "|" + std::to_string(serial) + "|";
  std::vector<std::string> lines;
  for (std::string& line : Lines()) {
    // The prefix must be where the first '|' is: "1|42|x" matches serial 42, but "1|7|a|42|" does
    // not, because its "|42|" comes later.
    if (line.find(prefix) == line.find('|')) lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<LoggedLine> RecordingHost::TakeLines(const std::string& serial) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<LoggedLine> taken;
  for (const Record& r : records_) {
    if (r.Serial == serial) taken.push_back({r.Kind, r.Text, r.DeviceText});
  }
  // Taken lines are removed, so a second call for the same serial gets only newer ones.
  std::erase_if(records_, [&](const Record& r) { return r.Serial == serial; });
  return taken;
}

std::vector<int> RecordingHost::Progress(int32_t serial) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = progress_.find(serial);
  // A serial with no progress gives an empty list.
  return it == progress_.end() ? std::vector<int>() : it->second;
}

std::vector<ScanComparedEvent> RecordingHost::Comparisons() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return comparisons_;
}

bool RecordingHost::Ended(const FlashRun* run) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ended_.count(run) > 0;
}

std::optional<RunResult> RecordingHost::EndOf(const FlashRun* run) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = ended_.find(run);
  return it == ended_.end() ? std::nullopt : std::optional<RunResult>(it->second);
}

bool RecordingHost::EndedLast(const FlashRun* run) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A null run never matches, even while endedLast_ is null.
  return run != nullptr && endedLast_ == run;
}

std::shared_ptr<const FlashImage> RecordingHost::LoadImage(const DevEntry& dev) {
  ++loads_;
  auto image = std::make_shared<FlashImage>();
  // A test-given Image wins; otherwise the built-in file is read, which may throw.
  std::vector<uint8_t> bytes = Image ? *Image : BuiltinImage();
  try {
    image->Loaded =
        ParseFirmwareImage(bytes.data(), static_cast<uint32_t>(bytes.size()), image->Version,
                           image->Blocks, [this](const std::string& line) {
                             // Parser messages become error lines with no serial.
                             Emit(LineEvent{lkError, {}, line, {}});
                           });
  } catch (const FirmwareBlockTooLarge&) {
    // A too-large block becomes an error line under the device's serial, and the image is still
    // returned.
    Emit(LineEvent{lkError, dev.SerialText, "Ошибка загрузки прошивки", {}});
  }
  return image;
}

std::unique_ptr<FlashRun> RecordingHost::NewRun(DevEntry& dev) {
  return std::make_unique<FlashRun>(dev, LoadImage(dev), &StartApp);
}

bool RecordingHost::RunAll(const std::vector<FlashRun*>& runs, int timeoutMs) {
  // Runs start before the wait; the predicate is checked under the lock first, so ends that came
  // early are not missed.
  for (FlashRun* run : runs) run->Start(*this);
  bool ended = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    ended = ended_changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      return std::all_of(runs.begin(), runs.end(),
                         [&](FlashRun* run) { return ended_.count(run) > 0; });
    });
  }
  if (ended) {
    // Runs are joined only when all have ended; after a time-out none is joined.
    for (FlashRun* run : runs) run->Join();
  }
  return ended;
}

bool RecordingHost::FoundGone(const DevEntry* dev) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return foundGone_.count(dev) != 0;
}

RecordingHost::ScanResult RecordingHost::Scan(
    const DriverLibs& drivers, const std::map<const DevEntry*, std::stop_source>& runs) {
  std::vector<KnownDevice> known = KnownDevicesOf(List);
  for (KnownDevice& device : known) {
    const auto it = runs.find(device.Record);
    // Each known device that has a run gets that run's stop source.
    if (it != runs.end()) device.Run = it->second;
  }
  // The count is taken before the scan, so only this scan's comparisons are applied below; the
  // lock is not held yet.
  const size_t comparisonsBefore = Comparisons().size();
  DeviceScan scan(std::move(known), drivers, *this);
  // Execute emits into this host and Emit takes the mutex, so the lock is taken only after it
  // returns.
  scan.Execute();
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = comparisonsBefore; i < comparisons_.size(); ++i) {
    // Within each comparison, still-here devices are removed before gone ones are added, and later
    // comparisons override earlier ones.
    for (const DevEntry* here : comparisons_[i].StillHere) foundGone_.erase(here);
    foundGone_.insert(comparisons_[i].Gone.begin(), comparisons_[i].Gone.end());
  }
  ScanResult result = std::move(scan_);
  // The builder is reset for the next scan.
  scan_ = ScanResult();
  // This needs a ScanEndedEvent from this scan; value() throws std::bad_optional_access without
  // one.
  result.Elapsed = scanEnded_.value().Elapsed;
  for (size_t i = comparisonsBefore; i < comparisons_.size(); ++i) {
    // The flag is set when any of this scan's comparisons gave up on the FTDI list.
    result.FtdiListGivenUp = result.FtdiListGivenUp || comparisons_[i].FtdiListGivenUp;
  }
  scanEnded_.reset();
  std::vector<std::unique_ptr<DevEntry>> found;
  while (!result.Found.empty()) found.push_back(result.Found.Take(result.Found[0]));
  const auto before = [](DriverKind a, const std::string& aText, DriverKind b,
                         const std::string& bText) { return a != b ? a == dkFtdi : aText < bText; };
  std::sort(found.begin(), found.end(), [&](const auto& a, const auto& b) {
    return before(a->Driver, a->SerialText, b->Driver, b->SerialText);
  });
  for (auto& dev : found) result.Found.push_back(std::move(dev));
  // Unidentified devices use the same order as found ones.
  std::sort(result.Unidentified.begin(), result.Unidentified.end(),
            [&](const UnidentifiedDevice& a, const UnidentifiedDevice& b) {
              return before(a.Driver, a.SerialText, b.Driver, b.SerialText);
            });
  return result;
}
