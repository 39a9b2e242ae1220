// The compiled tables with their hash indexes.
#include "libvorn/builder/ctables.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "libvorn/utils/worldrsc.h"

namespace {

// A hash over bytes (FNV-1a, 64 bits), fed piece by piece.
struct Hasher {
  uint64_t h = 1469598103934665603ull;
  void Bytes(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; i++) h = (h ^ b[i]) * 1099511628211ull;
  }
  template <typename T>
  void Add(T v) { Bytes(&v, sizeof v); }
};

// Hash → ids of the records with that hash; the caller compares the records.
class HashIndex {
public:
  // The lowest id with that hash whose record is equal, as a scan from id 0 would find it.
  template <typename Equal>
  uint16_t Find(uint64_t hash, Equal equal) const {
    uint16_t found = kNoTableId;
    auto range = map_.equal_range(hash);
    for (auto it = range.first; it != range.second; ++it)
      if (it->second < found && equal(it->second)) found = it->second;
    return found;
  }
  void Add(uint64_t hash, uint16_t id) { map_.emplace(hash, id); }
  void Clear() { map_.clear(); }

private:
  std::unordered_multimap<uint64_t, uint16_t> map_;
};

// ---- var values ----

struct VarValueEntry {
  uint16_t name;
  uint8_t code;
  uint32_t data;
  VarDescriptor* descriptor;  // owned, with its values
  uint8_t flags;
};

std::vector<VarValueEntry> varValues;
HashIndex varValueIndex;

uint64_t VarValueHash(uint8_t code, uint32_t data, uint16_t name, bool flag) {
  Hasher h;
  h.Add(code);
  h.Add(data);
  h.Add(name);
  h.Add(flag);
  return h.h;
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

VarDescriptor* CopyDescriptor(const VarDescriptor* d, bool* ok) {
  *ok = true;
  if (!d) return nullptr;
  auto* copy = static_cast<VarDescriptor*>(malloc(sizeof(VarDescriptor)));
  if (!copy) return *ok = false, nullptr;
  *copy = *d;
  copy->values = nullptr;
  if (d->count) {
    copy->values = static_cast<Value*>(malloc(d->count * sizeof(Value)));
    if (!copy->values) {
      free(copy);
      return *ok = false, nullptr;
    }
    memcpy(copy->values, d->values, d->count * sizeof(Value));
  }
  return copy;
}

void FreeDescriptorCopy(VarDescriptor* d) {
  if (!d) return;
  FreeVarDescriptor(d);
  free(d);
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
  return h.h;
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

// ---- var values ----

void InitVarDescriptor(VarDescriptor* d) { *d = VarDescriptor{0, 0, 0, 0, nullptr, 0}; }

void FreeVarDescriptor(VarDescriptor* d) {
  free(d->values);
  InitVarDescriptor(d);
}

uint16_t AddVarValue(uint8_t code, uint32_t data, uint16_t name, bool unique, bool flag,
                     const VarDescriptor* descriptor) {
  if (varValues.size() >= kMaxTableRecords) return kNoTableId;
  bool ok;
  VarDescriptor* copy = CopyDescriptor(descriptor, &ok);
  if (!ok) return kNoTableId;
  uint16_t id = static_cast<uint16_t>(varValues.size());
  uint8_t flags = (unique ? kVarValueUnique : 0) | (flag ? kVarValueFlag : 0);
  varValues.push_back(VarValueEntry{name, code, data, copy, flags});
  if (!unique) varValueIndex.Add(VarValueHash(code, data, name, flag), id);
  return id;
}

uint16_t InternVarValue(uint8_t code, uint32_t data, uint16_t name, bool unique, bool flag,
                        const VarDescriptor* descriptor) {
  if (!unique) {
    // Only entries that are not unique are indexed, so every candidate has bit 0 clear.
    uint16_t id = varValueIndex.Find(VarValueHash(code, data, name, flag), [&](uint16_t i) {
      const VarValueEntry& e = varValues[i];
      return e.code == code && e.data == data && e.name == name &&
             ((e.flags & kVarValueFlag) != 0) == flag &&
             DescriptorsEqual(e.descriptor, descriptor);
    });
    if (id != kNoTableId) return id;
  }
  return AddVarValue(code, data, name, unique, flag, descriptor);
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

// ---- the whole set ----

void ClearWorldTables() {
  for (VarValueEntry& e : varValues) FreeDescriptorCopy(e.descriptor);
  varValues.clear();
  varValueIndex.Clear();
  argProcs.clear();
  argProcIndex.clear();
  for (ValueArray& a : valueArrays) FreeValueArray(&a);
  valueArrays.clear();
  valueArrayIndex.Clear();
}
