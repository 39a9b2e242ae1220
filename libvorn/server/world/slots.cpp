#include "libvorn/server/world/slots.h"

#include <cstring>

#include "libvorn/server/session/session_services.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/limitreport.h"

bool (*WorldAllocFails)() = nullptr;

uint32_t NextSlotCount(uint32_t old) {
  if (old >= kMaxRuntimeSlots) return 0;
  uint32_t inc = old / 16 + 1;
  uint32_t n = old < kMaxRuntimeSlots - inc ? old + inc : kMaxRuntimeSlots;
  return n == 0x10000 ? 0x10001 : n;
}

void ReportSlotLimit(const SlotTableLimit& limit) { ReportLimitOnce(limit.name, limit.bit, kMaxRuntimeSlots); }

void ReportSlotShortage(const SlotTableLimit& limit) {
  if (limit.serverLog)
    ServerPrintf("Out of memory!\n");
  else
    ReportOutOfMemory();
}

bool FreeSlotMap::Grow(uint32_t n) {
  if (n <= size_) return true;
  try {
    words_.resize(((size_t)n + 63) / 64, 0);
    summary_.resize((words_.size() + 63) / 64, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  uint32_t old = size_;
  size_ = n;
  for (uint32_t i = old; i < n; ++i)
    if (i != 0xFFFF) SetFree(i);
  return true;
}

void FreeSlotMap::SetFree(uint32_t i) {
  if (i >= size_) return;
  uint64_t& w = words_[i >> 6];
  uint64_t bit = 1ull << (i & 63);
  if (w & bit) return;
  w |= bit;
  summary_[i >> 12] |= 1ull << ((i >> 6) & 63);
  ++free_;
}

void FreeSlotMap::SetUsed(uint32_t i) {
  if (i >= size_) return;
  uint64_t& w = words_[i >> 6];
  uint64_t bit = 1ull << (i & 63);
  if (!(w & bit)) return;
  w &= ~bit;
  if (!w) summary_[i >> 12] &= ~(1ull << ((i >> 6) & 63));
  --free_;
}

int64_t FreeSlotMap::PrevFree(int64_t from) const {
  if (from < 0 || free_ == 0) return -1;
  if (from >= (int64_t)size_) from = (int64_t)size_ - 1;
  int64_t w = from >> 6;
  uint64_t bits = words_[w] & (~0ull >> (63 - (from & 63)));
  if (bits) return (w << 6) + 63 - __builtin_clzll(bits);
  // Words below w, through the summary.
  int64_t s = (w - 1) >> 6;
  if (w == 0) return -1;
  uint64_t sbits = summary_[s] & (~0ull >> (63 - ((w - 1) & 63)));
  for (;;) {
    if (sbits) {
      int64_t word = (s << 6) + 63 - __builtin_clzll(sbits);
      return (word << 6) + 63 - __builtin_clzll(words_[word]);
    }
    if (--s < 0) return -1;
    sbits = summary_[s];
  }
}

int64_t FreeSlotMap::NextFree(int64_t from) const {
  if (from < 0) from = 0;
  if (from >= (int64_t)size_ || free_ == 0) return -1;
  int64_t w = from >> 6;
  uint64_t bits = words_[w] & (~0ull << (from & 63));
  if (bits) return (w << 6) + __builtin_ctzll(bits);
  int64_t s = (w + 1) >> 6;
  if ((size_t)(w + 1) >= words_.size()) return -1;
  uint64_t sbits = summary_[s] & (~0ull << ((w + 1) & 63));
  for (;;) {
    if (sbits) {
      int64_t word = (s << 6) + __builtin_ctzll(sbits);
      return (word << 6) + __builtin_ctzll(words_[word]);
    }
    if ((size_t)++s >= summary_.size()) return -1;
    sbits = summary_[s];
  }
}

void FreeSlotMap::Clear() {
  std::vector<uint64_t>().swap(words_);
  std::vector<uint64_t>().swap(summary_);
  size_ = 0;
  free_ = 0;
}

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
