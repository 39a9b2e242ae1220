/*
 * Keeps key and value pairs in a Bag, at most one entry per key, and counts the references the
 * entries hold. Lookups and insertions go through a probe item on the stack, which the Bag
 * compares and copies without touching any count; the ValueSet functions take and drop references
 * around that. Removals set a flag that the next insertion must act on before it uses the Bag.
 */
#include "libvorn/server/world/valueset.h"

#include "libvorn/builder/value.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/world/values.h"

// Only keys are compared, so a probe whose value is left null still finds its entry.
int QZListItem::Compare(BagItem* other) { return CompareValueKeys(key, Of(other)->key); }

// A plain copy that takes no references; whoever inserts has to count them.
void QZListItem::Copy(BagItem* other) {
  key = Of(other)->key;
  value = Of(other)->value;
}

ValueSet::ValueSet() : changed(false) { entries.SetBlockSize(16); }

// Drops no references, so it suits a set that holds none; ValueSetClear is the one that releases
// entries.
void ValueSetInit(ValueSet* set) {
  set->entries.Clear();
  set->entries.SetBlockSize(16);
  set->changed = false;
}

namespace {

QZListItem* Find(ValueSet* set, const Value& key) {
  QZListItem probe;
  probe.key = key;
  return QZListItem::Of(set->entries.Find(&probe));
}

// The caller must have found the key absent. One rebuild serves however many removals came before
// it.
QZListItem* Insert(ValueSet* set, const Value& key, const Value& value) {
  if (set->changed) {
    set->entries.RebuildFreeList();
    set->changed = false;
  }
  QZListItem probe;
  probe.key = key;
  probe.value = value;
  return QZListItem::Of(set->entries.Insert(&probe));
}

}  // namespace

// References are taken only once the entry exists, so a refused insertion leaves the counts as
// they were. On a replacement the stored key stays and the passed key gains no reference.
int ValueSetPut(ValueSet* set, const Value& key, const Value& value) {
  if (QZListItem* item = Find(set, key)) {
    AssignValue(&item->value, value);
    return 2;
  }
  if (!Insert(set, key, value)) return 0;
  IncRefCount(key);
  IncRefCount(value);
  return 1;
}

// A key already present also gives 1 and keeps its value.
int ValueSetAdd(ValueSet* set, const Value& key) {
  if (Find(set, key)) return 1;
  if (!Insert(set, key, kNullValue)) return 0;
  IncRefCount(key);
  return 1;
}

// The result is borrowed, with no reference added. Null means an absent key or a null value;
// ValueSetContains tells which.
Value ValueSetGet(ValueSet* set, const Value& key) {
  QZListItem* item = Find(set, key);
  return item ? item->value : kNullValue;
}

bool ValueSetContains(ValueSet* set, const Value& key) { return Find(set, key) != nullptr; }

bool ValueSetRemoveItem(ValueSet* set, QZListItem* item) {
  if (!item || item->IsFree()) return false;
  ClearValue(&item->value);
  // The key is saved and dropped only after the slot is gone, as the entry is ordered by it until
  // then.
  Value key = item->key;
  set->entries.RemoveSlot(item);
  DecRefCount(key);
  set->changed = true;
  return true;
}

bool ValueSetRemove(ValueSet* set, const Value& key) { return ValueSetRemoveItem(set, Find(set, key)); }

bool ValueSetTake(ValueSet* set, const Value& key, Value* out) {
  QZListItem* item = Find(set, key);
  if (!item) return false;
  *out = item->value;
  // Nulling the entry's copy leaves the moved reference with *out alone.
  item->value = kNullValue;
  set->entries.RemoveSlot(item);
  set->changed = true;
  return true;
}

void ValueSetVisit(ValueSet* set) {
  if (!CurrentValueVisitor) return;
  for (BagItem* i = set->entries.FirstSlot(); i; i = set->entries.NextSlot(i)) {
    CurrentValueVisitor(&QZListItem::Of(i)->key);
    CurrentValueVisitor(&QZListItem::Of(i)->value);
  }
}

void ValueSetClear(ValueSet* set) {
  for (BagItem* i = set->entries.FirstSlot(); i;) {
    // The successor is read before the removal frees the slot it is reached from.
    BagItem* next = set->entries.NextSlot(i);
    ValueSetRemoveItem(set, QZListItem::Of(i));
    i = next;
  }
  set->entries.Clear();
  set->entries.SetBlockSize(16);
  set->changed = false;
}
