/*
 * Keeps two bags in step, one ordered by tag id and one by object Value, whose paired items point
 * at each other. Lookups fill a probe item on the stack and let the bag compare it with the stored
 * ones. AddTag stores the tag item first and then its partner; RemoveTag starts from the object
 * and follows the link to the tag item.
 */
#include "libvorn/server/world/tags.h"

#include "libvorn/builder/value.h"

int QZTag::Compare(BagItem* other) {
  uint32_t a = tag, b = Of(other)->tag;
  return a < b ? -1 : a > b ? 1 : 0;
}

// The partner link stays out of the copy: AddTag sets it once both stored items exist.
void QZTag::Copy(BagItem* other) {
  object = Of(other)->object;
  tag = Of(other)->tag;
}

int QZTagIndex::Compare(BagItem* other) { return CompareValues(object, Of(other)->object); }

void QZTagIndex::Copy(BagItem* other) {
  object = Of(other)->object;
  tagItem = Of(other)->tagItem;
}

Value FindTagged(TagTable* table, uint32_t tag) {
  QZTag probe;
  probe.tag = tag;
  BagItem* found = table->tags.Find(&probe);
  return found ? QZTag::Of(found)->object : kNullValue;
}

bool AddTag(TagTable* table, const Value& object, uint32_t tag) {
  QZTag probe;
  probe.object = object;
  probe.tag = tag;
  QZTag* item = QZTag::Of(table->tags.Insert(&probe));
  if (!item) return false;
  QZTagIndex index;
  index.object = object;
  index.tagItem = item;
  QZTagIndex* indexItem = QZTagIndex::Of(table->objects.Insert(&index));
  if (!indexItem) {
    // Undoes the first insert, so a failed add leaves no half pair behind.
    table->tags.RemoveSlot(item);
    return false;
  }
  item->indexItem = indexItem;
  return true;
}

namespace {
QZTagIndex* FindIndex(TagTable* table, const Value& object) {
  QZTagIndex probe;
  probe.object = object;
  return QZTagIndex::Of(table->objects.Find(&probe));
}
}  // namespace

uint32_t TagOfObject(TagTable* table, const Value& object) {
  QZTagIndex* index = FindIndex(table, object);
  return index && index->tagItem ? index->tagItem->tag : 0xFFFF;
}

uint32_t RemoveTag(TagTable* table, const Value& object) {
  QZTagIndex* index = FindIndex(table, object);
  if (!index) return 0xFFFF;
  uint32_t tag = 0xFFFF;
  if (QZTag* item = index->tagItem) {
    tag = item->tag;
    table->tags.RemoveSlot(item);
  }
  table->objects.RemoveSlot(index);
  return tag;
}

void ClearTags(TagTable* table) {
  table->tags.Clear();
  table->objects.Clear();
}
