#include "DevList.h"

#include <algorithm>

namespace {

TDevList::const_iterator FindFirst(const TDevList& list, int32_t serial) {
  return std::find_if(list.begin(), list.end(),
                      [serial](const TDevEntry* dev) { return dev->Serial == serial; });
}

}  // namespace

TDevEntry* FindDev(const TDevList& list, int32_t serial) {
  const auto it = FindFirst(list, serial);
  return it == list.end() ? nullptr : *it;
}

void RemoveDev(TDevList& list, int32_t serial) {
  const auto it = FindFirst(list, serial);
  if (it == list.end()) return;
  TDevEntry* dev = *it;
  list.erase(it);
  delete dev;
}

void FreeDevList(TDevList& list) {
  for (TDevEntry* dev : list) delete dev;
  list.clear();
}
