/*
 * Chooses a sector map for a virtual tracker. MapForDevice looks the CPU id up in a fixed
 * processor table, and when the id is absent or unlisted it falls back on the bootloader's suffix
 * from VersionSuffix. The maps are built once, on first use, from runs of equal sectors, and
 * callers receive references into that static vector.
 */
#include "emulator/FlashGeometry.h"

#include <cctype>

namespace ztemu {

namespace {

// A run of equal sectors.
struct SectorRun {
  uint32_t Count;
  uint32_t Size;
  uint32_t Start;
};

// Each run lays out Count sectors of Size bytes from Start onward. For example, {6, 0x8000,
// 0x10000} gives sectors at 0x10000, 0x18000 and so on up to 0x38000, ending at 0x40000.
FlashMap Build(const char* name, std::initializer_list<SectorRun> runs) {
  FlashMap map{name, {}};
  for (const SectorRun& run : runs) {
    for (uint32_t i = 0; i < run.Count; ++i)
      map.Sectors.push_back({run.Start + i * run.Size, run.Size});
  }
  return map;
}

// These are indices into the vector Maps() returns, so their order must match the order of the
// Build calls there.
enum MapIndex { k64x4K, k256K, k512K, k256x512, k27Sectors, k28Sectors, kMapCount };

const std::vector<FlashMap>& Maps() {
  // The 27-sector map runs 8 × 0x1000 up to 0x8000, then 14 × 0x8000 up to 0x78000, then 5 ×
  // 0x1000 up to 0x7D000. The 28-sector map adds one more 0x1000 sector, ending at 0x7E000.
  static const std::vector<FlashMap> maps = {
      Build("64 x 4 KiB", {{64, 0x1000, 0}}),
      Build("256 KiB", {{16, 0x1000, 0}, {6, 0x8000, 0x10000}}),
      Build("512 KiB", {{16, 0x1000, 0}, {14, 0x8000, 0x10000}}),
      Build("256 x 512 bytes", {{256, 0x200, 0x4400}}),
      Build("27 sectors", {{8, 0x1000, 0}, {14, 0x8000, 0x8000}, {5, 0x1000, 0x78000}}),
      Build("28 sectors",
            {{8, 0x1000, 0}, {14, 0x8000, 0x8000}, {5, 0x1000, 0x78000}, {1, 0x1000, 0x7D000}}),
  };
  return maps;
}

struct Processor {
  uint32_t CpuId;
  MapIndex Map;
};

constexpr Processor kProcessors[] = {
    {0x10040204, k64x4K},   {0x25011723, k256K}, {0x26013733, k256K}, {0x26013F33, k256K},
    {0x25013F37, k512K},    {0x25113737, k512K}, {0x26012837, k512K}, {0x26013F37, k512K},
    {0x26113F37, k512K},    {0x27193F47, k512K}, {0x47193F47, k512K}, {0x481D3F47, k512K},
    {0x400FE000, k256x512},
};

bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= 32;
}

// Reads an optionally signed decimal number after optional white space, as scanf's %d does.
bool ReadNumber(const std::string& s, size_t& pos) {
  while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
  const size_t digits = pos;
  while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) ++pos;
  return pos > digits;
}

}  // namespace

const FlashMap& MapForDevice(std::optional<uint32_t> cpuId,
                             const std::optional<std::string>& bootloader) {
  if (cpuId) {
    for (const Processor& p : kProcessors) {
      if (p.CpuId == *cpuId) return Maps()[p.Map];
    }
  }
  const std::string suffix = bootloader ? VersionSuffix(*bootloader) : std::string();
  // A listed id takes precedence over the bootloader. With neither, the suffix is empty and the
  // 28-sector map is chosen.
  return Maps()[suffix == "TR" || suffix == "PP" ? k27Sectors : k28Sectors];
}

std::string VersionSuffix(const std::string& text) {
  const size_t dash = text.find('-');
  if (dash == std::string::npos || dash == 0) return {};
  size_t pos = dash + 1;
  if (!ReadNumber(text, pos) || pos >= text.size() || text[pos] != '.') return {};
  ++pos;
  if (!ReadNumber(text, pos)) return {};
  // The version number ends where neither digits nor dots follow.
  pos = dash + 1;
  // Take "X-2.13 TR ": the checks above pass on 2 and 13, this scan stops at the blank after 13,
  // and the trimming below leaves "TR".
  while (pos < text.size() &&
         (std::isdigit(static_cast<unsigned char>(text[pos])) || text[pos] == '.'))
    ++pos;
  size_t end = text.size();
  while (pos < end && IsBlank(text[pos])) ++pos;
  while (end > pos && IsBlank(text[end - 1])) --end;
  return text.substr(pos, end - pos);
}

}  // namespace ztemu
