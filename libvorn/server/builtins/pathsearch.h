// The path search of step_to, get_step_to and walk_to: a fresh A* search in map pixels from the
// mover's box to the target's box, one call per step, answering only the first step's direction.
// Obstacles (cells the mover may not enter, pixel-positioned atoms it may not cross) are gathered
// lazily as the boxes expand. Also the direction order and the passability scan that the away and
// random steps share.
#pragma once

#include <cstdint>

#include "libvorn/utils/bag.h"
#include "libvorn/utils/value.h"

struct WalkerTable;

// A box of the search: a position of the mover, an obstacle or a visited cell.
class AStarNode : public BagItemT<AStarNode> {
public:
  int Compare(BagItem* other) override;
  void Copy(BagItem* other) override;

  int32_t x = 0, y = 0;   // lower left corner in map pixels, y to the north
  uint16_t width = 0, height = 0;
  uint32_t cost = 0;      // the path length from the start
  double estimate = 0;    // the remaining distance to the target's box
  int32_t position = 0;   // index in the set's array (heap position in the heap-ordered sets)
  int32_t parentX = 0, parentY = 0;
};

// A bag of nodes (one per box) with an array of them; the open and closed sets keep the array as
// a min-heap by f = cost + estimate, then estimate.
class NodeSet {
public:
  NodeSet() = default;
  ~NodeSet();
  NodeSet(const NodeSet&) = delete;
  NodeSet& operator=(const NodeSet&) = delete;

  AStarNode* Find(int32_t x, int32_t y, uint16_t width, uint16_t height);
  // Appends a copy of the node (positioned at the end of the array); none when out of memory.
  AStarNode* Add(const AStarNode& node);
  // Removes the node at index k: the last node moves into k.
  void RemoveAt(int32_t k);
  // Heap forms: Add then sift up; removal re-sifts the moved node up or down.
  AStarNode* HeapAdd(const AStarNode& node);
  void HeapRemoveAt(int32_t k);
  // Empties the set, keeping its memory.
  void Clear();

  AStarNode** nodes = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
  Bag bag;

private:
  void SiftUp(int32_t k);
  void SiftDown(int32_t k);
  void Swap(int32_t a, int32_t b);
};

// The four sets of a search, kept with the walker table and cleared per search.
struct PathSets {
  NodeSet visited, obstacles, open, closed;
  bool active = false;   // a search runs (no world code runs inside one)
};
PathSets* WalkerPathSets(WalkerTable* table);

// Fills the table's direction order around the preferred direction: it first, then the 45, 90 and
// 135 degree turns in pairs of random order, the opposite last.
void OrderDirectionsFrom(WalkerTable* table, uint8_t preferred);
// Adds the obstacles of the map cells the box covers (each cell once when visited is given).
void PathNeighbours(const Value& mover, AStarNode* box, NodeSet* visited, NodeSet* obstacles);
// How far a candidate box moved in dir reaches into an overlapping obstacle box (0: no block).
uint16_t StepPenetration(const AStarNode& candidate, const AStarNode& obstacle, uint8_t dir);
bool BoxesOverlap(const AStarNode& a, const AStarNode& b);
// The box moved by length in dir.
void MoveBox(AStarNode* box, uint8_t dir, int32_t length);

// The direction of the first step towards the target; 0 when the mover should not or cannot move.
uint8_t FindPathStep(WalkerTable* table, const Value& mover, const Value& target, int16_t minimum, uint16_t stepSize);
