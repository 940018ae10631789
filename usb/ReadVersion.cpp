// The device scan: list both libraries, compare with the host's device list under its lock,
// identify the new devices.
#include "ReadVersion.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <exception>
#include <vector>

#include "DriverLibs.h"
#include "Tick.h"
#include "WorkerHost.h"
#include "protocol/Identify.h"
#include "protocol/WriteProcess.h"

namespace {

constexpr char kDriverErrorText[] = "Ошибка в драйвере";
constexpr char kExceptionFormat[] = "Исключение \"%s\" при поиске устройств";

// A fixed-size text field of a library's list entry, up to its first zero byte.
std::string FieldText(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}

}  // namespace

TReadVersion::TReadVersion(IWorkerHost& host, QObject* parent) : QThread(parent), host_(host) {}

TReadVersion::~TReadVersion() {
  FreeDevList(FoundList);
}

void TReadVersion::run() {
  Execute();
}

void TReadVersion::Execute() {
  ErrorCode = 0;
  LastAnswer = 0;
  StartTick = GetTickCount32();
  KnownList = &host_.GetDevList();
  Scan();
}

void TReadVersion::Scan() {
  try {
    ListFtdiDevices();
    ListQmDevices();
  } catch (const std::exception& e) {
    LogFromThread(lkError, 0, kExceptionFormat, e.what());
  }

  // Nothing may log or wait for the host while the lock is held: the host takes the same lock.
  std::string compareError;
  bool compareFailed = false;
  {
    std::lock_guard<std::mutex> lock(host_.GetDevListLock());
    try {
      for (TDevEntry* known : *KnownList) {
        if (FindDev(FoundList, known->Serial) != nullptr) {
          RemoveDev(FoundList, known->Serial);
        } else {
          if (TWriteThread* flash = known->WriteThread.load()) flash->RequestStop();
          known->Disconnected = true;
        }
      }
    } catch (const std::exception& e) {
      compareError = e.what();
      compareFailed = true;
    }
  }
  if (compareFailed) LogFromThread(lkError, 0, kExceptionFormat, compareError.c_str());

  try {
    for (TDevEntry* dev : FoundList) {
      // Asked to stop when the window closes: the devices not yet queried stay unidentified.
      if (isInterruptionRequested()) break;
      IdentifyDevice(*this, *dev);
    }
  } catch (const std::exception& e) {
    LogFromThread(lkError, 0, kExceptionFormat, e.what());
  }

  Elapsed = static_cast<int32_t>(GetTickCount32() - StartTick);
}

void TReadVersion::ListFtdiDevices() {
  if (FtdiLib == nullptr) return;

  std::vector<FT_DEVICE_LIST_INFO_NODE> nodes;
  bool kept = false;
  for (int attempt = 0; attempt < kFtdiListAttempts && !kept; ++attempt) {
    FT_DWORD count = 0;
    if (FtdiApi.FT_CreateDeviceInfoList(&count) != FT_OK) {
      LogFromThread(lkError, 0, kDriverErrorText);
      return;
    }
    if (count == 0) return;
    if (count > kMaxListedDevices) {
      LogFromThread(lkError, 0, kDriverErrorText);
      return;
    }
    nodes.assign(count, FT_DEVICE_LIST_INFO_NODE{});
    FT_DWORD filled = count;
    if (FtdiApi.FT_GetDeviceInfoList(nodes.data(), &filled) != FT_OK) {
      LogFromThread(lkError, 0, kDriverErrorText);
      return;
    }
    nodes.resize(std::min<FT_DWORD>(filled, count));

    // An entry without a description belongs to a device that another process holds open, or
    // that the library has not finished enumerating: ask again shortly.
    const bool busy = std::any_of(nodes.begin(), nodes.end(),
                                  [](const auto& node) { return node.Description[0] == '\0'; });
    if (!busy) {
      kept = true;
    } else {
      nodes.clear();
      SleepMs(kFtdiListRetryPauseMs);
      if (isInterruptionRequested()) return;
    }
  }
  if (!kept) return;

  for (const FT_DEVICE_LIST_INFO_NODE& node : nodes) {
    if (FieldText(node.Description, sizeof node.Description) != kFtdiDescription) continue;
    FoundList.push_back(new TDevEntry(FieldText(node.SerialNumber, sizeof node.SerialNumber),
                                      kFtdiDevType, dkFtdi));
  }
}

void TReadVersion::ListQmDevices() {
  if (QmLib == nullptr) return;

  int32_t count = kQmListPresetCount;
  if (QmApi.QM_GetListDevices(QM_ALL_DEVICES, nullptr, &count) != QM_OK) {
    LogFromThread(lkError, 0, kDriverErrorText);
    return;
  }
  if (count == 0) return;
  if (count < 0 || count > kMaxListedDevices) {
    LogFromThread(lkError, 0, kDriverErrorText);
    return;
  }
  const int32_t capacity = count;
  std::vector<uint8_t> entries(static_cast<size_t>(capacity) * QM_LIST_ENTRY_BYTES);
  if (QmApi.QM_GetListDevices(QM_ALL_DEVICES, entries.data(), &count) != QM_OK) {
    LogFromThread(lkError, 0, kDriverErrorText);
    return;
  }
  const int32_t listed = std::clamp(count, 0, capacity);
  for (int32_t i = 0; i < listed; ++i) {
    const uint8_t* entry = entries.data() + static_cast<size_t>(i) * QM_LIST_ENTRY_BYTES;
    const uint16_t devType = static_cast<uint16_t>(entry[QM_LIST_ENTRY_TYPE_OFFSET] |
                                                   entry[QM_LIST_ENTRY_TYPE_OFFSET + 1] << 8);
    const std::string serial =
        FieldText(reinterpret_cast<const char*>(entry + QM_LIST_ENTRY_SERIAL_OFFSET),
                  QM_LIST_ENTRY_SERIAL_BYTES);
    FoundList.push_back(new TDevEntry(serial, devType, dkQm));
  }
}

void TReadVersion::LogFromThread(TLogKind kind, int32_t serial, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatLogText(format, args);
  va_end(args);
  LogTextFromThread(kind, serial, text);
}

void TReadVersion::LogTextFromThread(TLogKind kind, int32_t serial, const std::string& text) {
  LogKind = kind;
  LogText = text;
  LogSerial = serial;
  HostCall(host_, [this] { host_.LogDevText(LogKind, LogSerial, LogText); });
}
