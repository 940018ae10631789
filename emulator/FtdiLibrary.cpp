// libftd2xx.so: the vendor's D2XX interface over the bench's FTDI devices. Entry points and
// their semantics follow the published programmer's guide; statuses use our declarations.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "emulator/EntryPoint.h"
#include "emulator/LibraryCall.h"
#include "usb/Ftd2xxApi.h"

using ztemu::Driver;
using ztemu::detail::Bench;
using ztemu::detail::Io;
using ztemu::detail::LibraryCall;
using ztemu::detail::Listed;
using ztemu::detail::ReadRule;
using ztemu::detail::TokenOf;

namespace {

// Published values of the vendor's interface.
constexpr FT_DWORD kListNumberOnly = 0x80000000;
constexpr FT_DWORD kListByIndex = 0x40000000;
constexpr FT_DWORD kListAll = 0x20000000;
constexpr FT_DWORD kOpenBySerialNumber = 1;
constexpr FT_DWORD kOpenByDescription = 2;
constexpr FT_DWORD kOpenByLocation = 4;
constexpr FT_ULONG kPurgeRx = 1;
constexpr FT_ULONG kPurgeTx = 2;
constexpr FT_ULONG kFlagOpened = 1;
constexpr FT_ULONG kDevice232R = 5;
constexpr FT_DWORD kVendorProductId = 0x04036001;
constexpr FT_DWORD kFirstLocation = 0x1001;  // location ids the bench hands out, by device id
constexpr size_t kListTextBytes = 64;        // a buffer of FT_ListDevices holds 64 bytes
// The version the emulated library tells, in the vendor's form 0x00MMmmbb: 1.04.27.
constexpr FT_DWORD kEmulatedLibraryVersion = 0x00010427;

// Maps the bench's outcomes onto vendor statuses. Refused, Busy and InUse all read as not opened,
// and a value outside the listed cases ends as FT_OTHER_ERROR.
FT_STATUS StatusOf(Io io) {
  switch (io) {
    case Io::Ok:
      return FT_OK;
    case Io::BadHandle:
      return FT_INVALID_HANDLE;
    case Io::Gone:
      return FT_IO_ERROR;
    case Io::NotFound:
      return FT_DEVICE_NOT_FOUND;
    case Io::Refused:
    case Io::Busy:
    case Io::InUse:
      return FT_DEVICE_NOT_OPENED;
    case Io::BadArgument:
      return FT_INVALID_PARAMETER;
  }
  return FT_OTHER_ERROR;
}

// The list as FT_CreateDeviceInfoList saw it; FT_GetDeviceInfoList hands out that snapshot.
std::mutex snapshotMutex;
// Guarded by snapshotMutex. It is written by FT_CreateDeviceInfoList and, until that first runs,
// by FT_GetDeviceInfoList.
std::vector<Listed> snapshot;
// Stays false until FT_CreateDeviceInfoList runs, so until then each FT_GetDeviceInfoList lists
// the bench afresh.
bool haveSnapshot = false;

// Another program holds it: the list shows neither serial nor description, and flags it open.
bool HeldElsewhere(const Listed& l) {
  return l.Description.empty();
}

// The list shows no strings: held elsewhere, or still being enumerated (then not flagged open).
bool Busy(const Listed& l) {
  return HeldElsewhere(l) || l.Enumerating;
}

void CopyText(char* dst, size_t capacity, const std::string& src) {
  // capacity must be at least one. Longer text is cut to capacity - 1 bytes so the terminator
  // always fits, for example 63 characters in a 64-byte buffer.
  const size_t n = std::min(src.size(), capacity - 1);
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

void FillNode(FT_DEVICE_LIST_INFO_NODE& node, const Listed& l) {
  // Zeroing first leaves empty strings for busy devices and clears every field this function does
  // not set.
  std::memset(&node, 0, sizeof node);
  // Flagged open when another program holds the device or this process holds a token for it, but
  // never while the device is still enumerating.
  node.Flags = (!l.Enumerating && (HeldElsewhere(l) || l.Token != 0)) ? kFlagOpened : 0;
  node.Type = kDevice232R;
  node.ID = kVendorProductId;
  // Locations follow the bench's device id: id 0 is 0x1001 and id 2 is 0x1003. FT_OpenEx by
  // location inverts this.
  node.LocId = kFirstLocation + static_cast<FT_DWORD>(l.Id);
  // A device held by another program shows neither serial number nor description.
  if (!Busy(l)) {
    CopyText(node.SerialNumber, sizeof node.SerialNumber, l.Serial);
    CopyText(node.Description, sizeof node.Description, l.Description);
  }
  // The handle is the token the bench holds for this process, which is null when the token is 0.
  node.ftHandle = reinterpret_cast<FT_HANDLE>(l.Token);
}

FT_STATUS OpenMatching(LibraryCall& call, FT_HANDLE* handle,
                       const std::function<bool(const Listed&)>& match) {
  if (!handle) return call.Finish(FT_INVALID_PARAMETER);
  *handle = nullptr;
  // *handle is already null here, so every failure below leaves it null. Only the first listed
  // device that matches is tried, and its open status is returned as is; later matches are never
  // tried.
  for (const Listed& l : Bench::Get().List(Driver::Ftdi)) {
    if (!match(l)) continue;
    // Recorded before the open so that the record names the device even when the open fails.
    call.Rec().DeviceId = l.Id;
    uintptr_t token = 0;
    const Io io = Bench::Get().Open(l.Id, Driver::Ftdi, token);
    if (io == Io::Ok) *handle = reinterpret_cast<FT_HANDLE>(token);
    return call.Finish(StatusOf(io));
  }
  return call.Finish(FT_DEVICE_NOT_FOUND);
}

// Calls that only take a handle and change nothing the bench models.
FT_STATUS Plain(const char* function, FT_HANDLE handle, std::initializer_list<int64_t> args) {
  LibraryCall call(function, args);
  // An injected status replaces the call entirely, and the bench is never consulted.
  if (call.Injected()) return call.Finish(static_cast<FT_STATUS>(call.Injected()));
  return call.Finish(StatusOf(Bench::Get().Check(TokenOf(handle), call.Rec().DeviceId)));
}

}  // namespace

ZT_EXPORT FT_STATUS FT_ListDevices(void* arg1, void* arg2, FT_DWORD flags) {
  LibraryCall call("FT_ListDevices", {flags});
  if (call.Injected()) return call.Finish(static_cast<FT_STATUS>(call.Injected()));
  const std::vector<Listed> list = Bench::Get().List(Driver::Ftdi);
  // Exactly one of the three listing flags must be set. No flag, or a combination of them, falls
  // through to FT_INVALID_PARAMETER.
  const FT_DWORD kind = flags & (kListNumberOnly | kListByIndex | kListAll);
  // Texts are serial numbers unless the description flag is set. A busy device yields an empty
  // text either way.
  const bool bySerial = (flags & kOpenByDescription) == 0;
  auto text = [&](const Listed& l) {
    return Busy(l) ? std::string() : (bySerial ? l.Serial : l.Description);
  };
  if (kind == kListNumberOnly) {
    if (!arg1) return call.Finish(FT_INVALID_PARAMETER);
    *static_cast<FT_DWORD*>(arg1) = static_cast<FT_DWORD>(list.size());
    call.Rec().Bytes = static_cast<int64_t>(list.size());
    return call.Finish(FT_OK);
  }
  if (kind == kListByIndex) {
    // In this mode arg1 carries the index itself, not a pointer.
    const auto index = static_cast<size_t>(reinterpret_cast<uintptr_t>(arg1));
    if (!arg2) return call.Finish(FT_INVALID_PARAMETER);
    if (index >= list.size()) return call.Finish(FT_DEVICE_NOT_FOUND);
    CopyText(static_cast<char*>(arg2), kListTextBytes, text(list[index]));
    return call.Finish(FT_OK);
  }
  if (kind == kListAll) {
    // arg1: an array of buffer pointers ending in a null pointer; arg2: out count.
    auto** buffers = static_cast<char**>(arg1);
    if (!buffers || !arg2) return call.Finish(FT_INVALID_PARAMETER);
    size_t i = 0;
    // Copying stops at the end of the list or at the first null buffer, whichever comes first,
    // while arg2 always gets the full list size. For example, three devices and two buffers copy
    // two texts, report 3 and record 2.
    for (; i < list.size() && buffers[i]; ++i) CopyText(buffers[i], kListTextBytes, text(list[i]));
    *static_cast<FT_DWORD*>(arg2) = static_cast<FT_DWORD>(list.size());
    call.Rec().Bytes = static_cast<int64_t>(i);
    return call.Finish(FT_OK);
  }
  return call.Finish(FT_INVALID_PARAMETER);
}

ZT_EXPORT FT_STATUS FT_Open(int deviceNumber, FT_HANDLE* handle) {
  LibraryCall call("FT_Open", {deviceNumber});
  if (call.Injected()) return call.Finish(static_cast<FT_STATUS>(call.Injected()));
  int index = 0;
  // The index counts every listed device in bench order, so deviceNumber 1 opens the second. A
  // negative number never matches and gives FT_DEVICE_NOT_FOUND.
  return OpenMatching(call, handle, [&](const Listed&) { return index++ == deviceNumber; });
}

ZT_EXPORT FT_STATUS FT_OpenEx(void* arg1, FT_DWORD flags, FT_HANDLE* handle) {
  LibraryCall call("FT_OpenEx", {flags});
  if (call.Injected()) return call.Finish(static_cast<FT_STATUS>(call.Injected()));
  if (flags == kOpenByLocation) {
    // arg1 carries the location id as a number. For example, 0x1003 opens the device whose id is
    // 2.
    const auto location = static_cast<FT_DWORD>(reinterpret_cast<uintptr_t>(arg1));
    call.Rec().Args.push_back(location);
    return OpenMatching(call, handle, [&](const Listed& l) {
      return kFirstLocation + static_cast<FT_DWORD>(l.Id) == location;
    });
  }
  // Any other flag value, including a combination with the location flag, is rejected here, and so
  // is a null arg1.
  if ((flags != kOpenBySerialNumber && flags != kOpenByDescription) || !arg1) {
    return call.Finish(FT_INVALID_PARAMETER);
  }
  // arg1 must point to a NUL-terminated string. The serial or description must match it in full,
  // case included.
  const std::string wanted(static_cast<const char*>(arg1));
  call.Rec().Text = wanted;
  return OpenMatching(call, handle, [&](const Listed& l) {
    return (flags == kOpenBySerialNumber ? l.Serial : l.Description) == wanted;
  });
}

ZT_EXPORT FT_STATUS FT_Close(FT_HANDLE handle) {
  LibraryCall call("FT_Close", {});
  if (call.Injected()) return call.Finish(static_cast<FT_STATUS>(call.Injected()));
  return call.Finish(StatusOf(Bench::Get().Close(TokenOf(handle), call.Rec().DeviceId)));
}

ZT_EXPORT FT_STATUS FT_ResetDevice(FT_HANDLE handle) {
  LibraryCall call("FT_ResetDevice", {});
  if (call.Injected()) return call.Finish(static_cast<FT_STATUS>(call.Injected()));
  // Resetting the USB chip loses what sits in its buffers; the tracker behind it runs on.
  return call.Finish(
      StatusOf(Bench::Get().Purge(TokenOf(handle), true, true, call.Rec().DeviceId)));
}

ZT_EXPORT FT_STATUS FT_Purge(FT_HANDLE handle, FT_ULONG mask) {
  LibraryCall call("FT_Purge", {mask});
  if (call.Injected()) return call.Finish(static_cast<FT_STATUS>(call.Injected()));
  // Bit 1 selects receive and bit 2 transmit. Other mask bits are ignored, and a zero mask passes
  // false for both.
  return call.Finish(StatusOf(
      Bench::Get().Purge(TokenOf(handle), mask & kPurgeRx, mask & kPurgeTx, call.Rec().DeviceId)));
}

ZT_EXPORT FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, FT_DWORD bytesToRead,
                            FT_DWORD* bytesReturned) {
  LibraryCall call("FT_Read", {bytesToRead});
  // Zeroed before the injection check, so even an injected failure reports no bytes.
  if (bytesReturned) *bytesReturned = 0;
  if (call.Injected()) return call.Finish(static_cast<FT_STATUS>(call.Injected()));
  if (!buffer || !bytesReturned) return call.Finish(FT_INVALID_PARAMETER);
  uint32_t got = 0;
  const Io io = Bench::Get().Read(TokenOf(handle), static_cast<uint8_t*>(buffer), bytesToRead,
                                  ReadRule::WholeRequest, got, call.Rec().DeviceId);
  *bytesReturned = call.Reported(got);
  return call.Finish(StatusOf(io));
}

