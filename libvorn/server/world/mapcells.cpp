/*
 * Interns the contents of map cells, so that cells with equal contents point at one record. A
 * setter copies the cell's record into a key, changes one field and goes through SwitchCell to
 * FindOrAddCellRecord, which walks a hash chain and falls back on AllocateCellRecord. The chains,
 * the count of free slots and the record table must agree, so records enter and leave the chains
 * only here. The resize target at the end is separate state, read by RemapTurfValue.
 */
#include "libvorn/server/world/mapcells.h"

#include <new>

#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/world/appearance.h"
#include "libvorn/server/world/appearancechange.h"
#include "libvorn/server/world/changestamp.h"
#include "libvorn/server/world/slots.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/limitreport.h"

namespace {

// First record index of each chain, with 0xFFFF for an empty one. Zero is a valid index, so the
// array has to be filled before use, which Heads() does on demand.
uint16_t chainHeads[256];
bool headsReady = false;
// Empty table slots known to be reusable. At zero AllocateCellRecord skips its scan and appends.
uint32_t freeRecords = 0;
int16_t targetX = 0, targetY = 0, targetZ = 0;

uint16_t* Heads() {
  if (!headsReady) {
    for (uint16_t& h : chainHeads) h = 0xFFFF;
    headsReady = true;
  }
  return chainHeads;
}

// Sums the four fields and folds the higher bytes into the low one. Fields 3, 300, 2 and 5 give
// 310, then 310 + 1 = 311, whose low byte is chain 55.
uint8_t ChainOf(const MapCellRecord& r) {
  uint32_t s = (uint32_t)r.turfType + r.appearance + r.area + r.idArray;
  s += s >> 16;
  return (uint8_t)(s + (s >> 8));
}

// mapLoad and chainNext take no part, so two records differing only there count as the same.
bool SameFields(const MapCellRecord& a, const MapCellRecord& b) {
  return a.turfType == b.turfType && a.appearance == b.appearance && a.area == b.area && a.idArray == b.idArray;
}

MapCellRecord* Record(uint16_t index) {
  auto& records = World().cellRecords;
  return index < records.size() ? records[index] : nullptr;
}

// Switches the cell to the record of key; a full table keeps the cell's record.
void SwitchCell(uint32_t cell, const MapCellRecord& key) {
  // The cell is about to leave its old record, which may lose its last user; the record itself is
  // not freed here.
  NoteCellsMayFree();
  uint16_t index = FindOrAddCellRecord(key);
  if (index != 0xFFFF) World().cellIndex[cell] = index;
  RefreshClientsSeeingTurf(cell);
}

// The record of a cell inside the map; none else.
MapCellRecord* CellRecord(uint32_t cell) {
  return cell < World().cells && cell < World().cellIndex.size() ? GetMapCell(cell) : nullptr;
}

}  // namespace

uint16_t AllocateCellRecord(const MapCellRecord& key) {
  auto& records = World().cellRecords;
  uint16_t index = 0xFFFF;
  if (freeRecords && !records.empty()) {
    for (size_t i = 0; i < records.size(); ++i)
      if (!records[i]) {
        index = (uint16_t)i;
        --freeRecords;
        break;
      }
  }
  auto* r = new (std::nothrow) MapCellRecord(key);
  if (!r) {
    ReportOutOfMemory();
    return 0xFFFF;
  }
  if (index == 0xFFFF) {
    // Index 0xFFFF means "none", so the last usable index is 65534.
    if (records.size() >= 0xFFFF) {
      delete r;
      ReportLimitOnce("map cells", kLimitMapCells, 65535);
      return 0xFFFF;
    }
    try {
      if (WorldAllocRefused()) throw std::bad_alloc();
      // With room reserved first, the push_back cannot throw. The capacity left over is what
      // CellRecordRoomLeft looks at.
      if (records.size() == records.capacity()) records.reserve(records.size() + 64);
      records.push_back(nullptr);
    } catch (const std::bad_alloc&) {
      delete r;
      ReportOutOfMemory();
      return 0xFFFF;
    }
    index = (uint16_t)(records.size() - 1);
  }
  // The key is often a copy of a chained record, whose link must not come along.
  r->chainNext = 0xFFFF;
  records[index] = r;
  IncAppearanceRef(r->appearance);
  // The record counts one reference on the underlay array and one on each appearance in it;
  // FreeMapCellRecord gives back the same set.
  if (IdArrayRecord* under = GetIdArray(r->idArray)) {
    AddIdArrayRef(r->idArray);
    for (uint32_t i = under->elements ? under->count : 0; i-- > 0;) IncAppearanceRef(under->elements[i]);
  }
  return index;
}

