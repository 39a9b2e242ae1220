// The compiled tables with their hash indexes.
#include "libvorn/builder/ctables.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <sys/mman.h>

#include "libvorn/builder/codebuf.h"
#include "libvorn/builder/compilediag.h"
#include "libvorn/builder/predef.h"
#include "libvorn/builder/vornbuilder.h"
#include "libvorn/utils/arena.h"
#include "libvorn/utils/byteorder.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/rscid.h"
#include "libvorn/utils/worldrsc.h"

namespace {

// Room for the tables' arrays that are made for every id at once (so that they never move): a
// mapping of its own, apart from the heap, whose pages are touched only where the ids reach. In
// the heap the rest would be paid for as well: a large compile's heap is backed by huge pages,
// each filled in whole at its first touch (utils/memahead.h). A sanitizer build keeps them on
// its heap, where they are checked.
template <typename T>
struct IdRoomAllocator {
  using value_type = T;
  IdRoomAllocator() = default;
  template <typename U>
  IdRoomAllocator(const IdRoomAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
#if defined(__SANITIZE_ADDRESS__)
    return static_cast<T*>(::operator new(n * sizeof(T)));
#else
    void* p = mmap(nullptr, n * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<T*>(p);
#endif
  }
  void deallocate(T* p, size_t n) noexcept {
#if defined(__SANITIZE_ADDRESS__)
    (void)n;
    ::operator delete(p);
#else
    munmap(p, n * sizeof(T));
#endif
  }
  friend bool operator==(const IdRoomAllocator&, const IdRoomAllocator&) { return true; }
};

constexpr size_t kIdRoom = size_t{kNoTableId} + 1;

// An array of kIdRoom values, left unset.
struct FreeIdRoom {
  void operator()(uint32_t* p) const noexcept { IdRoomAllocator<uint32_t>().deallocate(p, kIdRoom); }
};
using IdRoomArray = std::unique_ptr<uint32_t[], FreeIdRoom>;
IdRoomArray NewIdRoomArray() { return IdRoomArray(IdRoomAllocator<uint32_t>().allocate(kIdRoom)); }

// A hash fed 64-bit words (bytes go eight at a time), mixed at the end. It only places records
// in an index: equal records hash alike, and the index compares the records themselves.
struct Hasher {
  uint64_t h = 1469598103934665603ull;
  void Word(uint64_t w) {
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    h = (h << 29) | (h >> 35);
  }
  // Sixteen bytes a step, folded in by one wide multiplication; the last (or only) step of up to
  // sixteen bytes reads them in overlapping pieces.
  void Bytes(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    size_t left = n;
    uint64_t x = h;
    for (; left > 16; b += 16, left -= 16) x = Fold(Load<uint64_t>(b) ^ kSpread, Load<uint64_t>(b + 8) ^ x);
    uint64_t lo = 0, hi = 0;
    if (left > 8) {
      lo = Load<uint64_t>(b);
      hi = Load<uint64_t>(b + left - 8);
    } else if (left >= 4) {
      lo = Load<uint32_t>(b) | uint64_t{Load<uint32_t>(b + left - 4)} << 32;
    } else if (left) {
      lo = b[0] | uint64_t{b[left >> 1]} << 8 | uint64_t{b[left - 1]} << 16;
    }
    h = x;
    Word(Fold(lo ^ kSpread, hi ^ x ^ uint64_t{n}));
  }
  static constexpr uint64_t kSpread = 0xA0761D6478BD642Full;
  // The two halves of the 128-bit product, combined.
  static uint64_t Fold(uint64_t a, uint64_t b) {
    const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
  }
  template <typename T>
  static T Load(const uint8_t* b) {
    T v;
    memcpy(&v, b, sizeof v);
    return v;
  }
  template <typename T>
  void Add(T v) {
    static_assert(std::is_integral_v<T>);
    Word(static_cast<uint64_t>(v));
  }
  uint64_t Final() const {
    uint64_t x = h ^ (h >> 33);
    x *= 0xFF51AFD7ED558CCDull;
    return x ^ (x >> 33);
  }
};

// Hash → ids of the records with that hash, by open addressing (linear probing, at most half
// full, so that the runs a search reads stay short); the caller compares the records.
// One hash may be held by several ids (equal hashes of different records, or a record stored
// twice). A slot is four bytes, 16 bits of the hash and the id, so that a table of 65535 records
// indexes in 512 KiB; the full hash of each id is kept beside it for growing.
class HashIndex {
public:
  // The lowest id with that hash whose record is equal, as a scan from id 0 would find it.
  template <bool kUnique = false, typename Equal>
  uint16_t Find(uint64_t hash, Equal equal) const {
    size_t end;
    return FindOrEnd<kUnique>(hash, equal, &end);
  }
  void Add(uint64_t hash, uint16_t id) {
    const uint32_t h = Fold(hash);
    if (Full()) Grow(NextSize());
    NoteHash(id, h);
    uint32_t* const slots = slots_.get();
    const size_t mask = size_ - 1;
    size_t i = h & mask;
    while (slots[i] != kEmpty) i = (i + 1) & mask;
    slots[i] = SlotOf(h, id);
    count_++;
  }
  // Find, also answering in *end the empty slot that ended the search: where Add would put that
  // hash while nothing else is added (see AddAt). With kUnique (an index of a table that holds
  // no two equal records) the first equal record is the answer.
  template <bool kUnique = false, typename Equal>
  uint16_t FindOrEnd(uint64_t hash, Equal equal, size_t* end) const {
    uint16_t found = kNoTableId;
    *end = SIZE_MAX;
    if (!size_) return found;
    const uint32_t h = Fold(hash);
    const uint32_t tag = h >> 16;
    const uint32_t* const slots = slots_.get();
    const size_t mask = size_ - 1;
    size_t i = h & mask;
    for (uint32_t slot; (slot = slots[i]) != kEmpty; i = (i + 1) & mask) {
      const uint16_t id = static_cast<uint16_t>(slot);
      if ((slot >> 16) == tag && id < found && equal(id)) {
        found = id;
        if (kUnique) return found;
      }
    }
    *end = i;
    return found;
  }
  // Add with the end slot of a FindOrEnd of the same hash, nothing added since.
  void AddAt(size_t end, uint64_t hash, uint16_t id) {
    if (end == SIZE_MAX || Full()) {
      Add(hash, id);
      return;
    }
    const uint32_t h = Fold(hash);
    NoteHash(id, h);
    slots_[end] = SlotOf(h, id);
    count_++;
  }
  void Clear() {
    FillEmpty(slots_.get(), size_);
    count_ = 0;
  }

private:
  // No entry has the id part kNoTableId. The other half is not all ones, so that a fill is a
  // plain loop of stores.
  static constexpr uint32_t kEmpty = 0x0000FFFF;
  // Tables hold at most 65535 ids, so 32 bits of hash place and tell them apart well enough.
  static uint32_t Fold(uint64_t hash) { return static_cast<uint32_t>(hash ^ (hash >> 32)); }
  static uint32_t SlotOf(uint32_t h, uint16_t id) { return (h & 0xFFFF0000u) | id; }
  bool Full() const { return (count_ + 1) * 2 > size_; }
  // Four times the slots (so that few entries are placed again) up to the size that holds every
  // id, then twice.
  size_t NextSize() const {
    constexpr size_t kAllIds = size_t{1} << 17;
    return !size_ ? 256 : size_ * 4 <= kAllIds ? size_ * 4 : size_ * 2;
  }
  // n is a power of two.
  static void FillEmpty(uint32_t* slots, size_t n) {
    constexpr uint64_t kTwo = uint64_t{kEmpty} << 32 | kEmpty;
    // n is at least 256: eight slots a step.
    for (size_t i = 0; i < n; i += 8) {
      memcpy(slots + i, &kTwo, sizeof kTwo);
      memcpy(slots + i + 2, &kTwo, sizeof kTwo);
      memcpy(slots + i + 4, &kTwo, sizeof kTwo);
      memcpy(slots + i + 6, &kTwo, sizeof kTwo);
    }
  }
  void NoteHash(uint16_t id, uint32_t h) {
    // Room for every id at once, left unset: only the hashes of ids added are read.
    if (!hashes_) hashes_ = NewIdRoomArray();
    hashes_[id] = h;
  }
  // Each entry goes to the place of its id's hash: an entry left by an earlier form of a record
  // turns into a second entry of its current one, which costs a comparison as before.
  void Grow(size_t size) {
    std::unique_ptr<uint32_t[]> old(new uint32_t[size]);
    FillEmpty(old.get(), size);
    old.swap(slots_);
    const size_t oldSize = size_;
    size_ = size;
    uint32_t* const slots = slots_.get();
    const size_t mask = size - 1;
    for (size_t k = 0; k < oldSize; k++) {
      const uint32_t slot = old[k];
      if (slot == kEmpty) continue;
      const uint16_t id = static_cast<uint16_t>(slot);
      const uint32_t h = hashes_[id];
      size_t i = h & mask;
      while (slots[i] != kEmpty) i = (i + 1) & mask;
      slots[i] = SlotOf(h, id);
    }
  }

