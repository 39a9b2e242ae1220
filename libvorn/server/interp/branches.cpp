// The small instructions of nearly every proc: increments and decrements of a variable
// reference, the two switch dispatchers, the short-circuit operators, the waitfor bracket, the
// source position markers and the no-op.
#include <cmath>

#include "libvorn/builder/opcodes.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/interp/exec.h"
#include "libvorn/server/interp/interp_versions.h"
#include "libvorn/server/world/values.h"

namespace {

// From 468 on a switch entry matches only the same type code and data.
constexpr uint32_t kStrictSwitch = 468;

// The reference is read, then written with v +/- 1 (a non-number counts as 0), so it is
// evaluated twice. Prefix forms push the new number, postfix forms the old value.
int OpStep(ExecContext* c) {
  uint16_t op = c->code[c->pc];
  uint16_t at = c->pc;
  ReadProcVar();
  Value v = *c->result;
  *c->result = kNullValue;
  bool up = op == qzop::kPreIncrement || op == qzop::kPostIncrement || op == qzop::kIncrement;
  float n = (v.type == kValNumber ? ValueNumber(v) : 0.0f) + (up ? 1.0f : -1.0f);
  Value next = MakeFloatValue(n);
  if (op == qzop::kPreIncrement || op == qzop::kPreDecrement) PushContextValue(c, next);
  if (op == qzop::kPostIncrement || op == qzop::kPostDecrement) PushContextValue(c, v);
  else DecRefCount(v);
  c->pc = at;
  Value old = *c->result;
  *c->result = next;
  DecRefCount(old);
  WriteProcVar();
  return kOpNext;
}

Value ReadConstant(ExecContext* c) {
  uint16_t w0 = c->code[++c->pc];
  uint16_t w1 = c->code[++c->pc];
  uint16_t w2 = (w0 & 0xFF) == kValNumber ? c->code[++c->pc] : 0;
  return ValueFromWords(w0, w1, w2);
}

bool SwitchMatches(const Value& entry, const Value& s) {
  if (WorldAtLeast(kStrictSwitch)) return entry.type == s.type && entry.data == s.data;
  return ValuesEquivalent(entry, s);
}

// The value entries and the default target after pc; jumps.
int SwitchOnValues(ExecContext* c, uint16_t at, const Value& s) {
  uint16_t n = c->code[++c->pc];
  for (uint16_t i = 0; i < n; ++i) {
    Value entry = ReadConstant(c);
    uint16_t target = c->code[++c->pc];
    if (SwitchMatches(entry, s)) return JumpTo(c, at, target);
  }
  return JumpTo(c, at, c->code[c->pc + 1]);
}

Value PopValue(ExecContext* c) {
  Value v = c->stack[--c->stackTop];
  c->stack[c->stackTop] = kNullValue;
  return v;
}

// The switch value moves into the scratch slot while the entries are read.
int OpSwitch(ExecContext* c) {
  uint16_t at = c->pc;
  uint16_t op = c->code[at];
  Value s = PopValue(c);
  Value old = *c->scratch;
  *c->scratch = s;
  DecRefCount(old);
  if (op == qzop::kRangeSwitch) {
    uint16_t m = c->code[++c->pc];
    for (uint16_t i = 0; i < m; ++i) {
      Value low = ReadConstant(c);
      Value high = ReadConstant(c);
      uint16_t target = c->code[++c->pc];
      if (s.type != kValNumber) continue;
      float lo = low.type == kValNumber ? ValueNumber(low) : 0.0f;
      float hi = high.type == kValNumber ? ValueNumber(high) : 0.0f;
      float f = ValueNumber(s);
      if (lo <= f && f <= hi) return JumpTo(c, at, target);
    }
  }
  return SwitchOnValues(c, at, s);
}

int OpMarker(ExecContext* c) {
  switch (c->code[c->pc]) {
    case qzop::kWaitforBegin: ++c->waitDepth; break;
    case qzop::kWaitforEnd: --c->waitDepth; break;
    case qzop::kSourceFile: c->fileId = c->code[++c->pc]; break;
    case qzop::kSourceLine: c->line = c->code[++c->pc]; break;
    default: break;
  }
  return kOpNext;
}

const bool kBranchHandlersSet = [] {
  for (uint16_t op : {qzop::kPreIncrement, qzop::kPostIncrement, qzop::kPreDecrement, qzop::kPostDecrement,
                      qzop::kIncrement, qzop::kDecrement})
    OpHandlers[op] = OpStep;
  OpHandlers[qzop::kSwitch] = OpSwitch;
  OpHandlers[qzop::kRangeSwitch] = OpSwitch;
  for (uint16_t op : {qzop::kWaitforBegin, qzop::kWaitforEnd, qzop::kSourceFile, qzop::kSourceLine, qzop::kNop})
    OpHandlers[op] = OpMarker;
  return true;
}();

}  // namespace
