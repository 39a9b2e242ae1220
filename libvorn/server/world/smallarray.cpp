/*
 * Hands out runs of Values from the inline places or from heap blocks, and grows, fills and frees
 * them. Inline places are carved by advancing inlineUsed, so only the run ending there can grow in
 * place. A heapCapacity of 0 tells Resize and Push to treat the buffer as inline.
 */
#include "libvorn/server/world/smallarray.h"

#include <cstdlib>
#include <cstring>

#include "libvorn/server/world/slots.h"
#include "libvorn/server/world/values.h"
#include "libvorn/utils/debugio.h"

namespace {
Value* Allocate(size_t bytes) { return WorldAllocRefused() ? nullptr : (Value*)malloc(bytes); }
Value* Reallocate(Value* buffer, size_t bytes) { return WorldAllocRefused() ? nullptr : (Value*)realloc(buffer, bytes); }
}  // namespace

Value* ValueSmallArray::Reserve(uint32_t n) {
  if (inlineUsed + n <= kInlinePlaces) {
    Value* buffer = inlinePlaces + inlineUsed;
    inlineUsed = (uint16_t)(inlineUsed + n);
    heapCapacity = 0;
    return buffer;
  }
  // A request for 11 gets 16 places and one for 16 gets 24, so a new block has at least one spare.
  uint32_t places = BlockPlaces(n);
  auto* block = Allocate((size_t)places * sizeof(Value));
  if (!block) {
    BugPrintf("Out of memory!\n");
    return nullptr;
  }
  heapCapacity = places;
  return block;
}

Value* ValueSmallArray::ReserveCopy(const Value* source, uint32_t n) {
  Value* buffer = Reserve(n);
  // Copies the bits alone; ReserveCopyRefs adds the references.
  if (buffer && n) memcpy(buffer, source, (size_t)n * sizeof(Value));
  return buffer;
}

Value* ValueSmallArray::ReserveCopyRefs(const Value* source, uint32_t n) {
  Value* buffer = ReserveCopy(source, n);
  if (buffer) IncRefValues(buffer, n);
  return buffer;
}

void ValueSmallArray::Assign(const Value* source, uint32_t n) {
  Value* buffer = ReserveCopyRefs(source, n);
  if (!buffer && n) return;
  values = buffer;
  count = n;
}

Value* ValueSmallArray::Resize(Value* buffer, uint32_t n) {
  if (heapCapacity != 0 && buffer && !IsInline(buffer)) {
    if (heapCapacity >= n) return buffer;
    uint32_t places = BlockPlaces(n);
    auto* grown = Reallocate(buffer, (size_t)places * sizeof(Value));
    // A failed realloc leaves the old block valid, and heapCapacity still describes it.
    if (!grown) {
      BugPrintf("Out of memory!\n");
      return nullptr;
    }
    heapCapacity = places;
    return grown;
  }
  if (!buffer) buffer = inlinePlaces + inlineUsed;
  uint32_t start = (uint32_t)(buffer - inlinePlaces);
  // Counts the used places from the buffer onward. With start 4 and inlineUsed 9, held is 5: n of
  // 6 still fits inline, while 7 moves those 5 to a block of 8.
  uint32_t held = inlineUsed > start ? inlineUsed - start : 0;
  if (start + n <= kInlinePlaces) {
    if (start + n > inlineUsed) inlineUsed = (uint16_t)(start + n);
    return buffer;
  }
  uint32_t places = BlockPlaces(n);
  auto* block = Allocate((size_t)places * sizeof(Value));
  if (!block) {
    BugPrintf("Out of memory!\n");
    return nullptr;
  }
  if (held) memcpy(block, buffer, (size_t)held * sizeof(Value));
  heapCapacity = places;
  return block;
}

bool ValueSmallArray::Push(const Value& v) {
  Value* buffer = values;
  if (heapCapacity != 0 && buffer && !IsInline(buffer)) {
    if (count >= heapCapacity) buffer = Resize(buffer, count + 1);
  } else if (inlineUsed < kInlinePlaces && (!buffer || buffer + count == inlinePlaces + inlineUsed)) {
    if (!buffer) buffer = inlinePlaces + inlineUsed;
    ++inlineUsed;
  } else if (buffer && buffer + count != inlinePlaces + inlineUsed) {
    // An inline array carved before the last one cannot grow in place: it moves to the heap.
    uint32_t places = BlockPlaces(count + 1);
    auto* block = Allocate((size_t)places * sizeof(Value));
    if (!block) {
      BugPrintf("Out of memory!\n");
      return false;
    }
    memcpy(block, buffer, (size_t)count * sizeof(Value));
    heapCapacity = places;
    buffer = block;
  } else {
    // Reached when the inline places are used up: an eleventh push onto a run of ten gets a block
    // of 16.
    buffer = Resize(buffer, count + 1);
  }
  if (!buffer) return false;
  values = buffer;
  IncRefCount(v);
  values[count++] = v;
  return true;
}

// Inline places are not handed back here; inlineUsed, values and count stay as they are until
// Init, which Clear calls next.
void ValueSmallArray::FreeBuffer(Value* buffer, uint32_t n) {
  if (!buffer) return;
  ReleaseValues(buffer, n);
  if (!IsInline(buffer)) free(buffer);
}
