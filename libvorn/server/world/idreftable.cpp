/*
 * Keeps the values sorted in one array, with counts, and finds them by halving. An entry whose
 * count falls to 0 keeps its place until a neighbouring value takes it over, and highest is kept
 * up to date by Raise on adding and by a downward scan on release.
 */
#include "libvorn/server/world/idreftable.h"

#include <cstdlib>
#include <cstring>

void IdRefTable::Init() {
  entries = nullptr;
  capacity = used = free = 0;
  highest = 0;
}

void IdRefTable::Free() {
  ::free(entries);
  Init();
}

uint32_t IdRefTable::LowerBound(int16_t value) const {
  uint32_t lo = 0, hi = used;
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    if (entries[mid].value < value)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

void IdRefTable::Raise(uint32_t i, int16_t value) {
  // The last live entry or a value above the current highest becomes the highest.
  bool last = true;
  for (uint32_t j = i + 1; j < used; ++j)
    if (entries[j].count) {
      last = false;
      break;
    }
  // An empty table has highest 0, so -5 as the only live value would fail a plain greater-than
  // test; being last makes it the highest.
  if (last || value > highest) highest = value;
}

bool IdRefTable::AddRef(int16_t value) {
  if (!entries) {
    entries = (IdRefEntry*)malloc(8 * sizeof(IdRefEntry));
    if (!entries) return false;
    capacity = 8;
    entries[0] = {value, 1};
    used = 1;
    free = 0;
    highest = value;
    return true;
  }
  uint32_t p = LowerBound(value);
  if (p < used && entries[p].value == value) {
    if (entries[p].count++ == 0) --free;
    Raise(p, value);
    return true;
  }
  uint32_t take = 0xFFFFFFFF;
  if (p < used && entries[p].count == 0)
    take = p;
  else if (p > 0 && entries[p - 1].count == 0)
    take = p - 1;
  // Overwriting a free neighbour keeps the order without a move: with 3, 7 (free), 12, adding 9
  // lands at 12 and turns the 7 into 9.
  if (take != 0xFFFFFFFF) {
    entries[take] = {value, 1};
    --free;
    Raise(take, value);
    return true;
  }
  if (used == capacity) {
    auto* grown = (IdRefEntry*)realloc(entries, (size_t)(capacity + 8) * sizeof(IdRefEntry));
    if (!grown) return false;
    entries = grown;
    capacity += 8;
  }
  memmove(entries + p + 1, entries + p, (size_t)(used - p) * sizeof(IdRefEntry));
  entries[p] = {value, 1};
  ++used;
  Raise(p, value);
  return true;
}

void IdRefTable::Release(int16_t value) {
  if (!entries) return;
  uint32_t p = LowerBound(value);
  if (p >= used || entries[p].value != value || entries[p].count == 0) return;
  if (--entries[p].count) return;
  ++free;
  if (value != highest) return;
  highest = 0;
  // highest was the last live entry, so only lower ones can follow it.
  for (uint32_t j = p; j-- > 0;)
    if (entries[j].count) {
      highest = entries[j].value;
      break;
    }
}
