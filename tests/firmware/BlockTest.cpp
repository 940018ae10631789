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
    uint8_t tiny = 0;
    try {
      FirmwareBlock refused(&tiny, count, 0);
      ADD_FAILURE() << "accepted " << count;
    } catch (const FirmwareBlockTooLarge& e) {
      EXPECT_STREQ(e.what(), "Слишком большой размер блока прошивки");
    }
  }
}

TEST(FirmwareBlockTest, KeepsItsOwnCopy) {
  std::vector<uint8_t> source = {1, 2, 3, 4};
  const FirmwareBlock block(source.data(), 4, 0x1000);
  source.assign(4, 0);
  source.shrink_to_fit();
  EXPECT_EQ(block.Data, (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(block.StartAddress, 0x1000);

  const FirmwareBlock empty(nullptr, 0, -1);
  EXPECT_EQ(empty.Size, 0u);
  EXPECT_TRUE(empty.Data.empty());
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
