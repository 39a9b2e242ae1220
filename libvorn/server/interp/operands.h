// The operand handling the interpreter's value instructions share: popping and replacing stack
// values, the type classes of the operator tables (list-like, icon-like) and the numbers of
// operands that count as 0 when they are not numbers.
#pragma once

#include <cstdint>

#include "libvorn/builder/value.h"
#include "libvorn/server/interp/exec.h"
#include "libvorn/server/interp/stackops.h"
#include "libvorn/server/world/values.h"

// The value depth places below the top (0 the top); the stack keeps its reference.
inline Value& StackValue(ExecContext* c, uint16_t depth = 0) { return c->stack[c->stackTop - 1 - depth]; }

// The top value, its reference moved to the caller.
inline Value PopStack(ExecContext* c) { return interp::Pop(c); }

// Releases the top n values.
inline void DropStack(ExecContext* c, uint16_t n) {
  while (n--) DecRefCount(PopStack(c));
}

using interp::ReplaceTop;

// The second value becomes r and the top is dropped: the result of a two-operand instruction.
inline void ReplaceOperands(ExecContext* c, Value r) {
  DecRefCount(PopStack(c));
  ReplaceTop(c, r);
}

// A counted copy of v.
inline Value Counted(const Value& v) {
  IncRefCount(v);
  return v;
}

// Lists and every list view (the arguments of a running proc included).
inline bool IsListLike(uint8_t code) { return code == kValList || code == kValArgs || IsListViewType(code); }
// Resource files and heap objects (dynamic icons).
inline bool IsIconLike(uint8_t code) { return code == kValResource || code == kValHeapObject; }

inline Value NumberValue(float f) { return MakeFloatValue(f); }
inline Value TruthValue(bool b) { return MakeFloatValue(b ? 1.0f : 0.0f); }
// A new text value with one reference.
inline Value NewTextValue(const char* text) { return interp::NewText(text); }
