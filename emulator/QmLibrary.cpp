// libZTUSB.so: the maker's USB library over the bench's devices of that library.
#include <algorithm>
#include <cstring>

#include "emulator/EntryPoint.h"
#include "emulator/LibraryCall.h"
#include "usb/QmLibraryApi.h"

using ztemu::Driver;
using ztemu::detail::Bench;
using ztemu::detail::Io;
using ztemu::detail::LibraryCall;
using ztemu::detail::Listed;
using ztemu::detail::ReadRule;
using ztemu::detail::TokenOf;

namespace {

// Outcomes the library has no code for, such as a busy or refused device, all become QM_ERROR; the
// final return covers a value outside the listed cases.
QM_STATUS StatusOf(Io io) {
  switch (io) {
    case Io::Ok:
      return QM_OK;
    case Io::BadHandle:
      return QM_INVALID_HANDLE;
    case Io::Gone:
      return QM_IO_ERROR;
    case Io::NotFound:
      return QM_NOT_FOUND;
    case Io::Refused:
    case Io::Busy:
    case Io::InUse:
    case Io::BadArgument:
      return QM_ERROR;
  }
  return QM_ERROR;
}

// Keeps the bench's order; QM_ALL_DEVICES keeps every device of this library, and any other
// selector keeps only devices whose DevType equals it.
std::vector<Listed> Devices(uint16_t selector) {
  std::vector<Listed> all = Bench::Get().List(Driver::Qm);
  if (selector == QM_ALL_DEVICES) return all;
  std::vector<Listed> typed;
  for (const Listed& l : all) {
    if (l.DevType == selector) typed.push_back(l);
  }
  return typed;
}

}  // namespace

ZT_EXPORT QM_STATUS QM_GetListDevices(uint16_t selector, void* buffer, int32_t* count) {
  // The log shows whether a buffer was given, as 1 or 0, and the caller's count, or -1 when count
  // is null.
  LibraryCall call("QM_GetListDevices",
                   {selector, buffer ? 1 : 0, count ? static_cast<int64_t>(*count) : -1});
  // An injected status returns before any argument check, so it wins even for a null count, and
  // the count is left untouched.
  if (call.Injected()) return call.Finish(static_cast<QM_STATUS>(call.Injected()));
  if (!count) return call.Finish(QM_ERROR);
  const std::vector<Listed> list = Devices(selector);
  size_t entries = list.size();
  // Without a buffer nothing is written and the count reports every matching device.
  if (buffer) {
    // The buffer holds *count entries; never write past it.
    entries = std::min<size_t>(entries, static_cast<size_t>(std::max<int32_t>(*count, 0)));
    auto* out = static_cast<uint8_t*>(buffer);
    for (size_t i = 0; i < entries; ++i) {
      uint8_t* e = out + i * QM_LIST_ENTRY_BYTES;
      // Zeroing first keeps the padding zero and ends the serial with a zero byte, since at most
      // QM_LIST_ENTRY_SERIAL_BYTES - 1 characters are copied; the type goes in low byte first.
      std::memset(e, 0, QM_LIST_ENTRY_BYTES);
      e[QM_LIST_ENTRY_TYPE_OFFSET] = static_cast<uint8_t>(list[i].DevType);
      e[QM_LIST_ENTRY_TYPE_OFFSET + 1] = static_cast<uint8_t>(list[i].DevType >> 8);
      const size_t n = std::min<size_t>(list[i].Serial.size(), QM_LIST_ENTRY_SERIAL_BYTES - 1);
      std::memcpy(e + QM_LIST_ENTRY_SERIAL_OFFSET, list[i].Serial.data(), n);
    }
  }
  // A test's override replaces the count the caller sees, which may then differ from the entries
  // written; the log records the reported value.
  const int64_t reported =
      Bench::Get().ListCountOverride(Driver::Qm).value_or(static_cast<int64_t>(entries));
  *count = static_cast<int32_t>(reported);
  call.Rec().Bytes = reported;
  return call.Finish(QM_OK);
}

