/*
 * Classifies one FTDI list node. A non-empty description makes it usable whatever its flags say;
 * otherwise the opened flag tells held from enumerating.
 */
#include "FtdiListEntry.h"

FtdiEntryState ClassifyFtdiEntry(uint32_t flags, const char* description, size_t descriptionBytes) {
  if (descriptionBytes > 0 && description[0] != '\0') return FtdiEntryState::Usable;
  return (flags & kFtdiFlagOpened) != 0 ? FtdiEntryState::HeldElsewhere
                                        : FtdiEntryState::Enumerating;
}
