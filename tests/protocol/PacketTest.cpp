/*
 * Checks the bootloader packet format against hand-built bytes: the 16-bit checksum, the 14-byte
 * header that BuildPacket lays out, a write request decoded back, and how CheckQueryAnswer,
 * QueryPayloadText and CheckAck accept answers. The Answer helper assembles answers field by field
 * rather than through BuildPacket, so the answers do not depend on the builder under test. An
 * answer carries its status where a request carries its code.
 */
#include <gtest/gtest.h>

#include <vector>

#include "protocol/Packet.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checksum16 adds little-endian 16-bit words and folds each carry back in: 0xFFFF + 0x0001 gives
// 0x10000, which wraps to 0x0001. For "abc" the words are 0x6261 and 0x0063, which sum to 0x62C4.
TEST(PacketTest, Checksum16Examples) {
  const struct {
    Bytes bytes;
    uint16_t count;
    uint16_t sum;
  } cases[] = {
      {{}, 0, 0x0000},
      {{0xFF, 0xFF, 0x01, 0x00}, 4, 0x0001},  // the carry out of 0xFFFF wraps around
      {{'a', 'b', 'c'}, 3, 0x62C4},           // an odd last byte is a low byte
      {{0xFF, 0xFF, 0xFF, 0xFF}, 4, 0xFFFF},
      {{0x01, 0x02, 0x03, 0x04}, 2, 0x0201},  // only `count` bytes are summed
  };
  for (const auto& c : cases) EXPECT_EQ(Checksum16(c.bytes.data(), c.count), c.sum);
}

