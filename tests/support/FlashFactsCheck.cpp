// test_flash_facts: whether trackers' flash dumps hold what a good run of the built-in image
// leaves there, by the facts of FlashFacts.h, for the tests that are scripts (the Debian package's,
// the window's under Wine). A script compares a flash with these facts, never with what the
// program says of its own run.
//
// Usage: test_flash_facts IMAGE.eraw PROCESSOR_ID DUMP...
//   IMAGE.eraw    the built-in image as the build wrote it (its last bytes are the body)
//   PROCESSOR_ID  the trackers' processor identifier, e.g. 0x26013F37
// Exit status: 0 every dump holds the image, 1 one does not (each is named), 2 usage.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/FlashFacts.h"

namespace {

bool ReadFile(const char* path, std::vector<uint8_t>& bytes) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: test_flash_facts IMAGE.eraw PROCESSOR_ID DUMP...\n");
    return 2;
  }
  std::vector<uint8_t> image;
  if (!ReadFile(argv[1], image)) {
    std::fprintf(stderr, "test_flash_facts: cannot read the image %s\n", argv[1]);
    return 2;
  }
  char* end = nullptr;
  const unsigned long processor = std::strtoul(argv[2], &end, 0);
  if (end == argv[2] || *end != '\0' || flashfacts::LayoutOf(processor) == nullptr) {
    std::fprintf(stderr, "test_flash_facts: no map of the processor %s\n", argv[2]);
    return 2;
  }
  const std::vector<uint8_t> expected =
      flashfacts::FlashAfterRun(static_cast<uint32_t>(processor), flashfacts::BuiltinBody(image));
  if (expected.empty()) {
    std::fprintf(stderr, "test_flash_facts: the image %s has no body\n", argv[1]);
    return 2;
  }
  int status = 0;
  for (int i = 3; i < argc; ++i) {
    std::vector<uint8_t> flash;
    if (!ReadFile(argv[i], flash)) {
      std::printf("%s: no flash dump (the tracker was never told its flash ended)\n", argv[i]);
      status = 1;
      continue;
    }
    size_t at = 0;
    while (at < flash.size() && at < expected.size() && flash[at] == expected[at]) ++at;
    if (at == expected.size() && flash.size() == expected.size()) {
      std::printf("%s: holds the built-in image\n", argv[i]);
    } else if (flash.size() != expected.size()) {
      std::printf("%s: %zu bytes, not the map's %zu (first difference at 0x%zX)\n", argv[i],
                  flash.size(), expected.size(), at);
      status = 1;
    } else {
      std::printf("%s: differs from the built-in image first at 0x%zX\n", argv[i], at);
      status = 1;
    }
  }
  return status;
}
