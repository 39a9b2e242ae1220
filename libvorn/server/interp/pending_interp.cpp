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