ZT_EXPORT QM_STATUS QM_OpenDevice(uint16_t devType, const char* serial, QM_HANDLE* handle) {
  LibraryCall call("QM_OpenDevice", {devType});
  // The handle is cleared before the argument checks, except when a failure is injected, which
  // leaves the caller's handle as it was.
  if (handle && !call.Injected()) *handle = nullptr;
  if (call.Injected()) return call.Finish(static_cast<QM_STATUS>(call.Injected()));
  if (!serial || !handle) return call.Finish(QM_ERROR);
  call.Rec().Text = serial;
  // The first device matching both serial and type is opened; its id goes to the log even when
  // opening fails, and no match at all answers QM_NOT_FOUND without opening anything.
  for (const Listed& l : Devices(QM_ALL_DEVICES)) {
    if (l.Serial != serial || l.DevType != devType) continue;
    call.Rec().DeviceId = l.Id;
    uintptr_t token = 0;
    const Io io = Bench::Get().Open(l.Id, Driver::Qm, token);
    if (io == Io::Ok) *handle = reinterpret_cast<QM_HANDLE>(token);
    return call.Finish(StatusOf(io));
  }
  return call.Finish(QM_NOT_FOUND);
}

ZT_EXPORT QM_STATUS QM_CloseDevice(QM_HANDLE* handle) {
  LibraryCall call("QM_CloseDevice", {});
  if (call.Injected()) return call.Finish(static_cast<QM_STATUS>(call.Injected()));
  if (!handle) return call.Finish(QM_ERROR);
  // The caller's handle is cleared whatever Close reports.
  const Io io = Bench::Get().Close(TokenOf(*handle), call.Rec().DeviceId);
  *handle = nullptr;
  return call.Finish(StatusOf(io));
}

ZT_EXPORT QM_STATUS QM_ReadNotTimeOut(QM_HANDLE handle, void* buffer, uint32_t capacity,
                                      uint32_t* bytesRead) {
  LibraryCall call("QM_ReadNotTimeOut", {capacity});
  // Zeroed first so every failure path reports nothing read.
  if (bytesRead) *bytesRead = 0;
  if (call.Injected()) return call.Finish(static_cast<QM_STATUS>(call.Injected()));
  // A null buffer is accepted only with zero capacity.
  if ((!buffer && capacity) || !bytesRead) return call.Finish(QM_ERROR);
  uint32_t got = 0;
  const Io io = Bench::Get().Read(TokenOf(handle), static_cast<uint8_t*>(buffer), capacity,
                                  ReadRule::FirstByte, got, call.Rec().DeviceId);
  *bytesRead = call.Reported(got);
  return call.Finish(StatusOf(io));
}

ZT_EXPORT QM_STATUS QM_Write(QM_HANDLE handle, const void* data, uint32_t length,
                             uint32_t* bytesWritten) {
  LibraryCall call("QM_Write", {length});
  if (bytesWritten) *bytesWritten = 0;
  if (call.Injected()) return call.Finish(static_cast<QM_STATUS>(call.Injected()));
  // As with reads, null data is accepted only for a zero length.
  if ((!data && length) || !bytesWritten) return call.Finish(QM_ERROR);
  uint32_t written = 0;
  const Io io = Bench::Get().Write(TokenOf(handle), static_cast<const uint8_t*>(data), length,
                                   written, call.Rec().DeviceId);
  *bytesWritten = call.Reported(written);
  return call.Finish(StatusOf(io));
}

ZT_EXPORT QM_STATUS QM_Purge(QM_HANDLE handle) {
  LibraryCall call("QM_Purge", {});
  if (call.Injected()) return call.Finish(static_cast<QM_STATUS>(call.Injected()));
  return call.Finish(
      StatusOf(Bench::Get().Purge(TokenOf(handle), true, true, call.Rec().DeviceId)));
}

ZT_EXPORT QM_STATUS QM_SetTimeouts(QM_HANDLE handle, uint32_t readTimeoutMs,
                                   uint32_t writeTimeoutMs) {
  LibraryCall call("QM_SetTimeouts", {readTimeoutMs, writeTimeoutMs});
  if (call.Injected()) return call.Finish(static_cast<QM_STATUS>(call.Injected()));
  return call.Finish(StatusOf(Bench::Get().SetTimeouts(TokenOf(handle), readTimeoutMs,
                                                       writeTimeoutMs, call.Rec().DeviceId)));
}

// The bench reads its scenario when the library is loaded.
__attribute__((constructor)) static void LoadBench() {
  // The call is made only for its side effect, so the bench is set up at load time rather than
  // inside the first exported call.
  Bench::Get();
}
