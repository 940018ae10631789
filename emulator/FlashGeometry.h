// Flash geometry of a virtual tracker: the sector map its processor carries. The tracker keeps
// its own copy of the maps so that a mistake in the loader's tables cannot hide itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ztemu {

struct FlashSector {
  uint32_t Start;
  uint32_t Size;
};

struct FlashMap {
  const char* Name;
  std::vector<FlashSector> Sectors;  // ascending, without gaps
  uint32_t End() const { return Sectors.back().Start + Sectors.back().Size; }
};

// The map of a processor; an identifier the maker never listed (or none at all) falls back on
// the bootloader's suffix: "TR" or "PP" carry 27 sectors, every other bootloader 28.
const FlashMap& MapForDevice(std::optional<uint32_t> cpuId,
                             const std::optional<std::string>& bootloader);

// What follows the "family-major.minor" number of a version text, without blanks and control
// characters at either end; empty when the text has no such number.
std::string VersionSuffix(const std::string& versionText);

}  // namespace ztemu
