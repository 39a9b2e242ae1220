// The walkers of the world: one record per thing that world code set walking, in the world's
// walker table, and the per-tick countdown and pass that the sleep queue's tick drives.
#pragma once

#include <climits>
#include <cstdint>

#include "libvorn/utils/bag.h"
#include "libvorn/utils/value.h"

struct WalkerTable;
struct PathSets;

// One walk: the mover (the key, counted), how it walks and when it steps next.
class Walker : public BagItemT<Walker> {
public:
  Walker() = default;
  ~Walker() override;
  int Compare(BagItem* other) override;
  void Copy(BagItem* other) override;
  void AfterRemoval() override;

  // The per-tick pass: each walker whose countdown ran out takes its step.
  static void StepAll(WalkerTable* table);

  int32_t mode = 0;          // 0 direction, 1 to target, 2 away, 3 towards, 4 random
  int32_t lag = 1;           // ticks between steps
  uint16_t stepSize = 0;
  Value mover = kNullValue;  // counted
  int32_t countdown = 0;     // ticks until the next step; due at 0 or less
  Value target = kNullValue; // counted
  int32_t distance = 0;
};

struct WalkerTable {
  WalkerTable() { currentSlot = -1; }
  Bag walkers;
  int32_t currentSlot = -1;        // the slot the pass steps now, -1 none
  uint8_t directionOrder[8] = {};
  int32_t minimum = INT_MAX;       // no more than any countdown (the smallest after a pass), INT_MAX none
  PathSets* pathSets = nullptr;    // the path search's node sets, made at the first search
};

// The walker table of the running world.
WalkerTable* WorldWalkers();
// Every walker released; no slot stepped; no countdown known (world unload).
void ResetWalkerTable(WalkerTable* table);
// Every countdown lowered by ticks (to no less than 0); the minimum recomputed over all. No tick
// (ticks <= 0) changes nothing and walks no walker.
void AdvanceWalkers(WalkerTable* table, int32_t ticks);

// Creates or replaces the mover's walker: a walker that already walks keeps the time since its
// last step (the next step comes one new lag after it) and, for step size 0, its step size. A
// lag of 0 counts as 1. Arms the server tick when the walker is due before all others.
Walker* StartWalking(WalkerTable* table, const Value& mover, int32_t mode, int32_t lag, const Value& target,
                     int32_t distance, uint16_t stepSize);
// The mover's walker, or none.
Walker* FindWalker(WalkerTable* table, const Value& mover);
// Removes the mover's walker, if any (the pass learns of it through the current slot).
void StopWalking(WalkerTable* table, const Value& mover);
// One step of one walker by its mode; 0 ends the walk. Runs world code: the walker may be gone
// or replaced afterwards.
int StepWalker(WalkerTable* table, Walker* walker);
// The erasure scan: the current value visitor on every walker's mover and target, in slot order.
void ScanWalkerRefs(WalkerTable* table);
// The erasure of an atom (type codes 1 to 4): clears the walkers' targets that name it.
void ClearWalkerTargets(WalkerTable* table, uint8_t type);
