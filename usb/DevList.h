// Owning lists of device records and their look-ups by serial number.
#pragma once

#include <cstdint>
#include <vector>

#include "DevEntry.h"

// Owns its records: whoever removes a record from it destroys the record.
using TDevList = std::vector<TDevEntry*>;

// First record with that serial number, from the front; nullptr when none.
TDevEntry* FindDev(const TDevList& list, int32_t serial);
// Destroys the first record with that serial number (its panel with it) and removes it.
void RemoveDev(TDevList& list, int32_t serial);
// Destroys every record of the list and empties it.
void FreeDevList(TDevList& list);
