#include "libvorn/server/interp/procstate.h"

#include "libvorn/server/interp/interp_services.h"

namespace {
HardCodedProcState* head = nullptr;
}

HardCodedProcState::HardCodedProcState() : held{kNullValue, kNullValue}, next(head) { head = this; }

HardCodedProcState::~HardCodedProcState() {
  // LIFO in the normal case; an out-of-order end still unlinks the right state.
  for (HardCodedProcState** p = &head; *p; p = &(*p)->next)
    if (*p == this) {
      *p = next;
      return;
    }
}

void HardCodedProcState::EraseRef(Value erased) {
  for (Value& v : held)
    if (ValuesEqual(v, erased)) v = kNullValue;
  if (next) next->EraseRef(erased);
}

HardCodedProcWithArgs::HardCodedProcWithArgs(Value usr, Value src, Value* arguments, uint32_t count)
    : args(arguments), argCount(count) {
  held[0] = usr;
  held[1] = src;
}

void HardCodedProcWithArgs::EraseRef(Value erased) {
  HardCodedProcState::EraseRef(erased);
  // The arguments hold references: the erasure counts each one it clears.
  for (uint32_t i = argCount; i-- > 0;) ClearErasedRef(&args[i]);
}

HardCodedProcState* LiveProcStates() { return head; }

void EraseFromProcStates(Value erased) {
  if (head) head->EraseRef(erased);
}

void CutProcStatesTo(HardCodedProcState* mark) {
  for (HardCodedProcState* p = head; p; p = p->next)
    if (p == mark) {
      head = mark;
      return;
    }
  if (!mark) head = nullptr;
}
