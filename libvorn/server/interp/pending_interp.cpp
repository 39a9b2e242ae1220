// Provisional bodies of interpreter services until the interpreter defines them: no proc can be
// waiting or running yet, so hub answers find nobody, proc calls run nothing (or what the
// installed test hooks do) and the context is empty. The interpreter deletes each body here when
// it defines the function (the file goes with the last of them).
#include <cstdarg>
#include <cstdio>

#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/utils/debugio.h"

InterpHooks* InstalledInterpHooks = nullptr;
ValueVisitor CurrentValueVisitor = nullptr;
IdVisitor CurrentIdVisitor = nullptr;

// No proc waits on a child yet.
void DeliverChildExit(int32_t pid, int32_t exitCode) {
  VORN_PENDING();
  (void)pid, (void)exitCode;
}

// No proc waits on a client's answer yet.
Value ClientPromptCandidates(uint32_t key, uint16_t client, uint32_t generation) {
  VORN_PENDING();
  (void)key, (void)client, (void)generation;
  return kNullValue;
}

void DeliverWaitKind7(Value value, uint32_t key, uint16_t client, uint32_t generation) {
  VORN_PENDING();
  (void)value, (void)key, (void)client, (void)generation;
}

void MedalActionReturn(int8_t result, const char* text, int32_t key) {
  VORN_PENDING();
  (void)result, (void)text, (void)key;
}

void HubInfoExchangeReturn(const char* text, int32_t key) {
  VORN_PENDING();
  (void)text, (void)key;
}

bool (*PendingInputHook)(uint16_t client, int32_t key, Value* candidates) = nullptr;

// No wait table yet: a test may stand in for it.
bool PendingInputCandidates(uint16_t client, int32_t key, Value* candidates) {
  VORN_PENDING();
  *candidates = kNullValue;
  return PendingInputHook && PendingInputHook(client, key, candidates);
}


// ---- erasure and the reference walk over the world model's own holders ----

#include "libvorn/builder/value.h"
#include "libvorn/server/interp/procstate.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/wtables.h"

namespace {

Value eraseTarget = kNullValue;
uint32_t eraseRemaining = 0;

// Whether v names the thing being erased: the thing itself or a list view of it.
bool NamesTarget(const Value& v) {
  if (v.type == eraseTarget.type) return v.data == eraseTarget.data;
  if (!IsListViewType(v.type) || v.type == kValTurfVerbs) return false;
  uint8_t owner = 0;
  switch (ValueCountedOnOf(v.type)) {
    case kCountedObj: owner = kValObj; break;
    case kCountedMob: owner = kValMob; break;
    case kCountedArea: owner = kValArea; break;
    case kCountedImage: owner = kValImage; break;
    case kCountedDatum: owner = kValDatum; break;
    default: return false;
  }
  return owner == eraseTarget.type && v.data == eraseTarget.data;
}

void EraseVisitor(Value* v) {
  if (!NamesTarget(*v)) return;
  // Only a match counted on the thing took one of its references.
  if (ValueCountedOnOf(v->type) != kCountedNone && eraseRemaining) --eraseRemaining;
  *v = kNullValue;
}

}  // namespace

void ClearErasedRef(Value* v) { EraseVisitor(v); }

void EraseObject(Value thing, uint32_t expected) {
  VORN_PENDING();
  Value savedTarget = eraseTarget;
  uint32_t savedRemaining = eraseRemaining;
  eraseTarget = thing;
  eraseRemaining = expected;
  // The holders of running C++ code first: what they held reads as null after their call.
  EraseFromProcStates(thing);
  if (expected) WalkAllValues(EraseVisitor, nullptr, 0);
  if (eraseRemaining)
    BugPrintf("Finished erasure with refcount=%lu (ref=%hx:%lu) QZ (%s:%lu)\n", (unsigned long)eraseRemaining,
              (unsigned short)thing.type, (unsigned long)thing.data, CurrentSourceFile(),
              (unsigned long)CurrentSourceLine());
  eraseTarget = savedTarget;
  eraseRemaining = savedRemaining;
}

void WalkAllValues(ValueVisitor values, IdVisitor ids, int flag) {
  VORN_PENDING();
  (void)flag;
  ValueVisitor savedValues = CurrentValueVisitor;
  IdVisitor savedIds = CurrentIdVisitor;
  CurrentValueVisitor = values;
  CurrentIdVisitor = ids;
  VisitWorldModelValues();
  CurrentValueVisitor = savedValues;
  CurrentIdVisitor = savedIds;
}
