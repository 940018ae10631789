#include "DevChannel.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "DriverLibs.h"
#include "Tick.h"

namespace {

// Room for any int32 as signed decimal text with its terminating zero.
constexpr size_t kSerialTextBytes = 16;

void SerialText(const TDevEntry& dev, char (&text)[kSerialTextBytes]) {
  std::snprintf(text, sizeof(text), "%d", static_cast<int>(dev.Serial));
}

// A library may report more bytes than it was asked for; never believe more than the buffer.
uint32_t Bounded(uint32_t reported, uint32_t asked) {
  return std::min(reported, asked);
}

int AsResult(uint32_t bytes) {
  return static_cast<int>(std::min<uint32_t>(bytes, INT_MAX));
}

}  // namespace

bool FtOpen(TDevEntry& dev) {
  if (!FtdiLib) return false;
  char serial[kSerialTextBytes];
  SerialText(dev, serial);
  FT_HANDLE handle = nullptr;
  if (FtdiApi.FT_OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &handle) != FT_OK || !handle) {
    return false;
  }
  dev.FtHandle = handle;
  FtdiApi.FT_SetTimeouts(handle, kFtdiReadTimeoutMs, kFtdiWriteTimeoutMs);
  return true;
}

bool QmOpen(TDevEntry& dev) {
  if (!QmLib) return false;
  char serial[kSerialTextBytes];
  SerialText(dev, serial);
  QM_HANDLE handle = nullptr;
  if (QmApi.QM_OpenDevice(dev.DevType, serial, &handle) != QM_OK || !handle) return false;
  dev.QmHandle = handle;
  QmApi.QM_SetTimeouts(handle, kQmReadTimeoutMs, kQmWriteTimeoutMs);
  return true;
}

void FtClose(TDevEntry& dev) {
  if (!FtdiLib) return;
  if (dev.FtHandle) {
    FtdiApi.FT_ResetDevice(dev.FtHandle);
    FtdiApi.FT_Close(dev.FtHandle);
  }
  dev.FtHandle = nullptr;
}

void QmClose(TDevEntry& dev) {
  if (!QmLib) return;
  if (dev.QmHandle) QmApi.QM_CloseDevice(&dev.QmHandle);
  dev.QmHandle = nullptr;
}

bool FtWritePiece(TDevEntry& dev, const uint8_t* data, uint32_t length, uint32_t& written) {
  written = 0;
  if (!FtdiLib || !dev.FtHandle) return false;
  FT_DWORD done = 0;
  // The vendor declares the buffer non-const; it only reads from it.
  const FT_STATUS status =
      FtdiApi.FT_Write(dev.FtHandle, const_cast<uint8_t*>(data), length, &done);
  written = Bounded(done, length);
  return status == FT_OK;
}

bool QmWritePiece(TDevEntry& dev, const uint8_t* data, uint32_t length, uint32_t& written) {
  written = 0;
  if (!QmLib || !dev.QmHandle) return false;
  uint32_t done = 0;
  const QM_STATUS status = QmApi.QM_Write(dev.QmHandle, data, length, &done);
  written = Bounded(done, length);
  return status == QM_OK;
}

int FtRead(TDevEntry& dev, uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs) {
  if (!FtdiLib) return 0;
  const uint32_t start = GetTickCount32();
  if (!dev.FtHandle) return 0;
  std::memset(buffer, 0, capacity);
  // The time-out bounds the wait for the first byte only. Once data is seen, one more
  // millisecond lets the rest of a short answer arrive; whatever is still on its way is left
  // for the next read. Elapsed time is a wrapping difference: comparing the tick count with
  // start + time-out would end the wait at once whenever that sum passes 2^32.
  do {
    FT_DWORD queued = 0, txQueued = 0, events = 0;
    FtdiApi.FT_GetStatus(dev.FtHandle, &queued, &txQueued, &events);
    SleepMs(kFtdiPollPauseMs);
    if (queued == 0) continue;
    queued = 0;
    FtdiApi.FT_GetStatus(dev.FtHandle, &queued, &txQueued, &events);
    const FT_DWORD toRead = std::min<FT_DWORD>(queued, capacity);
    FT_DWORD got = 0;
    if (FtdiApi.FT_Read(dev.FtHandle, buffer, toRead, &got) != FT_OK) return 0;
    return AsResult(Bounded(got, toRead));
  } while (GetTickCount32() - start <= timeoutMs);
  return 0;
}

int QmRead(TDevEntry& dev, uint8_t* buffer, uint32_t capacity) {
  if (!QmLib || !dev.QmHandle) return 0;
  // The library waits for the first byte itself, up to the read time-out set at opening.
  uint32_t got = 0;
  QmApi.QM_ReadNotTimeOut(dev.QmHandle, buffer, capacity, &got);
  return AsResult(Bounded(got, capacity));
}

bool DevOpen(TDevEntry& dev) {
  return dev.Driver == dkFtdi ? FtOpen(dev) : QmOpen(dev);
}

void DevClose(TDevEntry& dev) {
  if (dev.Driver == dkFtdi) {
    FtClose(dev);
  } else {
    QmClose(dev);
  }
}

bool DevWritePiece(TDevEntry& dev, const uint8_t* data, uint32_t length, uint32_t& written) {
  return dev.Driver == dkFtdi ? FtWritePiece(dev, data, length, written)
                              : QmWritePiece(dev, data, length, written);
}

bool DevWrite(TDevEntry& dev, const uint8_t* data, uint32_t length) {
  uint32_t sent = 0;
  while (sent < length) {
    const uint32_t piece = std::min(length - sent, kWritePieceBytes);
    uint32_t written = 0;
    if (!DevWritePiece(dev, data + sent, piece, written) || written < piece) return false;
    sent += piece;
    if (sent < length) SleepMs(kWritePiecePauseMs);
  }
  return true;
}

int DevRead(TDevEntry& dev, uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs) {
  return dev.Driver == dkFtdi ? FtRead(dev, buffer, capacity, timeoutMs)
                              : QmRead(dev, buffer, capacity);
}