uint16_t FindOrAddCellRecord(const MapCellRecord& key) {
  uint16_t* head = &Heads()[ChainOf(key)];
  uint16_t last = 0xFFFF;
  // The chain is bounded by the table: a damaged link cannot loop.
  size_t steps = 0, limit = World().cellRecords.size();
  for (uint16_t i = *head; i != 0xFFFF && steps <= limit; ++steps) {
    MapCellRecord* r = Record(i);
    if (!r) break;
    if (SameFields(*r, key)) return i;
    last = i;
    i = r->chainNext;
  }
  uint16_t index = AllocateCellRecord(key);
  if (index == 0xFFFF) return index;
  // A new record goes to the chain's tail, or becomes its head when the chain was empty.
  if (MapCellRecord* tail = last != 0xFFFF ? Record(last) : nullptr) tail->chainNext = index;
  else *head = index;
  return index;
}

// The heads are refilled at the next Heads() call. Records still in the table are then on no chain
// and cannot be found again.
void ResetCellRecordIndex() {
  headsReady = false;
  freeRecords = 0;
}

void NoteFreedCellRecord() { ++freeRecords; }

void FreeMapCellRecord(uint16_t index) {
  MapCellRecord* r = Record(index);
  if (!r) return;
  // The chain is recomputed from the fields, so a chained record's four fields must never be
  // edited in place. The pointer walks over links, so head and middle are unlinked alike.
  uint16_t* link = &Heads()[ChainOf(*r)];
  size_t steps = 0, limit = World().cellRecords.size();
  while (*link != 0xFFFF && *link != index && steps++ <= limit) {
    MapCellRecord* at = Record(*link);
    if (!at) break;
    link = &at->chainNext;
  }
  if (*link == index) *link = r->chainNext;
  World().cellRecords[index] = nullptr;
  DeallocateAppearance(r->appearance);
  if (IdArrayRecord* under = GetIdArray(r->idArray)) {
    // The elements are read while the record still holds its reference on the array.
    for (uint32_t i = under->elements ? under->count : 0; i-- > 0;) DeallocateAppearance(under->elements[i]);
    ReleaseIdArray(r->idArray);
  }
  delete r;
  ++freeRecords;
}

void TrimCellRecords() {
  auto& records = World().cellRecords;
  // Cells name records by index, so only slots at the end can go without renumbering.
  while (!records.empty() && !records.back()) {
    records.pop_back();
    if (freeRecords) --freeRecords;
  }
}

bool CellRecordRoomLeft() {
  const auto& records = World().cellRecords;
  return freeRecords != 0 || records.size() < records.capacity();
}

void SetTurfAppearance(uint32_t appearance, uint32_t cell) {
  MapCellRecord* r = CellRecord(cell);
  if (!r) {
    RuntimeError("bad turf");
    return;
  }
  // Other cells may share the record, so the change is made on a copy.
  MapCellRecord key = *r;
  key.appearance = appearance;
  key.mapLoad = 0;
  SwitchCell(cell, key);
}

void SetTurfArea(const Value& turf, uint32_t area) {
  MapCellRecord* r = turf.type == kValTurf ? CellRecord(turf.data) : nullptr;
  if (!r || r->area == area) return;
  MapCellRecord key = *r;
  key.area = area;
  key.mapLoad = 0;
  // Both the new and the old area drop their remembered first turf, as the move can change either
  // one.
  for (uint32_t a : {area, r->area})
    if (AreaRecord* rec = GetArea(a)) {
      rec->flags &= ~1u;
      rec->firstTurf = kNullValue;
    }
  SwitchCell(turf.data, key);
}

void SetTurfDir(uint32_t cell, uint8_t dir) {
  MapCellRecord* r = CellRecord(cell);
  if (!r) {
    RuntimeError("bad turf");
    return;
  }
  // The direction is part of the appearance, so a turn means another appearance id; an unchanged
  // id needs no switch.
  uint32_t id = SetAppearanceDir(r->appearance, dir);
  if (id != r->appearance) SetTurfAppearance(id, cell);
}

void SetMapResizeTarget(int16_t maxx, int16_t maxy, int16_t maxz) {
  targetX = maxx, targetY = maxy, targetZ = maxz;
}

// Values other than turfs stay as they are. With a target of 10 by 10 by 2, the turf at 3, 4, 1
// becomes cell 3 + 10 * (4 + 10 * 1) = 143.
void RemapTurfValue(Value* v) {
  if (v->type != kValTurf) return;
  int x, y, z;
  // A turf outside the current map has no place in the new one either.
  if (TurfCoords(*v, &x, &y, &z) && x < targetX && y < targetY && z < targetZ)
    *v = MakeTurfValue((uint32_t)x + (uint32_t)targetX * ((uint32_t)y + (uint32_t)targetY * (uint32_t)z));
  else
    *v = kNullValue;
}
