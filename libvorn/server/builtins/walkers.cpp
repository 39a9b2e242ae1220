// The walker table's state: the records, the countdown of every tick and the reset at unload.
#include "libvorn/server/builtins/walkers.h"

#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/builtins/directions.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/interp/sleepqueue.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/world/changestamp.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/queries.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/world_services.h"

// A walker owns a reference to its mover and to its target, so a temporary one that merely borrows
// a value must be emptied before it goes out of scope.
Walker::~Walker() {
  ClearValue(&mover);
  ClearValue(&target);
}

// The mover alone is the key: mode, lag and target play no part, so a probe with just the mover
// set finds the walker.
int Walker::Compare(BagItem* other) { return CompareValues(mover, Of(other)->mover); }

void Walker::Copy(BagItem* other) {
  Walker* o = Of(other);
  mode = o->mode;
  lag = o->lag;
  stepSize = o->stepSize;
  countdown = o->countdown;
  distance = o->distance;
  // The new reference is taken before the old one is dropped; if both are the same value, the
  // other order could free it in between.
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

// Steps the walkers whose countdown has run out, and rebuilds the table's minimum on the way. The
// minimum is a lower bound of all countdowns, so a positive one means that nobody is due.
void Walker::StepAll(WalkerTable* table) {
  if (table->minimum > 0) return;
  NoteWorldChange();
  // Reset before the first step, because StartWalking may lower it from world code while the pass
  // runs.
  table->minimum = INT_MAX;
  Bag& bag = table->walkers;
  int stepped = 0;
  // Slot order: a walker started during a step lands in some slot and is found by a later pass
  // when this one has passed its slot.
  for (uint32_t i = 0; i < bag.blockCount * bag.blockSize; ++i) {
    // Marks the walker being stepped. StopWalking sets it to -1 when it removes that walker, so
    // the comparison after the step tells whether the slot still holds the same one, even if it
    // was filled again.
    table->currentSlot = (int32_t)i;
    BagItem* item = bag.ItemAtSlot(i);
    if (!item) continue;
    if (int32_t countdown = Walker::Of(item)->countdown; countdown > 0) {
      if (countdown < table->minimum) table->minimum = countdown;
      continue;
    }
    // No pointer is kept across the step: world code may remove, replace or add walkers, and
    // the bag's blocks may move.
    int result = StepWalker(table, Walker::Of(item));
    if (table->currentSlot == (int32_t)i) {
      BagItem* still = bag.ItemAtSlot(i);
      if (result && still) {
        Walker* w = Walker::Of(still);
        // A positive countdown here was set by world code that restarted the walk during its own
        // step, and is kept.
        if (w->countdown <= 0) {
          w->countdown = w->lag > 0 ? w->lag : 1;
          if (w->countdown < table->minimum) table->minimum = w->countdown;
        }
      } else if (!result) {
        // A result of 0 ends the walk. The mark is cleared before the removal, as the slot no
        // longer stands for a running step.
        table->currentSlot = -1;
        bag.RemoveAt(i);
      }
    }
    // Counts the steps made, not the slots passed, and looks at the clock at every hundredth.
    // Walkers already stepped have a positive countdown again, so the continued pass doesn't step
    // them twice.
    if (++stepped % 100 == 0 && SleepRunnerIsLate()) {
      // The zero-tick timer continues the pass from slot 0 with the walkers still due.
      table->minimum = 0;
      break;
    }
  }
  table->currentSlot = -1;
}

WalkerTable* WorldWalkers() {
  // Never destroyed: the walkers' references would be dropped after the world is gone.
  static WalkerTable* table = new WalkerTable;
  return table;
}

void ResetWalkerTable(WalkerTable* table) {
  table->walkers.Clear();
  table->currentSlot = -1;
  // With no walkers the minimum is as high as it goes, so StepAll returns at once until
  // StartWalking lowers it.
  table->minimum = INT_MAX;
}

void AdvanceWalkers(WalkerTable* table, int32_t ticks) {
  // No tick passed: no countdown moves, and the minimum already bounds them all from below.
  if (ticks <= 0) return;
  table->minimum = INT_MAX;
  for (BagItem* item = table->walkers.First(); item; item = table->walkers.Next(item)) {
    Walker* w = Walker::Of(item);
    // Stops at 0 rather than going below: after 3 ticks a countdown of 5 is 2, and one of 2 is 0
    // and due.
    w->countdown = w->countdown < ticks ? 0 : w->countdown - ticks;
    if (w->countdown < table->minimum) table->minimum = w->countdown;
  }
}

Walker* FindWalker(WalkerTable* table, const Value& mover) {
  // The probe holds the mover without a reference and is emptied before its destructor runs.
  Walker probe;
  probe.mover = mover;
  BagItem* found = table->walkers.Find(&probe);
  probe.mover = kNullValue;
  return found ? Walker::Of(found) : nullptr;
}

// Starts a walk or changes the one the mover already has; a mover has one walk at a time. Returns
// null when the table takes no new walker.
Walker* StartWalking(WalkerTable* table, const Value& mover, int32_t mode, int32_t lag, const Value& target,
                     int32_t distance, uint16_t stepSize) {
  Walker* w = FindWalker(table, mover);
  if (w) {
    // The ticks since the last step, as the 16-bit lags count them.
    int32_t elapsed = (uint16_t)(w->lag - w->countdown);
    // The time already waited counts towards the new lag. With lag 10 and countdown 4, 6 ticks
    // have passed: a new lag of 8 leaves 2, while a lag of 5 is already used up and starts over at
    // 5.
    w->countdown = lag > elapsed ? lag - elapsed : lag;
    if (stepSize == 0) stepSize = w->stepSize;
  } else {
    Walker key;
    key.mover = mover;
    // The key drops this reference in its destructor, unlike the probe in FindWalker, which
    // borrows.
    IncRefCount(mover);
    key.countdown = lag;
    w = Walker::Of(table->walkers.Insert(&key));
    if (!w) return nullptr;
  }
  w->mode = mode;
  w->lag = lag > 0 ? lag : 1;
  w->stepSize = stepSize;
  IncRefCount(target);
  DecRefCount(w->target);
  w->target = target;
  w->distance = distance;
  // A walk with lag 0 still waits one tick for its first step.
  if (w->countdown == 0) w->countdown = 1;
  // The tick needs waking just when this walker is due sooner than the minimum known so far.
  if (w->countdown < table->minimum) {
    table->minimum = w->countdown < 0 ? 0 : w->countdown;
    EnsureTickRunning();
  }
  return w;
}

void StopWalking(WalkerTable* table, const Value& mover) {
  Walker* w = FindWalker(table, mover);
  if (!w) return;
  // Tells a pass in progress that its walker is gone, so that StepAll doesn't rearm or remove
  // whatever lands in the slot.
  if ((int32_t)w->slot == table->currentSlot) table->currentSlot = -1;
  table->walkers.RemoveSlot(w);
}

void StopWalking(const Value& thing) { StopWalking(WorldWalkers(), thing); }

namespace {

bool IsWalkable(const Value& v) { return v.type == kValObj || v.type == kValMob || v.type == kValImage; }
// Relies on the value types from kValTurf to kValArea being consecutive.
bool IsAtomValue(const Value& v) { return v.type >= kValTurf && v.type <= kValArea; }
// Anything else becomes null, which makes the target modes of StepWalker return 0 and so end the
// walk at its first step.
Value AtomOrNull(const Value& v) { return IsAtomValue(v) ? v : kNullValue; }

}  // namespace

// Makes one step and returns 0 when the walk is over, 1 when it goes on. A blocked step doesn't
// end it: the results of the step calls are not passed on.
int StepWalker(WalkerTable* table, Walker* walker) {
  if (!IsValidRef(walker->mover)) return 0;
  // Copies: the step runs world code, after which the walker may be gone.
  Value mover = walker->mover, target = walker->target;
  uint16_t stepSize = walker->stepSize;
  switch (walker->mode) {
  case 0:
    // In this mode the distance field carries the direction, as WalkInDir stores it.
    StepInDir(mover, (uint8_t)walker->distance, stepSize);
    return 1;
  case 1:
    if (!IsAtomValue(target)) return 0;
    StepTo(mover, target, (uint16_t)walker->distance, stepSize);
    return 1;
  case 2:
    if (!IsAtomValue(target)) return 0;
    StepAway(mover, target, (uint16_t)walker->distance, stepSize);
    return 1;
  case 3:
    if (!IsAtomValue(target)) return 0;
    // The direction is worked out anew at every step, so the walk follows a moving target.
    StepInDir(mover, GetDirBetween(mover, target), stepSize);
    return 1;
  case 4: {
    int32_t slot = (int32_t)walker->slot;
    int flag = 0;
    if (target.type == kValNumber) {
      float f = ValueNumber(target);
      // Limited before the conversion so that the number fits a signed byte: 300 becomes 127.
      flag = f > 127 ? 127 : f < -127 ? -127 : (int)f;
    }
    bool moved = StepRand(mover, (uint8_t)flag, stepSize);
    // The target is written back just when the walk survived its step, and through a fresh lookup,
    // since the blocks may have moved.
    if (slot == table->currentSlot) {
      if (BagItem* item = table->walkers.ItemAtSlot((uint32_t)slot)) {
        Walker* w = Walker::Of(item);
        ClearValue(&w->target);
        // The target is the memory of a random walk: 1 at the start and after a blocked step, null
        // after a move, which gives StepRand a flag of 0 next time.
        w->target = moved ? kNullValue : MakeFloatValue(1);
      }
    }
    return 1;
  }
  default:
    return 1;
  }
}

// Shows the visitor the address of both values that each walker holds; without a current visitor
// there is nothing to do.
void ScanWalkerRefs(WalkerTable* table) {
  ValueVisitor visit = CurrentValueVisitor;
  if (!visit) return;
  for (BagItem* item = table->walkers.FirstSlot(); item; item = table->walkers.NextSlot(item)) {
    visit(&Walker::Of(item)->mover);
    visit(&Walker::Of(item)->target);
  }
}

// Movers are left alone here: StepWalker ends the walk of one that is no longer valid.
void ClearWalkerTargets(WalkerTable* table, uint8_t type) {
  if (type < kValTurf || type > kValArea) return;
  for (BagItem* item = table->walkers.First(); item; item = table->walkers.Next(item))
    ClearErasedRef(&Walker::Of(item)->target);
}

// ---- the walk and step entry points of world code ----

bool (*MovementHook)(const MovementCall& call) = nullptr;

namespace {
// The caller must have tested MovementHook, which is called here without a check. At most four
// numbers fit in a call.
bool Record(const char* routine, const Value& mover, const Value& target, std::initializer_list<uint32_t> numbers) {
  MovementCall call{routine, mover, target, {0, 0, 0, 0}, 0};
  for (uint32_t n : numbers) call.numbers[call.count++] = n;
  return MovementHook(call);
}
}  // namespace

void WalkInDir(const Value& mover, uint8_t dir, uint16_t lag, uint16_t stepSize) {
  // A set hook replaces the action altogether, before the mover is even checked.
  if (MovementHook) { Record("WalkInDir", mover, kNullValue, {dir, lag, stepSize}); return; }
  if (!IsWalkable(mover)) return;
  if (dir == 0) StopWalking(WorldWalkers(), mover);
  else StartWalking(WorldWalkers(), mover, 0, lag, kNullValue, dir, stepSize);
}

void WalkTo(const Value& mover, const Value& target, uint16_t minimum, uint16_t lag, uint16_t stepSize) {
  if (MovementHook) { Record("WalkTo", mover, target, {minimum, lag, stepSize}); return; }
  if (IsWalkable(mover)) StartWalking(WorldWalkers(), mover, 1, lag, AtomOrNull(target), minimum, stepSize);
}

void WalkAway(const Value& mover, const Value& target, uint16_t maximum, uint16_t lag, uint16_t stepSize) {
  if (MovementHook) { Record("WalkAway", mover, target, {maximum, lag, stepSize}); return; }
  if (IsWalkable(mover)) StartWalking(WorldWalkers(), mover, 2, lag, AtomOrNull(target), maximum, stepSize);
}

void WalkTowards(const Value& mover, const Value& target, uint16_t lag, uint16_t stepSize) {
  if (MovementHook) { Record("WalkTowards", mover, target, {lag, stepSize}); return; }
  if (IsWalkable(mover)) StartWalking(WorldWalkers(), mover, 3, lag, AtomOrNull(target), 0, stepSize);
}

void WalkRand(const Value& mover, uint16_t lag, uint16_t stepSize) {
  if (MovementHook) { Record("WalkRand", mover, kNullValue, {lag, stepSize}); return; }
  if (IsWalkable(mover)) StartWalking(WorldWalkers(), mover, 4, lag, MakeFloatValue(1), 0, stepSize);
}

bool StepInDir(const Value& mover, uint8_t dir, uint16_t stepSize) {
  if (MovementHook) return Record("StepInDir", mover, kNullValue, {dir, stepSize});
  Value turf = GetContainingTurf(mover);
  // A mover with custom bounds moves by the step size from where it is; the others below go a
  // whole turf and ignore the step size.
  if (AtomHasCustomBounds(mover.type, mover.data)) return StepMoverOk(mover, mover, turf, dir, stepSize);
  Value dest = GetStep3D(turf, dir);
  // Off the map, or no change of turf, counts as a failed step.
  if (dest.type != kValTurf || ValuesEqual(dest, turf)) return false;
  return StepTileMoverOk(mover, mover, dest, dir);
}

bool StepTowards(const Value& mover, const Value& target, uint16_t stepSize) {
  if (MovementHook) return Record("StepTowards", mover, target, {stepSize});
  return StepInDir(mover, GetDirBetween(mover, target), stepSize);
}

Value GetStepOfAtom(const Value& atom, uint8_t dir) { return GetStep3D(GetContainingTurf(atom), dir); }

// Works out the turf without moving anything; both ends are taken at their containing turfs.
Value GetStepTowards(const Value& atom, const Value& target) {
  Value from = GetContainingTurf(atom);
  return GetStep3D(from, GetDir(from, GetContainingTurf(target)));
}
