// Icons as resources: storing dynamic icons in the world's dynamic resource cache (as compiled
// icon streams, icons/iconstream.h, or icon files) and the cache of resource image sizes that
// appearance bookkeeping reads.
#pragma once

#include <cstdint>

#include "libvorn/server/icons/iconbuild.h"
#include "libvorn/utils/value.h"

class IconNodeTable;
struct IconOpNode;

struct IconCache {
  // Stores the node's icon in the world's dynamic cache (a stream of lists up to 256 bytes, else
  // an icon file of the evaluated icon), rebinds the node to the new resource (its source, and a
  // list of one op 1) and returns the resource value; null on failure, which raises a runtime
  // error, or with raise clear only reports a "BUG: " line.
  static Value AddEntry(IconNodeTable& table, IconOpNode* node, bool raise);
};

// The resource index of an icon value: a resource file value's index, a dynamic icon stored
// first when it has none; 0xffff when the value stands for no resource. A failure to store raises
// a runtime error, or with raise clear only reports a "BUG: " line (for writers that must not be
// interrupted).
uint16_t GetIconResourceId(IconNodeTable& table, const Value& value, bool raise = true);
// The width and height of a resource's image, cached per index. False with 0 x 0 when the
// resource or its data is missing or unreadable; a resource that is no image gives true with
// 0 x 0.
bool GetCachedIconSize(IconNodeTable& table, uint32_t index, int* width, int* height);
