/*
 * Grows and searches arrays of counted values through pointers to the caller's array, capacity and
 * count; an added entry takes a reference, which Free gives back.
 */
#include "libvorn/server/builtins/locationlist.h"

#include <cstdlib>

#include "libvorn/server/world/values.h"
#include "libvorn/utils/debugio.h"

void AddToLocList(const Value& v, Value** items, uint32_t* capacity, uint32_t* count) {
  if (*count >= *capacity) {
    if (*capacity == UINT32_MAX) {
      DebugPrintf("Overflow in AddToLocList\n");
      return;
    }
    // Computed in 64 bits so that it cannot wrap before the clamp: 0 grows to 8, 8 to 18, 18 to
    // 30.
    uint64_t grown = (uint64_t)*capacity + *capacity / 4 + 8;
    if (grown > UINT32_MAX) grown = UINT32_MAX;
    void* bigger = grown * sizeof(Value) <= SIZE_MAX ? realloc(*items, (size_t)grown * sizeof(Value)) : nullptr;
    if (!bigger) {
      // The stored entries keep their references; nothing is lost but the new one.
      DebugPrintf("Out of memory!\n");
      return;
    }
    *items = (Value*)bigger;
    *capacity = (uint32_t)grown;
  }
  (*items)[(*count)++] = v;
  IncRefCount(v);
}

void AddToLocList(const Value& v, LocList list) { AddToLocList(v, list.items, list.capacity, list.count); }

bool LocListHolds(LocList list, const Value& v) {
  for (uint32_t i = 0; i < *list.count; ++i)
    if (ValuesEqual((*list.items)[i], v)) return true;
  return false;
}

void OwnedLocList::Free() {
  // The fields are emptied before the release, so a second call finds no entries.
  Value* old = items;
  uint32_t n = count;
  items = nullptr;
  capacity = count = 0;
  ReleaseValues(old, n);
  free(old);
}
