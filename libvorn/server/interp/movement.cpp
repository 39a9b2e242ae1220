// The movement instructions: the step, walk and get_step families (with and without a speed
// argument), which convert their arguments and call the walker routines, turn, get_dist and
// get_dir. A step runs Move and the world procs it calls, so it ends with the checks that follow
// a call.
#include "libvorn/builder/opcodes.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/icons/iconcache.h"
#include "libvorn/server/interp/exec.h"
#include "libvorn/server/interp/sleepqueue.h"
#include "libvorn/server/interp/stackops.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/utils/worldrecord.h"
#include "libvorn/utils/worldrsc.h"

using namespace interp;

namespace {

uint8_t PopByte(ExecContext* c) { return ClampToByte(PopNumber(c)); }
uint16_t PopUShort(ExecContext* c) { return ClampToUShort(PopNumber(c)); }
// A lag in tenths of a second, in ticks.
uint16_t PopLag(ExecContext* c) { return ClampToUShort(PopNumber(c) * TickFactor()); }

// A maximum distance of 0 means the world's default view size plus 1.
uint16_t OrViewDefault(uint16_t maximum) {
  if (maximum) return maximum;
  WorldResources* rs = WorldCtx() ? WorldCtx()->resources : nullptr;
  return rs ? (uint16_t)(EncodeWorldView(rs) + 1) : 1;
}

// The values the routine runs on: popped, held until the call returned.
struct Operands {
  Value ref = kNullValue, target = kNullValue;
  ~Operands() {
    DecRefCount(target);
    DecRefCount(ref);
  }
};

// The end of a step: the result in the test flag, then the checks after a call.
int AfterStep(ExecContext* c, bool moved) {
  if (Interp.currentContext != c) return kOpLeft;
  c->testFlag = moved ? 1 : 0;
  return AfterCall(c) ? kOpEnds : kOpNext;
}

int OpStep(ExecContext* c) {
  uint16_t op = c->code[c->pc];
  bool speedForm = op >= qzop::kStepSpeed;
  uint16_t speed = speedForm ? PopUShort(c) : 0;
  Operands o;
  c->inCall = kBracketBuiltin;   // Move's result is not this instruction's
  switch (speedForm ? op - qzop::kStepSpeed + qzop::kStep : op) {
    case qzop::kStep: {
      uint8_t dir = PopByte(c);
      o.ref = Pop(c);
      return AfterStep(c, StepInDir(o.ref, dir, speed));
    }
    case qzop::kStepTo: {
      uint16_t minimum = PopUShort(c);
      o.target = Pop(c);
      o.ref = Pop(c);
      return AfterStep(c, StepTo(o.ref, o.target, minimum, speed));
    }
    case qzop::kStepAway: {
      uint16_t maximum = PopUShort(c);
      if (!speedForm) maximum = OrViewDefault(maximum);
      o.target = Pop(c);
      o.ref = Pop(c);
      return AfterStep(c, StepAway(o.ref, o.target, maximum, speed));
    }
    case qzop::kStepTowards:
      o.target = Pop(c);
      o.ref = Pop(c);
      return AfterStep(c, StepTowards(o.ref, o.target, speed));
    default:
      o.ref = Pop(c);
      return AfterStep(c, StepRand(o.ref, 0, speed));
  }
}

int OpWalk(ExecContext* c) {
  uint16_t op = c->code[c->pc];
  bool speedForm = op >= qzop::kWalkSpeed;
  uint16_t speed = speedForm ? PopUShort(c) : 0;
  uint16_t lag = PopLag(c);
  Operands o;
  switch (speedForm ? op - qzop::kWalkSpeed + qzop::kWalk : op) {
    case qzop::kWalk: {
      uint8_t dir = PopByte(c);
      o.ref = Pop(c);
      WalkInDir(o.ref, dir, lag, speed);
      break;
    }
    case qzop::kWalkTo: {
      uint16_t minimum = PopUShort(c);
      o.target = Pop(c);
      o.ref = Pop(c);
      WalkTo(o.ref, o.target, minimum, lag, speed);
      break;
    }
    case qzop::kWalkAway: {
      uint16_t maximum = PopUShort(c);
      if (!speedForm) maximum = OrViewDefault(maximum);
      o.target = Pop(c);
      o.ref = Pop(c);
      WalkAway(o.ref, o.target, maximum, lag, speed);
      break;
    }
    case qzop::kWalkTowards:
      o.target = Pop(c);
      o.ref = Pop(c);
      WalkTowards(o.ref, o.target, lag, speed);
      break;
    default:
      o.ref = Pop(c);
      WalkRand(o.ref, lag, speed);
      break;
  }
  return kOpNext;
}

// Ref stays and is replaced by the turf (or null).
int OpGetStep(ExecContext* c) {
  uint16_t op = c->code[c->pc];
  Operands o;
  Value r = kNullValue;
  switch (op) {
    case qzop::kGetStep: {
      uint8_t dir = PopByte(c);
      r = GetStepOfAtom(Top(c), dir);
      break;
    }
    case qzop::kGetStepTo: {
      uint16_t minimum = PopUShort(c);
      o.target = Pop(c);
      r = GetStepTo(Top(c), o.target, minimum, 0);
      break;
    }
    case qzop::kGetStepAway: {
      uint16_t maximum = OrViewDefault(PopUShort(c));
      o.target = Pop(c);
      r = GetStepAway(Top(c), o.target, maximum, 0);
      break;
    }
    case qzop::kGetStepTowards:
      o.target = Pop(c);
      r = GetStepTowards(Top(c), o.target);
      break;
    default:
      r = GetStepRand(Top(c), 0, 0);
      break;
  }
  ReplaceTop(c, r);
  return kOpNext;
}

// A direction turned by 45 and 90 degree steps (the rest of the angle dropped), an icon turned,
// null kept.
int OpTurn(ExecContext* c) {
  int16_t angle = ClampToShort(PopNumber(c));
  const Value& dir = Top(c);
  if (dir.type == kValNumber) {
    uint8_t d = (uint8_t)ClampToShort(ValueNumber(dir));
    int16_t d16 = ClampToShort(ValueNumber(dir));
    bool turned = false;
    for (int a = angle; a >= 45 || a <= -45;) {
      if (a >= 90) d = TurnLeft90(d), a -= 90;
      else if (a >= 45) d = TurnLeft45(d), a -= 45;
      else if (a <= -90) d = TurnRight90(d), a += 90;
      else d = TurnRight45(d), a += 45;
      turned = true;
    }
    ReplaceTop(c, MakeFloatValue(turned ? (float)d : (float)d16));
    return kOpNext;
  }
  if (dir.type == kValNull) return kOpNext;
  if (dir.type == kValResource || dir.type == kValHeapObject) {
    ReplaceTop(c, IconArith(WorldCtx()->icons, dir, MakeFloatValue((float)angle), 5, 1, 1));
    return kOpNext;
  }
  RuntimeError("bad turn");
  return kOpNext;
}

bool IsNowhere(const Value& v) {
  return v.type == kValNull || v.type == kValErased || (v.type == kValNumber && ValueNumber(v) == 0.0f) ||
         (v.type == kValText && v.data == 0);
}

// The place of a value for get_dist: itself for a turf or area, else its containers climbed.
Value PlaceOf(Value v) {
  for (uint32_t steps = 0; steps < 0x20000; ++steps) {
    if (v.type == kValTurf || v.type == kValArea || IsNowhere(v)) return v;
    if (v.type != kValObj && v.type != kValMob && v.type != kValImage) return kNullValue;
    v = GetLoc(v);
  }
  return kNullValue;
}

// -1 for the same value, 127 when either is nowhere or not on a turf.
int OpGetDist(ExecContext* c) {
  Value b = Pop(c);
  const Value& a = Top(c);
  float r = -1;
  if (!ValuesEqual(a, b)) {
    Value pa = PlaceOf(a), pb = PlaceOf(b);
    if (IsNowhere(pa) || IsNowhere(pb)) r = 127;
    else if (ValuesEqual(pa, pb)) r = 0;
    else if (pa.type == kValTurf && pb.type == kValTurf) r = std::min<float>(127, TurfDistance(pa, pb));
    else r = 127;
  }
  DecRefCount(b);
  ReplaceTop(c, MakeFloatValue(r));
  return kOpNext;
}

int OpGetDir(ExecContext* c) {
  Value b = Pop(c);
  uint8_t d = GetDirBetween(Top(c), b);
  DecRefCount(b);
  ReplaceTop(c, MakeFloatValue((float)d));
  return kOpNext;
}

const bool kMovementHandlersSet = [] {
  for (uint16_t op = qzop::kStep; op <= qzop::kStepRand; ++op) OpHandlers[op] = OpStep;
  for (uint16_t op = qzop::kStepSpeed; op <= qzop::kStepRandSpeed; ++op) OpHandlers[op] = OpStep;
  for (uint16_t op = qzop::kWalk; op <= qzop::kWalkRand; ++op) OpHandlers[op] = OpWalk;
  for (uint16_t op = qzop::kWalkSpeed; op <= qzop::kWalkRandSpeed; ++op) OpHandlers[op] = OpWalk;
  for (uint16_t op = qzop::kGetStep; op <= qzop::kGetStepRand; ++op) OpHandlers[op] = OpGetStep;
  OpHandlers[qzop::kTurn] = OpTurn;
  OpHandlers[qzop::kGetDist] = OpGetDist;
  OpHandlers[qzop::kGetDir] = OpGetDir;
  return true;
}();

}  // namespace