  std::unique_ptr<uint32_t[]> slots_;
  size_t size_ = 0;
  IdRoomArray hashes_;  // by id: the fold of the hash last added for it
  size_t count_ = 0;
};


uint64_t HashOf(const ObjectTypeRecord* r);
uint64_t HashOf(const MobTypeRecord* r);
uint64_t HashOf(const ProcRecord* r);
uint64_t HashOf(const MapPop* p);
uint64_t HashOf(const IdArray* a);

// A table of slots with a capacity (see ctables.h for the growth rules). Records are malloc'ed
// copies; a reserved slot holds the placeholder, when the table has one.
template <typename R>
class SlotTable {
public:
  // name and withIds make the notice of a store over a real record.
  SlotTable(const char* name, bool withIds) : name_(name), withIds_(withIds) {}

  uint32_t Capacity() const { return static_cast<uint32_t>(slots_.size()); }
  // Highest filled or reserved slot + 1.
  uint32_t Used() const { return used_; }
  R* At(uint16_t id) const { return id < slots_.size() ? slots_[id] : nullptr; }
  // The slots from id 0 up to the capacity.
  R* const* Slots() const { return slots_.data(); }
  bool IsReal(uint16_t id) const {
    R* r = At(id);
    return r && r != placeholder_;
  }
  void SetPlaceholder(R* placeholder) { placeholder_ = placeholder; }
  R* Placeholder() const { return placeholder_; }

  // Set and reserve: room for id; false for kNoTableId.
  bool MakeRoomAt(uint16_t id) {
    if (id == kNoTableId) return false;
    if (id >= slots_.size()) Grow(std::min<uint32_t>(uint32_t{id} + 10, kMaxTableRecords));
    return true;
  }
  // Allocate and intern: the lowest empty slot, growing by 10; kNoTableId when full.
  uint16_t FreeSlot() {
    if (firstFree_ >= slots_.size()) {
      if (slots_.size() >= kMaxTableRecords) return kNoTableId;
      Grow(std::min<uint32_t>(Capacity() + 10, kMaxTableRecords));
    }
    return static_cast<uint16_t>(firstFree_);
  }
  // Stores record (owned from now on) at id, freeing a real record there after the notice.
  void Store(uint16_t id, R* record, void (*freeRecord)(R*)) {
    if (IsReal(id)) {
      if (withIds_)
        BuilderPrintf("BUG: add to non-null %s (%hu/%hu)\n", name_, id,
                      static_cast<uint16_t>(Capacity()));
      else
        BuilderPrintf("BUG: add to non-null %s\n", name_);
      freeRecord(slots_[id]);
    }
    slots_[id] = record;
    if (uint32_t{id} + 1 > used_) used_ = id + 1;
    while (firstFree_ < slots_.size() && slots_[firstFree_]) firstFree_++;
  }
  // Stores record (owned from now on) over the real record at id, which is freed without notice.
  void Replace(uint16_t id, R* record, void (*freeRecord)(R*)) {
    freeRecord(slots_[id]);
    slots_[id] = record;
  }
  void Clear(void (*freeRecord)(R*)) {
    for (R* r : slots_)
      if (r && r != placeholder_) freeRecord(r);
    slots_.clear();
    firstFree_ = used_ = 0;
    index_.Clear();
    unindexed_.clear();
  }

  // The index of the real records. Records set or updated by id are only noted: the index takes
  // their current form when it is next asked for (object types and procs are set many times and
  // searched rarely, if ever).
  HashIndex& Index() {
    for (uint16_t id : unindexed_)
      if (IsReal(id)) index_.Add(HashOf(At(id)), id);
    unindexed_.clear();
    return index_;
  }
  void NoteChanged(uint16_t id) { unindexed_.push_back(id); }
  // The index of a table that is only interned into (nothing is ever noted).
  HashIndex& InternIndex() { return index_; }

private:
  void Grow(uint32_t capacity) {
    // The most a table holds is reserved at once, so that growing never moves the slots.
    if (slots_.capacity() == 0) slots_.reserve(kMaxTableRecords);
    if (capacity > slots_.size()) slots_.resize(capacity, nullptr);
  }

