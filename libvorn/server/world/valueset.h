// A small sorted map from a key Value to an associated Value on the library's Bag; each entry
// holds one reference on its key and one on its value. A client's record keeps two (its images
// and its screen), and the walk over the world's Values visits and strips them.
#pragma once

#include <cstdint>

#include "libvorn/utils/bag.h"
#include "libvorn/utils/value.h"

class QZListItem : public BagItemT<QZListItem> {
public:
  int Compare(BagItem* other) override;
  void Copy(BagItem* other) override;

  Value key = kNullValue;
  Value value = kNullValue;
};

struct ValueSet {
  ValueSet();
  ValueSet(const ValueSet&) = delete;
  ValueSet& operator=(const ValueSet&) = delete;

  bool changed;   // an entry was removed: the next insertion rebuilds the free list first
  Bag entries;
};

void ValueSetInit(ValueSet* set);
// 1 new entry, 2 the key's value replaced (the old one dropped), 0 refused (nothing taken).
int ValueSetPut(ValueSet* set, const Value& key, const Value& value);
int ValueSetAdd(ValueSet* set, const Value& key);
Value ValueSetGet(ValueSet* set, const Value& key);
bool ValueSetContains(ValueSet* set, const Value& key);
bool ValueSetRemove(ValueSet* set, const Value& key);
bool ValueSetRemoveItem(ValueSet* set, QZListItem* item);
// Hands the value (and its reference) to *out and removes the entry without releasing anything.
bool ValueSetTake(ValueSet* set, const Value& key, Value* out);
// The current value visitor of the reference walk on every key and value, in slot order.
void ValueSetVisit(ValueSet* set);
void ValueSetClear(ValueSet* set);
