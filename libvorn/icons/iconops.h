// Dynamic icons as byte-coded operation lists, and the world's table of the nodes that stand for
// dynamic and resource icons. The world's support record owns one IconNodeTable; the world's
// reference scan and the dynamic cache's upkeep reach it through the operations below.
#pragma once

#include "libvorn/utils/value.h"

// The world's table of icon nodes: the pool, live and stored rings, and the cache of resource
// icon sizes. Until dynamic icons exist the rings and the size cache stay empty.
class IconNodeTable {
 public:
  // Destroys every node of the three rings, empties the size cache and deletes the loader
  // callback.
  void Clear();
  // Passes the address of every node's source value on the three rings to visitor, which may
  // change the value (the world's reference scan clears references to erased objects).
  void VisitValues(void (*visitor)(Value* value));
  // Empties the size cache; called after the world's dynamic resource cache was compacted, since
  // resource indices may then name other data.
  void ClearSizeCache();
};
