/*
 * Builds firmware images with BuildFirmwareImage and checks how ParseFirmwareImage takes them
 * apart. A size word that disagrees with the length, a failed checksum, or a header field that
 * runs past the end makes the parse fail and add no block. A good image fills the version record
 * and appends one block holding the body. Load parses an exact-size heap copy and gathers the
 * callback lines, version and blocks into a Loaded record.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "firmware/Checksum16.h"
#include "firmware/FirmwareImage.h"
#include "firmware/FirmwareImageWriter.h"

namespace {

// The callback lines are compared as exact strings, so these must match the parser's messages byte
// for byte.
constexpr const char* kBadSize = "Не верный размер файла прошивки";
constexpr const char* kBadChecksum = "Ошибка контрольной суммы файла прошивки";
constexpr const char* kBadDate = "Ошибка декодирования времени компиляции прошивки";

// A position-dependent pattern, so a shifted or cut body compares unequal: bytes 0, 1 and 2 are 3,
// 10 and 17.
std::vector<uint8_t> Body(size_t size) {
  std::vector<uint8_t> body(size);
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<uint8_t>(i * 7 + 3);
  return body;
}

// The shape of the built-in image: 9-byte version, 19-byte date, 128 KiB body.
std::vector<uint8_t> BuiltinShaped() {
  return BuildFirmwareImage("ZTQM-9.15", std::string("21.04.2014 10:11:12"), Body(0x20000));
}

struct Loaded {
  bool ok = false;
  std::vector<std::string> lines;
  FirmwareVersion version;
  FirmwareBlockList blocks;
};

// Parses from a heap buffer of exactly the image's size, so a read past its end is caught by
// the address sanitizer build.
Loaded Load(const std::vector<uint8_t>& image) {
  Loaded r;
  // An empty image still gets a one-byte allocation so the pointer is valid, while the size passed
  // stays 0.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[image.size() ? image.size() : 1]);
  std::copy(image.begin(), image.end(), copy.get());
  // A non-zero start shows whether a parse with no date, or a bad one, resets BuildDate to 0.0.
  r.version.BuildDate = 99.0;
  r.ok = ParseFirmwareImage(copy.get(), static_cast<uint32_t>(image.size()), r.version, r.blocks,
                            [&](const std::string& line) { r.lines.push_back(line); });
  return r;
}

using Lines = std::vector<std::string>;

TEST(FirmwareImageTest, BuiltinShapedImageLoads) {
  const std::vector<uint8_t> image = BuiltinShaped();
  // 131110 bytes are made of a 4-byte size word, 2 more bytes, a 2-byte version length, 9 version
  // bytes, a 2-byte date length, 19 date bytes, and 131072 body bytes. Read little-endian, the
  // size word is that length with bit 31 set for the date.
  ASSERT_EQ(image.size(), 131110u);
  EXPECT_EQ(image[0] | image[1] << 8 | image[2] << 16 | uint32_t{image[3]} << 24, 0x80020026u);

  const Loaded r = Load(image);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.lines, Lines{});
  EXPECT_EQ(r.version.GetVersionText(), "ZTQM-9.15");
  // The header's dotted date is shown with dashes, because GetDateText formats BuildDate rather
  // than the header's text.
  EXPECT_EQ(r.version.GetDateText(), "21-04-2014 10:11:12");
  ASSERT_EQ(r.blocks.size(), 1u);
  EXPECT_EQ(r.blocks[0]->StartAddress, -1);
  EXPECT_EQ(r.blocks[0]->Data, Body(0x20000));
}

TEST(FirmwareImageTest, SizeWordMustMatchTheLength) {
  std::vector<uint8_t> longer = BuiltinShaped();
  // One extra byte makes the length disagree with the size word.
  longer.push_back(0);
  const Loaded r = Load(longer);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.lines, Lines{kBadSize});
  EXPECT_TRUE(r.blocks.empty());
}

// The checksum covers the first (length mod 65536) bytes: the whole header of a 131110-byte
// image (38 bytes) and 4464 bytes of a 70000-byte one.
TEST(FirmwareImageTest, ChecksumCoversLengthModulo65536) {
  const std::vector<uint8_t> image70000 =
      BuildFirmwareImage("ZTQM-9.15", std::nullopt, Body(70000 - 17));
  ASSERT_EQ(image70000.size(), 70000u);
  const struct {
    std::vector<uint8_t> image;
    size_t changed;
    bool ok;
  } cases[] = {
      {BuiltinShaped(), 37, false},  // last date byte
      {BuiltinShaped(), 38, true},   // first body byte
      {BuiltinShaped(), 131109, true}, {image70000, 0x1000, false},
      {image70000, 4463, false},       {image70000, 4464, true},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> image = c.image;
    // The image is 17 header bytes plus its body when there is no date, as in image70000. Flipping
    // one bit inside the covered range must fail with only the checksum line. Outside that range
    // the image still loads.
    image[c.changed] ^= 0x01;
    const Loaded r = Load(image);
    EXPECT_EQ(r.ok, c.ok) << c.image.size() << " changed at " << c.changed;
    EXPECT_EQ(r.lines, c.ok ? Lines{} : Lines{kBadChecksum}) << c.changed;
  }
}

TEST(FirmwareImageTest, WithoutDateFlagTheBodyFollowsTheVersion) {
  // The body begins with what looks like a 2-byte date length of 19 and a date text. Without the
  // flag, these bytes must stay body data.
  std::vector<uint8_t> body = {19, 0};
  const std::string dateLike = "21.04.2014 10:11:12";
  body.insert(body.end(), dateLike.begin(), dateLike.end());
  const Loaded r = Load(BuildFirmwareImage("ZTQM-1.05", std::nullopt, body));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.version.BuildDate, 0.0);
  EXPECT_EQ(r.version.GetDateText(), "неизвестна");
  ASSERT_EQ(r.blocks.size(), 1u);
  EXPECT_EQ(r.blocks[0]->Data, body);
}

TEST(FirmwareImageTest, DateTextDecoding) {
  const struct {
    const char* date;
    const char* shown;
  } cases[] = {
      {"05.03.2013 09:07:02", "05-03-2013 09:07:02"},
      {"5.3.2013 9:07:02", "05-03-2013 09:07:02"},
      {" 5. 3. 2013\n9: 7:+2", "05-03-2013 09:07:02"},
      {"5.3.67549 9:07:02", "05-03-2013 09:07:02"},  // each number cut to 16 bits
      {"31.02.2014 10:00:00", nullptr},
      {"2014-04-21", nullptr},
      {"21.04.2014 10:00", nullptr},
      {"21.04.2014 24:00:00", nullptr},
      {"-1.04.2014 10:00:00", nullptr},
      {"", nullptr},
  };
  // A date may carry spaces, a newline and plus signs between its fields, and 67549 - 65536 =
  // 2013. Each refused text leaves the body loaded but gives only the date line.
  for (const auto& c : cases) {
    const Loaded r = Load(BuildFirmwareImage("ZTQM-9.15", std::string(c.date), Body(600)));
    ASSERT_TRUE(r.ok) << c.date;  // a bad date never fails the load
    ASSERT_EQ(r.blocks.size(), 1u);
    EXPECT_EQ(r.blocks[0]->Data, Body(600)) << c.date;
    if (c.shown != nullptr) {
      EXPECT_EQ(r.lines, Lines{}) << c.date;
      EXPECT_EQ(r.version.GetDateText(), c.shown) << c.date;
    } else {
      EXPECT_EQ(r.lines, Lines{kBadDate}) << c.date;
      EXPECT_EQ(r.version.BuildDate, 0.0) << c.date;
      EXPECT_EQ(r.version.GetDateText(), "неизвестна");
    }
  }
}

TEST(FirmwareImageTest, RefusedVersionFailsWithoutALineOfItsOwn) {
  // Unlike a bad size or checksum, a refused version text gives no callback line.
  for (const char* version : {"ZTQM1.05", "ZTQM-beta", ""}) {
    const Loaded r = Load(BuildFirmwareImage(version, std::nullopt, Body(16)));
    EXPECT_FALSE(r.ok) << version;
    EXPECT_EQ(r.lines, Lines{}) << version;
    EXPECT_TRUE(r.blocks.empty());
  }
}

// Header with a valid size word and checksum whose fields point past the end of the image.
std::vector<uint8_t> Sealed(std::vector<uint8_t> image, bool dateFlag) {
  // The true length goes into the size word and the image is then sealed, so both checks pass and
  // the parser reaches the broken fields.
  const uint32_t size = static_cast<uint32_t>(image.size()) | (dateFlag ? kImageDateFlag : 0);
  for (int i = 0; i < 4; ++i) image[i] = static_cast<uint8_t>(size >> (8 * i));
  SealFirmwareImage(image);
  return image;
}

TEST(FirmwareImageTest, TruncatedHeadersFailWithoutReadingPastTheEnd) {
  const struct {
    const char* what;
    std::vector<uint8_t> image;
  } cases[] = {
      {"empty", {}},
      {"3 bytes", {3, 0, 0}},
      {"7 bytes", {7, 0, 0, 0, 0, 0, 0}},
      {"version length past the end", Sealed({0, 0, 0, 0, 0, 0, 5, 0, 'Z', 'T', '-', '1'}, false)},
      {"no room for the date length",
       Sealed({0, 0, 0, 0, 0, 0, 5, 0, 'Z', '-', '1', '.', '2', 19}, true)},
      {"date text past the end",
       Sealed({0, 0, 0, 0, 0, 0, 5, 0, 'Z', '-', '1', '.', '2', 19, 0, '1', '.'}, true)},
      {"65535-byte version length", Sealed(std::vector<uint8_t>(65000, 0xFF), false)},
  };
  // For example, the 12-byte case claims 5 version bytes where only 4 follow offset 8. The
  // 65000-byte case reads 0xFFFF as its version length.
  for (const auto& c : cases) {
    const Loaded r = Load(c.image);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.lines, Lines{}) << c.what;
    EXPECT_TRUE(r.blocks.empty()) << c.what;
  }
}

TEST(FirmwareImageTest, BodyOverTwoMebibytesThrows) {
  // A body of exactly kMaxFirmwareBlockBytes loads, while one more byte escapes ParseFirmwareImage
  // as an exception rather than a false return.
  const std::vector<uint8_t> fits = BuildFirmwareImage("ZTQM-9.15", std::nullopt, Body(0x200000));
  const Loaded r = Load(fits);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.blocks[0]->Size, 0x200000u);

  const std::vector<uint8_t> over = BuildFirmwareImage("ZTQM-9.15", std::nullopt, Body(0x200001));
  EXPECT_THROW(Load(over), FirmwareBlockTooLarge);
}

TEST(FirmwareImageTest, AppendsToTheCallersList) {
  FirmwareBlockList blocks;
  FirmwareVersion version;
  for (int i = 0; i < 2; ++i) {
    std::vector<uint8_t> image = BuildFirmwareImage("VORN-2.1", std::nullopt, Body(10));
    // Blocks are appended to the caller's list without clearing it, and a null callback is
    // accepted when nothing fails.
    ASSERT_TRUE(ParseFirmwareImage(image.data(), static_cast<uint32_t>(image.size()), version,
                                   blocks, nullptr));
  }
  EXPECT_EQ(blocks.size(), 2u);
}

}  // namespace
