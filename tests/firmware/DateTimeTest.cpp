/*
 * Checks EncodeDateTime and DecodeDateTime. Encoding counts whole days from 30 December 1899 as
 * day 0 and adds the time of day as a fraction. It refuses any field that does not make a real
 * calendar date and time in years 1 to 9999. Decoding must give back the same fields, to the
 * second.
 */
#include <gtest/gtest.h>

#include "firmware/DateTime.h"

namespace {

TEST(DateTimeTest, EncodeRefusesWhatIsNoDateAndTime) {
  const struct {
    unsigned y, mo, d, h, mi, s;
    bool valid;
  } cases[] = {
      {2014, 2, 28, 10, 0, 0, true},
      {2014, 2, 29, 10, 0, 0, false},
      {2000, 2, 29, 0, 0, 0, true},
      {1900, 2, 29, 0, 0, 0, false},
      {2014, 4, 31, 0, 0, 0, false},
      {2014, 12, 31, 23, 59, 59, true},
      {1, 1, 1, 0, 0, 0, true},
      {0, 1, 1, 0, 0, 0, false},
      {9999, 12, 31, 0, 0, 0, true},
      {10000, 1, 1, 0, 0, 0, false},
      {2014, 0, 1, 0, 0, 0, false},
      {2014, 13, 1, 0, 0, 0, false},
      {2014, 1, 0, 0, 0, 0, false},
      {2014, 1, 1, 24, 0, 0, false},
      {2014, 1, 1, 0, 60, 0, false},
      {2014, 1, 1, 0, 0, 60, false},
      {65535, 65535, 65535, 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    // The sentinel shows that a refused date leaves the output as it was.
    DateTime out = 123.0;
    EXPECT_EQ(EncodeDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s, out), c.valid)
        << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s;
    if (!c.valid) {
      EXPECT_EQ(out, 123.0);
    }
  }
}

TEST(DateTimeTest, DaysCountFromTheEpoch) {
  DateTime d{};
  ASSERT_TRUE(EncodeDateTime(1899, 12, 30, 0, 0, 0, d));
  EXPECT_EQ(d, 0.0);
  ASSERT_TRUE(EncodeDateTime(1900, 3, 1, 0, 0, 0, d));
  EXPECT_EQ(d, 61.0);  // 1900 is no leap year
  ASSERT_TRUE(EncodeDateTime(2013, 3, 5, 12, 0, 0, d));
  // 5 March 2013 is day 41338, and noon adds half a day.
  EXPECT_EQ(d, 41338.5);
}

// A time of day kept as a fraction of a day is inexact; every second of a day must decode back
// to itself, on both sides of the epoch.
TEST(DateTimeTest, EverySecondOfADayRoundTrips) {
  for (const unsigned year : {1899u, 2013u, 9999u}) {
    for (unsigned s = 0; s < 86400; ++s) {
      DateTime d{};
      // 29 December 1899 is day -1, so that year's values are negative, and 9999 gives the largest
      // whole-day part.
      ASSERT_TRUE(EncodeDateTime(year, 12, 29, s / 3600, s / 60 % 60, s % 60, d));
      const DateTimeFields f = DecodeDateTime(d);
      ASSERT_EQ(f.Year, static_cast<int>(year));
      ASSERT_EQ(f.Month, 12);
      ASSERT_EQ(f.Day, 29);
      ASSERT_EQ(f.Hour * 3600 + f.Minute * 60 + f.Second, static_cast<int>(s)) << year;
    }
  }
}

}  // namespace
