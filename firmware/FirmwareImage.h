// The firmware image format: size and flags word, checksum, version text, optional build date,
// body. Shared by *.eraw and *.raw files and the built-in image.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "FirmwareBlock.h"
#include "FirmwareVersion.h"

constexpr uint32_t kImageDateFlag = 0x80000000u;   // bit 31 of the size word: a date follows
constexpr uint32_t kImageFixedHeaderBytes = 8;     // size word, checksum, version length
constexpr uint32_t kImageVersionLengthOffset = 6;  // 16 bits; the version text follows the header
// The largest image that can pass every check: the fixed header, the longest version text, a
// date of the longest length, and a body at the block limit. A file beyond it is refused before
// it is read.
constexpr uint64_t kLargestImageBytes =
    kImageFixedHeaderBytes + 0xFFFF + 2 + 0xFFFF + kMaxFirmwareBlockBytes;

// Receives each error line of a load (UTF-8 text, error kind).
using ImageErrorFn = std::function<void(const std::string& line)>;

// The load's line for an image whose length is wrong.
inline constexpr char kImageBadSizeLine[] = "Не верный размер файла прошивки";

// The check an image failed.
enum class ImageFault {
  None,
  ShorterThanHeader,  // too short for the fixed header
  Length,             // the size word is not the image's length
  Checksum,
  VersionPastEnd,  // the version text reaches past the end
  VersionText,     // the version text is not a version
  DatePastEnd,     // the build date's length or text reaches past the end
  BlockTooLarge,   // the body is over kMaxFirmwareBlockBytes: thrown as FirmwareBlockTooLarge
};

// Checks and decodes one image held in memory. `bytes` is the caller's private copy: its checksum
// field is set to 0 while checking. On success appends one block (address -1) holding the body to
// `blocks`. Error lines: "Не верный размер файла прошивки", "Ошибка контрольной суммы файла
// прошивки", "Ошибка декодирования времени компиляции прошивки" (not a failure). A version text
// that Parse refuses, or a header that reaches past the end of the buffer, fails without a line
// of its own. Throws FirmwareBlockTooLarge for a body over 2 MiB. `fault`, when given, receives
// the check that failed (None on success; BlockTooLarge comes as the exception).
bool ParseFirmwareImage(uint8_t* bytes, uint32_t length, FirmwareVersion& version,
                        FirmwareBlockList& blocks, const ImageErrorFn& onError,
                        ImageFault* fault = nullptr);

// Decodes a build-date text as the loader does: "%d.%d.%d %d:%d:%d" (day, month, year, hour,
// minute, second), each number cut to 16 bits. False when that is no valid date and time.
bool DecodeImageDate(const std::string& text, DateTime& date);
