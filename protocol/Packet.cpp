/*
 * Builds and checks the bootloader's packets. BuildPacket lays a request out as a 14-byte
 * little-endian header plus payload and stamps its checksum, and Decode reads the same header back
 * field by field. CheckQueryAnswer and QueryPayloadText accept a query answer and pull its text
 * out. CheckAck matches an erase or write acknowledgement against the request it answers, and
 * FindCommand maps a code to its printed name.
 */
#include "Packet.h"

#include <cstring>
#include <stdexcept>

namespace {

// The names of the bootloader commands, as traces and tests print them.
constexpr CommandInfo kCommands[] = {
    {READ_FW_VERSION, "READ_FW_VERSION"}, {READ_BOOT_VERSION, "READ_BOOT_VERSION"},
    {READ_CPU_ID, "READ_CPU_ID"},         {ERASE_SECTOR, "ERASE_SECTOR"},
    {ERASE_SECTOR_2, "ERASE_SECTOR_2"},   {WRITE_PART, "WRITE_PART"},
    {WRITE_PART_2, "WRITE_PART_2"},       {FINISH_OK, "FINISH_OK"},
    {FINISH_FAIL, "FINISH_FAIL"},         {START_APP, "START_APP"},
};

// Header offsets.
constexpr size_t kOffLength = 0;
// Every field is two bytes except Address, which is four bytes at 8; the checksum at 12 closes the
// 14-byte header.
constexpr size_t kOffHeaderLength = 2;
constexpr size_t kOffCode = 4;
constexpr size_t kOffSector = 6;
constexpr size_t kOffAddress = 8;
constexpr size_t kOffChecksum = 12;

// Bytes at or past `received` count as zero, so a short answer decodes without being read beyond
// its end: with 13 bytes received, the checksum at offset 12 keeps only its low byte.
uint16_t Get16(const uint8_t* bytes, size_t received, size_t offset) {
  uint16_t v = 0;
  for (size_t i = 0; i < 2; ++i)
    if (offset + i < received) v |= static_cast<uint16_t>(bytes[offset + i] << (8 * i));
  return v;
}

uint32_t Get32(const uint8_t* bytes, size_t received, size_t offset) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i)
    if (offset + i < received) v |= static_cast<uint32_t>(bytes[offset + i]) << (8 * i);
  return v;
}

void Put16(uint8_t* bytes, size_t offset, uint16_t v) {
  bytes[offset] = static_cast<uint8_t>(v);
  bytes[offset + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* bytes, size_t offset, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// A linear search of the ten-row table, in which the first row with the code wins.
const CommandInfo* FindCommand(uint16_t code) {
  for (const CommandInfo& info : kCommands)
    if (info.Code == code) return &info;
  return nullptr;
}

Packet Packet::Decode(const uint8_t* bytes, size_t received) {
  Packet p;
  if (bytes == nullptr) return p;
  p.Length = Get16(bytes, received, kOffLength);
  p.HeaderLength = Get16(bytes, received, kOffHeaderLength);
  p.Code = Get16(bytes, received, kOffCode);
  p.Sector = Get16(bytes, received, kOffSector);
  p.Address = Get32(bytes, received, kOffAddress);
  p.Checksum = Get16(bytes, received, kOffChecksum);
  return p;
}

std::vector<uint8_t> BuildPacket(uint16_t code, uint16_t sector, uint32_t address,
                                 const uint8_t* payload, size_t payloadBytes) {
  // Length must fit its 16-bit field, so a payload may have at most 65521 bytes; a 512-byte part
  // gives Length 526.
  if (payloadBytes > 0xFFFF - kPacketHeaderBytes)
    throw std::length_error("packet payload does not fit the 16-bit length field");
  const size_t length = kPacketHeaderBytes + payloadBytes;
  // The buffer is zero-filled, so the checksum field still reads 0 when Checksum16 runs over the
  // whole packet; for that reason the checksum is stored last, after the payload.
  std::vector<uint8_t> bytes(length, 0);
  Put16(bytes.data(), kOffLength, static_cast<uint16_t>(length));
  Put16(bytes.data(), kOffHeaderLength, static_cast<uint16_t>(kPacketHeaderBytes));
  Put16(bytes.data(), kOffCode, code);
  Put16(bytes.data(), kOffSector, sector);
  Put32(bytes.data(), kOffAddress, address);
  if (payloadBytes != 0) std::memcpy(bytes.data() + kPacketHeaderBytes, payload, payloadBytes);
  Put16(bytes.data(), kOffChecksum, Checksum16(bytes.data(), static_cast<uint16_t>(length)));
  return bytes;
}

bool CheckQueryAnswer(const uint8_t* answer, size_t received, size_t& payloadOffset) {
  if (answer == nullptr || received < kPacketHeaderBytes) return false;
  const Packet p = Packet::Decode(answer, received);
  // The stated Length is not compared with the bytes received, nor is the checksum verified.
  if (p.HeaderLength != kPacketHeaderBytes || p.Code != STATUS_OK) return false;
  // Length must exceed 14, because an answer that states only a header carries no payload to read.
  if (p.HeaderLength >= p.Length) return false;  // no payload stated
  payloadOffset = kPacketHeaderBytes;
  return true;
}

std::string QueryPayloadText(const uint8_t* answer, size_t received) {
  // Exactly 14 bytes means an empty payload. With 20 bytes received and a zero at offset 17, the
  // text is the 3 bytes at offsets 14 to 16.
  if (answer == nullptr || received <= kPacketHeaderBytes) return {};
  const uint8_t* begin = answer + kPacketHeaderBytes;
  const uint8_t* end = answer + received;
  const void* zero = std::memchr(begin, 0, static_cast<size_t>(end - begin));
  if (zero != nullptr) end = static_cast<const uint8_t*>(zero);
  return std::string(reinterpret_cast<const char*>(begin), static_cast<size_t>(end - begin));
}

bool CheckAck(const uint8_t* answer, size_t received, const uint8_t* request, bool checkAddress,
              uint16_t& status) {
  // An acknowledgement is a header only, so any other byte count is refused. The request is
  // decoded from its first 14 bytes, which is its whole header.
  if (answer == nullptr || request == nullptr || received != kPacketHeaderBytes) return false;
  const Packet ack = Packet::Decode(answer, received);
  const Packet req = Packet::Decode(request, kPacketHeaderBytes);
  if (ack.Length != kPacketHeaderBytes || ack.HeaderLength != kPacketHeaderBytes) return false;
  if (ack.Sector != req.Sector) return false;
  if (checkAddress && ack.Address != req.Address) return false;
  // `status` is left untouched on every refusal, so it means something only after true.
  status = ack.Code;
  return true;
}
