// The image built into the program must load and suit the trackers of the emulated bench.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "firmware/FirmwareImage.h"
#include "protocol/Compatibility.h"
#include "protocol/SectorMap.h"

namespace {

// Reads the whole file named by the ZT_BUILTIN_IMAGE_PATH macro. The exact byte count makes a
// different or truncated file fail here, before parsing.
TEST(BuiltinImageTest, LoadsAndFlashesOntoTheDefaultTracker) {
  std::ifstream in(ZT_BUILTIN_IMAGE_PATH, std::ios::binary);
  ASSERT_TRUE(in) << ZT_BUILTIN_IMAGE_PATH;
  std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), {}};
  ASSERT_EQ(image.size(), 131110u);

  FirmwareVersion version;
  FirmwareBlockList blocks;
  std::vector<std::string> lines;
  // Every line the parser emits is collected, and a sound image must emit none.
  ASSERT_TRUE(ParseFirmwareImage(image.data(), static_cast<uint32_t>(image.size()), version, blocks,
                                 [&](const std::string& l) { lines.push_back(l); }));
  EXPECT_EQ(lines, std::vector<std::string>{});
  EXPECT_EQ(version.Family, "ZTQM");
  EXPECT_GE(version.Number, 900);
  EXPECT_NE(version.GetDateText(), "неизвестна");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0]->Size, 0x20000u);

  FirmwareVersion firmware, boot;
  // These device versions are the ones ScriptedChannel's default bootloader script reports.
  ASSERT_TRUE(firmware.Parse("ZTQM-9.12"));
  ASSERT_TRUE(boot.Parse("ZTQM-1.05"));
  EXPECT_TRUE(IsCompatible(version, firmware, boot));

  PreparedImage prepared;
  // PrepareImage returns 0 on success and fills `prepared`, whose part count is checked next.
  ASSERT_EQ(PrepareImage(0x26013F37, boot, blocks, prepared, nullptr), 0);
  EXPECT_EQ(prepared.TotalParts, 304);
  EXPECT_TRUE(UseSecondCommandSet(0x26013F37, boot, version));
}

}  // namespace
