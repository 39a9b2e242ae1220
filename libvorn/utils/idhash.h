// Hashing for the interning tables: an open-addressing index from a hash of the contents to an
// id, and the hashes of texts and of word arrays it is used with. The world model's string and
// id-array tables and the compiler's chain table intern through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A hash index from contents to id for the interning tables (strings, id arrays): open
// addressing over {hash, id} pairs, so that a probe touches one array and a growth rehashes
// without reading the contents again. The callers compare contents; equal contents are unique.
class IdHashIndex {
public:
  // The id whose hash is hash and for which same(id) holds, or 0xFFFFFFFF.
  template <class Same>
  uint32_t Find(uint32_t hash, Same&& same) const {
    if (entries_.empty()) return 0xFFFFFFFF;
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Entry& e = entries_[i];
      if (e.id == kEmpty) return 0xFFFFFFFF;
      if (e.id != kGone && e.hash == hash && same(e.id)) return e.id;
    }
  }
  // False when memory is short (the index is unchanged).
  bool Insert(uint32_t hash, uint32_t id);
  void Erase(uint32_t hash, uint32_t id);
  void Clear();

private:
  static constexpr uint32_t kEmpty = 0xFFFFFFFF, kGone = 0xFFFFFFFE;
  struct Entry {
    uint32_t hash;
    uint32_t id;
  };
  bool Rehash(size_t capacity);
  std::vector<Entry> entries_;
  size_t mask_ = 0;
  size_t used_ = 0;   // live and gone entries
  size_t live_ = 0;
};

// FNV-1a over bytes and over 32-bit words, with a final mix.
uint32_t HashText(const char* text);
// Another hash of a text of n bytes, taken a word at a time (an index hashes all its texts with
// one of the two).
uint32_t HashTextBytes(const char* text, size_t n);
uint32_t HashWords(const uint32_t* words, uint32_t count);
