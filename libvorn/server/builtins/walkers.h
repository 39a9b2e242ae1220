// The walkers of the world: one record per thing that world code set walking, in the world's
// walker table, and the per-tick countdown and pass that the sleep queue's tick drives.
#pragma once

#include <climits>
#include <cstdint>

#include "libvorn/utils/bag.h"
#include "libvorn/utils/value.h"

struct WalkerTable;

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
  int32_t minimum = INT_MAX;       // the smallest countdown known, INT_MAX none
};

// The walker table of the running world.
WalkerTable* WorldWalkers();
// Every walker released; no slot stepped; no countdown known (world unload).
void ResetWalkerTable(WalkerTable* table);
// Every countdown lowered by ticks (to no less than 0); the minimum recomputed over all.
void AdvanceWalkers(WalkerTable* table, int32_t ticks);
