// A set of 32-bit ids kept in one flat table (open addressing, linear probing): four bytes a
// slot and no allocation per member, for sets that many records keep and change all the time,
// such as the appearances a server has told each client of.
#pragma once

#include <cstddef>
#include <cstdint>

class IdSet {
public:
  IdSet() = default;
  ~IdSet();
  IdSet(const IdSet&) = delete;
  IdSet& operator=(const IdSet&) = delete;
  IdSet(IdSet&& other) noexcept;
  IdSet& operator=(IdSet&& other) noexcept;

  // 1 when the id was added, 0 when it was there already, -1 when it could not be kept (no
  // memory for a larger table, or kNoId); the set is unchanged then.
  int Insert(uint32_t id);
  // True when the id was there (and is gone now).
  bool Erase(uint32_t id);
  bool Contains(uint32_t id) const;
  // Room for n ids without a larger table; false when memory is short (the set is unchanged).
  bool Reserve(size_t n);
  // Empties the set and gives its table back.
  void Clear();
  size_t Size() const { return size_; }
  size_t Capacity() const { return slots_ ? mask_ + 1 : 0; }

  // Calls f(id) for every member, in table order. f must not change the set.
  template <class F>
  void ForEach(F&& f) const {
    for (size_t i = 0; size_ && i <= mask_; ++i)
      if (slots_[i] != kNoId) f(slots_[i]);
  }

  static constexpr uint32_t kNoId = 0xFFFFFFFF;   // marks an empty slot; never a member

private:
  size_t Home(uint32_t id) const { return (size_t)((id * 0x9E3779B97F4A7C15ull) >> shift_); }
  bool Rehash(size_t capacity);

  uint32_t* slots_ = nullptr;
  size_t mask_ = 0;   // capacity - 1 (a power of two); 0 with no table
  size_t size_ = 0;
  int shift_ = 64;    // 64 - log2(capacity): a slot from the top bits of the product
};
