#include "DateTime.h"

#include <cmath>
#include <cstdint>

namespace {

constexpr int64_t kMsPerDay = 86400000;

constexpr bool IsLeapYear(int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

unsigned DaysInMonth(unsigned year, unsigned month) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 0000-03-01 based civil calendar (proleptic Gregorian) to the given date.
constexpr int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int>(yoe + era * 400 + (m <= 2));
  month = static_cast<int>(m);
  day = static_cast<int>(d);
}

constexpr int64_t kEpochDays = DaysFromCivil(1899, 12, 30);
// Whole days of 0001-01-01 and of 9999-12-31 relative to 1899-12-30.
constexpr int64_t kFirstDay = DaysFromCivil(1, 1, 1) - kEpochDays;
constexpr int64_t kLastDay = DaysFromCivil(9999, 12, 31) - kEpochDays;

}  // namespace

bool EncodeDateTime(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                    unsigned second, DateTime& out) {
  if (year < 1 || year > 9999 || month < 1 || month > 12) return false;
  if (day < 1 || day > DaysInMonth(year, month)) return false;
  if (hour > 23 || minute > 59 || second > 59) return false;
  const double date = static_cast<double>(DaysFromCivil(year, month, day) - kEpochDays);
  const double time = (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
  // Before the epoch the whole-day part is negative and the time of day counts away from zero.
  out = date >= 0 ? date + time : date - time;
  return true;
}

DateTimeFields DecodeDateTime(DateTime value) {
  // Outside years 1..9999 (or not a number) the value is clamped to the nearest end, so that
  // no conversion below leaves the range of its type.
  const double lowest = static_cast<double>(kFirstDay);
  const double highest = static_cast<double>(kLastDay + 1) - 1.0 / kMsPerDay;
  if (std::isnan(value)) value = 0;
  if (value < lowest) value = lowest;
  if (value > highest) value = highest;

  // Rounded to the millisecond before splitting, so a time stored as a fraction of a day comes
  // back with its exact seconds.
  const int64_t totalMs = std::llround(value * kMsPerDay);
  const int64_t days = totalMs / kMsPerDay;  // toward zero
  const int64_t msOfDay = (totalMs < 0 ? -totalMs : totalMs) % kMsPerDay;

  DateTimeFields f{};
  CivilFromDays(days + kEpochDays, f.Year, f.Month, f.Day);
  const int64_t seconds = msOfDay / 1000;
  f.Hour = static_cast<int>(seconds / 3600);
  f.Minute = static_cast<int>(seconds / 60 % 60);
  f.Second = static_cast<int>(seconds % 60);
  return f;
}