  const char* name_;
  bool withIds_;
  HashIndex index_;
  std::vector<uint16_t> unindexed_;
  std::vector<R*, IdRoomAllocator<R*>> slots_;
  uint32_t firstFree_ = 0;
  uint32_t used_ = 0;
  R* placeholder_ = nullptr;
};

// Interning into a slot table: the lowest equal real record, else a copy at the lowest free
// slot. Copy answers null when memory runs out. kUnique: records only ever come in this way, so
// no two are equal.
template <bool kUnique = false, typename R, typename Equal, typename Copy>
uint16_t InternInto(SlotTable<R>& table, const R* record, uint64_t hash, Equal equal, Copy copy,
                    void (*freeRecord)(R*)) {
  HashIndex& index = table.Index();
  size_t end;
  uint16_t id = index.FindOrEnd<kUnique>(
      hash, [&](uint16_t i) { return table.IsReal(i) && equal(table.At(i), record); }, &end);
  if (id != kNoTableId) return id;
  id = table.FreeSlot();
  if (id == kNoTableId) return id;
  R* stored = copy(record);
  if (!stored) return kNoTableId;
  table.Store(id, stored, freeRecord);
  index.AddAt(end, hash, id);
  return id;
}

template <typename R>
void FreePlain(R* r) { free(r); }

// Map populations are pooled too (see CopyPooledMapPop): one replaced in place keeps its storage
// until the table is cleared.
void FreeMapPopRecord(MapPop*) {}

// Stored records taken from blocks in order and freed all at once with their table: texts,
// procs and object types are only interned, set or overwritten in place, so no record leaves its
// table on its own.
template <typename R>
class RecordPool {
public:
  R* Take() {
    if (used_ == kBlock) {
      auto* block = static_cast<R*>(malloc(kBlock * sizeof(R)));
      if (!block) return nullptr;
      try {
        blocks_.push_back(block);
      } catch (const std::bad_alloc&) {
        free(block);
        return nullptr;
      }
      used_ = 0;
    }
    return &blocks_.back()[used_++];
  }
  // Gives back the record Take answered last.
  void GiveBack() { used_--; }
  void Release() {
    for (R* block : blocks_) free(block);
    blocks_.clear();
    used_ = kBlock;
  }

private:
  static constexpr size_t kBlock = 1024;
  std::vector<R*> blocks_;
  size_t used_ = kBlock;
};
RecordPool<StringRecord> stringRecords;
RecordPool<ProcRecord> procRecords;
RecordPool<ObjectTypeRecord> objectTypeRecords;

ProcRecord* CopyPooledProc(const ProcRecord* r) {
  ProcRecord* out = procRecords.Take();
  if (out) *out = *r;
  return out;
}
ObjectTypeRecord* CopyPooledObjectType(const ObjectTypeRecord* r) {
  ObjectTypeRecord* out = objectTypeRecords.Take();
  if (out) *out = *r;
  return out;
}

// Pooled records keep their storage until their pool is released.
template <>
void FreePlain<ProcRecord>(ProcRecord*) {}
template <>
void FreePlain<ObjectTypeRecord>(ObjectTypeRecord*) {}

// A pooled record keeps its storage until the pool is released, and so does its text, which
// lives in the texts' arena.
void FreeStringRecord(StringRecord*) {}

// Pieces of the tables that are only interned and freed all at once with them (stored texts, id
// lists, var descriptors), from arenas. Small pieces are carved side by side from blocks the
// arena gives; a large piece is one of the arena's own.
class PiecePool {
public:
  // A piece of a multiple of 8 bytes, so that it stays as aligned as the arena's chunks (a pool
  // whose pieces are all taken so).
  void* Take(size_t n) { return TakeBytes((n + 7) & ~size_t{7}); }
  // A piece of exactly n bytes, right after the one before it (for texts).
  void* TakeBytes(size_t n) {
    if (n > left_) [[unlikely]] return Refill(n);
    void* out = at_;
    at_ += n;
    left_ -= n;
    return out;
  }
  // Frees every piece.
  void Clear() {
    arena_.Clear();
    at_ = nullptr;
    left_ = 0;
  }

private:
  static constexpr size_t kBlock = 16384;
  void* Refill(size_t n) {
    if (n > kBlock / 8) return n < 0x7FFFFFF0 ? arena_.Alloc(static_cast<int>(n)) : nullptr;
    at_ = static_cast<uint8_t*>(arena_.Alloc(static_cast<int>(kBlock)));
    left_ = at_ ? kBlock : 0;
    return at_ ? TakeBytes(n) : nullptr;
  }
  Arena arena_;
  uint8_t* at_ = nullptr;
  size_t left_ = 0;
};

void* TakePiece(PiecePool* pool, size_t n) { return pool->Take(n); }

PiecePool idListBytes;

// A stored id list is one piece: the record, then its ids.
IdArray* CopyIdListBlock(const IdArray* a) {
  auto* out = static_cast<IdArray*>(TakePiece(&idListBytes, sizeof(IdArray) + size_t{a->count} * sizeof(uint16_t)));
  if (!out) return nullptr;
  *out = IdArray{a->count, nullptr, nullptr, 0};  // as InitIdArray leaves it, with the count
  if (a->count) {
    out->ids = reinterpret_cast<uint16_t*>(out + 1);
    memcpy(out->ids, a->ids, size_t{a->count} * sizeof(uint16_t));
  }
  return out;
}

// An arena piece keeps its storage until the arena is released.
void FreeIdArrayCopy(IdArray*) {}

PiecePool mapPopBytes;

// A stored map population is one piece: the record, then its entries.
MapPop* CopyPooledMapPop(const MapPop* p) {
  auto* out = static_cast<MapPop*>(TakePiece(&mapPopBytes, sizeof(MapPop) + size_t{p->count} * sizeof(MapPopEntry)));
  if (!out) return nullptr;
  *out = *p;
  out->entries = nullptr;
  if (p->count) {
    out->entries = reinterpret_cast<MapPopEntry*>(out + 1);
    memcpy(out->entries, p->entries, size_t{p->count} * sizeof(MapPopEntry));
  }
  return out;
}

// Hashes over fields that the equalities compare (a subset is enough; the layer is left out,
// since 0.0 and -0.0 compare equal).
uint64_t HashOf(const ObjectTypeRecord* r) {
  Hasher h;
  h.Word(uint64_t{r->path} | uint64_t{r->parent} << 16 | uint64_t{r->name} << 32 | uint64_t{r->desc} << 48);
  h.Word(uint64_t{r->icon} | uint64_t{r->icon_state} << 16 | uint64_t{r->flags} << 32);
  h.Word(uint64_t{r->verbs} | uint64_t{r->procs} << 16 | uint64_t{r->initProc} << 32 | uint64_t{r->vars} << 48);
  return h.Final();
}
uint64_t HashOf(const MobTypeRecord* r) {
  Hasher h;
  for (uint32_t v : {uint32_t{r->objectType}, uint32_t{r->key}, r->flags}) h.Add(v);
  return h.Final();
}
uint64_t HashOf(const ProcRecord* r) {
  Hasher h;
  h.Word(uint64_t{r->path} | uint64_t{r->name} << 32);
  h.Word(uint64_t{r->flags} | uint64_t{r->code} << 32 | uint64_t{r->locals} << 48);
  h.Word(r->arguments);
  return h.Final();
}
uint64_t HashOf(const MapPop* p) {
  Hasher h;
  h.Add(p->value.type);
  h.Add(p->value.data);
  h.Add(p->count);
  for (uint16_t i = 0; i < p->count; i++) {
    h.Add(p->entries[i].varName);
    h.Add(p->entries[i].value.type);
    h.Add(p->entries[i].value.data);
  }
  return h.Final();
}
inline uint64_t HashOf(const IdArray* a) {
  Hasher h;
  h.Add(a->count);
  // Four ids per step: code arrays are long.
  if (a->count) h.Bytes(a->ids, a->count * sizeof(uint16_t));
  return h.Final();
}

ObjectTypeRecord objectTypePlaceholder;
MobTypeRecord mobTypePlaceholder;
ProcRecord procPlaceholder;

SlotTable<ObjectTypeRecord> objectTypes("pobj", true);
SlotTable<MobTypeRecord> mobTypes("pmob", false);
SlotTable<ProcRecord> procs("pproc", false);
SlotTable<MapPop> mapPops("mpop", true);
// Only interned into, so these never store over a record.
SlotTable<StringRecord> strings("strings", false);
SlotTable<IdArray> idArrays("id arrays", false);
HashIndex& stringIndex = strings.InternIndex();
// The length of each stored text, by id: the writers take it from here instead of reading every
// text again. Room for every id, made at the first text; only the entries of stored texts are set.
IdRoomArray stringLengths;
// The stored texts, side by side in the order they were stored, freed with the table.
PiecePool stringBytes;

uint64_t TextHash(const char* text, size_t n) {
  Hasher h;
  h.Bytes(text, n);
  return h.Final();
}

uint16_t FindText(const char* text, uint64_t hash) {
  return stringIndex.Find<true>(hash, [&](uint16_t i) { return strcmp(strings.At(i)->text, text) == 0; });
}

void ResetPlaceholders() {
  InitObjectTypeRecord(&objectTypePlaceholder);
  InitMobTypeRecord(&mobTypePlaceholder);
  InitProcRecord(&procPlaceholder);
  objectTypes.SetPlaceholder(&objectTypePlaceholder);
  mobTypes.SetPlaceholder(&mobTypePlaceholder);
  procs.SetPlaceholder(&procPlaceholder);
}

// Placeholders hold their defaults before the first clear too.
const bool placeholdersReady = (ResetPlaceholders(), true);

template <typename R>
bool Reserve(SlotTable<R>& table, uint16_t id) {
  if (!table.MakeRoomAt(id)) return false;
  table.Store(id, table.Placeholder(), FreePlain<R>);
  return true;
}

template <typename R, typename Copy>
bool SetAt(SlotTable<R>& table, const R* record, uint16_t id, Copy copy,
           void (*freeRecord)(R*)) {
  if (record == table.Placeholder()) return Reserve(table, id);
  if (!table.MakeRoomAt(id)) return false;
  R* stored = copy(record);
  if (!stored) return false;
  table.Store(id, stored, freeRecord);
  table.NoteChanged(id);
  return true;
}

// An update of a stored plain record, written over it in place; the hash index gains the new form
// (a stale entry of the old form only costs a comparison).
template <typename R, typename Copy>
bool ReplacePlainAt(SlotTable<R>& table, const R* record, uint16_t id, Copy copy) {
  if (!table.IsReal(id)) return SetAt(table, record, id, copy, FreePlain<R>);
  *table.At(id) = *record;
  table.NoteChanged(id);
  return true;
}

// An update of a stored record: a copy replaces it; the hash index gains the new form (a stale
// entry of the old form only costs a comparison).
template <typename R, typename Copy>
bool ReplaceAt(SlotTable<R>& table, const R* record, uint16_t id, Copy copy,
               void (*freeRecord)(R*)) {
  if (!table.IsReal(id)) return SetAt(table, record, id, copy, freeRecord);
  R* stored = copy(record);
  if (!stored) return false;
  table.Replace(id, stored, freeRecord);
  table.NoteChanged(id);
  return true;
}

template <typename R>
uint16_t Allocate(SlotTable<R>& table) {
  uint16_t id = table.FreeSlot();
  if (id != kNoTableId) table.Store(id, table.Placeholder(), FreePlain<R>);
  return id;
}

// The count (highest filled or reserved slot + 1), then per slot its record or the defaults.
template <typename R, typename Write>
bool WriteSlots(const SlotTable<R>& table, const R* defaults, FILE* f, Write write) {
  uint32_t count = table.Used();
  WriteU16LE(static_cast<uint16_t>(count), f);
  for (uint32_t id = 0; id < count; id++) {
    const R* r = table.IsReal(static_cast<uint16_t>(id)) ? table.At(static_cast<uint16_t>(id)) : defaults;
    if (!write(r, f)) return false;
  }
  return !ferror(f);
}

// The sections go out through this buffer in pieces. (A static buffer: a large allocation this
// late would first sort the whole heap's free lists.)
char writePiece[1 << 16];
// The texts of the string section as written, for their CRC.
char plainPiece[1 << 16];

// Writes the first *used bytes of the buffer; *used becomes 0.
bool FlushWritePiece(FILE* f, size_t* used) {
  const bool ok = fwrite(writePiece, 1, *used, f) == *used;
  *used = 0;
  return ok;
}

// WriteSlots with each record laid out by encode into the write buffer, which goes out whenever
// the next record may not fit; room(r) is the most that record takes. A record larger than the
// buffer goes out through write on its own.
template <typename R, typename Room, typename Encode, typename Write>
bool WriteSlotsEncoded(const SlotTable<R>& table, const R* defaults, FILE* f, Room room, Encode encode,
                       Write write) {
  uint32_t count = table.Used();
  WriteU16LE(static_cast<uint16_t>(count), f);
  size_t used = 0;
  auto flush = [&] { return FlushWritePiece(f, &used); };
  for (uint32_t id = 0; id < count; id++) {
    const R* r = table.IsReal(static_cast<uint16_t>(id)) ? table.At(static_cast<uint16_t>(id)) : defaults;
    const size_t most = room(r);
    if (used + most > sizeof writePiece && used && !flush()) return false;
    if (most > sizeof writePiece) {
      if (!write(r, f)) return false;
      continue;
    }
    used += encode(r, reinterpret_cast<uint8_t*>(writePiece) + used);
  }
  if (used && !flush()) return false;
  return !ferror(f);
}

// ---- var values ----

struct VarValueEntry {
  uint16_t name;
  uint8_t code;
  uint32_t data;
  VarDescriptor* descriptor;  // owned, with its values
  uint8_t flags;
};

std::vector<VarValueEntry, IdRoomAllocator<VarValueEntry>> varValues;
HashIndex varValueIndex;

uint64_t VarValueHash(uint8_t code, uint32_t data, uint16_t name, bool flag) {
  Hasher h;
  h.Word(uint64_t{data} | uint64_t{code} << 32 | uint64_t{name} << 40 | uint64_t{flag} << 56);
  return h.Final();
}

bool DescriptorsEqual(const VarDescriptor* a, const VarDescriptor* b) {
  if (!a || !b) return a == b;
  if (a->inputType != b->inputType || a->rangeLow != b->rangeLow ||
      a->rangeHigh != b->rangeHigh || (a->flags & 6) != (b->flags & 6) || a->count != b->count)
    return false;
  for (uint16_t i = 0; i < a->count; i++)
    if (!ValuesEquivalent(a->values[i], b->values[i])) return false;
  return true;
}

// Var descriptors are stored in one arena piece with their values, freed with the table.
PiecePool descriptorBytes;

VarDescriptor* CopyDescriptor(const VarDescriptor* d, bool* ok) {
  *ok = true;
  if (!d) return nullptr;
  auto* copy = static_cast<VarDescriptor*>(TakePiece(&descriptorBytes, sizeof(VarDescriptor) + d->count * sizeof(Value)));
  if (!copy) return *ok = false, nullptr;
  *copy = *d;
  copy->values = nullptr;
  if (d->count) {
    copy->values = reinterpret_cast<Value*>(copy + 1);
    memcpy(copy->values, d->values, d->count * sizeof(Value));
  }
  return copy;
}

const VarValueEntry* VarValueAt(uint16_t id) {
  return id < varValues.size() ? &varValues[id] : nullptr;
}

// ---- the argument-proc list ----

std::vector<uint16_t> argProcs;
std::unordered_map<uint16_t, uint16_t> argProcIndex;

// ---- value arrays ----

std::vector<ValueArray> valueArrays;
HashIndex valueArrayIndex;

uint64_t ValueArrayHash(const ValueArray* a) {
  Hasher h;
  h.Add(a->count);
  for (uint16_t i = 0; i < a->count; i++) {
    h.Add(a->items[i].type);
    h.Add(a->items[i].data);
  }
  return h.Final();
}

bool ValueArraysEqual(const ValueArray* a, const ValueArray* b) {
  if (a->count != b->count) return false;
  for (uint16_t i = 0; i < a->count; i++)
    if (!ValuesEqual(a->items[i], b->items[i])) return false;
  return true;
}

// ---- the world ----

WorldResources* currentWorld = nullptr;

}  // namespace

// ---- object types, mob types, procs and map populations ----

const ObjectTypeRecord* GetCompiledObjectType(uint16_t id) { return objectTypes.At(id); }
const MobTypeRecord* GetCompiledMobType(uint16_t id) { return mobTypes.At(id); }
const ProcRecord* GetCompiledProc(uint16_t id) { return procs.IsReal(id) ? procs.At(id) : nullptr; }
const MapPop* GetCompiledMapPop(uint16_t id) { return mapPops.At(id); }
uint32_t CompiledObjectTypeCount() { return objectTypes.Capacity(); }
uint32_t CompiledMobTypeCount() { return mobTypes.Capacity(); }
uint32_t CompiledProcCount() { return procs.Capacity(); }
uint32_t CompiledMapPopCount() { return mapPops.Capacity(); }

const ObjectTypeRecord* ObjectTypePlaceholder() { return &objectTypePlaceholder; }
const MobTypeRecord* MobTypePlaceholder() { return &mobTypePlaceholder; }
const ProcRecord* ProcPlaceholder() { return &procPlaceholder; }

bool ReserveObjectTypeId(uint16_t id) { return Reserve(objectTypes, id); }
bool ReserveMobTypeId(uint16_t id) { return Reserve(mobTypes, id); }
bool ReserveProcId(uint16_t id) { return Reserve(procs, id); }

bool SetObjectType(const ObjectTypeRecord* record, uint16_t id) {
  return SetAt(objectTypes, record, id, CopyPooledObjectType, FreePlain<ObjectTypeRecord>);
}
bool ReplaceObjectType(const ObjectTypeRecord* record, uint16_t id) {
  return ReplacePlainAt(objectTypes, record, id, CopyPooledObjectType);
}
bool ReplaceMobType(const MobTypeRecord* record, uint16_t id) {
  return ReplacePlainAt(mobTypes, record, id, CopyMobTypeRecord);
}
bool SetMobType(const MobTypeRecord* record, uint16_t id) {
  return SetAt(mobTypes, record, id, CopyMobTypeRecord, FreePlain<MobTypeRecord>);
}
bool SetProc(const ProcRecord* record, uint16_t id) {
  return SetAt(procs, record, id, CopyPooledProc, FreePlain<ProcRecord>);
}
bool SetMapPop(const MapPop* mpop, uint16_t id) {
  return SetAt(mapPops, mpop, id, CopyPooledMapPop, FreeMapPopRecord);
}
bool ReplaceMapPop(const MapPop* mpop, uint16_t id) {
  return ReplaceAt(mapPops, mpop, id, CopyPooledMapPop, FreeMapPopRecord);
}

uint16_t AllocateObjectTypeId() { return Allocate(objectTypes); }
uint16_t AllocateMobTypeId() { return Allocate(mobTypes); }
uint16_t AllocateProcId() { return Allocate(procs); }

uint16_t InternObjectType(const ObjectTypeRecord* record) {
  return InternInto(objectTypes, record, HashOf(record), ObjectTypeRecordsEqual,
                    CopyPooledObjectType, FreePlain<ObjectTypeRecord>);
}
uint16_t InternMobType(const MobTypeRecord* record) {
  return InternInto(mobTypes, record, HashOf(record), MobTypeRecordsEqual, CopyMobTypeRecord,
                    FreePlain<MobTypeRecord>);
}
uint16_t InternProc(const ProcRecord* record) {
  return InternInto(procs, record, HashOf(record), ProcRecordsEqual, CopyPooledProc,
                    FreePlain<ProcRecord>);
}
uint16_t InternMapPop(const MapPop* mpop) {
  return InternInto(mapPops, mpop, HashOf(mpop), MapPopsEqual, CopyPooledMapPop, FreeMapPopRecord);
}

uint16_t FindMapPop(const MapPop* mpop) {
  return mapPops.Index().Find(HashOf(mpop), [&](uint16_t i) {
    return mapPops.IsReal(i) && MapPopsEqual(mapPops.At(i), mpop);
  });
}

uint16_t FindMapPopOfValue(uint8_t code, uint32_t data) {
  if (code == kValMapInstance) return data < kNoTableId ? static_cast<uint16_t>(data) : kNoTableId;
  if (code < kValMobType || code > kValAreaType) return kNoTableId;
  MapPop plain;
  InitMapPop(&plain);
  plain.value = Value{code, {0, 0, 0}, data};
  return FindMapPop(&plain);
}

// ---- texts ----

namespace {
// The text id last interned from each place in memory, by the place (callers intern the same
// word's or buffer's text again and again). Only a hint: an id is taken only when its stored text
// equals the text, and then it is the id the index would find, since no two stored texts are
// equal.
struct RecentText {
  const char* at;
  uint16_t id;
};
constexpr size_t kRecentTexts = 1024;
RecentText recentTexts[kRecentTexts];
inline RecentText& RecentTextOf(const char* at) {
  return recentTexts[(reinterpret_cast<uintptr_t>(at) >> 3) & (kRecentTexts - 1)];
}
}  // namespace

namespace {
char* CopyText(const char* text, size_t size) {
  char* out = static_cast<char*>(stringBytes.TakeBytes(size));
  if (out) memcpy(out, text, size);
  return out;
}

// InternCompiledString past the recent texts: the index, else a new record.
__attribute__((noinline)) uint16_t InternTextByIndex(StringRecord* request, bool copy, const char* text,
                                                     RecentText& recent) {
  const size_t n = strlen(text);
  const uint64_t hash = TextHash(text, n);
  size_t end;
  uint16_t found =
      stringIndex.FindOrEnd<true>(hash, [&](uint16_t i) { return strcmp(strings.At(i)->text, text) == 0; }, &end);
  if (found != kNoTableId) {
    strings.At(found)->count++;
    if (!copy) FreeStringText(request, nullptr);
    recent = {text, found};
    return found;
  }
  uint16_t id = strings.FreeSlot();
  StringRecord* stored = nullptr;
  if (id != kNoTableId) {
    try {
      if (!stringLengths) stringLengths = NewIdRoomArray();
      stored = stringRecords.Take();
    } catch (const std::bad_alloc&) {
    }
  }
  char* owned = nullptr;
  if (stored) {
    owned = n < 0x7FFFFFF0 ? CopyText(text, n + 1) : nullptr;
    if (!owned) {
      stringRecords.GiveBack();
      stored = nullptr;
    }
  }
  // A text handed over is copied like any other.
  if (!copy) FreeStringText(request, nullptr);
  if (!stored) return kNoTableId;
  stored->text = owned;
  stored->left = stored->right = 0xFFFF;
  stored->count = request->count + 1;
  stringLengths[id] = static_cast<uint32_t>(n);
  strings.Store(id, stored, FreeStringRecord);
  stringIndex.AddAt(end, hash, id);
  recent = {text, id};
  return id;
}
}  // namespace

namespace {
// InternCompiledString for a text at the place of a recent one: its id when the stored text is
// still the text there.
__attribute__((noinline)) uint16_t InternRecentText(StringRecord* request, bool copy, const char* text,
                                                    RecentText& recent) {
  StringRecord* r = strings.At(recent.id);
  if (r && strcmp(r->text, text) == 0) {
    r->count++;
    if (!copy) FreeStringText(request, nullptr);
    return recent.id;
  }
  return InternTextByIndex(request, copy, text, recent);
}
}  // namespace

// Only jumps on, so that it needs no frame.
uint16_t InternCompiledString(StringRecord* request, bool copy) {
  const char* text = request->text ? request->text : "";
  RecentText& recent = RecentTextOf(text);
  if (recent.at == text) return InternRecentText(request, copy, text, recent);
  return InternTextByIndex(request, copy, text, recent);
}

StringRecord* GetCompiledString(uint16_t id) { return strings.At(id); }

uint16_t FindCompiledString(const char* text) {
  if (!text) text = "";
  return FindText(text, TextHash(text, strlen(text)));
}

uint32_t CompiledStringCount() { return strings.Used(); }

uint16_t SeedBuiltinStrings() {
  if (strings.At(1)) return kPredefinedNameCount;
  for (const char* text : kPredefinedNames) {
    StringRecord request;
    InitStringRecord(&request);
    request.text = const_cast<char*>(text);
    if (InternCompiledString(&request, true) == kNoTableId) {
      CompileError(nullptr, "maximum number of text strings exceeded (65535)");
      return kNoTableId;
    }
  }
  return kPredefinedNameCount;
}

uint32_t CountStringBytes() {
  uint32_t bytes = 0;
  const uint32_t used = strings.Used();  // every slot below is within the capacity
  StringRecord* const* slots = strings.Slots();
  for (uint32_t id = 0; id < used; id++) {
    const StringRecord* s = slots[id];
    if (!s) continue;
    bytes += s->count > 0 && s->text ? stringLengths[id] + 1 : 1;
  }
  return bytes;
}

// ---- id arrays ----

namespace {
// Whether the n bytes at a and at b are equal; up to sixteen read in overlapping words (never
// past either end), more by memcmp.
inline bool SameBytes(const uint8_t* a, const uint8_t* b, size_t n) {
  auto load8 = [](const uint8_t* p) { return Hasher::Load<uint64_t>(p); };
  auto load4 = [](const uint8_t* p) { return Hasher::Load<uint32_t>(p); };
  if (n > 16) return memcmp(a, b, n) == 0;
  if (n >= 8) return load8(a) == load8(b) && load8(a + n - 8) == load8(b + n - 8);
  if (n >= 4) return load4(a) == load4(b) && load4(a + n - 4) == load4(b + n - 4);
  for (size_t i = 0; i < n; i++)
    if (a[i] != b[i]) return false;
  return true;
}

// InternIdList past the search: a copy at the lowest free slot.
__attribute__((noinline)) uint16_t StoreIdList(const IdArray* list, uint64_t hash, size_t end) {
  const uint16_t id = idArrays.FreeSlot();
  if (id == kNoTableId) return id;
  IdArray* stored = CopyIdListBlock(list);
  if (!stored) return kNoTableId;
  idArrays.Store(id, stored, FreeIdArrayCopy);
  idArrays.InternIndex().AddAt(end, hash, id);
  return id;
}
}  // namespace

// As InternInto: id lists only ever come in here, so no two stored ones are equal.
uint16_t InternIdList(const IdArray* list) {
  const uint16_t count = list->count;
  const uint8_t* ids = reinterpret_cast<const uint8_t*>(list->ids);
  const size_t bytes = size_t{count} * sizeof(uint16_t);
  const uint64_t hash = HashOf(list);
  size_t end;
  const uint16_t id = idArrays.InternIndex().FindOrEnd<true>(
      hash,
      [&](uint16_t i) {
        const IdArray* a = idArrays.At(i);
        return a && a->count == count && SameBytes(reinterpret_cast<const uint8_t*>(a->ids), ids, bytes);
      },
      &end);
  if (id != kNoTableId) return id;
  return StoreIdList(list, hash, end);
}

const IdArray* GetCompiledIdArray(uint16_t id) { return idArrays.At(id); }

uint32_t CompiledIdArrayCount() { return idArrays.Used(); }

bool NextSettingEntry(const IdArray* a, uint32_t* at, uint16_t* name, Value* value) {
  if (!a || !a->ids) return false;
  const uint32_t i = *at;
  if (i + 2 >= a->count + 0u) return false;
  const uint16_t w0 = a->ids[i + 1];
  const int words = ValueWordCount(static_cast<uint8_t>(w0 & 0xFF));
  if (i + 1 + words > a->count) return false;
  *name = a->ids[i];
  *value = ValueFromWords(w0, a->ids[i + 2], words == 3 ? a->ids[i + 3] : 0);
  *at = i + 1 + words;
  return true;
}

// ---- var values ----

void InitVarDescriptor(VarDescriptor* d) { *d = VarDescriptor{0, 0, 0, 0, nullptr, 0}; }

void FreeVarDescriptor(VarDescriptor* d) {
  if (d->values) free(d->values);  // most descriptors hold no values
  InitVarDescriptor(d);
}

namespace {
bool VarValueMatches(const VarValueEntry& e, uint8_t code, uint32_t data, uint16_t name, bool flag,
                     const VarDescriptor* descriptor) {
  return e.code == code && e.data == data && e.name == name && ((e.flags & kVarValueFlag) != 0) == flag &&
         DescriptorsEqual(e.descriptor, descriptor);
}

// The lowest entry that is not unique and equal to the request, with the end of the search.
// Only the lowest of equal entries is indexed (an equal one added later could never be the
// answer), so the first equal entry found is the answer.
uint16_t FindVarValue(uint8_t code, uint32_t data, uint16_t name, bool flag, const VarDescriptor* descriptor,
                      uint64_t hash, size_t* end) {
  return varValueIndex.FindOrEnd<true>(
      hash, [&](uint16_t i) { return VarValueMatches(varValues[i], code, data, name, flag, descriptor); }, end);
}

// Appends an entry; indexed at the end slot of a search of its hash when index is set.
uint16_t AppendVarValue(uint8_t code, uint32_t data, uint16_t name, bool unique, bool flag,
                        const VarDescriptor* descriptor, bool index, uint64_t hash, size_t end) {
  if (varValues.size() >= kMaxTableRecords) return kNoTableId;
  bool ok;
  VarDescriptor* copy = CopyDescriptor(descriptor, &ok);
  if (!ok) return kNoTableId;
  uint16_t id = static_cast<uint16_t>(varValues.size());
  uint8_t flags = (unique ? kVarValueUnique : 0) | (flag ? kVarValueFlag : 0);
  if (varValues.capacity() == 0) varValues.reserve(kMaxTableRecords);  // never moved afterwards
  varValues.push_back(VarValueEntry{name, code, data, copy, flags});
  if (index) varValueIndex.AddAt(end, hash, id);
  return id;
}
}  // namespace

uint16_t AddVarValue(uint8_t code, uint32_t data, uint16_t name, bool unique, bool flag,
                     const VarDescriptor* descriptor) {
  if (unique) return AppendVarValue(code, data, name, true, flag, descriptor, false, 0, 0);
  const uint64_t hash = VarValueHash(code, data, name, flag);
  size_t end;
  const bool first = FindVarValue(code, data, name, flag, descriptor, hash, &end) == kNoTableId;
  return AppendVarValue(code, data, name, false, flag, descriptor, first, hash, end);
}

uint16_t InternVarValue(uint8_t code, uint32_t data, uint16_t name, bool unique, bool flag,
                        const VarDescriptor* descriptor) {
  if (unique) return AppendVarValue(code, data, name, true, flag, descriptor, false, 0, 0);
  // Only entries that are not unique are indexed, so every candidate has bit 0 clear.
  const uint64_t hash = VarValueHash(code, data, name, flag);
  size_t end;
  uint16_t id = FindVarValue(code, data, name, flag, descriptor, hash, &end);
  if (id != kNoTableId) return id;
  return AppendVarValue(code, data, name, false, flag, descriptor, true, hash, end);
}

uint32_t VarValueCount() { return static_cast<uint32_t>(varValues.size()); }

uint16_t VarValueName(uint16_t id) {
  const VarValueEntry* e = VarValueAt(id);
  return e ? e->name : kNoTableId;
}

Value VarValueValue(uint16_t id) {
  const VarValueEntry* e = VarValueAt(id);
  return e ? Value{e->code, {0, 0, 0}, e->data} : kNullValue;
}

uint8_t VarValueFlag(uint16_t id) {
  const VarValueEntry* e = VarValueAt(id);
  return e ? e->flags & kVarValueFlag : 0;
}

const VarDescriptor* VarValueDescriptor(uint16_t id) {
  const VarValueEntry* e = VarValueAt(id);
  return e ? e->descriptor : nullptr;
}

// ---- the argument-proc list ----

uint16_t InternArgProc(uint16_t procId) {
  auto it = argProcIndex.find(procId);
  if (it != argProcIndex.end()) return it->second;
  if (argProcs.size() >= kMaxTableRecords) return kNoTableId;
  uint16_t index = static_cast<uint16_t>(argProcs.size());
  argProcs.push_back(procId);
  argProcIndex.emplace(procId, index);
  return index;
}

uint32_t ArgProcCount() { return static_cast<uint32_t>(argProcs.size()); }

uint16_t ArgProcAt(uint32_t index) { return index < argProcs.size() ? argProcs[index] : kNoTableId; }

// ---- value arrays ----

void InitValueArray(ValueArray* a) {
  a->items = nullptr;
  a->count = 0;
}

void FreeValueArray(ValueArray* a) {
  free(a->items);
  InitValueArray(a);
}

uint16_t InternArray(const ValueArray* array) {
  uint64_t hash = ValueArrayHash(array);
  if (array->count) {
    uint16_t id = valueArrayIndex.Find(
        hash, [&](uint16_t i) { return ValueArraysEqual(&valueArrays[i], array); });
    if (id != kNoTableId) return id;
  }
  if (valueArrays.size() >= kMaxTableRecords) return kNoTableId;
  ValueArray copy{nullptr, array->count};
  if (array->count) {
    copy.items = static_cast<Value*>(malloc(array->count * sizeof(Value)));
    if (!copy.items) return kNoTableId;
    memcpy(copy.items, array->items, array->count * sizeof(Value));
  }
  uint16_t id = static_cast<uint16_t>(valueArrays.size());
  valueArrays.push_back(copy);
  if (array->count) valueArrayIndex.Add(hash, id);
  return id;
}

const ValueArray* GetValueArray(uint16_t id) {
  return id < valueArrays.size() ? &valueArrays[id] : nullptr;
}

uint32_t ValueArrayCount() { return static_cast<uint32_t>(valueArrays.size()); }

uint16_t ValueArrayLength(const ValueArray* array) {
  if (!array || array->count == 0) return 0;
  int32_t last = array->count - 1;
  while (last >= 2 && array->items[last].type == 62 &&
         (array->items[last].data == 132 || array->items[last].data == 133))
    last -= 3;
  return last < 0 ? array->count : static_cast<uint16_t>(last);
}

// ---- the world ----

void CreateWorldResources() {
  delete currentWorld;
  currentWorld = new WorldResources();
}

void DestroyWorldResources() {
  delete currentWorld;
  currentWorld = nullptr;
}

WorldResources* CompilerWorld() { return currentWorld; }

bool OpenWorldCache(const char* path) {
  return currentWorld && path && currentWorld->OpenMainCache(path, 0);
}

// ---- section writers ----

template <typename R>
size_t MostRecordBytes(const R*) {
  return kMaxEncodedRecordBytes;
}

bool WriteObjectTypeTable(FILE* f) {
  return WriteSlotsEncoded(objectTypes, &objectTypePlaceholder, f, MostRecordBytes<ObjectTypeRecord>,
                           EncodeObjectTypeRecord, WriteObjectTypeRecord);
}

bool WriteMobTypeTable(FILE* f) {
  return WriteSlots(mobTypes, &mobTypePlaceholder, f, WriteMobTypeRecord);
}

bool WriteProcTable(FILE* f) {
  return WriteSlotsEncoded(procs, &procPlaceholder, f, MostRecordBytes<ProcRecord>, EncodeProcRecord, WriteProcRecord);
}

bool WriteIdArrayTable(FILE* f) {
  IdArray empty;
  InitIdArray(&empty);
  return WriteSlotsEncoded(idArrays, static_cast<const IdArray*>(&empty), f, EncodedIdArraySize, EncodeIdArray,
                           WriteIdArray);
}

bool WriteMapPopTable(FILE* f) {
  MapPop empty;
  InitMapPop(&empty);
  return WriteSlotsEncoded(mapPops, static_cast<const MapPop*>(&empty), f, MostRecordBytes<MapPop>, EncodeMapPopEntry,
                           WriteMapPopEntry);
}

bool WriteStringTable(FILE* f, long scrambleBase) {
  uint32_t count = strings.Used();
  WriteU16LE(static_cast<uint16_t>(count), f);
  uint32_t crc = 0xFFFFFFFF;
  const long start = ftell(f);
  if (start < 0) {
    // A stream that cannot tell its position: each text asks again, as its writer does.
    for (uint32_t id = 0; id < count; id++) {
      const StringRecord* s = strings.At(static_cast<uint16_t>(id));
      const StringRecord* written = s && s->count > 0 && s->text ? s : nullptr;
      if (!WriteWorldString(written, f, scrambleBase)) return false;
      const char* text = written ? written->text : "";
      crc = ResourceCrc(crc, text, static_cast<int>(strlen(text)) + 1);
    }
    WriteU32LE(crc, f);
    return !ferror(f);
  }
  // The stored texts go out through the write buffer in pieces, each text keyed by its offset.
  // The texts with their NULs gather side by side in a second buffer, which the CRC takes in
  // one run whenever it fills.
  char* const piece = writePiece;
  constexpr size_t kPiece = sizeof writePiece;
  size_t used = 0;
  auto flush = [&] { return FlushWritePiece(f, &used); };
  char* const plain = plainPiece;
  size_t plainUsed = 0;
  auto crcPlain = [&] {
    crc = ResourceCrc(crc, plain, static_cast<int>(plainUsed));
    plainUsed = 0;
  };
  long at = start - scrambleBase;
  for (uint32_t id = 0; id < count; id++) {
    const StringRecord* s = strings.At(static_cast<uint16_t>(id));
    const bool written = s && s->count > 0 && s->text;
    const char* text = written ? s->text : "";
    const size_t n = written ? stringLengths[id] : 0;
    const size_t size = StoredTextSize(n);
    if (used + size > kPiece && used && !flush()) return false;
    if (plainUsed + n + 1 > sizeof plainPiece) crcPlain();
    if (size > kPiece || n + 1 > sizeof plainPiece) {
      std::string bytes(size, '\0');
      EncodeWorldString(text, n, at, bytes.data());
      if (fwrite(bytes.data(), 1, size, f) != size) return false;
      crc = ResourceCrc(crc, text, static_cast<int>(n) + 1);
    } else {
      char* copy = plain + plainUsed;
      memcpy(copy, text, n + 1);
      plainUsed += n + 1;
      EncodeWorldString(copy, n, at, piece + used);
      used += size;
    }
    at += static_cast<long>(size);
  }
  if (plainUsed) crcPlain();
  if (used && !flush()) return false;
  WriteU32LE(crc, f);
  return !ferror(f);
}

bool WriteVarValueTable(FILE* f) {
  WriteU16LE(static_cast<uint16_t>(varValues.size()), f);
  constexpr size_t kEntryBytes = 7;
  size_t used = 0;
  for (const VarValueEntry& e : varValues) {
    if (used + kEntryBytes > sizeof writePiece && !FlushWritePiece(f, &used)) return false;
    RecordFieldBytes b{reinterpret_cast<uint8_t*>(writePiece) + used};
    b.U8(e.code);
    b.U32(e.data);
    b.U16(e.name);
    used += kEntryBytes;
  }
  if (used && !FlushWritePiece(f, &used)) return false;
  return !ferror(f);
}

bool WriteArgProcList(FILE* f) {
  WriteU16LE(static_cast<uint16_t>(argProcs.size()), f);
  for (uint16_t id : argProcs) WriteU16LE(id, f);
  return !ferror(f);
}

// ---- the whole set ----

void ClearWorldTables() {
  ForgetChainNames();
  objectTypes.Clear(FreePlain<ObjectTypeRecord>);
  objectTypeRecords.Release();
  mobTypes.Clear(FreePlain<MobTypeRecord>);
  strings.Clear(FreeStringRecord);
  stringRecords.Release();
  stringBytes.Clear();
  idArrays.Clear(FreeIdArrayCopy);
  idListBytes.Clear();
  procs.Clear(FreePlain<ProcRecord>);
  procRecords.Release();
  mapPops.Clear(FreeMapPopRecord);
  mapPopBytes.Clear();
  varValues.clear();
  descriptorBytes.Clear();
  varValueIndex.Clear();
  argProcs.clear();
  argProcIndex.clear();
  for (ValueArray& a : valueArrays) FreeValueArray(&a);
  valueArrays.clear();
  valueArrayIndex.Clear();
  ResetPlaceholders();
}
