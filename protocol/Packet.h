// Bootloader packets: 14-byte little-endian header, optional payload, 16-bit checksum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "firmware/Checksum16.h"

constexpr size_t kPacketHeaderBytes = 14;
constexpr size_t kPartBytes = 512;                                     // one write part
constexpr size_t kWritePacketBytes = kPacketHeaderBytes + kPartBytes;  // 526
constexpr uint16_t kNoSector = 10;  // Sector field of requests that address no flash

enum CommandCode : uint16_t {
  ERASE_SECTOR = 1,
  WRITE_PART = 2,
  READ_FW_VERSION = 4,
  READ_BOOT_VERSION = 5,
  ERASE_SECTOR_2 = 6,
  WRITE_PART_2 = 7,
  READ_CPU_ID = 10,
  FINISH_OK = 11,
  FINISH_FAIL = 12,
  START_APP = 13,
};

enum StatusCode : uint16_t {
  STATUS_OK = 128,
  STATUS_PROTECTED = 131,
  STATUS_LOCKED = 138,
};

// One row of the command table. The time-outs and attempts of each exchange are named where it
// is sent (Exchange.h, Identify.h, FlashRun.h).
struct CommandInfo {
  uint16_t Code;
  const char* Name;
};

// The row of a command code; nullptr for a code that is not in the table.
const CommandInfo* FindCommand(uint16_t code);

// Header fields, decoded little-endian. Missing bytes (fewer than 14 received) read as 0.
struct Packet {
  uint16_t Length = 0;
  uint16_t HeaderLength = 0;
  uint16_t Code = 0;
  uint16_t Sector = 0;
  uint32_t Address = 0;
  uint16_t Checksum = 0;

  static Packet Decode(const uint8_t* bytes, size_t received);
};

// Checksum16 (little-endian words, end-around carry) is shared with the image format.

// A request: header (Length = 14 + payload), payload at offset 14, checksum stored last.
std::vector<uint8_t> BuildPacket(uint16_t code, uint16_t sector, uint32_t address,
                                 const uint8_t* payload = nullptr, size_t payloadBytes = 0);

// Query answer (codes 4, 5, 10): >= 14 bytes, HeaderLength 14, Code 128, Length > 14.
// On acceptance `payloadOffset` is 14.
bool CheckQueryAnswer(const uint8_t* answer, size_t received, size_t& payloadOffset);

// Text payload of an accepted query answer: from offset 14 to the first zero byte or to the end
// of the bytes received, whichever comes first. Never reads past `received`.
std::string QueryPayloadText(const uint8_t* answer, size_t received);

// Erase/write acknowledgement: exactly 14 bytes, Length 14, HeaderLength 14, Sector echoed and,
// when `checkAddress`, Address echoed. On acceptance `status` is the answer's Code.
bool CheckAck(const uint8_t* answer, size_t received, const uint8_t* request, bool checkAddress,
              uint16_t& status);

// Status that ends an erase or write step as done: 128, or 131 (protected, counted as done).
inline bool IsDoneStatus(uint16_t status) {
  return status == STATUS_OK || status == STATUS_PROTECTED;
}
