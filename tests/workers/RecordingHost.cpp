#include "RecordingHost.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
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

TJoin::TJoin(QThread& thread) : thread_(thread) {
  // Runs on the finishing thread after its last write to the thread object.
  connection_ = QObject::connect(
      &thread, &QThread::finished, &thread, [this] { std::lock_guard<std::mutex> lock(ended_); },
      Qt::DirectConnection);
}

TJoin::~TJoin() {
  QObject::disconnect(connection_);
}

bool TJoin::Wait(int timeoutMs) {
  if (!thread_.wait(timeoutMs)) return false;
  std::lock_guard<std::mutex> lock(ended_);
  return true;
}

bool RunToEnd(QThread& thread, int timeoutMs) {
  TJoin join(thread);
  thread.start();
  const bool finished = WaitUntil([&] { return thread.isFinished(); }, timeoutMs);
  return join.Wait(finished ? 60000 : 0) && finished;
}

bool RunAllToEnd(const std::vector<QThread*>& threads, int timeoutMs) {
  std::vector<std::unique_ptr<TJoin>> joins;
  for (QThread* t : threads) joins.push_back(std::make_unique<TJoin>(*t));
  for (QThread* t : threads) t->start();
  const bool finished = WaitUntil(
      [&] {
        return std::all_of(threads.begin(), threads.end(),
                           [](QThread* t) { return t->isFinished(); });
      },
      timeoutMs);
  bool joined = true;
  for (auto& j : joins) joined = j->Wait(finished ? 60000 : 0) && joined;
  return finished && joined;
}

TRecordingHost::TRecordingHost() = default;

TRecordingHost::~TRecordingHost() {
  FreeDevList(List);
}

void TRecordingHost::CheckThread() {
  if (QThread::currentThread() != thread()) ++OffThreadCalls;
}

void TRecordingHost::LogDevText(TLogKind kind, int32_t serial, const std::string& text) {
  CheckThread();
  if (Lock.try_lock()) {
    Lock.unlock();
  } else {
    ++LinesUnderLock;
  }
  records_.push_back({kind, serial, text});
  if (!ThrowOn.empty() && text == ThrowOn) throw std::runtime_error(ThrowOn);
}

bool TRecordingHost::LoadFirmware(TFirmwareBlockList& blocks, TFirmwareVersion& version) {
  CheckThread();
  ++loads_;
  ClearBlocks(blocks);
  std::vector<uint8_t> bytes = Image ? *Image : BuiltinImage();
  return ParseFirmwareImage(bytes.data(), static_cast<uint32_t>(bytes.size()), version, blocks,
                            [this](const std::string& line) { LogDevText(lkError, 0, line); });
}

void TRecordingHost::SetDevProgress(TDevEntry& dev, int percent) {
  CheckThread();
  progress_[dev.Serial].push_back(percent);
}

std::vector<std::string> TRecordingHost::Lines() const {
  std::vector<std::string> lines;
  for (const TRecord& r : records_) lines.push_back(Line(r.Kind, r.Serial, Unstamp(r.Text)));
  return lines;
}

std::vector<std::string> TRecordingHost::LinesOf(int32_t serial) const {
  std::vector<std::string> lines;
  for (const TRecord& r : records_) {
    if (r.Serial == serial) lines.push_back(Line(r.Kind, r.Serial, Unstamp(r.Text)));
  }
  return lines;
}

std::vector<int> TRecordingHost::Progress(int32_t serial) const {
  auto it = progress_.find(serial);
  return it == progress_.end() ? std::vector<int>() : it->second;
}
