/*
 * Checks one firmware image in memory in a fixed order: the size word against the buffer length,
 * then the 16-bit checksum, then the version text and the optional date text, read with a running
 * position. The bytes that remain become one new block. Each failure returns false and sets the
 * optional ImageFault, and only some failures also send a line to the error callback.
 * DecodeImageDate turns the date text into a DateTime.
 */
#include "FirmwareImage.h"

#include <memory>

#include "Checksum16.h"
#include "DateTime.h"
#include "TextScan.h"

namespace {

// The low 31 bits hold the length, and bit 31 is kImageDateFlag. Example: a 0x1234-byte image with
// a date stores 0x80001234.
constexpr uint32_t kImageLengthMask = 0x7FFFFFFFu;
constexpr uint32_t kOffChecksum = 4;
constexpr uint32_t kOffVersionLength = kImageVersionLengthOffset;
constexpr const char* kBadChecksumLine = "Ошибка контрольной суммы файла прошивки";
constexpr const char* kBadDateLine = "Ошибка декодирования времени компиляции прошивки";
constexpr int kDateFields = 6;

uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void Report(const ImageErrorFn& onError, const char* line) {
  if (onError) onError(line);
}

// False, with the check that failed.
bool Fail(ImageFault* fault, ImageFault which) {
  if (fault != nullptr) *fault = which;
  return false;
}

}  // namespace

bool DecodeImageDate(const std::string& text, DateTime& date) {
  int32_t n[kDateFields];
  if (ScanDecimals(text.c_str(), "%d.%d.%d %d:%d:%d", n, kDateFields) < kDateFields) return false;
  // Each number is cut to 16 bits before the calendar check.
  const auto cut = [](int32_t v) { return static_cast<unsigned>(static_cast<uint16_t>(v)); };
  // The third number goes first, then the second and the first, then the time fields. Example:
  // "05.03.2021 14:07:09" passes 2021, 3, 5, 14, 7, 9. A field of 70000 arrives as 4464 and -1
  // arrives as 65535.
  return EncodeDateTime(cut(n[2]), cut(n[1]), cut(n[0]), cut(n[3]), cut(n[4]), cut(n[5]), date);
}

bool ParseFirmwareImage(uint8_t* bytes, uint32_t length, FirmwareVersion& version,
                        FirmwareBlockList& blocks, const ImageErrorFn& onError, ImageFault* fault) {
  if (fault != nullptr) *fault = ImageFault::None;
  // Too short for the fixed header: refused without a line of its own.
  if (bytes == nullptr || length < kImageFixedHeaderBytes) {
    return Fail(fault, ImageFault::ShorterThanHeader);
  }

  const uint32_t sizeWord = Get32(bytes);
  const bool hasDate = (sizeWord & kImageDateFlag) != 0;
  if ((sizeWord & kImageLengthMask) != length) {
    Report(onError, kImageBadSizeLine);
    return Fail(fault, ImageFault::Length);
  }

  // The sum covers only the first (length mod 65536) bytes, taken with the field itself at 0.
  const uint16_t stored = Get16(bytes + kOffChecksum);
  // The two checksum bytes are zeroed for the sum and then restored, so the caller's buffer ends
  // as it began whatever the outcome. Example: a 70000-byte image sums only its first 4464 bytes.
  bytes[kOffChecksum] = bytes[kOffChecksum + 1] = 0;
  const uint16_t computed = Checksum16(bytes, static_cast<uint16_t>(length & 0xFFFF));
  bytes[kOffChecksum] = static_cast<uint8_t>(stored);
  bytes[kOffChecksum + 1] = static_cast<uint8_t>(stored >> 8);
  if (stored != computed) {
    Report(onError, kBadChecksumLine);
    return Fail(fault, ImageFault::Checksum);
  }

  // From here each length field is checked against the bytes that remain, in 64 bits.
  uint64_t pos = kImageFixedHeaderBytes;
  const uint16_t versionLength = Get16(bytes + kOffVersionLength);
  // pos is 64-bit, so pos + versionLength cannot wrap for any 32-bit length.
  if (pos + versionLength > length) return Fail(fault, ImageFault::VersionPastEnd);
  const std::string versionText(reinterpret_cast<const char*>(bytes + pos), versionLength);
  pos += versionLength;
  // c_str stops at an embedded zero byte, so Parse sees the text only up to it.
  if (!version.Parse(versionText.c_str())) return Fail(fault, ImageFault::VersionText);

  // BuildDate is reset first, so an image without a date leaves 0, and so does one whose date text
  // fails to decode.
  version.BuildDate = 0;
  if (hasDate) {
    if (pos + 2 > length) return Fail(fault, ImageFault::DatePastEnd);
    const uint16_t dateLength = Get16(bytes + pos);
    pos += 2;
    if (pos + dateLength > length) return Fail(fault, ImageFault::DatePastEnd);
    const std::string dateText(reinterpret_cast<const char*>(bytes + pos), dateLength);
    pos += dateLength;
    if (!DecodeImageDate(dateText, version.BuildDate)) {
      Report(onError, kBadDateLine);
      version.BuildDate = 0;
    }
  }

  // The body runs from pos to the end of the buffer. Its length fits 32 bits because every check
  // above keeps pos at or below length.
  auto block =
      std::make_unique<FirmwareBlock>(bytes + pos, static_cast<uint32_t>(length - pos), -1);
  blocks.push_back(std::move(block));
  return true;
}