ZT_EXPORT FT_STATUS FT_Write(FT_HANDLE handle, void* buffer, FT_DWORD bytesToWrite,
                             FT_DWORD* bytesWritten) {
  LibraryCall call("FT_Write", {bytesToWrite});
  if (bytesWritten) *bytesWritten = 0;
  if (call.Injected()) return call.Finish(static_cast<FT_STATUS>(call.Injected()));
  // A null buffer is accepted only for a zero-length write.
  if ((!buffer && bytesToWrite) || !bytesWritten) return call.Finish(FT_INVALID_PARAMETER);
  uint32_t written = 0;
  const Io io = Bench::Get().Write(TokenOf(handle), static_cast<const uint8_t*>(buffer),
                                   bytesToWrite, written, call.Rec().DeviceId);
  *bytesWritten = call.Reported(written);
  return call.Finish(StatusOf(io));
}

ZT_EXPORT FT_STATUS FT_SetDivisor(FT_HANDLE handle, uint16_t divisor) {
  // Only the handle is checked; the divisor just goes into the call record.
  return Plain("FT_SetDivisor", handle, {divisor});
}

ZT_EXPORT FT_STATUS FT_SetTimeouts(FT_HANDLE handle, FT_ULONG readTimeoutMs,
                                   FT_ULONG writeTimeoutMs) {
  LibraryCall call("FT_SetTimeouts", {readTimeoutMs, writeTimeoutMs});
  if (call.Injected()) return call.Finish(static_cast<FT_STATUS>(call.Injected()));
  return call.Finish(StatusOf(Bench::Get().SetTimeouts(TokenOf(handle), readTimeoutMs,
                                                       writeTimeoutMs, call.Rec().DeviceId)));
}

