// A count of uses per signed 16-bit value that always knows the largest value in use: the world
// keeps eight of them for the drawing reach and icon sizes of its live appearances, and the view
// code reads their largest values each tick.
#pragma once

#include <cstdint>

struct IdRefEntry {
  int16_t value;
  uint32_t count;   // 0: a free entry that keeps its place in the order
};

class IdRefTable {
public:
  IdRefTable() { Init(); }
  ~IdRefTable() { Free(); }
  IdRefTable(const IdRefTable&) = delete;
  IdRefTable& operator=(const IdRefTable&) = delete;

  void Init();
  // One more use of value; false (nothing changed) when the array cannot grow.
  bool AddRef(int16_t value);
  // One use fewer; nothing for a value without a live entry.
  void Release(int16_t value);
  int16_t Highest() const { return highest; }
  void Free();

  IdRefEntry* entries;
  uint32_t capacity;   // a multiple of 8
  uint32_t used;       // entries in the array, free ones included
  uint32_t free;
  int16_t highest;

private:
  // The first entry whose value is not below value.
  uint32_t LowerBound(int16_t value) const;
  void Raise(uint32_t i, int16_t value);
};
