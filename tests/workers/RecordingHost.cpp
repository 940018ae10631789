/*
 * Records what the engine emits, under one mutex: log lines (device text decoded from
 * Windows-1251), progress percentages per serial, ended runs, scan comparisons and identification
 * results. Readers copy under the same lock, and the line readers turn a leading "(    42)" stamp
 * into "(T)" so expected lines need not match the stamped number. RunAll starts runs, waits until
 * each has emitted its run-ended event, then joins them. Scan feeds the listed devices to a
 * DeviceScan, marks those a comparison reported gone, and hands back the collected results sorted
 * FTDI first, then by serial text.
 */
#include "RecordingHost.h"

#include <QByteArrayView>
#include <QStringDecoder>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "firmware/FirmwareImage.h"
#include "tests/support/WaitUntil.h"

namespace {

// "(% 6d)" prints a blank for the sign and at least six characters.
std::string Unstamp(const std::string& text) {
  if (text.empty() || text[0] != '(') return text;
  const size_t close = text.find(')');
  // Fewer than six characters between the parentheses is no stamp.
  if (close == std::string::npos || close < 7) return text;
  const std::string inner = text.substr(1, close - 1);
  const size_t digits = inner.find_first_not_of(' ');
  // A stamp needs a leading blank and then digits, so "(123456)" and "(      )" stay as they are.
  if (digits == 0 || digits == std::string::npos) return text;
  if (inner.find_first_not_of("0123456789", digits) != std::string::npos) return text;
  // "(    42) Сектор 7: OK" has close 7, inner "    42", digits at 4, and becomes "(T) Сектор 7:
  // OK".
  return "(T)" + text.substr(close + 1);
}

}  // namespace

// Joins the kind's number, the serial text and the text with '|', the form the tests compare whole
// lines in.
std::string Line(LogKind kind, const char* serialText, const std::string& text) {
  return std::to_string(static_cast<int>(kind)) + "|" + serialText + "|" + text;
}

std::string Line(LogKind kind, int32_t serial, const std::string& text) {
  return Line(kind, std::to_string(serial).c_str(), text);
}

// Reads the whole file at ZT_BUILTIN_IMAGE; an unopenable file throws, an empty one gives an empty
// vector.
std::vector<uint8_t> BuiltinImage() {
  std::ifstream file(ZT_BUILTIN_IMAGE, std::ios::binary);
  if (!file) throw std::runtime_error("no built-in image at " ZT_BUILTIN_IMAGE);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

RecordingHost::RecordingHost() = default;

RecordingHost::~RecordingHost() = default;

void RecordingHost::Emit(EngineEvent event) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (auto* line = std::get_if<LineEvent>(&event)) {
    // What a device sent is Windows-1251, as a front end reads it.
    QStringDecoder cp1251("windows-1251");
    const QString deviceText = cp1251(
        QByteArrayView(line->DeviceText.data(), static_cast<qsizetype>(line->DeviceText.size())));
    // A line without a serial is filed under "0", so LinesOf(0) finds it.
    records_.push_back({line->Kind, line->Serial.empty() ? "0" : line->Serial,
                        line->Text + deviceText.toStdString()});
    // The line is recorded before the throw, and the lock is released as the exception unwinds.
    if (!ThrowOn.empty() && line->Text == ThrowOn) throw std::runtime_error(ThrowOn);
  } else if (const auto* progress = std::get_if<ProgressEvent>(&event)) {
    progress_[progress->Run->Device->Serial].push_back(progress->Percent);
  } else if (const auto* ended = std::get_if<RunEndedEvent>(&event)) {
    ended_[ended->Run] = true;
  } else if (auto* compared = std::get_if<ScanComparedEvent>(&event)) {
    comparisons_.push_back(std::move(*compared));
  } else if (auto* identified = std::get_if<DeviceIdentifiedEvent>(&event)) {
    // Order takes both identified and unidentified devices in the order they were emitted.
    scan_.Order.push_back(identified->Device->SerialText);
    scan_.Found.push_back(std::move(identified->Device));
  } else if (auto* failed = std::get_if<UnidentifiedDevice>(&event)) {
    scan_.Order.push_back(failed->SerialText);
    scan_.Unidentified.push_back(std::move(*failed));
  } else if (auto* scanEnded = std::get_if<ScanEndedEvent>(&event)) {
    scanEnded_ = std::move(*scanEnded);
  }
}

