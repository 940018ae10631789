#include "DevEntry.h"

#include <cstdint>
#include <limits>
#include <utility>

// Returns a signed decimal as int32. "+42" gives 42, while "", "-" and "12a" give -1.
int32_t SerialFromText(const std::string& serialText) {
  constexpr int32_t kNotANumber = -1;
  size_t i = 0;
  bool negative = false;
  if (i < serialText.size() && (serialText[i] == '+' || serialText[i] == '-')) {
    negative = serialText[i] == '-';
    ++i;
  }
  if (i == serialText.size()) return kNotANumber;
  // Accumulate as a magnitude so that -2147483648 fits; anything beyond int32 is not a number.
  const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<int32_t>::min())
                                 : std::numeric_limits<int32_t>::max();
  // The check after each digit keeps the magnitude within int64. "2147483648" goes past 2147483647
  // and is refused, while "-2147483648" meets its limit exactly and fits.
  int64_t magnitude = 0;
  for (; i < serialText.size(); ++i) {
    const char c = serialText[i];
    if (c < '0' || c > '9') return kNotANumber;
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > limit) return kNotANumber;
  }
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

DevEntry::DevEntry(const ListedDevice& listed, const DriverTable& table)
    : SerialText(listed.SerialText),
      Driver(table.Kind),
      Table(&table),
      DevType(table.Kind == dkFtdi ? kFtdiDevType : listed.DevType) {}

DevEntry::DevEntry(std::string serialText, DriverKind driver)
    : SerialText(std::move(serialText)),
      Driver(driver),
      Table(nullptr),
      DevType(driver == dkFtdi ? kFtdiDevType : 0) {}

DevEntry::~DevEntry() = default;

int32_t DevEntry::SerialNumber() const {
  return SerialFromText(SerialText);
}
