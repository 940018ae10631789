/*
 * Writes the request and reads an acknowledgement, trying again after a failed write or a short
 * read, up to kExchangeAttempts times. The first whole answer decides the step through CheckAck
 * and then IsDoneStatus.
 */
#include "Exchange.h"

#include <cstring>

#include "usb/DevChannel.h"

bool ExchangeWithAttempts(DevConnection& dev, const std::vector<uint8_t>& request,
                          bool checkAddress, uint8_t (&answer)[kPacketHeaderBytes],
                          int32_t& lastResponse, uint16_t& status) {
  status = 0;
  std::memset(answer, 0, sizeof(answer));
  // The echo checks read the request's header.
  if (request.size() < kPacketHeaderBytes) return false;
  for (int attempt = 0; attempt < kExchangeAttempts; ++attempt) {
    if (!DevWrite(dev, request.data(), static_cast<uint32_t>(request.size()))) continue;
    std::memset(answer, 0, sizeof(answer));
    const int received = DevRead(dev, answer, sizeof(answer), kAckTimeoutMs);
    if (received != static_cast<int>(kPacketHeaderBytes)) continue;
    // A whole acknowledgement ends the attempts, whatever it says.
    uint16_t ackStatus = 0;
    // A failed echo check ends the step at once, with no further attempt; status stays 0 and
    // lastResponse keeps its earlier value.
    if (!CheckAck(answer, kPacketHeaderBytes, request.data(), checkAddress, ackStatus)) {
      return false;
    }
    lastResponse = ackStatus;
    status = ackStatus;
    return IsDoneStatus(ackStatus);
  }
  return false;
}
