// The dispatch loop's lists against the handler table and the quickening: every instruction a
// world may hold runs in the loop's body or in a handler, a body that passes cases on has a
// handler to take them, the bad instruction has neither, and each short form stands where the
// instruction it begins with stood.
#include <gtest/gtest.h>

#include <set>

#include "libvorn/server/interp/dispatchops.h"
#include "libvorn/server/interp/exec.h"
#include "libvorn/server/interp/verifier.h"
#include "tests/server/interp/compiled_testhelp.h"

namespace vorntest {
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

// Every sequence that has a short form, on x and s (arguments of on_arg, locals of on_local).
const char* kSequences = R"(	. = x + 1
	if (x < 2)
		. = 2
	s += x + 2
	s -= x - 1
	s += x % 3
	s += x
	. = f(x - 1)
	if (x)
		. = 3
	if (!x)
		. = 4
	return x
)";
const char* kShortFormProcs = R"(datum/box
	var/n = 1
	var/list/L
	proc/get()
		var/a = L[1]
		L[2] = L[1]
		return n * n + a
proc/f(x)
	return x
proc/add_back(a, b)
	return a + b
proc/loops(n, list/L)
	var/s = 0
	for (var/i = 1 to n)
		s += i + 1
	for (var/j = 1 to n)
		s += j % 7
		s += 1
	for (var/v in L)
		s += v
	. = s
)";

class ShortFormTest : public CompiledFixture {};

// What the quickening writes over a word is a listed short form that begins with the instruction
// it replaced, and every listed form is written somewhere in the procs above.
TEST_F(ShortFormTest, EachFormReplacesTheInstructionItBeginsWith) {
  Load(std::string(kShortFormProcs) + "proc/on_arg(x, s)\n" + kSequences +
       "proc/on_local(a)\n\tvar/x = a\n\tvar/s = 0\n" + kSequences);
  std::set<uint16_t> seen;
  for (const char* name : {"/proc/on_arg", "/proc/on_local", "/proc/add_back", "/proc/loops", "/datum/box/proc/get"}) {
    uint16_t id = ProcAt(name);
    const ProcEntry* e = ProcEntryOf(id);
    ASSERT_NE(nullptr, e) << name;
    const uint16_t* plain = GetIdArrayIds(World().procs[id]->code)->ids;
    for (uint32_t at = 0; at < e->length; ++at) {
      if (e->code[at] == plain[at]) continue;
      EXPECT_GE(e->code[at], kQZOpCount) << name << " at " << at;
      EXPECT_EQ(plain[at], QuickFirstOp(e->code[at])) << name << " at " << at << ": " << e->code[at];
      seen.insert(e->code[at]);
    }
  }
  for (const QZQuickOp& q : kQuickOps) EXPECT_TRUE(seen.count(q.number)) << q.number << " never written";
  EXPECT_EQ(sizeof(kQuickOps) / sizeof(kQuickOps[0]), seen.size());
}

}  // namespace
}  // namespace vorntest
