// ztimage: packs firmware images and inspects them with the loader's own checks.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "FileBytes.h"
#include "ImageInfo.h"
#include "ImagePack.h"
#include "Version.h"
#include "firmware/FirmwareBlock.h"
#include "platform/CommandLine.h"

namespace {

// Exit status 2 marks a usage error, apart from the 0 and 1 that the commands themselves return.
constexpr int kExitUsage = 2;
// Files longer than this (2147483647 bytes) cannot be an image; the same bound limits a test
// body's SIZE.
constexpr uint64_t kMaxImageFileBytes = 0x7FFFFFFF;  // the size word's 31 bits
// The longest header: fixed part, version text, date length and date text of 65535 bytes each.
constexpr uint64_t kImageHeaderMaxBytes = 8 + 0xFFFF + 2 + 0xFFFF;

// Printed on stdout with status 0 for help, and on stderr after a usage problem.
const char kUsage[] =
    "usage: ztimage pack --version TEXT [--date \"DD.MM.YYYY HH:MM:SS\"] [--force] BODY -o OUT\n"
    "       ztimage info FILE\n"
    "       ztimage testbody SIZE -o OUT\n"
    "       ztimage --help | --version\n"
    "\n"
    "pack      writes an image: size word (with the date flag when --date is given), checksum,\n"
    "          version text, date text, and the bytes of BODY unchanged. Refuses to write an\n"
    "          image the loader would refuse, unless --force is given.\n"
    "info      prints the header fields of FILE, its SHA-256 (what ztflash's report calls\n"
    "          image_sha256 and its --image-sha256 pins) and the loader's verdict.\n"
    "          Exit status 0 when the loader accepts the file, 1 when it refuses it.\n"
    "testbody  writes a deterministic body of SIZE bytes for test and demo images.\n"
    "\n"
    "Exit status 2 on a usage error.\n";

// With an empty problem, as when no command is given, only the usage text is printed.
int Usage(const std::string& problem) {
  if (!problem.empty()) std::cerr << "ztimage: " << problem << '\n';
  std::cerr << kUsage;
  return kExitUsage;
}

// Takes exactly one file. The read is capped at the longest header (8 + 65535 + 2 + 65535 = 131080
// bytes) plus kMaxFirmwareBlockBytes. A read failure is still reported as "file" and "verdict"
// fields on stdout, like a full report.
int RunInfo(const std::vector<std::string>& args) {
  if (args.size() != 1) return Usage("info takes one file");
  std::string error;
  // A file longer than the longest header and a whole body must be refused for its body:
  // its header is all that is read.
  const std::optional<FileRead> file = ReadFileBytes(args[0], kMaxImageFileBytes, error,
                                                     kImageHeaderMaxBytes + kMaxFirmwareBlockBytes);
  if (!file) {
    PrintField(std::cout, "file", args[0]);
    PrintField(std::cout, "verdict", "refused: " + error);
    return 1;
  }
  // The file's size goes in beside its bytes because, for a file too long for the size field, the
  // bytes are empty and the size alone decides the verdict.
  return PrintImageInfo(args[0], file->bytes, file->size, std::cout) ? 0 : 1;
}

// Options and the body path may come in any order. A repeated option overwrites the earlier one,
// so the last value wins.
int RunPack(const std::vector<std::string>& args) {
  PackOptions options;
  bool haveVersion = false;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An option that takes a value but ends the line is a usage error rather than an out-of-range
    // read.
    const bool hasValue = i + 1 < args.size();
    if (a == "--version" || a == "--date" || a == "-o") {
      if (!hasValue) return Usage(a + " needs a value");
      const std::string& value = args[++i];
      if (a == "--version") {
        options.versionText = value;
        // Presence is tracked apart from the text, so an explicitly empty version ("--version ''")
        // is accepted.
        haveVersion = true;
      } else if (a == "--date") {
        options.dateText = value;
      } else {
        options.outPath = value;
      }
    } else if (a == "--force") {
      options.force = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage("unknown option " + a);
    } else {
      positional.push_back(a);
    }
  }
  if (!haveVersion) return Usage("pack needs --version");
  // An empty path counts as missing, whether -o was left out or given ''.
  if (options.outPath.empty()) return Usage("pack needs -o OUT");
  if (positional.size() != 1) return Usage("pack takes one body file");
  options.bodyPath = positional[0];
  return PackImage(options, std::cout, std::cerr);
}

int RunTestBody(const std::vector<std::string>& args) {
  // The order is fixed: SIZE first, then -o and OUT.
  if (args.size() != 3 || args[1] != "-o") return Usage("testbody takes SIZE -o OUT");
  char* end = nullptr;
  errno = 0;
  // Base 0 accepts decimal, "0x" hex and leading-zero octal, so "0x200" and "512" both give 512,
  // and "010" gives 8.
  const unsigned long long size = std::strtoull(args[0].c_str(), &end, 0);
  // strtoull takes a minus sign and wraps the result, so '-' is refused by hand. An empty text
  // leaves end at '\0', so it is checked too. errno catches overflow. The size bound makes the
  // cast to uint32_t exact.
  if (args[0].empty() || *end != '\0' || errno != 0 || args[0][0] == '-' ||
      size > kMaxImageFileBytes)
    return Usage("bad size " + args[0]);
  return WriteTestBody(static_cast<uint32_t>(size), args[2], std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage("");
  // Paths as the program holds them (UTF-8 on Windows, whatever the ANSI code page).
  const std::vector<std::string> all = platform::ProgramArguments(argc, argv);
  const std::string command = all[1];
  const std::vector<std::string> args(all.begin() + 2, all.end());
  // Help goes to stdout with status 0, unlike a usage error.
  if (command == "-h" || command == "--help" || command == "help") {
    std::cout << kUsage;
    return 0;
  }
  // Only as the command word does --version print the tool's version; after "pack" it sets the
  // image's version text.
  if (command == "--version") {
    std::cout << "ztimage " << kZtVersion << '\n';
    return 0;
  }
  if (command == "pack") return RunPack(args);
  if (command == "info") return RunInfo(args);
  if (command == "testbody") return RunTestBody(args);
  return Usage("unknown command " + command);
}
