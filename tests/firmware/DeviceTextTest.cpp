/*
 * Checks that ReplaceControlBytes turns each byte below 0x20, and 0x7F, into one question mark and
 * leaves all other bytes, space and high bytes included, unchanged.
 */
#include <gtest/gtest.h>

#include "firmware/DeviceText.h"

namespace {

TEST(DeviceTextTest, ReplacesControlBytesAndKeepsTheRest) {
  const struct {
    std::string sent;
    std::string shown;
  } cases[] = {
      {"ZTQM-9.12", "ZTQM-9.12"},
      {"ZT\tQM-1.5\r\n", "ZT?QM-1.5??"},
      {"\x1b[31mRED\x1b[0m", "?[31mRED?[0m"},
      {std::string("A\0B", 3), "A?B"},
      {"\x7f\x1f\x20", "?? "},
      // Windows-1251 letters and UTF-8 sequences are text, not control bytes.
      {"\xc0\xe1\x80\xff", "\xc0\xe1\x80\xff"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplaceControlBytes(c.sent), c.shown) << c.sent;
}

}  // namespace
