// Built several times: the full library, and copies that lack one entry point each (see
// CMakeLists.txt), to show which missing names keep a library from loading.
#include "FakeDriver.h"

#include <algorithm>
#include <cstring>

#include "usb/Ftd2xxApi.h"
#include "usb/QmLibraryApi.h"

// Exports each entry point under its plain C name with default visibility, so that a lookup by
// name such as the test's dlsym of ZtFakeDriverState finds it.
#define ZT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

FakeDriverState state;
// Both open calls hand out this variable's address as the handle, so every open yields the same
// handle.
int deviceToken;  // its address is the one open handle

// Records every asked length, then reports the next queued figure if any remain, otherwise the
// asked length. With WriteReports {1000, 1000} and 64 asked, it reports 1000 and leaves {1000}.
uint32_t ReportWrite(uint32_t length) {
  state.WriteLengths.push_back(length);
  if (state.WriteReports.empty()) return length;
  const int64_t report = state.WriteReports.front();
  state.WriteReports.pop_front();
  return static_cast<uint32_t>(report);
}

// Fills at most min(asked, Queued) bytes with 0xAB and drains that much from Queued. A
// non-negative ReadReport replaces the true count: with Queued 300, 100 asked and ReadReport 5000,
// it copies 100, leaves 200 queued and reports 5000.
uint32_t ReportRead(void* buffer, uint32_t asked) {
  const uint32_t copied = std::min(asked, state.Queued);
  std::memset(buffer, 0xAB, copied);
  state.Queued -= copied;
  return state.ReadReport < 0 ? copied : static_cast<uint32_t>(state.ReadReport);
}

FakeListCalls listCalls;

// The first call of a list: the count it reports.
uint32_t BeginList() {
  // Counts the list calls in progress and raises MostInside to the highest count seen. A failed
  // compare_exchange_weak reloads most, so the loop ends once another thread has stored a value at
  // least as high.
  const int inside = ++listCalls.Inside;
  int most = listCalls.MostInside;
  while (inside > most && !listCalls.MostInside.compare_exchange_weak(most, inside)) {
  }
  // The hook runs while this call is still counted as inside, so anything it starts overlaps this
  // call.
  if (listCalls.DuringFirstCall) listCalls.DuringFirstCall();
  return static_cast<uint32_t>(listCalls.Devices);
}

void EndList() {
  --listCalls.Inside;
}

}  // namespace

ZT_EXPORT FakeDriverState* ZtFakeDriverState() {
  return &state;
}

ZT_EXPORT FakeListCalls* ZtFakeListCalls() {
  return &listCalls;
}

// Vendor interface: the entry points that the program calls.
ZT_EXPORT FT_STATUS FT_Close(FT_HANDLE) {
  return FT_OK;
}
ZT_EXPORT FT_STATUS FT_ResetDevice(FT_HANDLE) {
  return FT_OK;
}
ZT_EXPORT FT_STATUS FT_Read(FT_HANDLE, void* buffer, FT_DWORD count, FT_DWORD* returned) {
  *returned = ReportRead(buffer, count);
  return FT_OK;
}
ZT_EXPORT FT_STATUS FT_Write(FT_HANDLE, void*, FT_DWORD count, FT_DWORD* written) {
  *written = ReportWrite(count);
  return FT_OK;
}
ZT_EXPORT FT_STATUS FT_SetTimeouts(FT_HANDLE, FT_ULONG, FT_ULONG) {
  return FT_OK;
}
#ifndef ZT_FAKE_OMIT_FT_GETSTATUS
ZT_EXPORT FT_STATUS FT_GetStatus(FT_HANDLE, FT_DWORD* rx, FT_DWORD* tx, FT_DWORD* events) {
  *rx = state.Queued;
  *tx = 0;
  *events = 0;
  return FT_OK;
}
#endif
ZT_EXPORT FT_STATUS FT_CreateDeviceInfoList(FT_DWORD* count) {
  *count = BeginList();
  // A nonzero count leaves the call counted until the filling call ends it.
  if (*count == 0) EndList();  // the program asks no further
  return FT_OK;
}
ZT_EXPORT FT_STATUS FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* nodes, FT_DWORD* count) {
  // Fills no more nodes than the caller has room for or than the devices configured.
  const uint32_t filled = std::min<uint32_t>(*count, static_cast<uint32_t>(listCalls.Devices));
  for (uint32_t i = 0; i < filled; ++i) {
    nodes[i] = FT_DEVICE_LIST_INFO_NODE{};
    std::strcpy(nodes[i].SerialNumber, "FAKE");
    std::strcpy(nodes[i].Description, "Zemtrak");
  }
  *count = filled;
  EndList();
  return FT_OK;
}
ZT_EXPORT FT_STATUS FT_OpenEx(void* serial, FT_DWORD, FT_HANDLE* handle) {
  state.OpenedSerial = static_cast<const char*>(serial);
  *handle = &deviceToken;
  return FT_OK;
}

// Maker's interface, without QM_Purge, which the program never calls.
ZT_EXPORT QM_STATUS QM_GetListDevices(uint16_t, void* entries, int32_t* count) {
  // A null entries pointer marks the counting call; a later call with entries ends the pair begun
  // here.
  if (entries == nullptr) {
    *count = static_cast<int32_t>(BeginList());
    if (*count == 0) EndList();  // the program asks no further
    return QM_OK;
  }
  *count = std::min(*count, listCalls.Devices);
  std::memset(entries, 0, static_cast<size_t>(*count) * QM_LIST_ENTRY_BYTES);
  EndList();
  return QM_OK;
}
ZT_EXPORT QM_STATUS QM_OpenDevice(uint16_t, const char* serial, QM_HANDLE* handle) {
  state.OpenedSerial = serial;
  *handle = &deviceToken;
  return QM_OK;
}
// Clears the caller's handle on close.
ZT_EXPORT QM_STATUS QM_CloseDevice(QM_HANDLE* handle) {
  *handle = nullptr;
  return QM_OK;
}
ZT_EXPORT QM_STATUS QM_ReadNotTimeOut(QM_HANDLE, void* buffer, uint32_t capacity,
                                      uint32_t* bytesRead) {
  *bytesRead = ReportRead(buffer, capacity);
  return QM_OK;
}
ZT_EXPORT QM_STATUS QM_Write(QM_HANDLE, const void*, uint32_t length, uint32_t* written) {
  *written = ReportWrite(length);
  return QM_OK;
}
#ifndef ZT_FAKE_OMIT_QM_SETTIMEOUTS
ZT_EXPORT QM_STATUS QM_SetTimeouts(QM_HANDLE, uint32_t, uint32_t) {
  return QM_OK;
}
#endif
