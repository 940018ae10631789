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
  if (close == std::string::npos || close < 7) return text;
  const std::string inner = text.substr(1, close - 1);
  const size_t digits = inner.find_first_not_of(' ');
  if (digits == 0 || digits == std::string::npos) return text;
  if (inner.find_first_not_of("0123456789", digits) != std::string::npos) return text;
  return "(T)" + text.substr(close + 1);
}

}  // namespace

std::string Line(TLogKind kind, int32_t serial, const std::string& text) {
  return std::to_string(static_cast<int>(kind)) + "|" + std::to_string(serial) + "|" + text;
}

std::vector<uint8_t> BuiltinImage() {
  std::ifstream file(ZT_BUILTIN_IMAGE, std::ios::binary);
  if (!file) throw std::runtime_error("no built-in image at " ZT_BUILTIN_IMAGE);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

TRecordingHost::TRecordingHost() = default;

TRecordingHost::~TRecordingHost() = default;

void TRecordingHost::Emit(TEngineEvent event) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (auto* line = std::get_if<TLineEvent>(&event)) {
    // What a device sent is Windows-1251, as a front end reads it.
    QStringDecoder cp1251("windows-1251");
    const QString deviceText = cp1251(
        QByteArrayView(line->DeviceText.data(), static_cast<qsizetype>(line->DeviceText.size())));
    records_.push_back({line->Kind, line->Serial, line->Text + deviceText.toStdString()});
    if (!ThrowOn.empty() && line->Text == ThrowOn) throw std::runtime_error(ThrowOn);
  } else if (const auto* progress = std::get_if<TProgressEvent>(&event)) {
    progress_[progress->Run->Device->Serial].push_back(progress->Percent);
  } else if (const auto* ended = std::get_if<TRunEndedEvent>(&event)) {
    ended_[ended->Run] = true;
  } else if (auto* compared = std::get_if<TScanComparedEvent>(&event)) {
    comparisons_.push_back(std::move(*compared));
  } else if (auto* scanEnded = std::get_if<TScanEndedEvent>(&event)) {
    scanEnded_ = std::move(*scanEnded);
  }
}

std::vector<std::string> TRecordingHost::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> lines;
  for (const TRecord& r : records_) lines.push_back(Line(r.Kind, r.Serial, Unstamp(r.Text)));
  return lines;
}

std::vector<std::string> TRecordingHost::LinesOf(int32_t serial) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> lines;
  for (const TRecord& r : records_) {
    if (r.Serial == serial) lines.push_back(Line(r.Kind, r.Serial, Unstamp(r.Text)));
  }
  return lines;
}

std::vector<int> TRecordingHost::Progress(int32_t serial) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = progress_.find(serial);
  return it == progress_.end() ? std::vector<int>() : it->second;
}

std::vector<TScanComparedEvent> TRecordingHost::Comparisons() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return comparisons_;
}

std::shared_ptr<const TFlashImage> TRecordingHost::LoadImage(const TDevEntry& dev) {
  ++loads_;
  auto image = std::make_shared<TFlashImage>();
  std::vector<uint8_t> bytes = Image ? *Image : BuiltinImage();
  try {
    image->Loaded =
        ParseFirmwareImage(bytes.data(), static_cast<uint32_t>(bytes.size()), image->Version,
                           image->Blocks, [this](const std::string& line) {
                             Emit(TLineEvent{lkError, 0, line, {}});
                           });
  } catch (const EFirmwareBlockTooLarge&) {
    Emit(TLineEvent{lkError, dev.Serial, "Ошибка загрузки прошивки", {}});
  }
  return image;
}

std::unique_ptr<TFlashRun> TRecordingHost::NewRun(TDevEntry& dev) {
  return std::make_unique<TFlashRun>(dev, LoadImage(dev), &StartApp);
}

bool TRecordingHost::RunAll(const std::vector<TFlashRun*>& runs, int timeoutMs) {
  for (TFlashRun* run : runs) run->Start(*this);
  const bool ended = WaitUntil(
      [&] {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::all_of(runs.begin(), runs.end(),
                           [&](TFlashRun* run) { return ended_.count(run) > 0; });
      },
      timeoutMs);
  if (ended) {
    for (TFlashRun* run : runs) run->Join();
  }
  return ended;
}

TScanEndedEvent TRecordingHost::Scan(const std::map<const TDevEntry*, std::stop_source>& runs,
                                     bool isolateFailures) {
  std::vector<TKnownDevice> known = KnownDevicesOf(List);
  for (TKnownDevice& device : known) {
    const auto it = runs.find(device.Record);
    if (it != runs.end()) device.Run = it->second;
  }
  const size_t comparisonsBefore = Comparisons().size();
  TDeviceScan scan(std::move(known), *this);
  scan.SetIsolateFailures(isolateFailures);
  scan.Execute();
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = comparisonsBefore; i < comparisons_.size(); ++i) {
    for (const TDevEntry* gone : comparisons_[i].Gone)
      const_cast<TDevEntry*>(gone)->Disconnected = true;
  }
  TScanEndedEvent ended = std::move(scanEnded_.value());
  scanEnded_.reset();
  return ended;
}
