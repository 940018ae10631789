// The erase and write exchange with attempts over the device channel.
#pragma once

#include <cstdint>
#include <vector>

#include "Packet.h"
#include "usb/DevConnection.h"

constexpr int kExchangeAttempts = 3;
constexpr uint32_t kAckTimeoutMs = 1000;

// Sends `request` (built once by the caller) up to 3 times until a 14-byte answer comes.
// A 14-byte answer ends the attempts: failed echo checks fail the step; otherwise its status is
// stored in `lastResponse` and the step is done for 128 and 131. `answer` keeps the bytes of the
// last read (zeros when nothing was read). `status` is the accepted answer's status, 0 if none.
// `checkAddress`: the answer must also echo the request's Address (writes).
bool ExchangeWithAttempts(DevConnection& dev, const std::vector<uint8_t>& request,
                          bool checkAddress, uint8_t (&answer)[kPacketHeaderBytes],
                          int32_t& lastResponse, uint16_t& status);
