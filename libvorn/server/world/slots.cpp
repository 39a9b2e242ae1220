/*
 * Works out how far a slot table grows, reports failed growth, and keeps the free-slot bitmap.
 * SlotTable::Choose searches the bitmap first and grows the table only when no acceptable slot is
 * left. The searches rely on each summary bit matching its word, which SetFree and SetUsed
 * maintain.
 */
#include "libvorn/server/world/slots.h"


#include "libvorn/server/world/sessioncalls.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/limitreport.h"

bool (*WorldAllocFails)() = nullptr;

uint32_t NextSlotCount(uint32_t old) {
  if (old >= kMaxRuntimeSlots) return 0;
  uint32_t inc = old / 16 + 1;
  uint32_t n = old < kMaxRuntimeSlots - inc ? old + inc : kMaxRuntimeSlots;
  // From 61680 the step is 3855 + 1, which lands on 65536, so 65537 is returned.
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
  // Set before the loop, since SetFree ignores any slot at or above size_.
  size_ = n;
  for (uint32_t i = old; i < n; ++i)
    if (i != 0xFFFF) SetFree(i);
  return true;
}

void FreeSlotMap::SetFree(uint32_t i) {
  if (i >= size_) return;
  uint64_t& w = words_[i >> 6];
  uint64_t bit = 1ull << (i & 63);
  // A repeated call must not count the slot twice in free_.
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
  // The bit goes only with the word's last free slot; a stale one would lead the searches to count
  // zeros in an empty word.
  if (!w) summary_[i >> 12] &= ~(1ull << ((i >> 6) & 63));
  --free_;
}

int64_t FreeSlotMap::PrevFree(int64_t from) const {
  if (from < 0 || free_ == 0) return -1;
  if (from >= (int64_t)size_) from = (int64_t)size_ - 1;
  int64_t w = from >> 6;
  // Keeps the bits up to from: for 130, word 2 is masked with 7, leaving slots 128 to 130.
  uint64_t bits = words_[w] & (~0ull >> (63 - (from & 63)));
  if (bits) return (w << 6) + 63 - __builtin_clzll(bits);
  // Words below w, through the summary.
  int64_t s = (w - 1) >> 6;
  // With w at 0, s is -1, so this return must precede the summary read.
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
  // With 64 words and w at 63, s is 1, past the single summary word.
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