ZT_EXPORT FT_STATUS FT_SetBaudRate(FT_HANDLE handle, FT_ULONG baudRate) {
  return Plain("FT_SetBaudRate", handle, {baudRate});
}

ZT_EXPORT FT_STATUS FT_GetDeviceInfo(FT_HANDLE handle, FT_ULONG* type, FT_DWORD* id,
                                     char* serialNumber, char* description, void* /*dummy*/) {
  LibraryCall call("FT_GetDeviceInfo", {});
  if (call.Injected()) return call.Finish(static_cast<FT_STATUS>(call.Injected()));
  Listed l;
  const Io io = Bench::Get().Describe(TokenOf(handle), l, call.Rec().DeviceId);
  if (io != Io::Ok) return call.Finish(StatusOf(io));
  FT_DEVICE_LIST_INFO_NODE node;
  FillNode(node, l);
  if (type) *type = node.Type;
  if (id) *id = node.ID;
  // Copies the whole fixed-size fields, so the caller's buffers must be at least as large as the
  // node's. A busy device gives empty strings.
  if (serialNumber) std::memcpy(serialNumber, node.SerialNumber, sizeof node.SerialNumber);
  if (description) std::memcpy(description, node.Description, sizeof node.Description);
  return call.Finish(FT_OK);
}

