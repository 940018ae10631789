// Owning lists of device records and their look-ups by serial number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "DevEntry.h"

// Owns its records. Iterating and indexing give the records themselves: mutable through a
// mutable list (whoever builds the records: the identification), const through a const one
// (everyone who is handed the list). A record leaves the list either destroyed (Remove,
// RemoveDev, clear) or handed to the caller (Take).
class DevList {
  using Store = std::vector<std::unique_ptr<DevEntry>>;

  template <typename Record>
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Record*;
    using difference_type = std::ptrdiff_t;
    using pointer = Record* const*;
    using reference = Record*;

    Iterator() = default;
    explicit Iterator(Store::const_iterator it) : it_(it) {}
    Record* operator*() const { return it_->get(); }
    Iterator& operator++() {
      ++it_;
      return *this;
    }
    Iterator operator++(int) { return Iterator(it_++); }
    difference_type operator-(const Iterator& other) const { return it_ - other.it_; }
    bool operator==(const Iterator& other) const = default;

   private:
    Store::const_iterator it_;
  };

 public:
  using iterator = Iterator<DevEntry>;
  using const_iterator = Iterator<const DevEntry>;

  DevList() = default;
  DevList(DevList&&) noexcept = default;
  DevList& operator=(DevList&&) noexcept = default;

  iterator begin() { return iterator(records_.cbegin()); }
  iterator end() { return iterator(records_.cend()); }
  const_iterator begin() const { return const_iterator(records_.cbegin()); }
  const_iterator end() const { return const_iterator(records_.cend()); }
  size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  DevEntry* operator[](size_t i) { return records_[i].get(); }
  const DevEntry* operator[](size_t i) const { return records_[i].get(); }
  DevEntry* back() { return records_.back().get(); }
  const DevEntry* back() const { return records_.back().get(); }

  // Appends the record; the list owns it from now on. Returns it.
  DevEntry* push_back(std::unique_ptr<DevEntry> dev);
  // Hands this very record to the caller; null when it is not in the list.
  std::unique_ptr<DevEntry> Take(const DevEntry* dev);
  // Destroys this very record; false when it is not in the list.
  bool Remove(const DevEntry* dev);
  // Moves every record of `other` to the end of this list, in order.
  void Append(DevList&& other);
  // Destroys every record.
  void clear() { records_.clear(); }
  void swap(DevList& other) noexcept { records_.swap(other.records_); }
  bool operator==(const DevList& other) const;

 private:
  Store records_;
};

// First record with that serial number, from the front; nullptr when none.
const DevEntry* FindDev(const DevList& list, int32_t serial);
// Destroys the first record with that serial number and removes it.
void RemoveDev(DevList& list, int32_t serial);
// Destroys every record of the list and empties it.
void FreeDevList(DevList& list);
