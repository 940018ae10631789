#include "DevChannel.h"

#include <algorithm>

#include "DriverTable.h"
#include "Tick.h"

bool DevOpen(DevConnection& dev) {
  dev.OpenFailure.clear();
  dev.Lost = false;
  return dev.Table != nullptr && dev.Table->Open(dev);
}

void DevClose(DevConnection& dev) {
  if (dev.Table != nullptr) dev.Table->Close(dev);
}

bool DevWritePiece(DevConnection& dev, const uint8_t* data, uint32_t length, uint32_t& written) {
  written = 0;
  if (dev.Table == nullptr) return false;
  if (dev.Table->WritePiece(dev, data, length, written)) return true;
  if (dev.Handle != nullptr) dev.Lost = true;
  return false;
}

bool DevWrite(DevConnection& dev, const uint8_t* data, uint32_t length) {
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

bool DevReadsWholeTransfers(const DevConnection& dev) {
  return dev.Table != nullptr && dev.Table->WholeTransfers;
}

int DevRead(DevConnection& dev, uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs) {
  if (dev.Table == nullptr) return 0;
  // An answer's bytes may wait in the chip for its latency timer before the host sees any: every
  // wait for one takes that into account (a look at what is there already does not wait).
  const uint32_t waitMs = timeoutMs > 0 ? timeoutMs + dev.Table->AnswerHoldMs() : 0;
  return std::clamp(dev.Table->Read(dev, buffer, capacity, waitMs), 0,
                    static_cast<int>(std::min<uint32_t>(capacity, 0x7FFFFFFF)));
}
