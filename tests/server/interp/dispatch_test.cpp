// The dispatch loop's lists against the handler table: every instruction a world may hold runs
// in the loop's body or in a handler, a body that passes cases on has a handler to take them,
// and the bad instruction has neither.
#include <gtest/gtest.h>

#include "libvorn/server/interp/dispatchops.h"
#include "libvorn/server/interp/exec.h"

namespace {

const QZFastOp* FastOp(uint16_t op) {
  for (const QZFastOp& f : kFastOps)
    if (f.op == op) return &f;
  return nullptr;
}

TEST(DispatchTables, EveryOpcodeButTheBadOneRuns) {
  for (uint16_t op = 0; op < kQZOpCount; ++op) {
    const QZOpInfo& info = QZOp(op);
    bool handled = OpHandlers[op] != nullptr;
    const QZFastOp* fast = FastOp(op);
    if (op == kQZOpBad) {
      EXPECT_FALSE(fast || handled) << "the bad instruction must stay unhandled";
      continue;
    }
    EXPECT_TRUE(fast || handled) << op << " " << info.name
                                 << ((info.flags & kOpEmitted) ? " (emitted)" : " (older worlds)")
                                 << " has neither a body in the loop nor a handler";
  }
}

TEST(DispatchTables, FastBodiesAgreeWithTheHandlers) {
  for (const QZFastOp& f : kFastOps) {
    // A body that passes cases on needs the handler; one that takes them all leaves none unused.
    EXPECT_EQ(OpHandlers[f.op] != nullptr, f.restToHandler)
        << f.op << " " << QZOp(f.op).name
        << (f.restToHandler ? " passes cases to a handler it does not have" : " has a handler that never runs");
  }
}

TEST(DispatchTables, ShortFormsFallBackToAnInstructionThatRuns) {
  for (const QZQuickOp& q : kQuickOps) {
    EXPECT_EQ(QuickFirstOp(q.number), q.first);
    EXPECT_TRUE(q.first < kQZOpCount && q.first != kQZOpBad) << q.number;
    EXPECT_TRUE(FastOp(q.first) || OpHandlers[q.first]) << q.number << " begins with " << QZOp(q.first).name;
  }
  // Any other word is its own instruction.
  EXPECT_EQ(QuickFirstOp(qzop::kAdd), qzop::kAdd);
  EXPECT_EQ(QuickFirstOp(kQZOpCount), kQZOpCount);
}

}  // namespace
