// The numeric loop instructions: the number checks of the bounds, the test-and-advance of the
// counter kept on the stack, and the drop of the loop's values at the end.
#include "libvorn/builder/opcodes.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/interp/exec.h"
#include "libvorn/server/world/values.h"

namespace {

bool StackHolds(ExecContext* c, uint32_t n) {
  if (c->stackTop >= n) return true;
  RuntimeErrorF("QORVA Error: bad instruction: %hu", (unsigned short)c->code[c->pc]);
  return false;
}

int OpEndRangeLoop(ExecContext* c) {
  uint16_t n = c->code[++c->pc];
  if (!StackHolds(c, n)) return kOpNext;
  for (uint16_t i = 0; i < n; ++i) {
    Value v = c->stack[--c->stackTop];
    c->stack[c->stackTop] = kNullValue;
    DropValueRef(v);
  }
  return kOpNext;
}

int OpBeginLoop(ExecContext* c) {
  uint32_t n = c->code[c->pc] == qzop::kBeginRangeLoop ? 2 : 3;
  if (!StackHolds(c, n)) return kOpNext;
  for (uint32_t i = 1; i <= n; ++i)
    if (c->stack[c->stackTop - i].type != kValNumber) RuntimeError("bad number");
  return kOpNext;
}

// While the counter has not passed the limit, it advances by 1 (or the step) and the loop
// variable gets its value from before; else on to the exit.
int OpNextNumber(ExecContext* c) {
  bool stepped = c->code[c->pc] == qzop::kNextSteppedNumber;
  if (!StackHolds(c, stepped ? 3 : 2)) return kOpNext;
  Value* counter = &c->stack[c->stackTop - (stepped ? 3 : 2)];
  float limit = ValueNumber(c->stack[c->stackTop - (stepped ? 2 : 1)]);
  float step = stepped ? ValueNumber(c->stack[c->stackTop - 1]) : 1.0f;
  float now = ValueNumber(*counter);
  TakeValueRef(*counter);
  Value old = *c->result;
  *c->result = *counter;
  DropValueRef(old);
  bool go = step > 0 ? limit >= now : now >= limit;
  uint16_t exit = c->code[c->pc + 1];
  if (!go) return JumpTo(c, c->pc, exit);
  Value was = *counter;
  *counter = MakeFloatValue(now + step);
  DropValueRef(was);
  ++c->pc;
  WriteProcVar();
  return kOpNext;
}

const bool kLoopHandlersSet = [] {
  OpHandlers[qzop::kEndRangeLoop] = OpEndRangeLoop;
  OpHandlers[qzop::kBeginRangeLoop] = OpBeginLoop;
  OpHandlers[qzop::kBeginSteppedLoop] = OpBeginLoop;
  OpHandlers[qzop::kNextRangeNumber] = OpNextNumber;
  OpHandlers[qzop::kNextSteppedNumber] = OpNextNumber;
  return true;
}();

}  // namespace