ZT_EXPORT FT_STATUS FT_GetStatus(FT_HANDLE handle, FT_DWORD* rxBytes, FT_DWORD* txBytes,
                                 FT_DWORD* eventDWord) {
  LibraryCall call("FT_GetStatus", {});
  if (call.Injected()) return call.Finish(static_cast<FT_STATUS>(call.Injected()));
  // Only rxBytes is required; txBytes and eventDWord may be null.
  if (!rxBytes) return call.Finish(FT_INVALID_PARAMETER);
  uint32_t queued = 0;
  const Io io = Bench::Get().QueueLength(TokenOf(handle), queued, call.Rec().DeviceId);
  if (io != Io::Ok) return call.Finish(StatusOf(io));
  *rxBytes = call.Reported(queued);
  if (txBytes) *txBytes = 0;  // writes reach the tracker at once
  if (eventDWord) *eventDWord = 0;
  return call.Finish(FT_OK);
}

ZT_EXPORT FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, FT_DWORD* rxBytes) {
  LibraryCall call("FT_GetQueueStatus", {});
  if (call.Injected()) return call.Finish(static_cast<FT_STATUS>(call.Injected()));
  if (!rxBytes) return call.Finish(FT_INVALID_PARAMETER);
  uint32_t queued = 0;
  const Io io = Bench::Get().QueueLength(TokenOf(handle), queued, call.Rec().DeviceId);
  // On failure *rxBytes keeps its old value, while the record still gets queued, which then stays
  // 0.
  if (io == Io::Ok) *rxBytes = queued;
  call.Rec().Bytes = queued;
  return call.Finish(StatusOf(io));
}

ZT_EXPORT FT_STATUS FT_SetRts(FT_HANDLE handle) {
  return Plain("FT_SetRts", handle, {});
}

ZT_EXPORT FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, uint8_t wordLength,
                                              uint8_t stopBits, uint8_t parity) {
  return Plain("FT_SetDataCharacteristics", handle, {wordLength, stopBits, parity});
}

ZT_EXPORT FT_STATUS FT_SetFlowControl(FT_HANDLE handle, uint16_t flowControl, uint8_t xon,
                                      uint8_t xoff) {
  return Plain("FT_SetFlowControl", handle, {flowControl, xon, xoff});
}