// Each header field is little-endian: Length, HeaderLength, Code and Sector as 16-bit words, then
// a 32-bit Address, then the checksum. For READ_FW_VERSION the words are 14, 14, 4 and 10, so the
// sum is 42, or 0x2A. ERASE_SECTOR_2 adds the address word 0xA000 to 14+14+6+10, which gives
// 0xA02C.
TEST(PacketTest, HeaderOnlyRequests) {
  const struct {
    uint16_t code;
    uint16_t sector;
    uint32_t address;
    Bytes expected;
  } cases[] = {
      {READ_FW_VERSION, kNoSector, 0, {14, 0, 14, 0, 4, 0, 10, 0, 0, 0, 0, 0, 0x2A, 0}},
      {READ_BOOT_VERSION, kNoSector, 0, {14, 0, 14, 0, 5, 0, 10, 0, 0, 0, 0, 0, 0x2B, 0}},
      {READ_CPU_ID, kNoSector, 0, {14, 0, 14, 0, 10, 0, 10, 0, 0, 0, 0, 0, 0x30, 0}},
      {FINISH_OK, kNoSector, 0, {14, 0, 14, 0, 11, 0, 10, 0, 0, 0, 0, 0, 0x31, 0}},
      {FINISH_FAIL, kNoSector, 0, {14, 0, 14, 0, 12, 0, 10, 0, 0, 0, 0, 0, 0x32, 0}},
      {START_APP, kNoSector, 0, {14, 0, 14, 0, 13, 0, 10, 0, 0, 0, 0, 0, 0x33, 0}},
      {ERASE_SECTOR_2, 10, 0xA000, {14, 0, 14, 0, 6, 0, 10, 0, 0, 0xA0, 0, 0, 0x2C, 0xA0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(BuildPacket(c.code, c.sector, c.address), c.expected) << "code " << c.code;
}

TEST(PacketTest, WriteRequestCarriesItsPartAndChecksum) {
  Bytes part(kPartBytes);
  // Each byte depends on its index (i*31+1, wrapping at 256), so a payload shifted by even one
  // byte fails the comparison below.
  for (size_t i = 0; i < part.size(); ++i) part[i] = static_cast<uint8_t>(i * 31 + 1);
  Bytes request = BuildPacket(WRITE_PART_2, 12, 0x1A200, part.data(), part.size());

  ASSERT_EQ(request.size(), kWritePacketBytes);
  const Packet p = Packet::Decode(request.data(), request.size());
  EXPECT_EQ(p.Length, 526);
  EXPECT_EQ(p.HeaderLength, 14);
  EXPECT_EQ(p.Code, WRITE_PART_2);
  EXPECT_EQ(p.Sector, 12);
  EXPECT_EQ(p.Address, 0x1A200u);
  EXPECT_EQ(Bytes(request.begin() + 14, request.end()), part);

  // The sum is taken while the field holds 0.
  request[12] = request[13] = 0;
  EXPECT_EQ(Checksum16(request.data(), 526), p.Checksum);
}

// Header of an answer; `extra` bytes follow it.
Bytes Answer(uint16_t length, uint16_t headerLength, uint16_t code, uint16_t sector,
             uint32_t address, const Bytes& extra = {}) {
  Bytes b;
  b.reserve(14 + extra.size());
  // Length, HeaderLength, Code (the status) and Sector go out low byte first, then the four
  // address bytes, which is the layout BuildPacket produces.
  for (const uint16_t v : {length, headerLength, code, sector}) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  }
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(address >> (8 * i)));
  b.push_back(0x55);  // checksum, never examined in answers
  b.push_back(0x55);
  for (const uint8_t x : extra) b.push_back(x);
  return b;
}

// The copy is taken by value and shortened, which gives an answer cut off mid-header.
Bytes Cut(Bytes b, size_t size) {
  b.resize(size);
  return b;
}

const Bytes kText = {'Z', 'T', 'Q', 'M', '-', '9', '.', '1', '2'};

// An answer is accepted with a full header, HeaderLength 14, STATUS_OK and a Length above 14.
// Length is not checked against the bytes received, and the payload text stops at the first zero
// byte.
TEST(PacketTest, QueryAnswers) {
  Bytes withZero = kText;
  withZero.push_back(0);
  withZero.push_back('x');
  const struct {
    const char* what;
    Bytes answer;
    bool accepted;
    const char* text;
  } cases[] = {
      {"version text", Answer(23, 14, STATUS_OK, 10, 0, kText), true, "ZTQM-9.12"},
      {"text ends at zero", Answer(25, 14, STATUS_OK, 10, 0, withZero), true, "ZTQM-9.12"},
      {"Length not compared with received", Answer(900, 14, STATUS_OK, 0, 0, kText), true,
       "ZTQM-9.12"},
      {"stated payload, none received", Answer(20, 14, STATUS_OK, 0, 0), true, ""},
      {"14 bytes stating no payload", Answer(14, 14, STATUS_OK, 0, 0), false, ""},
      {"status not OK", Answer(23, 14, STATUS_PROTECTED, 0, 0, kText), false, ""},
      {"HeaderLength not 14", Answer(23, 15, STATUS_OK, 0, 0, kText), false, ""},
      {"13 bytes", Cut(Answer(23, 14, STATUS_OK, 0, 0, kText), 13), false, ""},
      {"nothing", {}, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    size_t offset = 0;
    EXPECT_EQ(CheckQueryAnswer(c.answer.data(), c.answer.size(), offset), c.accepted);
    if (c.accepted) {
      // The payload always starts right after the 14-byte header.
      EXPECT_EQ(offset, 14u);
      EXPECT_EQ(QueryPayloadText(c.answer.data(), c.answer.size()), c.text);
    }
  }
}

TEST(PacketTest, PayloadTextStopsAtTheBytesReceived) {
  // The buffer holds more than was received: the text must end at `received`.
  Bytes buffer = Answer(23, 14, STATUS_OK, 0, 0, kText);
  // With 18 bytes received, 4 payload bytes remain, which read "ZTQM". With 14 none remain, and 3
  // is less than a header, so both give empty text.
  EXPECT_EQ(QueryPayloadText(buffer.data(), 18), "ZTQM");
  EXPECT_EQ(QueryPayloadText(buffer.data(), 14), "");
  EXPECT_EQ(QueryPayloadText(buffer.data(), 3), "");
}

// An acknowledgement must be exactly 14 bytes, with Length and HeaderLength of 14 and the
// request's sector; the address is compared only for writes. A PROTECTED or LOCKED status is still
// reported.
TEST(PacketTest, Acknowledgements) {
  const Bytes erase = BuildPacket(ERASE_SECTOR, 12, 0x1C000);
  Bytes part(kPartBytes, 0);
  const Bytes write = BuildPacket(WRITE_PART, 12, 0x1C200, part.data(), part.size());
  const Bytes goodWriteAck = Answer(14, 14, STATUS_OK, 12, 0x1C200);
  const struct {
    const char* what;
    const Bytes& request;
    bool isWrite;
    Bytes answer;
    bool accepted;
    uint16_t status;
  } cases[] = {
      {"erase OK", erase, false, Answer(14, 14, STATUS_OK, 12, 0x1C000), true, STATUS_OK},
      {"erase address not compared", erase, false, Answer(14, 14, STATUS_OK, 12, 0), true,
       STATUS_OK},
      {"erase of another sector", erase, false, Answer(14, 14, STATUS_OK, 11, 0x1C000), false, 0},
      {"write OK", write, true, goodWriteAck, true, STATUS_OK},
      {"write protected", write, true, Answer(14, 14, STATUS_PROTECTED, 12, 0x1C200), true,
       STATUS_PROTECTED},
      {"write locked", write, true, Answer(14, 14, STATUS_LOCKED, 12, 0x1C200), true,
       STATUS_LOCKED},
      {"write at another address", write, true, Answer(14, 14, STATUS_OK, 12, 0x1C400), false, 0},
      {"Length not 14", write, true, Answer(15, 14, STATUS_OK, 12, 0x1C200), false, 0},
      {"HeaderLength not 14", write, true, Answer(14, 15, STATUS_OK, 12, 0x1C200), false, 0},
      {"13 bytes", write, true, Cut(goodWriteAck, 13), false, 0},
      {"15 bytes", write, true, Answer(14, 14, STATUS_OK, 12, 0x1C200, {0}), false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uint16_t status = 0;
    EXPECT_EQ(CheckAck(c.answer.data(), c.answer.size(), c.request.data(), c.isWrite, status),
              c.accepted);
    if (c.accepted) {
      EXPECT_EQ(status, c.status);
    }
  }
  // Of these statuses, only OK and PROTECTED count as done.
  EXPECT_TRUE(IsDoneStatus(STATUS_OK));
  EXPECT_TRUE(IsDoneStatus(STATUS_PROTECTED));
  EXPECT_FALSE(IsDoneStatus(STATUS_LOCKED));
  EXPECT_FALSE(IsDoneStatus(0));
}

}  // namespace
