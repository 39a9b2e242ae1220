// The calls that pass their arguments as one list (expanded by the callee at entry), new with an
// argument list, the constant associative list, and the image and sound constructors that bind
// their parameters by position or from a list.
#include <algorithm>

#include "libvorn/builder/opcodes.h"
#include "libvorn/builder/predef.h"
#include "libvorn/builder/records.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/interp/calls.h"
#include "libvorn/server/interp/create.h"
#include "libvorn/server/interp/operands.h"
#include "libvorn/server/interp/output.h"
#include "libvorn/server/interp/sleepqueue.h"
#include "libvorn/server/interp/support.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/typepaths.h"
#include "libvorn/server/world/typequeries.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/worldrsc.h"

namespace {

// A proc call with a list: a proc call (0x02) whose single argument is expanded (0x08).
constexpr uint8_t kListCall = kCallAsProc | kCallArgList;

// The running proc's flags as a call of its own passes them on: never queued or detached.
uint8_t PassedOnFlags(ExecContext* c) { return (uint8_t)((c->proc->flags & 0xE3) | kCallArgList); }

// The result of a call made by an instruction, pushed unless the run left the C stack.
int PushCalled(ExecContext* c, Value r) {
  if (Interp.currentContext != c) {
    DecRefCount(r);
    return kOpLeft;
  }
  PushContextValue(c, r);
  return AfterCall(c) ? kOpEnds : kOpNext;
}

// A proc value, or a text naming a proc; 0xFFFF for anything else.
uint16_t ProcOf(const Value& p) {
  Value v = p.type == kValText ? TextToPath(p.data) : p;
  return v.type == kValProc ? TypeIdOfData(v.data) : (uint16_t)0xFFFF;
}

int OpCallParentList(ExecContext* c) {
  Value list = PopStack(c);
  c->inCall = 1;
  Value r = CallMethod(c->proc, PassedOnFlags(c), &list, 1);
  DecRefCount(list);
  return PushCalled(c, r);
}

int OpCallSelfList(ExecContext* c) {
  Value list = PopStack(c);
  ProcInstance* p = c->proc;
  c->inCall = 1;
  Value r = CallProcById(p->usr, PassedOnFlags(c), p->procId, 0, p->src, &list, 1, nullptr, nullptr);
  return PushCalled(c, r);
}

int OpCallValueList(ExecContext* c) {
  uint16_t proc = ProcOf(StackValue(c, 1));
  if (proc == 0xFFFF || !GetProc(proc)) {
    RuntimeError("bad proc");
    return kOpNext;
  }
  Value list = PopStack(c);
  DropStack(c, 1);
  c->inCall = 1;
  Value r = CallProcById(c->proc->usr, kListCall, proc, 0, kNullValue, &list, 1, nullptr, nullptr);
  return PushCalled(c, r);
}

int OpCallGlobalList(ExecContext* c) {
  uint16_t proc = c->code[++c->pc];
  Value list = PopStack(c);
  c->inCall = 1;
  Value r = CallProcById(c->proc->usr, kListCall, proc, 0, kNullValue, &list, 1, nullptr, nullptr);
  return PushCalled(c, r);
}

int OpSpawnCallList(ExecContext* c) {
  uint16_t proc = StackValue(c, 2).type == kValProc ? TypeIdOfData(StackValue(c, 2).data) : (uint16_t)0xFFFF;
  if (proc == 0xFFFF || !GetProc(proc)) {
    RuntimeError("bad proc");
    return kOpNext;
  }
  uint32_t ticks = ClampToUInt(ValueNumber(StackValue(c, 1)) * TickFactor());
  Value list = PopStack(c);
  DropStack(c, 2);
  ScheduleDelayedCall(proc, kCallArgList, c->proc->usr, &list, 1, ticks);
  return kOpNext;
}

int OpNewWithList(ExecContext* c) {
  Value list = PopStack(c);
  c->inCall = 1;
  Value made = CreateObject(&StackValue(c), &list, 1, true);
  if (Interp.currentContext != c) return kOpLeft;
  if (!ValuesEqual(made, StackValue(c))) StackValue(c) = made;
  return AfterCall(c) ? kOpEnds : kOpNext;
}

// A number key one past the end appends; any other key is stored as list[key] = value.
int OpAssocList(ExecContext* c) {
  uint16_t n = c->code[++c->pc];
  uint32_t id = AllocateList(0);
  if (id == 0xFFFF) {
    RuntimeError("Out of memory!");
    return kOpNext;
  }
  Value list = MakeValue(id, kValList);
  for (uint16_t i = 0; i < n; ++i) {
    const Value& key = StackValue(c, (uint16_t)(2 * (n - i) - 1));
    const Value& value = StackValue(c, (uint16_t)(2 * (n - i) - 2));
    if (key.type == kValNumber && ClampToUInt(ValueNumber(key)) == ListValueLength(list) + 1) ListAppend(list, value);
    else StoreIndexed(list, key, value);
  }
  DropStack(c, (uint16_t)(2 * n));
  PushContextValue(c, list);
  return kOpNext;
}

uint16_t WorldImageType() {
  WorldResources* world = EnsureWorldResources();
  return world ? world->imageType : 0xFFFF;
}

const uint32_t kSoundParams[5] = {kPredefFile, kPredefRepeat, kPredefWait, kPredefChannel, kPredefVolume};

int OpImageWithList(ExecContext* c) {
  ReplaceTop(c, ConstructImageFromList(StackValue(c), WorldImageType()));
  return kOpNext;
}

int OpImage(ExecContext* c) {
  uint16_t n = c->code[++c->pc];
  Value r = ConstructImage(&c->stack[c->stackTop - n], n, n, WorldImageType());
  DropStack(c, n);
  PushContextValue(c, r);
  return kOpNext;
}

// The five sound parameters (file, repeat, wait, channel, volume), n of them given.
void PlayBoundSound(const Value& target, const Value* a, uint32_t n) {
  float volume = n < 5 ? 100.0f : ValueNumber(a[4]);
  uint8_t channel = n < 4 ? 0 : (uint8_t)ClampToSByte(ValueNumber(a[3]));
  uint8_t wait = n >= 3 && ValueIsTrue(a[2]);
  int32_t repeat = n >= 2 && ValueIsTrue(a[1]);
  PlaySound(target, volume, n ? a[0] : kNullValue, repeat, wait, channel);
}

int OpSoundArgs(ExecContext* c) {
  uint16_t n = c->code[++c->pc];
  PlayBoundSound(StackValue(c, n), &c->stack[c->stackTop - n], n);
  DropStack(c, (uint16_t)(n + 1));
  return kOpNext;
}

int OpSoundList(ExecContext* c) {
  Value bound[5];
  uint32_t firstNamed = 5;
  BindProcArgs(StackValue(c), bound, kSoundParams, 5, &firstNamed);
  uint32_t n = firstNamed < 5 ? 5 : std::min<uint32_t>(ListValueLength(StackValue(c)), 5);
  PlayBoundSound(StackValue(c, 1), bound, n);
  DropStack(c, 2);
  return kOpNext;
}

const bool kArgListHandlersSet = [] {
  OpHandlers[qzop::kCallParentList] = OpCallParentList;
  OpHandlers[qzop::kCallSelfList] = OpCallSelfList;
  OpHandlers[qzop::kCallValueList] = OpCallValueList;
  OpHandlers[qzop::kCallGlobalList] = OpCallGlobalList;
  OpHandlers[qzop::kSpawnCallList] = OpSpawnCallList;
  OpHandlers[qzop::kNewWithList] = OpNewWithList;
  OpHandlers[qzop::kAssocList] = OpAssocList;
  OpHandlers[qzop::kImageWithList] = OpImageWithList;
  OpHandlers[qzop::kImage] = OpImage;
  OpHandlers[qzop::kSoundArgs] = OpSoundArgs;
  OpHandlers[qzop::kSoundList] = OpSoundList;
  return true;
}();

}  // namespace