ZT_EXPORT FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, uint8_t latencyMs) {
  LibraryCall call("FT_SetLatencyTimer", {latencyMs});
  if (call.Injected()) return call.Finish(static_cast<FT_STATUS>(call.Injected()));
  // A zero latency is rejected before the bench sees the handle, so it gives FT_INVALID_PARAMETER
  // even for a bad handle.
  if (latencyMs == 0) return call.Finish(FT_INVALID_PARAMETER);
  return call.Finish(
      StatusOf(Bench::Get().SetLatency(TokenOf(handle), latencyMs, call.Rec().DeviceId)));
}

ZT_EXPORT FT_STATUS FT_GetLatencyTimer(FT_HANDLE handle, uint8_t* latencyMs) {
  LibraryCall call("FT_GetLatencyTimer", {});
  if (call.Injected()) return call.Finish(static_cast<FT_STATUS>(call.Injected()));
  if (!latencyMs) return call.Finish(FT_INVALID_PARAMETER);
  uint8_t ms = 0;
  const Io io = Bench::Get().GetLatency(TokenOf(handle), ms, call.Rec().DeviceId);
  if (io == Io::Ok) *latencyMs = ms;
  return call.Finish(StatusOf(io));
}

ZT_EXPORT FT_STATUS FT_GetLibraryVersion(FT_DWORD* version) {
  LibraryCall call("FT_GetLibraryVersion", {});
  if (call.Injected()) return call.Finish(static_cast<FT_STATUS>(call.Injected()));
  if (!version) return call.Finish(FT_INVALID_PARAMETER);
  *version = kEmulatedLibraryVersion;
  return call.Finish(FT_OK);
}

ZT_EXPORT FT_STATUS FT_CreateDeviceInfoList(FT_DWORD* numDevs) {
  LibraryCall call("FT_CreateDeviceInfoList", {});
  if (call.Injected()) return call.Finish(static_cast<FT_STATUS>(call.Injected()));
  if (!numDevs) return call.Finish(FT_INVALID_PARAMETER);
  std::lock_guard lock(snapshotMutex);
  // The bench is listed under the lock, so a concurrent FT_GetDeviceInfoList sees either the old
  // snapshot or the new one, never a mix.
  snapshot = Bench::Get().List(Driver::Ftdi);
  haveSnapshot = true;
  // The bench may report a count that differs from the listed devices. FT_GetDeviceInfoList still
  // fills nodes only from the snapshot.
  const int64_t count =
      Bench::Get().ListCountOverride(Driver::Ftdi).value_or(static_cast<int64_t>(snapshot.size()));
  *numDevs = static_cast<FT_DWORD>(count);
  call.Rec().Bytes = count;
  return call.Finish(FT_OK);
}

ZT_EXPORT FT_STATUS FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, FT_DWORD* numDevs) {
  // Records the caller's array size as passed in, or -1 when numDevs is null.
  LibraryCall call("FT_GetDeviceInfoList", {numDevs ? static_cast<int64_t>(*numDevs) : -1});
  if (call.Injected()) return call.Finish(static_cast<FT_STATUS>(call.Injected()));
  if (!list || !numDevs) return call.Finish(FT_INVALID_PARAMETER);
  std::lock_guard lock(snapshotMutex);
  // Without a prior FT_CreateDeviceInfoList the live list is used. haveSnapshot stays false, so
  // the next call lists the bench again.
  if (!haveSnapshot) snapshot = Bench::Get().List(Driver::Ftdi);
  // Never more nodes than the caller said its array holds.
  const size_t nodes = std::min<size_t>(*numDevs, snapshot.size());
  for (size_t i = 0; i < nodes; ++i) FillNode(list[i], snapshot[i]);
  // *numDevs then gets the full count, which can exceed the nodes written. For example, an array
  // of 2 with 3 devices listed fills 2 nodes, reports 3 and records 2.
  const int64_t count =
      Bench::Get().ListCountOverride(Driver::Ftdi).value_or(static_cast<int64_t>(snapshot.size()));
  *numDevs = static_cast<FT_DWORD>(count);
  call.Rec().Bytes = static_cast<int64_t>(nodes);
  return call.Finish(FT_OK);
}

ZT_EXPORT FT_STATUS FT_Rescan(void) {
  LibraryCall call("FT_Rescan", {});
  if (call.Injected()) return call.Finish(static_cast<FT_STATUS>(call.Injected()));
  // Checks nothing and touches no state. The listing calls above already ask the bench afresh each
  // time, apart from the snapshot.
  return call.Finish(FT_OK);
}

// The bench reads its scenario when the library is loaded, as the real one enumerates then.
__attribute__((constructor)) static void LoadBench() {
  // Only the side effect of Get is wanted; its result is dropped.
  Bench::Get();
}
