// The small stack moves of the built-in instructions: taking the top value off, replacing it,
// pushing a new text, and the text a value reads as. The verifier has checked every proc's
// stack depth against the instruction table, so a handler takes its operands without testing
// the depth again.
#pragma once

#include <string>

#include "libvorn/builder/value.h"
#include "libvorn/server/interp/exec.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"

namespace interp {

// The top value; its reference moves to the caller.
inline Value Pop(ExecContext* c) {
  Value v = c->stack[--c->stackTop];
  c->stack[c->stackTop] = kNullValue;
  return v;
}

inline Value& Top(ExecContext* c) { return c->stack[c->stackTop - 1]; }

// The top value is replaced by v (its reference moves in); the old one is released.
inline void ReplaceTop(ExecContext* c, Value v) {
  Value old = Top(c);
  Top(c) = v;
  DecRefCount(old);
}

// Stores v in the slot (its reference moves in) and releases the old value.
inline void StoreValue(Value* slot, Value v) {
  Value old = *slot;
  *slot = v;
  DecRefCount(old);
}

inline void PushNumber(ExecContext* c, float f) { PushContextValue(c, MakeFloatValue(f)); }

// Pops a value taken as a number (0 for a non-number), releasing it.
inline float PopNumber(ExecContext* c) {
  Value v = Pop(c);
  float f = ValueNumber(v);
  DecRefCount(v);
  return f;
}

// The text of a text value; "" for any other value.
inline const char* TextOf(const Value& v) {
  if (v.type != kValText) return "";
  const char* s = GetStringText(v.data);
  return s ? s : "";
}

// A text value of a copy of s with one reference (null when it cannot be interned).
inline Value NewText(const char* s) {
  Value v = MakeValue(AddString(s), kValText);
  IncRefCount(v);
  return v;
}
inline Value NewText(const std::string& s) { return NewText(s.c_str()); }
// The same for an interned string id (0xFFFF gives null).
inline Value TextValue(uint32_t id) {
  Value v = MakeValue(id, kValText);
  IncRefCount(v);
  return v;
}

}  // namespace interp
