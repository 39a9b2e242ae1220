// Small-buffer growable arrays: the first 32 elements live inside the object, more move to the
// heap in steps of 32. The client uses them for its short, frequent lists (argument lists, per-cell
// draw lists, id and text lists). InlineArray keeps 16-bit size and capacity, WideInlineArray 32-bit.
#pragma once

#include <concepts>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"

// Client records held in arrays of their own; their array operations are defined beside them
// (libvorn/client/clientvalue.h, libvorn/client/drawitem.h, libvorn/client/parserrecord.h).
struct ClientValue;
struct DrawItem;
struct CommandCandidate;

inline constexpr uint32_t kInlineArrayRoom = 32;   // inline elements, and the growth step

// Failures: every growth that cannot be had (no memory, or past what the size type can count)
// reports "Out of memory!\n" through BugPrintf and leaves the array empty with no storage (data
// none, size 0, capacity 0); the operation appends nothing. A later push starts from empty.
template <class T, class SizeT>
class BasicInlineArray {
  static_assert(std::is_trivially_copyable_v<T>, "elements are moved with memcpy and realloc");

  // Client value arrays are compared byte for byte, so all their storage is created zero-filled.
  static constexpr bool kZeroFill = std::is_same_v<T, ClientValue>;

public:
  // The largest multiple of the growth step the size type can count.
  static constexpr uint32_t kMaxCapacity = (uint32_t)((SizeT)~(SizeT)0) / kInlineArrayRoom * kInlineArrayRoom;

  BasicInlineArray() { Init(); }
  // Parser records own their node lists: they go with the array.
  ~BasicInlineArray() {
    if constexpr (std::is_same_v<T, CommandCandidate>) Clear();
    else Release();
  }
  BasicInlineArray(const BasicInlineArray&) = delete;
  BasicInlineArray& operator=(const BasicInlineArray&) = delete;

  // Empty, on the inline area, capacity 32 (client value arrays also zero the inline elements).
  void Init() {
    InitNoFill();
    if constexpr (kZeroFill) memset((void*)inlineArea, 0, sizeof(inlineArea));
  }
  // Frees heap storage. The array is left empty on its inline area, so a second Release (an
  // owner's explicit one, then the destructor's) is harmless.
  void Release() {
    if (data != inlineArea) free(data);
    InitNoFill();
  }
  // Release, then Init without zero-filling. For parser records, frees every node list first.
  void Clear() requires(!std::same_as<T, CommandCandidate>) { Release(); }
  void Clear() requires std::same_as<T, CommandCandidate>;

  // Room for at least n elements; false (array emptied, reported) when it cannot be had.
  bool Reserve(unsigned n) {
    if (capacity >= n) return true;
    uint64_t grown = capacity;
    while (grown < n) grown += kInlineArrayRoom;
    return GrowTo(grown);
  }

  // Appends one element (nothing when the array cannot grow).
  void Push(const T& element) {
    if (T* slot = Append()) *slot = element;
  }
  // Client value arrays: appends {type, datum} as given and answers its address, or none when
  // the array cannot grow.
  ClientValue* Push(uint8_t type, uint32_t value) requires std::same_as<T, ClientValue>;
  // Draw-item arrays: appends an item built from its fields; each pair carries its first 16-bit
  // value in the low half and its second in the high half. Nothing when the array cannot grow.
  void Push(int32_t id, float layer, uint32_t pair0, uint32_t pair1, uint32_t pair2, uint32_t pair3, int32_t flags,
            uint8_t kind, int32_t reference) requires std::same_as<T, DrawItem>;

  // Appends all of other's elements; answers how many were appended (0 when growth failed).
  unsigned AppendAll(const BasicInlineArray& other) {
    uint32_t n = other.size;
    if (n == 0) return 0;
    if (!Reserve((uint32_t)size + n)) return 0;
    memcpy((void*)(data + size), (const void*)other.data, (size_t)n * sizeof(T));
    size = (SizeT)(size + n);
    return n;
  }
  // This array becomes a copy of other (empty when growth failed). For parser records the node
  // lists are copied node by node.
  void Assign(const BasicInlineArray& other) requires(!std::same_as<T, CommandCandidate>) {
    if (&other == this) return;
    size = 0;
    if (!Reserve(other.size)) return;
    if (other.size) memcpy((void*)data, (const void*)other.data, (size_t)other.size * sizeof(T));
    size = other.size;
  }
  void Assign(const BasicInlineArray& other) requires std::same_as<T, CommandCandidate>;

  // Removes element index, moving the later ones down.
  void RemoveAt(unsigned index) {
    if (index >= size) {
      BugPrintf("InlineArray::RemoveAt: index %u beyond size %u\n", index, (unsigned)size);
      return;
    }
    memmove((void*)(data + index), (const void*)(data + index + 1), (size_t)(size - index - 1) * sizeof(T));
    size--;
  }
  // Same size and the same bytes.
  bool Equals(const BasicInlineArray& other) const {
    return size == other.size && (size == 0 || memcmp((const void*)data, (const void*)other.data, (size_t)size * sizeof(T)) == 0);
  }
  // Adds delta to every element, wrapping.
  void AddToAll(T delta) requires std::is_integral_v<T> {
    for (uint32_t i = 0; i < size; i++) data[i] = (T)(data[i] + delta);
  }

