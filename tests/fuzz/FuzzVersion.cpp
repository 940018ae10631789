// Version texts from image headers and device answers, and build-date texts.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "firmware/FirmwareImage.h"
#include "firmware/FirmwareVersion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  FirmwareVersion v;
  v.Parse(text.c_str());
  v.GetVersionText();

  DateTime date = 0;
  if (DecodeImageDate(text, date)) {
    v.BuildDate = date;
    // A decoded date with a whole-day part is always shown as "DD-MM-YYYY HH:NN:SS".
    if ((date >= 1.0 || date <= -1.0) && v.GetDateText().size() != 19) __builtin_trap();
  }
  // Any double, also NaN and infinities, must format without fault.
  if (size >= sizeof(double)) {
    std::memcpy(&v.BuildDate, data, sizeof(double));
    v.GetDateText();
  }
  return 0;
}
