/*
 * Describes a firmware image file for ztimage. PrintImageInfo prints the name, length and hash.
 * PrintFields then walks the header field by field, and JudgeImage runs the loader's
 * ParseFirmwareImage on a copy to get its verdict, lines and fault. When the loader refuses, a
 * structural fault found by PrintFields is given as the reason in preference to the loader's last
 * line. Every field prints as a "name: value" line with the values aligned, and byte texts are
 * quoted with \xNN escapes.
 */
#include "ImageInfo.h"

#include <cstdio>

#include "Sha256.h"
#include "firmware/Checksum16.h"
#include "firmware/FirmwareBlock.h"
#include "firmware/FirmwareImage.h"

namespace {

constexpr const char* kLoadFailedLine = "Ошибка загрузки прошивки";

uint16_t Get16(const uint8_t* p) {
  // Little-endian: the bytes 0x34 0x12 give 0x1234.
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

std::string Hex(uint32_t v, int digits) {
  char text[16];
  // The digit count pads with zeros: Hex(0x1F, 4) gives "0x001F".
  std::snprintf(text, sizeof text, "0x%0*X", digits, v);
  return text;
}

// Bytes outside printable ASCII as \xNN, and '"' and '\' too: the same in every field.
std::string EscapeBytes(const std::string& text) {
  const std::string quoted = QuoteBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  // QuoteBytes always wraps its result in two quotes, so stripping the first and last character is
  // always possible, even for an empty text.
  return quoted.substr(1, quoted.size() - 2);
}

std::string DescribeVersion(const std::string& text) {
  FirmwareVersion v;
  if (!v.Parse(text.c_str())) return "not accepted by the version parser";
  std::string d = "shown as " + EscapeBytes(v.GetVersionText()) + " (family \"" +
                  EscapeBytes(v.Family) + "\", number " + std::to_string(v.Number);
  if (!v.Suffix.empty()) d += ", suffix \"" + EscapeBytes(v.Suffix) + "\"";
  return d + ")";
}

// Walks the header the way the loader does, printing each field; stops at the first field that
// reaches past the end. Returns the first fault of the header's structure, empty when none.
// `image` holds the file's first bytes, at least its whole header, of `length` in all.
std::string PrintFields(const std::vector<uint8_t>& image, uint32_t length, std::ostream& out) {
  std::string fault;
  // Keeps only the first fault noted, so later checks can note freely and the reason returned is
  // the earliest one found.
  const auto note = [&](const std::string& f) {
    if (fault.empty()) fault = f;
  };
  if (length < kImageFixedHeaderBytes) {
    PrintField(out, "header", "shorter than the fixed 8 bytes");
    return "image shorter than its fixed 8-byte header";
  }
  const uint32_t sizeWord = Get32(image.data());
  // The date flag bit is not part of the length; when it is set, a date field follows the version
  // text.
  const uint32_t stated = sizeWord & ~kImageDateFlag;
  const bool hasDate = (sizeWord & kImageDateFlag) != 0;
  PrintField(out, "size word",
             Hex(sizeWord, 8) + ", stated length " + std::to_string(stated) +
                 (stated == length ? " (matches)" : " (differs from the file)"));
  if (stated != length) note("stated length differs from the file's");
  PrintField(out, "date flag", hasDate ? "set" : "clear");

  // The checksum is computed with its own field (bytes 4 and 5) zeroed, on a copy, so the caller's
  // image is left as it was.
  std::vector<uint8_t> copy = image;
  const uint16_t stored = Get16(copy.data() + 4);
  copy[4] = copy[5] = 0;
  // Only length mod 65536 bytes are summed: a 70000-byte image has 4464 bytes under the checksum.
  const uint16_t covered = static_cast<uint16_t>(length & 0xFFFF);
  const uint16_t computed = Checksum16(copy.data(), covered);
  PrintField(out, "checksum",
             "stored " + Hex(stored, 4) + ", computed " + Hex(computed, 4) + " over the first " +
                 std::to_string(covered) + " bytes: " + (stored == computed ? "OK" : "MISMATCH"));
  if (stored != computed) note("checksum mismatch");

  uint64_t pos = kImageFixedHeaderBytes;
  const uint16_t versionLength = Get16(image.data() + 6);
  // pos is 64-bit, so pos + versionLength cannot wrap before it is compared with the length.
  if (pos + versionLength > length) {
    PrintField(out, "version", std::to_string(versionLength) + " bytes stated, past the end");
    note("version text reaches past the end of the image");
    return fault;
  }
  const std::string versionText(reinterpret_cast<const char*>(image.data() + pos), versionLength);
  PrintField(out, "version",
             std::to_string(versionLength) + " bytes " +
                 QuoteBytes(image.data() + pos, versionLength) + ", " +
                 DescribeVersion(versionText));
  // The version is parsed again here only to note a refusal as a fault; the printed description
  // already came from DescribeVersion.
  if (FirmwareVersion probe; !probe.Parse(versionText.c_str()))
    note("version text not accepted by the version parser");
  pos += versionLength;

  if (hasDate) {
    // The date field is a 16-bit length followed by that many bytes of text, and each part is
    // checked against the end separately.
    if (pos + 2 > length) {
      PrintField(out, "date", "no room for its length field");
      note("date length reaches past the end of the image");
      return fault;
    }
    const uint16_t dateLength = Get16(image.data() + pos);
    pos += 2;
    if (pos + dateLength > length) {
      PrintField(out, "date", std::to_string(dateLength) + " bytes stated, past the end");
      note("date text reaches past the end of the image");
      return fault;
    }
    FirmwareVersion shown;
    const std::string dateText(reinterpret_cast<const char*>(image.data() + pos), dateLength);
    const bool decoded = DecodeImageDate(dateText, shown.BuildDate);
    PrintField(out, "date",
               std::to_string(dateLength) + " bytes " + QuoteBytes(image.data() + pos, dateLength) +
                   ", " +
                   (decoded ? "decodes to " + shown.GetDateText()
                            : std::string("does not decode (shown as неизвестна)")));
    pos += dateLength;
  }
  // The format's checksum covers the first (length mod 65536) bytes: often none of the body.
  const uint64_t bodySummed = covered > pos ? covered - pos : 0;
  PrintField(out, "body",
             std::to_string(length - pos) + " bytes from offset " + std::to_string(pos) + ", " +
                 (bodySummed == 0 ? std::string("none of them under the checksum")
                                  : std::to_string(bodySummed) + " of them under the checksum"));
  // Noted even when the rest of the header is sound.
  if (length - pos > kMaxFirmwareBlockBytes) note("body over 2 MiB");
  return fault;
}

}  // namespace

void PrintField(std::ostream& out, const char* name, const std::string& value) {
  out << name << ':';
  // Pads names shorter than 12 characters with spaces, so their values start in one column; "file"
  // gets eight spaces after its colon.
  for (size_t i = std::char_traits<char>::length(name); i < 12; ++i) out << ' ';
  out << value << '\n';
}

std::string QuoteBytes(const uint8_t* bytes, size_t count) {
  std::string s = "\"";
  for (size_t i = 0; i < count; ++i) {
    const uint8_t c = bytes[i];
    // Printable ASCII is kept, except '"' and '\'; every other byte becomes uppercase \xNN, so a
    // newline shows as \x0A and '"' as \x22.
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      s += static_cast<char>(c);
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", c);
      s += esc;
    }
  }
  return s + "\"";
}

