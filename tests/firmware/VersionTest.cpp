/*
 * Checks FirmwareVersion. Parse splits a text into Family, Number and Suffix, and GetVersionText
 * rebuilds a text from those fields. Clear empties the record, and GetDateText formats BuildDate
 * or reports it as unknown. Parse cases start from a filled record, so a refusal shows which
 * fields it changed and which it kept.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "firmware/DateTime.h"
#include "firmware/FirmwareVersion.h"

namespace {

// One parse expectation: the result, the three fields afterwards, and the text GetVersionText then
// gives.
struct ParseCase {
  const char* text;
  bool ok;
  const char* family;
  uint16_t number;
  const char* suffix;
  const char* shown;
};

// Every case starts from a record that already holds a version, so a failed parse shows which
// fields it left alone. BuildDate is never touched.
FirmwareVersion Filled() {
  FirmwareVersion v;
  v.Family = "OLD";
  v.Suffix = "old";
  v.Number = 777;
  v.BuildDate = 41338.5;
  return v;
}

TEST(ParseTest, FillsFamilyNumberAndSuffix) {
  // Number is major * 100 + minor, cut to 16 bits. So 1.123 gives 223, shown as 2.23, and 655.36
  // gives 65536, which wraps to 0 and shows as five question marks. Likewise -1 * 100 + 5 = -95
  // wraps to 65441. A text with no dash before the number clears Family, while one with a dash but
  // no valid number keeps the family it read. "Unknown" sets Family to "unk" and Number to 1, and
  // keeps the old suffix.
  const ParseCase cases[] = {
      {"ZTQM-1.23", true, "ZTQM", 123, "", "ZTQM-1.23"},
      {"ZTQM-2.5", true, "ZTQM", 205, "", "ZTQM-2.5"},
      {"ZTQM-2.05", true, "ZTQM", 205, "", "ZTQM-2.5"},
      {"ZTQM-1.23 beta ", true, "ZTQM", 123, "beta", "ZTQM-1.23beta"},
      {"ZTQM-1.2-3", true, "ZTQM", 102, "-3", "ZTQM-1.2-3"},
      {"ZTQM-1.123", true, "ZTQM", 223, "", "ZTQM-2.23"},
      {"ZTQM-655.36", true, "ZTQM", 0, "", "?????"},
      {"VORN-1.5.7\t\x01", true, "VORN", 105, "", "VORN-1.5"},
      // White space and signs are read by the number scan but stop the digit skip.
      {"ZTQM- +1. 5x", true, "ZTQM", 105, "+1. 5x", "ZTQM-1.5+1. 5x"},
      {"ZTQM--1.5", true, "ZTQM", 65441, "-1.5", "ZTQM-654.41-1.5"},
      // Saturates at the 64-bit limit, whose low 32 bits are -1: -1 * 100 + 0.
      {"ZTQM-99999999999999999999.0", true, "ZTQM", 65436, "", "ZTQM-654.36"},
      {"Unknown", true, "unk", 1, "old", "Empty"},
      {"unknown", false, "", 777, "old", "-7.77old"},
      {"ZTQM1.23", false, "", 777, "old", "-7.77old"},
      {"-1.23", false, "", 777, "old", "-7.77old"},
      {"", false, "", 777, "old", "-7.77old"},
      {"ZTQM-beta", false, "ZTQM", 777, "old", "ZTQM-7.77old"},
      {"ZTQM-1", false, "ZTQM", 777, "old", "ZTQM-7.77old"},
      {"ZTQM-1 .5", false, "ZTQM", 777, "old", "ZTQM-7.77old"},
      {"ZTQM-1.", false, "ZTQM", 777, "old", "ZTQM-7.77old"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    FirmwareVersion v = Filled();
    EXPECT_EQ(v.Parse(c.text), c.ok);
    EXPECT_EQ(v.Family, c.family);
    EXPECT_EQ(v.Number, c.number);
    EXPECT_EQ(v.Suffix, c.suffix);
    EXPECT_EQ(v.GetVersionText(), c.shown);
    EXPECT_EQ(v.BuildDate, 41338.5);
  }
}

TEST(VersionTextTest, ClearedAndUnknownRecords) {
  FirmwareVersion v = Filled();
  v.Clear();
  EXPECT_EQ(v.Family, "");
  EXPECT_EQ(v.Suffix, "");
  EXPECT_EQ(v.BuildDate, 0);
  EXPECT_EQ(v.GetVersionText(), "?????");
  EXPECT_EQ(v.GetDateText(), "неизвестна");

  v.Family = "unk";
  v.Number = 905;
  // "Empty" comes from Family "unk" alone, whatever Number holds.
  EXPECT_EQ(v.GetVersionText(), "Empty");
}

TEST(VersionTextTest, ParseDropsAnOldSuffixWhenNoneFollows) {
  FirmwareVersion v;
  ASSERT_TRUE(v.Parse("ZTQM-9.12 rc"));
  ASSERT_TRUE(v.Parse("ZTQM-9.15"));
  EXPECT_EQ(v.GetVersionText(), "ZTQM-9.15");
}

TEST(DateTextTest, FormatsOrReportsUnknown) {
  DateTime march5{};
  ASSERT_TRUE(EncodeDateTime(2013, 3, 5, 9, 7, 2, march5));
  DateTime beforeEpoch{};
  ASSERT_TRUE(EncodeDateTime(1899, 12, 29, 6, 0, 0, beforeEpoch));
  DateTime lastSecond{};
  ASSERT_TRUE(EncodeDateTime(9999, 12, 31, 23, 59, 59, lastSecond));

  // A value with no whole-day part, NaN, or a value beyond year 9999 reads as unknown. 2.0 is two
  // days after 30 December 1899.
  const struct {
    DateTime date;
    const char* text;
  } cases[] = {
      {0, "неизвестна"},
      {0.5, "неизвестна"},
      {-0.5, "неизвестна"},
      {NAN, "неизвестна"},
      {1e300, "неизвестна"},
      {march5, "05-03-2013 09:07:02"},
      {beforeEpoch, "29-12-1899 06:00:00"},
      {lastSecond, "31-12-9999 23:59:59"},
      {2.0, "01-01-1900 00:00:00"},
  };
  for (const auto& c : cases) {
    FirmwareVersion v;
    v.BuildDate = c.date;
    EXPECT_EQ(v.GetDateText(), c.text) << c.date;
  }
}

}  // namespace