  // ---- client value arrays ----
  // Pushes {type, datum} and moves it to index, shifting the elements from index on up by one;
  // an index at or beyond the old size appends.
  ClientValue* InsertAt(uint8_t type, uint32_t value, unsigned index) requires std::same_as<T, ClientValue>;
  // Removes, last to first, every element that names the same place as {type, datum}: equal type
  // and datum, or one turf given once by position and once by map-cell index.
  void RemoveEquivalent(uint8_t type, uint32_t value) requires std::same_as<T, ClientValue>;

  // ---- C-string arrays (the pusher keeps ownership unless the array is ended with FreeAll) ----
  bool Contains(const char* text) const requires std::same_as<T, char*> {
    for (uint32_t i = 0; i < size; i++)
      if (data[i] && text && strcmp(data[i], text) == 0) return true;
    return false;
  }
  // Frees and removes the first element equal to text; false when there is none.
  bool RemoveString(const char* text) requires std::same_as<T, char*> {
    for (uint32_t i = 0; i < size; i++) {
      if (data[i] && text && strcmp(data[i], text) == 0) {
        free(data[i]);
        RemoveAt(i);
        return true;
      }
    }
    return false;
  }
  // Frees every element, then Clear.
  void FreeAll() requires std::same_as<T, char*> {
    for (uint32_t i = 0; i < size; i++) free(data[i]);
    Clear();
  }
  // FreeAll, then pushes a copy of each of the n texts.
  void AssignCopies(const char* const* texts, unsigned n) requires std::same_as<T, char*> {
    FreeAll();
    for (unsigned i = 0; i < n; i++) {
      char* copy = StrDup(texts[i]);
      T* slot = Append();
      if (!slot) {
        free(copy);
        return;
      }
      *slot = copy;
    }
  }

  // ---- parser-record arrays ----
  // Appends an element set to the record's defaults and answers it; when the array cannot grow,
  // answers a process-wide scratch element so the caller's writes land harmlessly.
  T* PushDefault() requires std::same_as<T, CommandCandidate>;
  // Frees destination's nodes, then copies source's fields and its node list into it.
  void AssignElement(const T& source, T& destination) requires std::same_as<T, CommandCandidate>;

  // ---- draw-item arrays ----
  // Writes the default item into all 32 inline elements and returns to the inline area with size
  // 0; heap storage is not freed (Release first).
  void Reset() requires std::same_as<T, DrawItem>;

  bool IsInline() const { return data == inlineArea; }
  T& operator[](unsigned i) { return data[i]; }
  const T& operator[](unsigned i) const { return data[i]; }

  T* data;
  SizeT size;
  SizeT capacity;
  T inlineArea[kInlineArrayRoom];

private:
  void InitNoFill() {
    data = inlineArea;
    size = 0;
    capacity = kInlineArrayRoom;
  }
  // Parser records own node lists, which go with the elements.
  void FreeNodeLists() requires std::same_as<T, CommandCandidate>;
  void Fail() {
    if constexpr (std::is_same_v<T, CommandCandidate>) {
      if (data) FreeNodeLists();
    }
    if (data != inlineArea) free(data);
    data = nullptr;
    size = 0;
    capacity = 0;
    BugPrintf("Out of memory!\n");
  }
  bool GrowTo(uint64_t newCapacity) {
    if (newCapacity > kMaxCapacity) {
      Fail();
      return false;
    }
    size_t bytes = (size_t)newCapacity * sizeof(T);
    T* grown;
    if (data && data != inlineArea && size > 0) {
      grown = (T*)realloc((void*)data, bytes);
    } else {
      if (data != inlineArea) free(data);   // empty heap storage (or none): start afresh
      grown = (T*)malloc(bytes);
      if (grown && data == inlineArea && size) memcpy((void*)grown, (const void*)inlineArea, (size_t)size * sizeof(T));
      if (!grown) data = nullptr;   // the heap storage is gone already
    }
    if (!grown) {
      Fail();
      return false;
    }
    if constexpr (kZeroFill) memset((void*)(grown + size), 0, (size_t)(newCapacity - size) * sizeof(T));
    data = grown;
    capacity = (SizeT)newCapacity;
    return true;
  }
  // Room for one more element, grown by exactly one step when full; the new slot, or none.
  T* Append() {
    if (size >= capacity && !GrowTo((uint64_t)capacity + kInlineArrayRoom)) return nullptr;
    return data + size++;
  }
};

template <class T>
using InlineArray = BasicInlineArray<T, uint16_t>;
template <class T>
using WideInlineArray = BasicInlineArray<T, uint32_t>;
