#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "usb/DevList.h"

namespace {

struct SerialCase {
  const char* Text;
  int32_t Serial;
};

const SerialCase kSerialCases[] = {
    {"5500250", 5500250},
    {"00123", 123},  // leading zeros are still the number
    {"+7", 7},
    {"-15", -15},
    {"2147483647", 2147483647},
    {"-2147483648", INT32_MIN},
    {"2147483648", -1},  // beyond int32: not a number
    {"-2147483649", -1},
    {"99999999999999999999", -1},
    {"FT12AB", -1},
    {"12ab", -1},
    {" 12", -1},
    {"", -1},
    {"-", -1},
};

// A record keeps the serial text as its library listed it (a device is opened and named by that
// text); its number, as the window's log prefix shows it, is read from that text.
TEST(DevEntry, SerialIsTheSignedDecimalValueOrMinusOne) {
  for (const SerialCase& c : kSerialCases) {
    SCOPED_TRACE(std::string("\"") + c.Text + '"');
    EXPECT_EQ(SerialFromText(c.Text), c.Serial);
    const DevEntry dev(c.Text, dkQm);
    EXPECT_EQ(dev.SerialNumber(), c.Serial);
    EXPECT_EQ(dev.SerialText, c.Text);
  }
}

// A record's identity is fixed when it is made, and a list that is handed out const hands out
// its records const.
static_assert(std::is_const_v<decltype(DevEntry::SerialText)> &&
              std::is_const_v<decltype(DevEntry::Driver)> &&
              std::is_const_v<decltype(DevEntry::Table)>);
static_assert(std::is_same_v<decltype(*std::declval<const DevList&>().begin()), const DevEntry*>);
static_assert(std::is_same_v<decltype(std::declval<const DevList&>()[0]), const DevEntry*>);

// Records whose serial text is not a number all share -1; look-ups act on the first.
class DevListTest : public testing::Test {
 protected:
  void SetUp() override {
    list_.push_back(std::make_unique<DevEntry>("FT12AB", dkFtdi));
    list_.push_back(std::make_unique<DevEntry>("77", dkQm));
    list_.push_back(std::make_unique<DevEntry>("XY", dkQm));
  }
  void TearDown() override { FreeDevList(list_); }
  DevList list_;
};

TEST_F(DevListTest, FindAndRemoveActOnTheFirstMatch) {
  DevEntry* first = list_[0];
  DevEntry* third = list_[2];
  EXPECT_EQ(FindDev(list_, -1), first);
  EXPECT_EQ(FindDev(list_, 78), nullptr);

  RemoveDev(list_, -1);
  ASSERT_EQ(list_.size(), 2u);
  EXPECT_EQ(FindDev(list_, -1), third);
  EXPECT_EQ(list_[0]->SerialNumber(), 77);
}

TEST_F(DevListTest, RemoveWithoutTheKeyChangesNothing) {
  const std::vector<DevEntry*> before(list_.begin(), list_.end());
  RemoveDev(list_, 12345);
  EXPECT_EQ(std::vector<DevEntry*>(list_.begin(), list_.end()), before);
}

}  // namespace
