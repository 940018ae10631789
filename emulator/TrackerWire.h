// The bootloader's packet as the tracker sees it: a 14-byte little-endian header (Length,
// HeaderLength, Code, Sector, Address, Checksum) and an optional payload. The tracker's own
// codec, written apart from the loader's on purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ztemu::wire {

constexpr size_t kHeaderBytes = 14;
constexpr size_t kChecksumOffset = 12;

struct Header {
  uint16_t Length = 0;
  uint16_t HeaderLength = 0;
  uint16_t Code = 0;
  uint16_t Sector = 0;
  uint32_t Address = 0;
  uint16_t Checksum = 0;
};

inline uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// 16-bit sum of little-endian words with the carry folded back in; an odd last byte is a low
// byte. Not complemented.
uint16_t Sum16(const uint8_t* data, size_t count);

// Reads the header of at least kHeaderBytes bytes.
Header ReadHeader(const uint8_t* bytes);

// True when the stored checksum equals the sum of the packet's `length` bytes taken with the
// checksum field as zero.
bool ChecksumValid(const uint8_t* bytes, size_t length);

// An answer with a valid checksum: Length 14 + payload, HeaderLength 14.
std::vector<uint8_t> MakeAnswer(uint16_t status, uint16_t sector, uint32_t address,
                                const uint8_t* payload = nullptr, size_t payloadBytes = 0);

}  // namespace ztemu::wire
