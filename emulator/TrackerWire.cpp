/*
 * Builds and checks the tracker's packets. Sum16 is the one sum behind both ChecksumValid, used on
 * incoming packets, and MakeAnswer, used on outgoing ones. The two agree because each leaves the
 * checksum field out of the sum, as if it were zero. ReadHeader only decodes the fields and checks
 * nothing.
 */
#include "emulator/TrackerWire.h"

namespace ztemu::wire {

namespace {

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

uint16_t Sum16(const uint8_t* data, size_t count) {
  uint32_t sum = 0;
  for (size_t i = 0; i < count; i += 2) {
    const uint32_t word = data[i] | (i + 1 < count ? data[i + 1] << 8 : 0);
    sum += word;
    // The carry is folded back in: 0xFFFF + 0x0002 gives 0x10001, which becomes 0x0001 + 1 =
    // 0x0002.
    if (sum > 0xFFFF) sum = (sum & 0xFFFF) + 1;
  }
  return static_cast<uint16_t>(sum);
}

Header ReadHeader(const uint8_t* b) {
  Header h;
  h.Length = Le16(b);
  h.HeaderLength = Le16(b + 2);
  h.Code = Le16(b + 4);
  h.Sector = Le16(b + 6);
  h.Address = Le32(b + 8);
  h.Checksum = Le16(b + kChecksumOffset);
  return h;
}

bool ChecksumValid(const uint8_t* bytes, size_t length) {
  if (length < kHeaderBytes) return false;
  const uint16_t stored = Le16(bytes + kChecksumOffset);
  // Sum around the checksum field, which counts as zero.
  uint32_t sum = Sum16(bytes, kChecksumOffset);
  // The payload starts at byte 14, an even offset, so splitting the sum keeps each word's byte
  // pairing. The sum covers the caller's length, not the header's Length field.
  sum += Sum16(bytes + kHeaderBytes, length - kHeaderBytes);
  if (sum > 0xFFFF) sum = (sum & 0xFFFF) + 1;
  return static_cast<uint16_t>(sum) == stored;
}

std::vector<uint8_t> MakeAnswer(uint16_t status, uint16_t sector, uint32_t address,
                                const uint8_t* payload, size_t payloadBytes) {
  std::vector<uint8_t> a(kHeaderBytes + payloadBytes, 0);
  Put16(&a[0], static_cast<uint16_t>(a.size()));
  Put16(&a[2], kHeaderBytes);
  Put16(&a[4], status);
  Put16(&a[6], sector);
  Put32(&a[8], address);
  for (size_t i = 0; i < payloadBytes; ++i) a[kHeaderBytes + i] = payload[i];
  // The checksum bytes are still zero here, so this sum is exactly what ChecksumValid recomputes
  // on the other side.
  Put16(&a[kChecksumOffset], Sum16(a.data(), a.size()));
  return a;
}

}  // namespace ztemu::wire
