// The slot rule every run-time table of the world model shares: strings, lists, id arrays,
// datums, areas, mobs, objs and images. A table is an array of record pointers; an id is a slot
// index; a null slot is free unless a test parked it. New ids take the highest free slot (images
// the lowest), never 0xFFFF, and the table grows by a sixteenth plus one up to 0xFFFFFF slots.
// A two-level bitmap of free slots finds the wanted free slot without walking a full table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

inline constexpr uint32_t kMaxRuntimeSlots = 0xFFFFFF;

// Tests of the out-of-memory paths: when set and answering true, the world model's next growth
// of a table, list or array fails as if memory were short.
extern bool (*WorldAllocFails)();
inline bool WorldAllocRefused() { return WorldAllocFails && WorldAllocFails(); }

// The slot count after one growth step from old; 0 when old is already at the limit. A step that
// would give exactly 0x10000 gives 0x10001, so that the unusable slot 0xFFFF is never the only
// new one.
uint32_t NextSlotCount(uint32_t old);
// The id a growth from old hands out: old, or 0x10000 when old is 0xFFFF.
inline constexpr uint32_t FirstGrownId(uint32_t old) { return old == 0xFFFF ? 0x10000 : old; }

// Which slots of a table are free: one bit per slot and one summary bit per 64 slots.
class FreeSlotMap {
public:
  // Slots [old size, n) are added free (except 0xFFFF); false, with nothing changed, when memory
  // is short.
  bool Grow(uint32_t n);
  void SetFree(uint32_t i);
  void SetUsed(uint32_t i);
  bool IsFree(uint32_t i) const { return i < size_ && (words_[i >> 6] >> (i & 63) & 1); }
  // The highest free slot at or below from, or -1.
  int64_t PrevFree(int64_t from) const;
  // The lowest free slot at or above from, or -1.
  int64_t NextFree(int64_t from) const;
  uint32_t FreeCount() const { return free_; }
  void Clear();

private:
  std::vector<uint64_t> words_;
  std::vector<uint64_t> summary_;   // bit w: words_[w] is not 0
  uint32_t size_ = 0;
  uint32_t free_ = 0;
};

// The table's limit report: the name and bit of ReportLimitOnce; and where a failed growth is
// reported: "Out of memory!" in the server's log, or the process's one-time "Out of memory.".
struct SlotTableLimit {
  const char* name;
  uint16_t bit;
  bool serverLog = false;
};

// An id table of records R. The records are the table's callers' (allocated and freed by them);
// the table only keeps the pointers, the free slots and, for mobs, objs and images, the free marks.
template <class R>
class SlotTable {
public:
  uint32_t Count() const { return (uint32_t)slots_.size(); }
  R* Get(uint32_t id) const { return id < slots_.size() ? slots_[id] : nullptr; }
  // The address of the slot array (valid until the next growth).
  R* const* Slots() const { return slots_.data(); }

  // Picks the slot a new record takes (growing the table when none is free): the highest free
  // slot, or the lowest with lowestFirst; with marks, a slot whose mark equals mark is passed
  // over. 0xFFFF when the table is full (the limit is reported once) or cannot grow
  // (ReportOutOfMemory); the table is then unchanged. The slot stays free until Put.
  uint32_t Choose(const SlotTableLimit& limit, bool lowestFirst = false, bool useMarks = false, uint8_t mark = 0);
  // Stores a record in a slot Choose gave (its mark becomes 0).
  void Put(uint32_t id, R* record) {
    slots_[id] = record;
    free_.SetUsed(id);
    if (id < marks_.size()) marks_[id] = 0;
  }
  // Empties a slot; the record is the caller's. With a mark, the slot keeps it until reused.
  void Clear(uint32_t id) {
    if (id >= slots_.size() || !slots_[id]) return;
    slots_[id] = nullptr;
    if (id != 0xFFFF) free_.SetFree(id);
  }
  void SetMark(uint32_t id, uint8_t mark) {
    if (id < marks_.size()) marks_[id] = mark;
  }
  uint8_t Mark(uint32_t id) const { return id < marks_.size() ? marks_[id] : 0; }
  // Keeps a mark byte per slot (mobs, objs, images).
  void EnableMarks() { marks_.resize(slots_.size(), 0); hasMarks_ = true; }
  uint32_t FreeCount() const { return free_.FreeCount(); }
  // Forgets every slot (the records must have been freed by the caller).
  void Reset() {
    std::vector<R*>().swap(slots_);
    std::vector<uint8_t>().swap(marks_);
    free_.Clear();
  }
  // For tests of the limits: n slots that are neither live nor free (their records are none).
  void SetSlotCountForTest(uint32_t n) {
    Reset();
    slots_.assign(n, nullptr);
    if (hasMarks_) marks_.assign(n, 0);
    free_.Grow(n);
    for (uint32_t i = 0; i < n; ++i) free_.SetUsed(i);
  }

private:
  std::vector<R*> slots_;
  std::vector<uint8_t> marks_;
  FreeSlotMap free_;
  bool hasMarks_ = false;
};

void ReportSlotLimit(const SlotTableLimit& limit);
void ReportSlotShortage(const SlotTableLimit& limit);

template <class R>
uint32_t SlotTable<R>::Choose(const SlotTableLimit& limit, bool lowestFirst, bool useMarks, uint8_t mark) {
  bool marked = useMarks && hasMarks_;
  if (free_.FreeCount() > 0) {
    if (lowestFirst) {
      for (int64_t i = free_.NextFree(0); i >= 0; i = free_.NextFree(i + 1))
        if (!marked || marks_[i] != mark) return (uint32_t)i;
    } else {
      for (int64_t i = free_.PrevFree((int64_t)slots_.size() - 1); i >= 0; i = free_.PrevFree(i - 1))
        if (!marked || marks_[i] != mark) return (uint32_t)i;
    }
  }
  uint32_t old = (uint32_t)slots_.size();
  uint32_t grown = NextSlotCount(old);
  if (grown == 0) {
    ReportSlotLimit(limit);
    return 0xFFFF;
  }
  if (WorldAllocRefused()) {
    ReportSlotShortage(limit);
    return 0xFFFF;
  }
  try {
    // The slot count grows by a sixteenth; the storage doubles, so that growing stays cheap.
    if (grown > slots_.capacity()) slots_.reserve(grown > 2 * slots_.capacity() ? grown : 2 * slots_.capacity());
    if (hasMarks_ && grown > marks_.capacity())
      marks_.reserve(grown > 2 * marks_.capacity() ? grown : 2 * marks_.capacity());
  } catch (const std::bad_alloc&) {
    ReportSlotShortage(limit);
    return 0xFFFF;
  }
  if (!free_.Grow(grown)) {
    ReportSlotShortage(limit);
    return 0xFFFF;
  }
  slots_.resize(grown, nullptr);
  if (hasMarks_) marks_.resize(grown, 0);
  return FirstGrownId(old);
}
