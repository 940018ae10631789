/*
 * Holds the fixed flash layouts of the known processors and turns a loaded image into what a run
 * writes. Runs of equal sectors are expanded at compile time into sector tables, and profiles pair
 * each map with an application sector range. A profile is found by exact processor identifier,
 * with a fallback chosen by bootloader suffix. PrepareImage flattens the firmware blocks into one
 * 0xFF-filled buffer over the whole map, trims blank sectors from the top and counts the 512-byte
 * parts to send. UseSecondCommandSet chooses the command set from the same lookup.
 */
#include "SectorMap.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "Packet.h"

namespace {

// A run of equal sectors; a map is a few runs laid end to end.
struct SectorRun {
  uint32_t Start;
  uint16_t Size;
  int32_t Count;
};

template <size_t R>
constexpr size_t CountSectors(const SectorRun (&runs)[R]) {
  size_t n = 0;
  for (const SectorRun& run : runs) n += static_cast<size_t>(run.Count);
  return n;
}

// Expands the runs into the sector table; refuses at compile time a gap or an overlap.
template <size_t N, size_t R>
constexpr std::array<Sector, N> ExpandRuns(const SectorRun (&runs)[R]) {
  std::array<Sector, N> sectors{};
  size_t i = 0;
  // Each run must start where the previous one ended: for example, 16 sectors of 0x1000 from 0 end
  // at 0x10000, which is where the second run of the 256 KiB map begins.
  uint32_t next = runs[0].Start;
  for (const SectorRun& run : runs) {
    if (run.Start != next) throw "sector runs must follow each other without gaps";
    for (int32_t k = 0; k < run.Count; ++k, ++i) {
      sectors[i] = Sector{next, run.Size};
      next += run.Size;
    }
  }
  return sectors;
}

constexpr SectorRun kRuns64x4K[] = {{0x0, 0x1000, 64}};
constexpr SectorRun kRuns256K[] = {{0x0, 0x1000, 16}, {0x10000, 0x8000, 6}};
constexpr SectorRun kRuns512K[] = {{0x0, 0x1000, 16}, {0x10000, 0x8000, 14}};
// This map starts at 0x4400, yet TotalBytes counts from address 0, so its image buffer is 0x24400
// bytes and no sector covers its first 0x4400.
constexpr SectorRun kRuns256x512[] = {{0x4400, 0x200, 256}};
// The 27-sector map is the first 27 sectors of this one.
constexpr SectorRun kRuns28[] = {
    {0x0, 0x1000, 8}, {0x8000, 0x8000, 14}, {0x78000, 0x1000, 5}, {0x7D000, 0x1000, 1}};

constexpr auto kSectors64x4K = ExpandRuns<CountSectors(kRuns64x4K)>(kRuns64x4K);
constexpr auto kSectors256K = ExpandRuns<CountSectors(kRuns256K)>(kRuns256K);
constexpr auto kSectors512K = ExpandRuns<CountSectors(kRuns512K)>(kRuns512K);
constexpr auto kSectors256x512 = ExpandRuns<CountSectors(kRuns256x512)>(kRuns256x512);
constexpr auto kSectors28 = ExpandRuns<CountSectors(kRuns28)>(kRuns28);

constexpr SectorMap kMap64x4K{"64 x 4 KiB", kSectors64x4K.data(),
                              static_cast<int32_t>(kSectors64x4K.size())};
constexpr SectorMap kMap256K{"256 KiB", kSectors256K.data(),
                             static_cast<int32_t>(kSectors256K.size())};
constexpr SectorMap kMap512K{"512 KiB", kSectors512K.data(),
                             static_cast<int32_t>(kSectors512K.size())};
constexpr SectorMap kMap256x512{"256 x 512 bytes", kSectors256x512.data(),
                                static_cast<int32_t>(kSectors256x512.size())};
// Shares the 28-sector table but stops one sector short, so it ends at 0x7D000 rather than
// 0x7E000.
constexpr SectorMap kMap27{"27 sectors", kSectors28.data(), 27};
constexpr SectorMap kMap28{"28 sectors", kSectors28.data(),
                           static_cast<int32_t>(kSectors28.size())};

static_assert(kSectors64x4K.size() == 64 && kSectors256K.size() == 22 &&
              kSectors512K.size() == 30 && kSectors256x512.size() == 256 &&
              kSectors28.size() == 28);

// Application sector range of each map; the range's last sector starts as the map's last.
constexpr DeviceProfile kProfile64x4K{&kMap64x4K, 4, 63, true};
constexpr DeviceProfile kProfile256K{&kMap256K, 10, 21, true};
constexpr DeviceProfile kProfile512K{&kMap512K, 10, 29, true};
constexpr DeviceProfile kProfile256x512{&kMap256x512, 0, 255, true};
// Unlisted processors: the command set is then decided per run (UseSecondCommandSet).
constexpr DeviceProfile kProfile27{&kMap27, 4, 26, false};
constexpr DeviceProfile kProfile28{&kMap28, 4, 27, false};

struct ProcessorProfile {
  uint32_t ProcessorId;
  const DeviceProfile* Profile;
};

constexpr ProcessorProfile kProcessorProfiles[] = {
    {0x10040204, &kProfile64x4K},   {0x25011723, &kProfile256K}, {0x26013733, &kProfile256K},
    {0x26013F33, &kProfile256K},    {0x25013F37, &kProfile512K}, {0x25113737, &kProfile512K},
    {0x26012837, &kProfile512K},    {0x26013F37, &kProfile512K}, {0x26113F37, &kProfile512K},
    {0x27193F47, &kProfile512K},    {0x47193F47, &kProfile512K}, {0x481D3F47, &kProfile512K},
    {0x400FE000, &kProfile256x512},
};

// Bootloader suffixes of the boards that carry the 27-sector flash.
constexpr const char* kSuffixes27[] = {"TR", "PP"};

// The suffix must match exactly; any other suffix, the empty one included, gets the 28-sector
// profile.
const DeviceProfile& FallbackProfile(const FirmwareVersion& bootVersion) {
  for (const char* suffix : kSuffixes27)
    if (bootVersion.Suffix == suffix) return kProfile27;
  return kProfile28;
}

uint32_t SectorEnd(const Sector& s) {
  return s.Start + s.Size;
}

}  // namespace

