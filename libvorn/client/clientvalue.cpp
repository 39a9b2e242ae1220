// Client values: the constructors that need more than a literal, the text registry behind type
// 22, value nodes, and the inline-array operations on client values.
#include "libvorn/client/clientvalue.h"

#include <cstring>
#include <new>
#include <unordered_map>

#include "libvorn/client/clientworld.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/inlinearray.h"

namespace {

// The two maps mirror each other and must change together. byText is keyed by the pointer, not the
// characters, so equal strings at two addresses get two handles.
struct TextRegistry {
  std::unordered_map<uint32_t, const char*> byHandle;
  std::unordered_map<const char*, uint32_t> byText;
  uint32_t next = 1;
};

TextRegistry& Registry() {
  // Created on first use and never deleted, so it can still be used while other static objects are
  // being destroyed.
  static TextRegistry* registry = new TextRegistry;
  return *registry;
}

}  // namespace

ClientValue CellValueAt(int x, int y, int z) {
  int64_t w = ClientMap.mapWidth, h = ClientMap.mapHeight;
  // The sum is done in 64 bits so that the products cannot overflow an int. On a map 10 wide and 5
  // high, (3, 2, 1) gives (1 * 5 + 2) * 10 + 3 = 73.
  return CellValueRef((uint32_t)(((int64_t)z * h + y) * w + x));
}

ClientValue NumberValueRef(float number) {
  uint32_t bits;
  memcpy(&bits, &number, sizeof bits);
  return MakeClientValue(kCvNumber, bits);
}

void SplitArgMaskCount(ClientValue v, uint32_t* mask, uint8_t* count) {
  // Either output may be null. A datum of 0x02000003 splits into mask 3 and count 2.
  if (mask) *mask = v.datum & 0xFFF;
  if (count) *count = (uint8_t)(v.datum >> 24);
}

float ClientValueNumber(ClientValue v) {
  if (v.type == kCvNumber) {
    float f;
    memcpy(&f, &v.datum, sizeof f);
    return f;
  }
  return (float)v.datum;
}

ClientValue TextValueRef(const char* text) {
  if (!text) return NullValueRef();
  TextRegistry& r = Registry();
  // A producer must release its text before freeing it; otherwise a new string at the same address
  // would be given the old handle.
  auto found = r.byText.find(text);
  if (found != r.byText.end()) return MakeClientValue(kCvText, found->second);
  uint32_t handle = r.next++;
  // 0xFFFF means "none" elsewhere, so the handle after 0xFFFE is 0x10000.
  if (handle == kClientNone) handle = r.next++;
  if (handle == 0) handle = r.next++;   // after 2^32 registrations
  r.byHandle[handle] = text;
  r.byText[text] = handle;
  return MakeClientValue(kCvText, handle);
}

const char* ClientValueTextPtr(ClientValue v) {
  if (v.type != kCvText) return nullptr;
  TextRegistry& r = Registry();
  auto found = r.byHandle.find(v.datum);
  return found == r.byHandle.end() ? nullptr : found->second;
}

void ClientTextRelease(ClientValue v) {
  if (v.type != kCvText) return;
  TextRegistry& r = Registry();
  auto found = r.byHandle.find(v.datum);
  if (found == r.byHandle.end()) return;
  // byText goes first because its key is read through the iterator that the next erase
  // invalidates.
  r.byText.erase(found->second);
  r.byHandle.erase(found);
}

void ClientTextRegistryClear() {
  Registry().byHandle.clear();
  Registry().byText.clear();
}

size_t ClientTextRegistrySize() { return Registry().byHandle.size(); }

ClientValueNode* NewClientValueNode(ClientValue value) {
  ClientValueNode* node = new (std::nothrow) ClientValueNode{value, nullptr};
  if (!node) ReportOutOfMemory();
  return node;
}

// Returning the address of the pointer lets a caller append by assigning through it, with no
// special case for an empty list.
ClientValueNode** ClientValueNodeTail(ClientValueNode** head) {
  while (*head) head = &(*head)->next;
  return head;
}

void FreeClientValueNodes(ClientValueNode* head) {
  while (head) {
    ClientValueNode* next = head->next;
    delete head;
    head = next;
  }
}

// ---- inline arrays of client values ----

template <class T, class SizeT>
ClientValue* BasicInlineArray<T, SizeT>::Push(uint8_t type, uint32_t value) requires std::same_as<T, ClientValue> {
  T* slot = Append();
  if (slot) *slot = MakeClientValue(type, value);
  return slot;
}

// The value is pushed at the end first, so that Append makes the room, and is then moved into
// place: inserting X at 1 in A B C goes through A B C X and A B B C to A X B C.
template <class T, class SizeT>
ClientValue* BasicInlineArray<T, SizeT>::InsertAt(uint8_t type, uint32_t value, unsigned index)
    requires std::same_as<T, ClientValue> {
  uint32_t old = size;
  ClientValue* slot = Push(type, value);
  if (!slot) return nullptr;
  // An index past the end is reported, but the value still stays appended.
  if (index > old) BugPrintf("InlineArray::InsertAt: index %u beyond size %u\n", index, (unsigned)old);
  if (index >= old) return slot;
  ClientValue v = *slot;
  memmove((void*)(data + index + 1), (const void*)(data + index), (size_t)(old - index) * sizeof(T));
  data[index] = v;
  return data + index;
}

template <class T, class SizeT>
void BasicInlineArray<T, SizeT>::RemoveEquivalent(uint8_t type, uint32_t value) requires std::same_as<T, ClientValue> {
  // Walking down from the end means a removal shifts only elements that were already tested.
  for (uint32_t i = size; i-- > 0;)
    if (ClientRefsSamePlace(data[i].type, data[i].datum, type, value)) RemoveAt(i);
}

// The template bodies live in this source file, so other sources can link only to the size types
// instantiated here; a new one needs its own three lines.
template ClientValue* BasicInlineArray<ClientValue, uint16_t>::Push(uint8_t, uint32_t);
template ClientValue* BasicInlineArray<ClientValue, uint16_t>::InsertAt(uint8_t, uint32_t, unsigned);
template void BasicInlineArray<ClientValue, uint16_t>::RemoveEquivalent(uint8_t, uint32_t);
template ClientValue* BasicInlineArray<ClientValue, uint32_t>::Push(uint8_t, uint32_t);
template ClientValue* BasicInlineArray<ClientValue, uint32_t>::InsertAt(uint8_t, uint32_t, unsigned);
template void BasicInlineArray<ClientValue, uint32_t>::RemoveEquivalent(uint8_t, uint32_t);
