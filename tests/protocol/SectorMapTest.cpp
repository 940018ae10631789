/*
 * Tests of image preparation on the sector maps: `Prepare` turns (address, bytes) pairs into a
 * block list, runs `PrepareImage` and keeps its result, its output and every line it logs. The
 * cases check each map's profile and that sectors are contiguous, where an image lands, and the
 * limits at the map's end. They also cover blank data, overlapping blocks and the fallback for
 * unknown identifiers, then `SectorHasData` and the choice of command set.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/SectorMap.h"

namespace {

using Bytes = std::vector<uint8_t>;

// `result` stays -1 until `Prepare` stores what `PrepareImage` returned; `lines` holds the logged
// lines in the order they came.
struct Prepared {
  int32_t result = -1;
  PreparedImage out;
  std::vector<std::string> lines;
};

// A version of family "ZTQM"; `Prepare` uses Boot(105) unless a case passes another.
FirmwareVersion Boot(uint16_t number, const char* suffix = "") {
  FirmwareVersion v;
  v.Family = "ZTQM";
  v.Number = number;
  v.Suffix = suffix;
  return v;
}

// One block per (address, bytes) pair, in list order.
Prepared Prepare(uint32_t processorId, const std::vector<std::pair<int32_t, Bytes>>& blocks,
                 const FirmwareVersion& boot = Boot(105)) {
  FirmwareBlockList list;
  for (const auto& [address, bytes] : blocks)
    list.push_back(std::make_unique<FirmwareBlock>(bytes.data(),
                                                   static_cast<uint32_t>(bytes.size()), address));
  Prepared r;
  r.result = PrepareImage(processorId, boot, list, r.out,
                          [&](const std::string& l) { r.lines.push_back(l); });
  return r;
}

// Data whose last byte is not 0xFF.
Bytes Data(size_t size) {
  Bytes b(size);
  // Values run 0 to 250 and never reach 0xFF, so no byte reads as blank; for size 0x20000 the last
  // byte is 131071 % 251 = 49.
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i % 251);
  return b;
}

TEST(SectorMapTest, ProfilesOfEveryMap) {
  const struct {
    uint32_t id;
    FirmwareVersion boot;
    int32_t sectors;
    uint32_t endBytes;
    int32_t first, last;
    uint32_t firstStart;
  } cases[] = {
      {0x10040204, Boot(0), 64, 0x40000, 4, 63, 0x4000},
      {0x25011723, Boot(0), 22, 0x40000, 10, 21, 0xA000},
      {0x26013F33, Boot(0), 22, 0x40000, 10, 21, 0xA000},
      {0x481D3F47, Boot(0), 30, 0x80000, 10, 29, 0xA000},
      {0x400FE000, Boot(0), 256, 0x24400, 0, 255, 0x4400},
      {0x12345678, Boot(104, "TR"), 27, 0x7D000, 4, 26, 0x4000},
      {0x12345678, Boot(104, "tr"), 28, 0x7E000, 4, 27, 0x4000},  // case-sensitive
      {0x12345678, Boot(104), 28, 0x7E000, 4, 27, 0x4000},
  };
  // Each case fills the map from address 0 with zeros to its end; TotalParts counts 512-byte parts
  // from the first application sector, e.g. (0x40000 - 0x4000) / 512 = 480.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.id << " " << c.boot.Suffix);
    // Data in every sector of the map keeps the whole range.
    const Prepared r = Prepare(c.id, {{0, Bytes(c.endBytes, 0)}}, c.boot);
    ASSERT_EQ(r.result, 0);
    const SectorMap& map = *r.out.Map;
    EXPECT_EQ(map.Count, c.sectors);
    EXPECT_EQ(map.TotalBytes(), c.endBytes);
    EXPECT_EQ(r.out.Image.size(), c.endBytes);
    EXPECT_EQ(r.out.FirstSector, c.first);
    EXPECT_EQ(r.out.LastSector, c.last);
    EXPECT_EQ(map.Sectors[c.first].Start, c.firstStart);
    EXPECT_EQ(r.out.TotalParts, static_cast<int32_t>((c.endBytes - c.firstStart) / 512));
    // Each sector must start where the one before it ends.
    for (int32_t i = 1; i < map.Count; ++i)
      ASSERT_EQ(map.Sectors[i].Start, map.Sectors[i - 1].Start + map.Sectors[i - 1].Size) << i;
  }
}

TEST(SectorMapTest, ImageAtTheFirstApplicationSectorWithBlankTailCut) {
  const Bytes data = Data(0x20000);
  // Address -1 puts the data at the first application sector, 0xA000 here, so it ends at 0x2A000;
  // 304 parts of 512 bytes reach 0x30000, the end of sector 19, and the rest of the image is 0xFF.
  const Prepared r = Prepare(0x26013F37, {{-1, data}});
  ASSERT_EQ(r.result, 0);
  EXPECT_EQ(r.lines, std::vector<std::string>{});
  EXPECT_EQ(r.out.FirstSector, 10);
  EXPECT_EQ(r.out.LastSector, 19);
  EXPECT_EQ(r.out.TotalParts, 304);
  EXPECT_EQ(Bytes(r.out.Image.begin() + 0xA000, r.out.Image.begin() + 0x2A000), data);
  EXPECT_EQ(r.out.Image[0x9FFF], 0xFF);
  EXPECT_EQ(r.out.Image[0x2A000], 0xFF);
}

TEST(SectorMapTest, BlocksMustFitTheMap) {
  const struct {
    const char* what;
    uint32_t id;
    int32_t address;
    size_t size;
    int32_t result;
  } cases[] = {
      {"exact fit", 0x400FE000, -1, 0x20000, 0},
      {"one byte over", 0x400FE000, -1, 0x20001, 3},
      {"explicit address, exact fit", 0x26013F37, 0x7FF00, 0x100, 0},
      {"explicit address, one over", 0x26013F37, 0x7FF00, 0x101, 3},
      {"address near 2^31 does not wrap", 0x26013F37, 0x7FFFFFFF, 0x10, 3},
  };
  // Result 3 means the block runs past the map's end: 0x4400 + 0x20000 and 0x7FF00 + 0x100 end
  // exactly at the end, and one more byte is refused.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Prepared r = Prepare(c.id, {{c.address, Data(c.size)}});
    EXPECT_EQ(r.result, c.result);
    if (c.result == 0) {
      EXPECT_EQ(r.out.LastSector, r.out.Map->Count - 1);
    }
  }
}

TEST(SectorMapTest, BlankImageAndBlankSectorsInside) {
  // Result 4 means the application range holds no data: all 0xFF, no blocks at all, or data only
  // below 0xA000.
  EXPECT_EQ(Prepare(0x26013F37, {{-1, Bytes(0x20000, 0xFF)}}).result, 4);
  EXPECT_EQ(Prepare(0x26013F37, {}).result, 4);
  // Data only below the application range does not count.
  EXPECT_EQ(Prepare(0x26013F37, {{0, Data(0x1000)}}).result, 4);

  // Sectors 11 to 15 blank, data in 10 and 16: the blank ones stay in the range.
  Bytes data(0x10000 - 0xA000 + 4, 0xFF);
  // 0x6004 bytes from 0xA000 end at 0x10004, so the last nonblank byte lies in sector 16 (from
  // 0x10000); the parts run to that sector's end at 0x18000, 112 in all.
  data[0] = 0;
  data[data.size() - 1] = 0;
  const Prepared r = Prepare(0x26013F37, {{-1, data}});
  ASSERT_EQ(r.result, 0);
  EXPECT_EQ(r.out.LastSector, 16);
  EXPECT_EQ(r.out.TotalParts, (0x18000 - 0xA000) / 512);
}

TEST(SectorMapTest, LaterBlocksOverwriteEarlierOnes) {
  // The second block overlaps the first from 0xA800, and its bytes win; it ends at 0xB800, inside
  // sector 11.
  const Prepared r = Prepare(0x26013F37, {{0xA000, Bytes(0x1000, 1)}, {0xA800, Bytes(0x1000, 2)}});
  ASSERT_EQ(r.result, 0);
  EXPECT_EQ(r.out.Image[0xA7FF], 1);
  EXPECT_EQ(r.out.Image[0xA800], 2);
  EXPECT_EQ(r.out.LastSector, 11);
}

TEST(SectorMapTest, UnknownIdentifierFallsBackAndLogs) {
  const struct {
    uint32_t id;
    const char* suffix;
    int32_t last;
    uint32_t endBytes;
    const char* line;
  } cases[] = {
      {0, "PP", 26, 0x7D000, "Неизвестный идентификатор 00000000"},
      {0xDEADBEEF, "TR", 26, 0x7D000, "Неизвестный идентификатор DEADBEEF"},
      {0x0000ABCD, "Tr", 27, 0x7E000, "Неизвестный идентификатор 0000ABCD"},
      {0x0000ABCD, "", 27, 0x7E000, "Неизвестный идентификатор 0000ABCD"},
  };
  // With suffix "TR" or "PP" the fallback map ends at 0x7D000 (last sector 26), and with other
  // suffixes at 0x7E000 (27); "Tr" shows the comparison is case-sensitive. Each run logs exactly
  // one line, with the identifier in eight uppercase hex digits.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const Prepared r = Prepare(c.id, {{0, Bytes(c.endBytes, 0)}}, Boot(104, c.suffix));
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.out.FirstSector, 4);
    EXPECT_EQ(r.out.LastSector, c.last);
    EXPECT_EQ(r.lines, std::vector<std::string>{c.line});
  }
  // The fallback maps still refuse a block beyond their end.
  EXPECT_EQ(Prepare(0, {{0, Bytes(0x7D001, 0)}}, Boot(104, "PP")).result, 3);
}

TEST(SectorMapTest, SectorHasData) {
  Bytes blank(4096, 0xFF);
  // Any byte other than 0xFF counts as data, wherever it is; a length of 0 is blank.
  EXPECT_FALSE(SectorHasData(blank.data(), 4096));
  EXPECT_FALSE(SectorHasData(blank.data(), 0));
  for (const size_t at : {size_t{0}, size_t{7}, size_t{4095}}) {
    Bytes b = blank;
    b[at] = 0xFE;
    EXPECT_TRUE(SectorHasData(b.data(), 4096)) << at;
  }
}

TEST(SectorMapTest, CommandSet) {
  FirmwareVersion ztqm, vorn;
  ztqm.Family = "ZTQM";
  vorn.Family = "VORN";
  const struct {
    uint32_t id;
    uint16_t boot;
    const FirmwareVersion& image;
    bool second;
  } cases[] = {
      {0x26013F37, 0, vorn, true},  // listed identifiers always get the second set
      {0x400FE000, 103, vorn, true},  {0x12345678, 104, ztqm, true}, {0x12345678, 103, ztqm, false},
      {0x12345678, 104, vorn, false}, {0, 0, ztqm, false},
  };
  // For the unlisted identifier, only bootloader 104 with an image of family ZTQM gets the second
  // set here; 103, or a VORN image, does not.
  for (const auto& c : cases)
    EXPECT_EQ(UseSecondCommandSet(c.id, Boot(c.boot), c.image), c.second)
        << std::hex << c.id << " " << std::dec << c.boot << " " << c.image.Family;
}

}  // namespace