ImageVerdict JudgeImage(const std::vector<uint8_t>& image) {
  ImageVerdict v;
  std::vector<uint8_t> copy = image;  // the parser zeroes the checksum field while checking
  FirmwareBlockList blocks;
  try {
    v.accepted = ParseFirmwareImage(copy.data(), static_cast<uint32_t>(copy.size()), v.version,
                                    blocks, [&](const std::string& l) { v.lines.push_back(l); });
  } catch (const FirmwareBlockTooLarge& e) {
    v.accepted = false;
    v.fault = e.what();
  }
  if (v.accepted) {
    // The body size is taken from the first block, and is 0 when the loader produced none.
    v.bodyBytes = blocks.empty() ? 0 : blocks.front()->Size;
  } else {
    // A stream with no buffer discards what is written to it: PrintFields runs here only for the
    // fault it returns.
    std::ostream discard(nullptr);
    const std::string structural = PrintFields(image, static_cast<uint32_t>(image.size()), discard);
    if (!structural.empty()) v.fault = structural;
    // Reasons in order of preference: a structural fault, then the block-size exception's text,
    // then the loader's last line, then a generic refusal.
    if (v.fault.empty()) v.fault = v.lines.empty() ? "refused by the loader" : v.lines.back();
  }
  return v;
}

bool PrintImageInfo(const std::string& name, const std::vector<uint8_t>& bytes, uint64_t fileSize,
                    std::ostream& out) {
  PrintField(out, "file", name);
  PrintField(out, "length", std::to_string(fileSize) + " bytes");
  // The hash is printed only when the whole file was read; a hash of a partial read would not
  // match the file.
  if (bytes.size() == fileSize) {
    Sha256 hash;
    hash.Add(bytes.data(), bytes.size());
    PrintField(out, "sha256", hash.HexDigest());
  } else {
    PrintField(out, "sha256", "not computed: only the start of a file this long is read");
  }
  if (fileSize > kImageFixedHeaderBytes && bytes.empty()) {
    // Longer than any size word can state: the loader's size test refuses it.
    PrintField(out, "verdict", "refused: longer than the 31-bit size field can state");
    return false;
  }
  if (bytes.size() < fileSize) {
    // Only the start was read: the header states a body over the loader's block limit, which
    // the loader refuses whatever the body holds.
    const std::string fault = PrintFields(bytes, static_cast<uint32_t>(fileSize), out);
    PrintField(out, "loader logs", std::string("\"") + kLoadFailedLine + "\"");
    PrintField(out, "verdict", "refused: " + fault);
    return false;
  }
  PrintFields(bytes, static_cast<uint32_t>(bytes.size()), out);
  const ImageVerdict v = JudgeImage(bytes);
  std::vector<std::string> logged = v.lines;
  if (!v.accepted) logged.push_back(kLoadFailedLine);  // the window's line for every failed load
  for (const std::string& line : logged) PrintField(out, "loader logs", "\"" + line + "\"");
  if (v.accepted) {
    PrintField(out, "verdict",
               "accepted, version " + EscapeBytes(v.version.GetVersionText()) + ", built " +
                   v.version.GetDateText() + ", body " + std::to_string(v.bodyBytes) + " bytes");
  } else {
    PrintField(out, "verdict", "refused: " + v.fault);
  }
  return v.accepted;
}
