// The walker table's state: the records, the countdown of every tick and the reset at unload.
#include "libvorn/server/builtins/walkers.h"

#include "libvorn/builder/value.h"
#include "libvorn/server/world/values.h"

Walker::~Walker() {
  ClearValue(&mover);
  ClearValue(&target);
}

int Walker::Compare(BagItem* other) { return CompareValues(mover, Of(other)->mover); }

void Walker::Copy(BagItem* other) {
  Walker* o = Of(other);
  mode = o->mode;
  lag = o->lag;
  stepSize = o->stepSize;
  countdown = o->countdown;
  distance = o->distance;
  IncRefCount(o->mover);
  DecRefCount(mover);
  mover = o->mover;
  IncRefCount(o->target);
  DecRefCount(target);
  target = o->target;
}

void Walker::AfterRemoval() {
  ClearValue(&mover);
  ClearValue(&target);
}

void Walker::StepAll(WalkerTable* table) {
  // The steps themselves come with the walk procs; until then no walker is ever due.
  (void)table;
}

WalkerTable* WorldWalkers() {
  // Never destroyed: the walkers' references would be dropped after the world is gone.
  static WalkerTable* table = new WalkerTable;
  return table;
}

void ResetWalkerTable(WalkerTable* table) {
  table->walkers.Clear();
  table->currentSlot = -1;
  table->minimum = INT_MAX;
}

void AdvanceWalkers(WalkerTable* table, int32_t ticks) {
  table->minimum = INT_MAX;
  for (BagItem* item = table->walkers.First(); item; item = table->walkers.Next(item)) {
    Walker* w = Walker::Of(item);
    w->countdown = w->countdown < ticks ? 0 : w->countdown - ticks;
    if (w->countdown < table->minimum) table->minimum = w->countdown;
  }
}
