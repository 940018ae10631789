#include "ImagePack.h"

#include <stdexcept>
#include <vector>

#include "FileBytes.h"
#include "ImageInfo.h"
#include "firmware/FirmwareImageWriter.h"

namespace {

constexpr uint32_t kBodyPartBytes = 512;
constexpr uint32_t kTestBodySeed = 0x5A7E2014;

}  // namespace

int PackImage(const PackOptions& options, std::ostream& out, std::ostream& err) {
  std::string error;
  // The image's size word has 31 bits; longer bodies are refused by BuildFirmwareImage.
  const std::optional<FileRead> body = ReadFileBytes(options.bodyPath, 0x7FFFFFFF, error);
  if (!body) {
    err << "ztimage: " << error << '\n';
    return 1;
  }
  if (body->tooLong) {
    err << "ztimage: " << options.bodyPath << " is too large for an image\n";
    return 1;
  }

  std::vector<uint8_t> image;
  try {
    image = BuildFirmwareImage(options.versionText, options.dateText, body->bytes);
  } catch (const std::length_error& e) {
    err << "ztimage: " << e.what() << '\n';
    return 1;
  }

  const ImageVerdict verdict = JudgeImage(image);
  if (!verdict.accepted) {
    err << "ztimage: the loader would refuse this image: " << verdict.fault << '\n';
    if (!options.force) return 1;
  }
  if (verdict.accepted) {
    for (const std::string& line : verdict.lines)  // a date that does not decode
      err << "ztimage: warning: the loader logs \"" << line << "\"\n";
  }
  if (!WriteFileBytes(options.outPath, image, error)) {
    err << "ztimage: " << error << '\n';
    return 1;
  }
  out << "wrote " << options.outPath << ": " << image.size() << " bytes, version "
      << QuoteBytes(reinterpret_cast<const uint8_t*>(options.versionText.data()),
                    options.versionText.size())
      << ", body " << body->bytes.size() << " bytes\n";
  return 0;
}

int WriteTestBody(uint32_t size, const std::string& outPath, std::ostream& err) {
  std::vector<uint8_t> body(size);
  uint32_t state = kTestBodySeed;
  for (uint32_t i = 0; i < size; ++i) {
    // xorshift32: the same bytes on every machine and every build.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    body[i] = static_cast<uint8_t>(state >> 24);
    // The first byte of every part is kept off 0xFF, so no part is blank.
    if (i % kBodyPartBytes == 0 && body[i] == 0xFF) body[i] = 0x00;
  }
  std::string error;
  if (!WriteFileBytes(outPath, body, error)) {
    err << "ztimage: " << error << '\n';
    return 1;
  }
  return 0;
}
