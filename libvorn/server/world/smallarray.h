// A small-buffer array of Values for proc arguments, locals and stacks and short runs of Values:
// ten inline places handed out from the front to the arrays carved from one object, heap blocks
// of (n & ~7) + 8 places for what does not fit. It holds one reference on each Value it copies
// with references or pushes, and drops them when freed.
#pragma once

#include <cstdint>

#include "libvorn/utils/value.h"

class ValueSmallArray {
public:
  static constexpr uint16_t kInlinePlaces = 10;
  // The heap block size for a request of n places: the multiple of 8 above n.
  static constexpr uint32_t BlockPlaces(uint32_t n) { return (n & ~7u) + 8; }

  ValueSmallArray() { Init(); }
  ValueSmallArray(const ValueSmallArray&) = delete;
  ValueSmallArray& operator=(const ValueSmallArray&) = delete;

  void Init() {
    inlineUsed = 0;
    heapCapacity = 0;
    values = nullptr;
    count = 0;
  }
  // A buffer of n uninitialised places: the next inline ones when they fit, else a new heap
  // block (none, with "Out of memory!" reported, when it cannot be had).
  Value* Reserve(uint32_t n);
  Value* ReserveCopy(const Value* source, uint32_t n);
  Value* ReserveCopyRefs(const Value* source, uint32_t n);
  // The source's Values with references become the current array; the old one is not released.
  void Assign(const Value* source, uint32_t n);
  void CopyFrom(const ValueSmallArray& other) { Assign(other.values, other.count); }
  // The buffer, moved when needed, able to hold n Values; none when a block cannot be had (the
  // buffer is then unchanged).
  Value* Resize(Value* buffer, uint32_t n);
  // Appends v with a reference; false (nothing taken) when no room can be had.
  bool Push(const Value& v);
  // Releases the first n Values of a buffer this object handed out, last first, and frees it when
  // it is a heap block.
  void FreeBuffer(Value* buffer, uint32_t n);
  void Free() { FreeBuffer(values, count); }
  void Clear() {
    Free();
    Init();
  }
  bool IsInline(const Value* buffer) const {
    return buffer >= inlinePlaces && buffer <= inlinePlaces + kInlinePlaces;
  }

  // The names the interpreter uses.
  Value* Alloc(uint32_t n) { return Reserve(n); }
  Value* Grow(Value* buffer, uint32_t n) { return Resize(buffer, n); }
  Value* AllocCopy(const Value* source, uint32_t n) { return ReserveCopyRefs(source, n); }
  void Adopt(const Value* source, uint32_t n) { Assign(source, n); }

  Value inlinePlaces[kInlinePlaces];
  uint16_t inlineUsed;
  uint32_t heapCapacity;
  Value* values;
  uint32_t count;
};
