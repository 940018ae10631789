// Owning lists of device records and their look-ups by serial number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "DevEntry.h"

// Owns its records. Iterating and indexing give the records themselves (DevEntry*); a record
// leaves the list either destroyed (Remove, RemoveDev, clear) or handed to the caller (Take).
class DevList {
  using Store = std::vector<std::unique_ptr<DevEntry>>;

 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = DevEntry*;
    using difference_type = std::ptrdiff_t;
    using pointer = DevEntry* const*;
    using reference = DevEntry*;

    const_iterator() = default;
    explicit const_iterator(Store::const_iterator it) : it_(it) {}
    DevEntry* operator*() const { return it_->get(); }
    const_iterator& operator++() {
      ++it_;
      return *this;
    }
    const_iterator operator++(int) { return const_iterator(it_++); }
    difference_type operator-(const const_iterator& other) const { return it_ - other.it_; }
    bool operator==(const const_iterator& other) const = default;
    Store::const_iterator Base() const { return it_; }

   private:
    Store::const_iterator it_;
  };
  using iterator = const_iterator;

  DevList() = default;
  DevList(DevList&&) noexcept = default;
  DevList& operator=(DevList&&) noexcept = default;

  const_iterator begin() const { return const_iterator(records_.begin()); }
  const_iterator end() const { return const_iterator(records_.end()); }
  size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  DevEntry* operator[](size_t i) const { return records_[i].get(); }
  DevEntry* back() const { return records_.back().get(); }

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
DevEntry* FindDev(const DevList& list, int32_t serial);
// Destroys the first record with that serial number and removes it.
void RemoveDev(DevList& list, int32_t serial);
// Destroys every record of the list and empties it.
void FreeDevList(DevList& list);
