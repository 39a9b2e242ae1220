// The answers of world procs about turfs (may the mover enter, may it leave) for one mover during
// one placement search, so each turf's proc is asked at most once. Every live cache is listed in a
// process-wide registry, so that the walk over all stored Values reaches the Values inside.
#pragma once

#include <cstdint>

#include "libvorn/utils/bag.h"
#include "libvorn/utils/value.h"

// One cached answer, keyed by kind (1 Enter, 2 Exit, 3 seen) and turf. Holds a reference on its
// Value.
class MoveCacheItem : public BagItemT<MoveCacheItem> {
public:
  MoveCacheItem() = default;
  MoveCacheItem(const Value& v, uint8_t kind);
  ~MoveCacheItem() override;
  MoveCacheItem(const MoveCacheItem&) = delete;
  MoveCacheItem& operator=(const MoveCacheItem& other);
  int Compare(BagItem* other) override;
  // Assignment semantics: the new Value's reference first, then the old one dropped.
  void Copy(BagItem* other) override;
  // Sets the turf and the answer.
  void Set(const Value& v, uint8_t answer);

  Value value = kNullValue;
  uint8_t kind = 0;
  uint8_t result = 0;
};

class MoveCache {
public:
  // Holds a reference on the mover and registers itself.
  explicit MoveCache(const Value& mover);
  MoveCache(const MoveCache& other);
  MoveCache& operator=(const MoveCache& other);
  ~MoveCache();

  // Whether the mover may enter the turf (its Enter asked once; may run world code).
  bool TestEnterCached(const Value& turf);
  // Whether the mover may leave the turf (its Exit asked once).
  bool TestExitCached(const Value& turf);
  // Records the turf as seen: true when it was seen already.
  bool Seen(const Value& turf);

  Value mover = kNullValue;
  Bag items;
};

// The visit of every cached Value (and mover) for the walk over all stored Values.
void VisitMoveCacheValues();
// The registry's slots in use (tests).
uint32_t MoveCacheRegistryCount();
