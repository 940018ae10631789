#include "DevList.h"

#include <algorithm>

TDevEntry* TDevList::push_back(std::unique_ptr<TDevEntry> dev) {
  records_.push_back(std::move(dev));
  return records_.back().get();
}

std::unique_ptr<TDevEntry> TDevList::Take(const TDevEntry* dev) {
  const auto it =
      std::find_if(records_.begin(), records_.end(),
                   [dev](const std::unique_ptr<TDevEntry>& r) { return r.get() == dev; });
  if (it == records_.end()) return nullptr;
  std::unique_ptr<TDevEntry> taken = std::move(*it);
  records_.erase(it);
  return taken;
}

bool TDevList::Remove(const TDevEntry* dev) {
  return Take(dev) != nullptr;
}

void TDevList::Append(TDevList&& other) {
  for (std::unique_ptr<TDevEntry>& dev : other.records_) records_.push_back(std::move(dev));
  other.records_.clear();
}

bool TDevList::operator==(const TDevList& other) const {
  return std::equal(begin(), end(), other.begin(), other.end());
}

TDevEntry* FindDev(const TDevList& list, int32_t serial) {
  const auto it = std::find_if(list.begin(), list.end(),
                               [serial](const TDevEntry* dev) { return dev->Serial == serial; });
  return it == list.end() ? nullptr : *it;
}

void RemoveDev(TDevList& list, int32_t serial) {
  if (TDevEntry* dev = FindDev(list, serial)) list.Remove(dev);
}

void FreeDevList(TDevList& list) {
  list.clear();
}
