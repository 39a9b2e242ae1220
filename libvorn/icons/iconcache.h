// Icons as resources: storing dynamic icons in the world's dynamic resource cache, the cache of
// resource image sizes that appearance bookkeeping reads, and compiled icon streams.
#pragma once

#include <cstdint>
#include <cstdio>

#include "libvorn/icons/iconbuild.h"
#include "libvorn/utils/value.h"

class ClassyCallback;
class Icon;
class IconNodeTable;
class IconOpList;
struct IconOpNode;

// Compiled icon streams (a resource's data, little-endian): the magic "DQZI", a u32 length n,
// then n bytes of the icon's operation list.
// Whether the next four bytes are "DQZI"; the position is restored.
bool IsIconStreamFile(FILE* file);
// The direction count of a stream: 8 after the magic. The position is restored.
bool IconStreamDirs(FILE* file, int* dirs);
// Starts reading a stream into the target icon. When it answers true it has taken the loader
// callback (an IconContextCallback whose hooks fetch and read the resources the stream names),
// which it fires once the icon is complete (at once when no fetch hook defers); when it answers
// false (wrong magic, a list longer than the file holds or than the stream limit) the callback
// stays the caller's.
bool ReadIconStream(FILE* file, Icon* target, ClassyCallback* loader);

struct IconCacheEntry {
  // The whole stream: magic, length, list bytes. False on a failed write.
  static bool Write(const IconOpList& list, FILE* file);
  // The length and the list after the magic; false for a short or overlong list.
  static bool Read(IconOpList* list, FILE* file);
};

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
