// The tag table: a text that names a thing so that world code finds it again, indexed both ways
// (tag text to thing, thing to tag). The table takes no references; whoever stores a pair holds
// one on the thing and one on the text.
#pragma once

#include <cstdint>

#include "libvorn/utils/bag.h"
#include "libvorn/utils/value.h"

class QZTagIndex;

class QZTag : public BagItemT<QZTag> {
public:
  int Compare(BagItem* other) override;
  void Copy(BagItem* other) override;

  Value object = kNullValue;
  uint32_t tag = 0xFFFF;
  QZTagIndex* indexItem = nullptr;
};

class QZTagIndex : public BagItemT<QZTagIndex> {
public:
  int Compare(BagItem* other) override;
  void Copy(BagItem* other) override;

  Value object = kNullValue;
  QZTag* tagItem = nullptr;
};

struct TagTable {
  Bag tags;      // QZTag by tag id
  Bag objects;   // QZTagIndex by object
};

Value FindTagged(TagTable* table, uint32_t tag);
// False, the table unchanged, when an item cannot be made.
bool AddTag(TagTable* table, const Value& object, uint32_t tag);
uint32_t TagOfObject(TagTable* table, const Value& object);
// Removes the object's two items; its tag id, 0xFFFF when it had none.
uint32_t RemoveTag(TagTable* table, const Value& object);
void ClearTags(TagTable* table);
