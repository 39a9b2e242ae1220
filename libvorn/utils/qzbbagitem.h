// The base of the Bag items that a compiled world stores: each knows how to write itself to the
// world file and read itself back. The world's resource list (CacheFile) and the compiled tables
// of the compiler and the world loader derive from it.
#pragma once

#include <cstdio>

#include "libvorn/utils/bag.h"

class QZBBagItem : public BagItem {
public:
  // Writes the item's file form at the stream's position; false when the stream failed.
  virtual bool Write(FILE* f) = 0;
  // Reads the item's file form; false when the stream ended or failed (the fields are then
  // whatever was read, never left uninitialised).
  virtual bool Read(FILE* f) = 0;
};

// A world-file item class derives from QZBBagItemT<T>, which supplies the block allocation.
template <class T>
using QZBBagItemT = BagItemT<T, QZBBagItem>;
