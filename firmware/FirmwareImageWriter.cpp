/*
 * Assembles firmware images in the layout ParseFirmwareImage reads and stamps their checksum.
 * BuildFirmwareImage checks both text limits and the total length, then writes the header, texts
 * and body into one vector. It finishes by calling SealFirmwareImage, which can also re-stamp an
 * image whose header was changed in place.
 */
#include "FirmwareImageWriter.h"

#include <stdexcept>

#include "Checksum16.h"
#include "FirmwareImage.h"

namespace {

constexpr size_t kMaxTextBytes = 0xFFFF;
constexpr uint64_t kMaxImageBytes = 0x7FFFFFFF;

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

std::vector<uint8_t> BuildFirmwareImage(const std::string& versionText,
                                        const std::optional<std::string>& dateText,
                                        const std::vector<uint8_t>& body) {
  if (versionText.size() > kMaxTextBytes || (dateText && dateText->size() > kMaxTextBytes))
    throw std::length_error("version or date text longer than 65535 bytes");
  const uint64_t length = uint64_t{kImageFixedHeaderBytes} + versionText.size() +
                          (dateText ? 2 + dateText->size() : 0) + body.size();
  // The cap keeps the length below bit 31, so OR-ing in kImageDateFlag on the next line cannot
  // alter it.
  if (length > kMaxImageBytes) throw std::length_error("image longer than 2^31 - 1 bytes");

  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(length));
  const uint32_t sizeWord = static_cast<uint32_t>(length) | (dateText ? kImageDateFlag : 0);
  // Two 16-bit halves, low first, give the little-endian 32-bit word that the parser reads back
  // with Get32.
  Put16(out, static_cast<uint16_t>(sizeWord));
  Put16(out, static_cast<uint16_t>(sizeWord >> 16));
  Put16(out, 0);  // checksum, stored last
  Put16(out, static_cast<uint16_t>(versionText.size()));
  out.insert(out.end(), versionText.begin(), versionText.end());
  if (dateText) {
    Put16(out, static_cast<uint16_t>(dateText->size()));
    out.insert(out.end(), dateText->begin(), dateText->end());
  }
  out.insert(out.end(), body.begin(), body.end());
  SealFirmwareImage(out);
  return out;
}

void SealFirmwareImage(std::vector<uint8_t>& image) {
  if (image.size() < kImageFixedHeaderBytes) throw std::length_error("image shorter than 8 bytes");
  const uint32_t length = static_cast<uint32_t>(image[0]) | static_cast<uint32_t>(image[1]) << 8 |
                          static_cast<uint32_t>(image[2]) << 16 |
                          static_cast<uint32_t>(image[3]) << 24;
  // The stored size decides the coverage; it is clamped to the bytes at hand.
  uint32_t covered = (length & ~kImageDateFlag) & 0xFFFF;
  // Clamping keeps the sum inside the vector when the low 16 bits of an edited size word exceed
  // what it holds.
  if (covered > image.size()) covered = static_cast<uint32_t>(image.size());
  // The field is zeroed before summing to match the parser, which sums with this field at 0.
  image[4] = image[5] = 0;
  const uint16_t sum = Checksum16(image.data(), static_cast<uint16_t>(covered));
  image[4] = static_cast<uint8_t>(sum);
  image[5] = static_cast<uint8_t>(sum >> 8);
}
