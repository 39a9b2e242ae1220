// A map from a word id to a small value in one flat table (open addressing, linear probing, at
// most half the slots used): the indexes of a node's children by word.
#pragma once

#include <cstdint>
#include <vector>

template <class V>
class WordMap {
public:
  // The value of word; null when it has none.
  const V* Find(uint16_t word) const {
    if (slots_.empty()) return nullptr;
    for (uint32_t i = Home(word);; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (!s.key) return nullptr;
      if (s.key == Key(word)) return &s.value;
    }
  }
  // The value of word; a V{} placed for it first when it has none (*fresh tells which).
  V* Place(uint16_t word, bool* fresh) {
    if ((used_ + 1) * 2 > slots_.size()) Rehash(slots_.empty() ? 64 : static_cast<uint32_t>(slots_.size()) * 2);
    for (uint32_t i = Home(word);; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      *fresh = !s.key;
      if (!s.key) {
        s.key = Key(word);
        used_++;
        return &s.value;
      }
      if (s.key == Key(word)) return &s.value;
    }
  }
  // Empties the map, with room for n words before it grows.
  void Reset(uint32_t n) {
    uint32_t room = 16;
    while (room < 2 * n) room *= 2;
    slots_.assign(room, Slot{});
    mask_ = room - 1;
    used_ = 0;
  }

private:
  struct Slot {
    uint32_t key = 0;  // the word + 1; 0 in a free slot
    V value{};
  };
  static uint32_t Key(uint16_t word) { return uint32_t{word} + 1; }
  uint32_t Home(uint16_t word) const {
    const uint32_t h = word * 0x9E3779B1u;
    return (h ^ (h >> 15)) & mask_;
  }
  void Rehash(uint32_t room) {
    std::vector<Slot> old(room);
    old.swap(slots_);
    mask_ = room - 1;
    for (const Slot& s : old) {
      if (!s.key) continue;
      uint32_t i = Home(static_cast<uint16_t>(s.key - 1));
      while (slots_[i].key) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  uint32_t mask_ = 0;
  uint32_t used_ = 0;
};
