/*
 * Each known device whose library listed takes the first untaken found entry with an equal key, or
 * counts as gone; found entries left untaken are new.
 */
#include "ScanComparison.h"

ScanComparison CompareScan(const std::vector<DeviceKey>& known, const std::vector<DeviceKey>& found,
                           ListedLibraries listed) {
  ScanComparison result;
  std::vector<bool> taken(found.size(), false);
  for (size_t k = 0; k < known.size(); ++k) {
    // Devices of a library whose list failed are neither matched nor gone.
    if (!listed.Listed(known[k].Driver)) continue;
    size_t f = 0;
    while (f < found.size() && (taken[f] || !(found[f] == known[k]))) ++f;
    if (f < found.size()) {
      taken[f] = true;
      result.StillHere.push_back(k);
      result.StillHereAt.push_back(f);
    } else {
      result.Gone.push_back(k);
    }
  }
  for (size_t f = 0; f < found.size(); ++f) {
    if (!taken[f]) result.New.push_back(f);
  }
  return result;
}
