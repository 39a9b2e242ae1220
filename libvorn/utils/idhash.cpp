#include "libvorn/utils/idhash.h"

#include <cstring>
#include <new>

bool IdHashIndex::Rehash(size_t capacity) {
  std::vector<Entry> grown;
  try {
    grown.assign(capacity, Entry{0, kEmpty});
  } catch (const std::bad_alloc&) {
    return false;
  }
  size_t mask = capacity - 1;
  for (const Entry& e : entries_) {
    if (e.id == kEmpty || e.id == kGone) continue;
    size_t i = e.hash & mask;
    while (grown[i].id != kEmpty) i = (i + 1) & mask;
    grown[i] = e;
  }
  entries_.swap(grown);
  mask_ = mask;
  used_ = live_;
  return true;
}

bool IdHashIndex::Insert(uint32_t hash, uint32_t id) {
  // At most half full, counting the entries of erased ids.
  if ((used_ + 1) * 2 > entries_.size()) {
    // Doubles while the live entries need it; else only the erased ones are dropped.
    size_t capacity = entries_.empty() ? 64 : entries_.size();
    while ((live_ + 1) * 2 > capacity) capacity *= 2;
    if (!Rehash(capacity)) return false;
  }
  size_t i = hash & mask_;
  while (entries_[i].id != kEmpty && entries_[i].id != kGone) i = (i + 1) & mask_;
  if (entries_[i].id == kEmpty) ++used_;
  entries_[i] = Entry{hash, id};
  ++live_;
  return true;
}

void IdHashIndex::Erase(uint32_t hash, uint32_t id) {
  if (entries_.empty()) return;
  for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
    Entry& e = entries_[i];
    if (e.id == kEmpty) return;
    if (e.id == id) {
      --live_;
      // A probe past this entry would stop at the empty one after it, so it can be empty again,
      // and so can the erased entries just before it: an index whose ids come and go then
      // seldom fills with erased entries and rehashes.
      if (entries_[(i + 1) & mask_].id != kEmpty) {
        e.id = kGone;
        return;
      }
      for (size_t j = i;; j = (j - 1) & mask_) {
        entries_[j].id = kEmpty;
        --used_;
        if (entries_[(j - 1) & mask_].id != kGone) return;
      }
    }
  }
}

void IdHashIndex::Clear() {
  std::vector<Entry>().swap(entries_);
  mask_ = used_ = live_ = 0;
}

namespace {
// The multiplications only carry upward: the index takes the low bits, so mix the high ones down.
uint32_t Finish(uint32_t h) {
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  return h ^ (h >> 16);
}
}  // namespace

uint32_t HashText(const char* text) {
  uint32_t h = 2166136261u;
  for (const unsigned char* p = (const unsigned char*)text; *p; ++p) h = (h ^ *p) * 16777619u;
  return Finish(h);
}

uint32_t HashTextBytes(const char* text, size_t n) {
  // Eight bytes at a time, each word mixed in by a multiply and a shift; the last few bytes
  // make one more word (read from the text's last eight or four bytes where it has them).
  constexpr uint64_t kMul = 0xFF51AFD7ED558CCDull;
  uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  const unsigned char* p = (const unsigned char*)text;
  const unsigned char* end = p + n;
  uint64_t w = 0;
  if (n >= 8) {
    for (; n >= 8; p += 8, n -= 8) {
      memcpy(&w, p, sizeof w);
      h = (h ^ w) * kMul;
      h ^= h >> 29;
    }
    w = 0;
    if (n) {
      memcpy(&w, end - 8, sizeof w);
      // Only the n bytes not taken yet.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      w <<= 8 * (8 - n);
#else
      w >>= 8 * (8 - n);
#endif
    }
  } else if (n >= 4) {
    uint32_t a, b;
    memcpy(&a, p, sizeof a);
    memcpy(&b, end - 4, sizeof b);
    w = a | (uint64_t)b << 32;
  } else {
    for (size_t i = 0; i < n; ++i) w |= (uint64_t)p[i] << (8 * i);
  }
  h = (h ^ w) * kMul;
  return Finish((uint32_t)(h ^ (h >> 32)));
}

uint32_t HashWords(const uint32_t* words, uint32_t count) {
  uint32_t h = 2166136261u ^ count;
  for (uint32_t i = 0; i < count; ++i) h = (h ^ words[i]) * 16777619u;
  return Finish(h);
}
