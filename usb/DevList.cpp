/*
 * Adds, removes and looks up device records in a vector of owning pointers. Take finds a record by
 * its address and moves ownership out. Remove and RemoveDev build on Take, so each of them
 * destroys at most one record.
 */
#include "DevList.h"

#include <algorithm>

DevEntry* DevList::push_back(std::unique_ptr<DevEntry> dev) {
  records_.push_back(std::move(dev));
  // The pointer stays valid after later appends until the record is removed, because growing the
  // vector moves only the owning pointers, not the records.
  return records_.back().get();
}

std::unique_ptr<DevEntry> DevList::Take(const DevEntry* dev) {
  const auto it =
      std::find_if(records_.begin(), records_.end(),
                   [dev](const std::unique_ptr<DevEntry>& r) { return r.get() == dev; });
  if (it == records_.end()) return nullptr;
  std::unique_ptr<DevEntry> taken = std::move(*it);
  records_.erase(it);
  return taken;
}

bool DevList::Remove(const DevEntry* dev) {
  return Take(dev) != nullptr;
}

void DevList::Append(DevList&& other) {
  for (std::unique_ptr<DevEntry>& dev : other.records_) records_.push_back(std::move(dev));
  other.records_.clear();
}

bool DevList::operator==(const DevList& other) const {
  // The iterators yield record pointers, so this compares addresses, not record contents.
  return std::equal(begin(), end(), other.begin(), other.end());
}

const DevEntry* FindDev(const DevList& list, int32_t serial) {
  const auto it = std::find_if(list.begin(), list.end(), [serial](const DevEntry* dev) {
    return dev->SerialNumber() == serial;
  });
  return it == list.end() ? nullptr : *it;
}

void RemoveDev(DevList& list, int32_t serial) {
  if (const DevEntry* dev = FindDev(list, serial)) list.Remove(dev);
}

void FreeDevList(DevList& list) {
  list.clear();
}