std::vector<std::string> RecordingHost::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> lines;
  for (const Record& r : records_) lines.push_back(Line(r.Kind, r.Serial.c_str(), Unstamp(r.Text)));
  return lines;
}

std::vector<std::string> RecordingHost::LinesOf(int32_t serial) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> lines;
  for (const Record& r : records_) {
    // Matches the stored serial text against the decimal form, so text serials such as "HELD"
    // never match.
    if (r.Serial == std::to_string(serial)) {
      lines.push_back(Line(r.Kind, r.Serial.c_str(), Unstamp(r.Text)));
    }
  }
  return lines;
}

std::vector<int> RecordingHost::Progress(int32_t serial) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = progress_.find(serial);
  return it == progress_.end() ? std::vector<int>() : it->second;
}

std::vector<ScanComparedEvent> RecordingHost::Comparisons() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return comparisons_;
}

std::shared_ptr<const FlashImage> RecordingHost::LoadImage(const DevEntry& dev) {
  ++loads_;
  auto image = std::make_shared<FlashImage>();
  // The test's Image, when set, replaces the built-in file.
  std::vector<uint8_t> bytes = Image ? *Image : BuiltinImage();
  try {
    image->Loaded =
        ParseFirmwareImage(bytes.data(), static_cast<uint32_t>(bytes.size()), image->Version,
                           image->Blocks, [this](const std::string& line) {
                             Emit(LineEvent{lkError, {}, line, {}});
                           });
  } catch (const FirmwareBlockTooLarge&) {
    // Loaded keeps its default here; the image is still returned and the error line carries the
    // device's serial.
    Emit(LineEvent{lkError, dev.SerialText, "Ошибка загрузки прошивки", {}});
  }
  return image;
}

std::unique_ptr<FlashRun> RecordingHost::NewRun(DevEntry& dev) {
  return std::make_unique<FlashRun>(dev, LoadImage(dev), &StartApp);
}

bool RecordingHost::RunAll(const std::vector<FlashRun*>& runs, int timeoutMs) {
  for (FlashRun* run : runs) run->Start(*this);
  const bool ended = WaitUntil(
      [&] {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::all_of(runs.begin(), runs.end(),
                           [&](FlashRun* run) { return ended_.count(run) > 0; });
      },
      timeoutMs);
  // On timeout the runs are not joined and false is returned.
  if (ended) {
    for (FlashRun* run : runs) run->Join();
  }
  return ended;
}

RecordingHost::ScanResult RecordingHost::Scan(
    const std::map<const DevEntry*, std::stop_source>& runs) {
  std::vector<KnownDevice> known = KnownDevicesOf(List);
  for (KnownDevice& device : known) {
    const auto it = runs.find(device.Record);
    // A device whose record is in runs gets that run's stop source.
    if (it != runs.end()) device.Run = it->second;
  }
  // Taken before locking, since Comparisons locks the same non-recursive mutex; only comparisons
  // emitted after this point are examined below.
  const size_t comparisonsBefore = Comparisons().size();
  DeviceScan scan(std::move(known), *this);
  scan.Execute();
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = comparisonsBefore; i < comparisons_.size(); ++i) {
    for (const DevEntry* gone : comparisons_[i].Gone)
      const_cast<DevEntry*>(gone)->Disconnected = true;
  }
  ScanResult result = std::move(scan_);
  // Reset so the next Scan starts empty.
  scan_ = ScanResult();
  // value() throws if the scan emitted no ended event.
  result.Elapsed = scanEnded_.value().Elapsed;
  for (size_t i = comparisonsBefore; i < comparisons_.size(); ++i) {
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
  std::sort(result.Unidentified.begin(), result.Unidentified.end(),
            [&](const UnidentifiedDevice& a, const UnidentifiedDevice& b) {
              return before(a.Driver, a.SerialText, b.Driver, b.SerialText);
            });
  return result;
}
