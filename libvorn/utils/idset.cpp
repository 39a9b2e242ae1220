// IdSet: a flat table at most three quarters full; an erased member's slot is refilled by the
// members probing past it (backward shift), so no marks of erased ids pile up.
#include "libvorn/utils/idset.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace {
constexpr size_t kFirstCapacity = 8;

bool Fits(size_t n, size_t capacity) { return n <= capacity / 4 * 3; }
}  // namespace

IdSet::~IdSet() { free(slots_); }

IdSet::IdSet(IdSet&& other) noexcept
    : slots_(std::exchange(other.slots_, nullptr)),
      mask_(std::exchange(other.mask_, 0)),
      size_(std::exchange(other.size_, 0)),
      shift_(std::exchange(other.shift_, 64)) {}

IdSet& IdSet::operator=(IdSet&& other) noexcept {
  if (this != &other) {
    free(slots_);
    slots_ = std::exchange(other.slots_, nullptr);
    mask_ = std::exchange(other.mask_, 0);
    size_ = std::exchange(other.size_, 0);
    shift_ = std::exchange(other.shift_, 64);
  }
  return *this;
}

bool IdSet::Rehash(size_t capacity) {
  auto* grown = (uint32_t*)malloc(capacity * sizeof(uint32_t));
  if (!grown) return false;
  memset(grown, 0xFF, capacity * sizeof(uint32_t));   // every slot kNoId
  uint32_t* old = slots_;
  size_t oldCapacity = Capacity();
  slots_ = grown;
  mask_ = capacity - 1;
  shift_ = 64;
  for (size_t c = capacity; c > 1; c >>= 1) --shift_;
  for (size_t i = 0; i < oldCapacity; ++i) {
    if (old[i] == kNoId) continue;
    size_t j = Home(old[i]);
    while (slots_[j] != kNoId) j = (j + 1) & mask_;
    slots_[j] = old[i];
  }
  free(old);
  return true;
}

bool IdSet::Reserve(size_t n) {
  size_t capacity = slots_ ? Capacity() : kFirstCapacity;
  while (!Fits(n, capacity)) {
    if (capacity > SIZE_MAX / 2 / sizeof(uint32_t)) return false;
    capacity *= 2;
  }
  return capacity == Capacity() || Rehash(capacity);
}

int IdSet::Insert(uint32_t id) {
  if (id == kNoId) return -1;
  if (Contains(id)) return 0;
  if (!slots_ || !Fits(size_ + 1, Capacity())) {
    if (!Reserve(size_ + 1)) return -1;
  }
  size_t i = Home(id);
  while (slots_[i] != kNoId) i = (i + 1) & mask_;
  slots_[i] = id;
  ++size_;
  return 1;
}

bool IdSet::Contains(uint32_t id) const {
  if (!slots_ || id == kNoId) return false;
  for (size_t i = Home(id);; i = (i + 1) & mask_) {
    if (slots_[i] == id) return true;
    if (slots_[i] == kNoId) return false;
  }
}

bool IdSet::Erase(uint32_t id) {
  if (!slots_ || id == kNoId) return false;
  size_t hole = Home(id);
  while (slots_[hole] != id) {
    if (slots_[hole] == kNoId) return false;
    hole = (hole + 1) & mask_;
  }
  // Each member after the hole in its run moves into it when the hole lies on its way from its
  // home slot, so that every probe still finds it before an empty slot.
  for (size_t j = (hole + 1) & mask_; slots_[j] != kNoId; j = (j + 1) & mask_) {
    size_t home = Home(slots_[j]);
    if (((j - home) & mask_) >= ((j - hole) & mask_)) {
      slots_[hole] = slots_[j];
      hole = j;
    }
  }
  slots_[hole] = kNoId;
  --size_;
  return true;
}

void IdSet::Clear() {
  free(slots_);
  slots_ = nullptr;
  mask_ = size_ = 0;
  shift_ = 64;
}
