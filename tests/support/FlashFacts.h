// What a tracker's flash holds after a good run, from facts these tests state themselves: the
// sector map of each processor the tests flash (as its data sheet gives it) and where an image's
// body lands (the start of the first application sector). Tests compare a flash with this and
// never with what the program lays out, so a wrong sector table in the program cannot agree
// with itself. Standard C++ only: every test folder may include it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace flashfacts {

// Processors the tests flash, each named by its map.
inline constexpr uint32_t kCpu512K = 0x26013F37;      // the bench's default tracker
inline constexpr uint32_t kCpu256K = 0x25011723;      // 4 KiB sectors, then six of 32 KiB
inline constexpr uint32_t kCpu64x4K = 0x10040204;     // 64 sectors of 4 KiB
inline constexpr uint32_t kCpu256x512 = 0x400FE000;   // 256 sectors of 512 bytes from 0x4400
inline constexpr uint32_t kCpuUnlisted = 0x12345678;  // in no list: UnlistedLayout below

// The built-in image ends in a body of 128 KiB (resources/CMakeLists.txt packs it so). On the
// 512 KiB map it fills sectors 10 to 19 (0xA000 up to 0x30000): 304 parts of 512 bytes.
inline constexpr uint32_t kBuiltinBodyBytes = 0x20000;
inline constexpr uint32_t kBuiltinEnd512K = 0x30000;
inline constexpr int kBuiltinParts512K = 304;

struct SectorRun {
  uint32_t Start;
  uint32_t Size;
  uint32_t Count;
};

struct Layout {
  uint32_t ProcessorId;
  uint32_t BodyAt;  // start of the first application sector
  std::vector<SectorRun> Sectors;

  // Bytes of the whole flash; the bench's ReadFlash and a flash dump start at address 0.
  uint32_t End() const {
    const SectorRun& last = Sectors.back();
    return last.Start + last.Size * last.Count;
  }
  // End of the sector that holds `address` (End() for an address past the map).
  uint32_t SectorEndOf(uint32_t address) const {
    for (const SectorRun& run : Sectors) {
      const uint32_t runEnd = run.Start + run.Size * run.Count;
      if (address >= run.Start && address < runEnd)
        return run.Start + ((address - run.Start) / run.Size + 1) * run.Size;
    }
    return End();
  }
  // Index of the sector that holds `address`, counted from the map's first; -1 past the map.
  int SectorIndexOf(uint32_t address) const {
    int before = 0;
    for (const SectorRun& run : Sectors) {
      const uint32_t runEnd = run.Start + run.Size * run.Count;
      if (address >= run.Start && address < runEnd)
        return before + static_cast<int>((address - run.Start) / run.Size);
      before += static_cast<int>(run.Count);
    }
    return -1;
  }
  // First and last sector that a body of `bytes` from BodyAt reaches.
  int FirstSector() const { return SectorIndexOf(BodyAt); }
  int LastSector(uint32_t bytes) const { return SectorIndexOf(BodyAt + bytes - 1); }
};

// The layout of a processor above; nullptr for any other.
inline const Layout* LayoutOf(uint32_t processorId) {
  static const std::vector<Layout> layouts = {
      {kCpu512K, 0xA000, {{0x0, 0x1000, 16}, {0x10000, 0x8000, 14}}},
      {kCpu256K, 0xA000, {{0x0, 0x1000, 16}, {0x10000, 0x8000, 6}}},
      {kCpu64x4K, 0x4000, {{0x0, 0x1000, 64}}},
      {kCpu256x512, 0x4400, {{0x4400, 0x200, 256}}},
  };
  for (const Layout& layout : layouts)
    if (layout.ProcessorId == processorId) return &layout;
  return nullptr;
}

// The map of a processor that is not listed: 27 sectors on the boards whose bootloader version
// ends in "TR" or "PP", 28 on the others; the application from sector 4 on.
inline const Layout& UnlistedLayout(bool board27) {
  static const Layout map27 = {
      0, 0x4000, {{0x0, 0x1000, 8}, {0x8000, 0x8000, 14}, {0x78000, 0x1000, 5}}};
  static const Layout map28 = {
      0, 0x4000, {{0x0, 0x1000, 8}, {0x8000, 0x8000, 14}, {0x78000, 0x1000, 6}}};
  return board27 ? map27 : map28;
}

// The whole flash of a tracker whose flash held `fill` after a good run of an image with this
// body (one that holds data in every sector it reaches): the sectors the body reaches erased,
// the body from the first application sector on, the fill everywhere else. Empty for a
// processor without a layout above or an empty body.
inline std::vector<uint8_t> FlashAfterRun(const Layout* layout, const std::vector<uint8_t>& body,
                                          uint8_t fill = 0xFF) {
  if (layout == nullptr || body.empty()) return {};
  std::vector<uint8_t> flash(layout->End(), fill);
  const uint32_t erasedEnd =
      layout->SectorEndOf(layout->BodyAt + static_cast<uint32_t>(body.size()) - 1);
  if (erasedEnd > flash.size() || layout->BodyAt + body.size() > flash.size()) return {};
  std::fill(flash.begin() + layout->BodyAt, flash.begin() + erasedEnd, uint8_t{0xFF});
  std::copy(body.begin(), body.end(), flash.begin() + layout->BodyAt);
  return flash;
}
inline std::vector<uint8_t> FlashAfterRun(uint32_t processorId, const std::vector<uint8_t>& body,
                                          uint8_t fill = 0xFF) {
  return FlashAfterRun(LayoutOf(processorId), body, fill);
}

// The body of the built-in image: its last kBuiltinBodyBytes. Empty when the file is shorter.
inline std::vector<uint8_t> BuiltinBody(const std::vector<uint8_t>& imageFile) {
  if (imageFile.size() < kBuiltinBodyBytes) return {};
  return std::vector<uint8_t>(imageFile.end() - kBuiltinBodyBytes, imageFile.end());
}

}  // namespace flashfacts