uint32_t SectorMap::TotalBytes() const {
  // The end of the last sector, counted from address 0; an empty map gives 0.
  return Count > 0 ? SectorEnd(Sectors[Count - 1]) : 0;
}

const DeviceProfile* FindDeviceProfile(uint32_t processorId) {
  for (const ProcessorProfile& row : kProcessorProfiles)
    if (row.ProcessorId == processorId) return row.Profile;
  return nullptr;
}

bool SectorHasData(const uint8_t* bytes, uint32_t count) {
  uint32_t i = 0;
  // Compares eight bytes at a time against all-ones, copying them out with memcpy so that no
  // alignment is needed, then checks any tail byte by byte. A 0x1000 sector is 512 words with no
  // tail, and a count of 0 is blank.
  for (; i + 8 <= count; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, sizeof word);
    if (word != ~uint64_t{0}) return true;
  }
  for (; i < count; ++i)
    if (bytes[i] != 0xFF) return true;
  return false;
}

WriteResult PrepareImage(uint32_t processorId, const FirmwareVersion& bootVersion,
                         const FirmwareBlockList& blocks, PreparedImage& out,
                         const PrepareLogFn& logNormal) {
  // An unknown identifier is logged in hex but never refused; the fallback profile is used
  // instead.
  const DeviceProfile* profile = FindDeviceProfile(processorId);
  if (profile == nullptr) {
    char line[64];
    std::snprintf(line, sizeof line, "Неизвестный идентификатор %08X", processorId);
    if (logNormal) logNormal(line);
    profile = &FallbackProfile(bootVersion);
  }

  const SectorMap* map = profile->Map;
  out.Map = map;
  out.FirstSector = profile->FirstSector;
  out.LastSector = profile->LastSector;
  // These fields are reset before validation, so a refused map leaves zero parts and an empty
  // image.
  out.TotalParts = 0;
  out.Image.clear();
  if (map == nullptr || map->Count <= 0 || out.FirstSector < 0 || out.LastSector < 0 ||
      out.FirstSector > out.LastSector || out.LastSector >= map->Count)
    return wrBadSectorMap;

  // 0xFF marks bytes that hold no data, the same value SectorHasData treats as blank.
  out.Image.assign(map->TotalBytes(), 0xFF);
  const uint32_t firstStart = map->Sectors[out.FirstSector].Start;
  for (const auto& block : blocks) {
    if (!block) continue;
    // A block with a negative start is placed at the start of the first application sector. Its
    // length is the smaller of its stated size and its data.
    const uint64_t address =
        block->StartAddress < 0 ? firstStart : static_cast<uint64_t>(block->StartAddress);
    const uint64_t count = std::min<uint64_t>(block->Size, block->Data.size());
    // 64-bit sum: a block near the top of the address space must not wrap into the map.
    if (address + count > out.Image.size()) return wrImageTooLarge;
    // Blocks are copied in list order, so where two blocks overlap, the later one overwrites the
    // earlier.
    std::copy_n(block->Data.begin(), count, out.Image.begin() + static_cast<ptrdiff_t>(address));
  }

  // Drops blank sectors from the top of the range so they are not sent. A range in which every
  // sector is blank ends with LastSector below FirstSector.
  while (out.LastSector >= out.FirstSector) {
    const Sector& last = map->Sectors[out.LastSector];
    if (SectorHasData(out.Image.data() + last.Start, last.Size)) break;
    --out.LastSector;
  }
  if (out.LastSector < out.FirstSector) return wrImageBlank;

  const uint32_t end = SectorEnd(map->Sectors[out.LastSector]);
  // Parts run from the first application sector to the end of the last sector with data. For the
  // 512 KiB map, sector 10 starts at 0xA000 and sector 29 ends at 0x80000, which gives 0x76000 /
  // 512 = 944 parts.
  out.TotalParts = static_cast<int32_t>((end - firstStart) / kPartBytes);
  return wrOk;
}

bool UseSecondCommandSet(uint32_t processorId, const FirmwareVersion& bootVersion,
                         const FirmwareVersion& imageVersion) {
  // The fallback profiles are not in the table, so their false flag is never read here.
  if (const DeviceProfile* profile = FindDeviceProfile(processorId))
    return profile->SecondCommandSet;
  // Bootloaders from 1.04 on understand the second set, for images of their own family.
  return imageVersion.Family == "ZTQM" && bootVersion.Number >= 104;
}
