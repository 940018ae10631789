// Flash sector maps, device profiles and the flat image a flashing run writes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "firmware/FirmwareBlock.h"
#include "firmware/FirmwareVersion.h"
#include "protocol/WriteResult.h"

struct Sector {
  uint32_t Start;
  uint16_t Size;  // 512, 4096 or 32768
};

struct SectorMap {
  const char* Name;
  const Sector* Sectors;
  int32_t Count;
  // End of the map: start of the last sector plus its size.
  uint32_t TotalBytes() const;
};

struct DeviceProfile {
  const SectorMap* Map;
  int32_t FirstSector;
  int32_t LastSector;
  bool SecondCommandSet;  // fixed by the profile; fallback profiles decide per run
};

// Profile of a listed processor identifier; nullptr when the identifier is not listed.
const DeviceProfile* FindDeviceProfile(uint32_t processorId);

// Everything PrepareImage fills for a flashing run.
struct PreparedImage {
  const SectorMap* Map = nullptr;
  int32_t FirstSector = -1;
  int32_t LastSector = -1;
  std::vector<uint8_t> Image;  // flat image over the whole map, 0xFF where no block lies
  int32_t TotalParts = 0;      // 512-byte parts from the first sector's start to the last's end
};

// Receives the normal line "Неизвестный идентификатор %08X" (UTF-8).
using PrepareLogFn = std::function<void(const std::string& line)>;

// Chooses the profile, lays the blocks out flat, cuts blank trailing sectors. Returns wrOk, or
// wrBadSectorMap, wrImageTooLarge, wrImageBlank.
WriteResult PrepareImage(uint32_t processorId, const FirmwareVersion& bootVersion,
                         const FirmwareBlockList& blocks, PreparedImage& out,
                         const PrepareLogFn& logNormal);

// False when every 32-bit word of the range is 0xFFFFFFFF.
bool SectorHasData(const uint8_t* bytes, uint32_t count);

// Second command set (erase 6, write 7) or first (1, 2) for this device and image.
bool UseSecondCommandSet(uint32_t processorId, const FirmwareVersion& bootVersion,
                         const FirmwareVersion& imageVersion);
