/*
 * Checks that FirmwareBlock copies up to kMaxFirmwareBlockBytes (0x200000) bytes, throws
 * FirmwareBlockTooLarge for any larger count, and checks that ClearBlocks empties a
 * FirmwareBlockList whether it is empty or holds several owned blocks.
 */
#include <gtest/gtest.h>

#include <vector>

#include "firmware/FirmwareBlock.h"

namespace {

TEST(FirmwareBlockTest, SizeLimitIsTwoMebibytes) {
  std::vector<uint8_t> source(kMaxFirmwareBlockBytes, 0x5A);
  const FirmwareBlock block(source.data(), kMaxFirmwareBlockBytes, -1);
  EXPECT_EQ(block.Size, 0x200000u);
  EXPECT_EQ(block.Data.size(), 0x200000u);
  EXPECT_EQ(block.StartAddress, -1);

  // A negative count seen as unsigned is refused the same way; nothing is read from the source.
  for (const uint32_t count : {kMaxFirmwareBlockBytes + 1, 0xFFFFFFFFu}) {
    // Only one byte backs the source, so copying count bytes before the size check would overrun
    // it.
    uint8_t tiny = 0;
    try {
      FirmwareBlock refused(&tiny, count, 0);
      ADD_FAILURE() << "accepted " << count;
    } catch (const FirmwareBlockTooLarge& e) {
      EXPECT_STREQ(e.what(), "Слишком большой размер блока прошивки");
    }
  }
}

TEST(FirmwareBlockTest, ClearBlocksDestroysEveryBlock) {
  FirmwareBlockList blocks;
  ClearBlocks(blocks);
  EXPECT_TRUE(blocks.empty());

  const uint8_t byte = 7;
  for (int i = 0; i < 3; ++i) blocks.push_back(std::make_unique<FirmwareBlock>(&byte, 1, i));
  ClearBlocks(blocks);
  EXPECT_TRUE(blocks.empty());
}

}  // namespace
