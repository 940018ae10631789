// Calendar date-times as days since 1899-12-30, the time of day as the fraction.
#pragma once

#include <cstdint>

// Days since 1899-12-30 00:00, the time of day as the fraction.
using DateTime = double;

// Encodes a calendar date and time; false (and `out` untouched) when the fields do not form a
// valid date and time (year 1..9999, month 1..12, day within the month, hour 0..23, minute and
// second 0..59).
bool EncodeDateTime(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                    unsigned second, DateTime& out);

struct DateTimeFields {
  int Year, Month, Day, Hour, Minute, Second;
};
// Decodes a date-time (valid for dates from year 1 to 9999) down to whole seconds.
DateTimeFields DecodeDateTime(DateTime value);
