// Location lists (LocList in builtins_services.h: the caller's array, capacity and count, as the
// temporary list's fields are passed): the growth of AddToLocList, and a list that owns its
// fields for callers that build one of their own.
#pragma once

#include <cstdint>

#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/utils/value.h"

// Appends v with a reference. The capacity grows by capacity / 4 + 8; a growth that cannot be had
// keeps the array and its count, reports "Out of memory!\n" and adds nothing.
void AddToLocList(const Value& v, Value** items, uint32_t* capacity, uint32_t* count);
// Whether the list holds v (same code and data).
bool LocListHolds(LocList list, const Value& v);

// A location list with its own fields; its entries are released when it ends.
struct OwnedLocList {
  OwnedLocList() = default;
  ~OwnedLocList() { Free(); }
  OwnedLocList(const OwnedLocList&) = delete;
  OwnedLocList& operator=(const OwnedLocList&) = delete;
  LocList View() { return LocList{&items, &capacity, &count}; }
  // Releases every entry (last first) and frees the array.
  void Free();

  Value* items = nullptr;
  uint32_t capacity = 0;
  uint32_t count = 0;
};
