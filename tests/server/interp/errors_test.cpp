// Runtime errors of world code: the counters, the proc report, the shutdown after repeated
// recursion overflows and numerical faults.
#include <gtest/gtest.h>

#include <csignal>
#include <new>
#include <string>

#include "libvorn/server/interp/exec.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/utils/arena.h"
#include "tests/testlib/interpworld.h"

namespace {

// Opcode 156 (not this unit's, no operands, no stack effect) stands for an instruction that fails.
constexpr uint16_t kFails = 156;
// Opcode 133 sets the line, as the line marker does; 132 the file.
int Fail(ExecContext*) {
  // Under a running proc this call does not come back: the proc made by Failing gives 4 and never
  // reaches its return of 9. With no proc running it does return, as the loose error further down
  // relies on.
  RuntimeError("boom");
  return kOpNext;
}
int SetLine(ExecContext* c) {
  // The increment comes first, so the word read is the operand after the opcode, and pc is left
  // standing on that operand.
  c->line = c->code[++c->pc];
  return kOpNext;
}
int SetFile(ExecContext* c) {
  c->fileId = c->code[++c->pc];
  return kOpNext;
}

#if defined(__x86_64__)
// A division by zero the processor itself faults on (the compiler cannot see or fold it).
int DivideByZero() {
  int a = 1, b = 0;
  // cltd widens the 1 in eax to edx:eax, and idivl by the 0 in b then traps. edx is named as
  // overwritten because both instructions change it, and volatile keeps the division although its
  // result goes unused.
  asm volatile("cltd\n\tidivl %1" : "+a"(a) : "r"(b) : "edx");
  return a;
}
#endif
int Fault(ExecContext*) {
#if defined(__x86_64__)
  DivideByZero();
#else
  raise(SIGFPE);
#endif
  return kOpNext;
}

class ErrorsTest : public ::testing::Test {
protected:
  // OpHandlers is one table for the whole process, so the destructor empties these three slots
  // again. A handler left behind would still be there for the tests that run after this fixture.
  ErrorsTest() {
    OpHandlers[kFails] = Fail;
    OpHandlers[132] = SetFile;
    OpHandlers[133] = SetLine;
  }
  ~ErrorsTest() override {
    OpHandlers[kFails] = nullptr;
    OpHandlers[132] = OpHandlers[133] = nullptr;
    ResetFpeState();
  }
  // The dot is 4 before the failing word, and a return of 9 follows it. A result of 4 therefore
  // shows the proc ended at the error, while 9 would show it ran on.
  uint16_t Failing() {
    QzAsm a;
    a.Op("push_number", {4}).Op("assign", {qzref::kDot}).Words({kFails}).Op("push_number", {9}).Op("return").Op("end");
    return InstallProc(a.Code());
  }
  InterpWorld world;
};

TEST_F(ErrorsTest, TheCountDecidesWhatAnErrorPrints) {
  uint16_t proc = Failing();
  const std::string header = "proc name: test (/proc/test)\n";
  const std::string full = header + "  usr: null\n  src: null\n  call stack:\ntest()\n";
  const std::string warning = "Warning: further proc crash messages are being suppressed to prevent overload...\n";
  // The rows sit on both sides of each change: errors 1 and 19 print the full report, 20 and 99
  // stop after the header, 100 prints the warning in place of its own message, and 101 prints
  // nothing.
  struct Row {
    int nth;
    std::string log;
  } rows[] = {{1, "runtime error: boom\n" + full},   {19, "runtime error: boom\n" + full},
              {20, "runtime error: boom\n" + header}, {99, "runtime error: boom\n" + header},
              {100, warning},                         {101, ""}};
  for (const Row& row : rows) {
    // Presetting the counter to one less makes this single run the nth error, so the hundredth
    // needs no 99 failures before it.
    Interp.errorCount = row.nth - 1;
    Value r = world.Run(proc);
    EXPECT_TRUE(ValuesEqual(MakeFloatValue(4), r)) << "every error still ends its proc with its dot";
    EXPECT_EQ(row.log, world.TakeLog()) << row.nth;
    EXPECT_EQ(row.nth, Interp.errorCount);
  }
}

TEST_F(ErrorsTest, TheReportNamesThePlaceUsrSrcAndTheCallers) {
  uint16_t file = (uint16_t)AddString("code.qz");
  IncStringRef(file);
  QzAsm a;
  a.Op("source_file", {file}).Op("source_line", {12}).Words({kFails}).Op("end");
  uint16_t inner = InstallProc(a.Code(), AsmProc{"/proc/inner", "inner", 1, 0, 0});
  uint16_t name = (uint16_t)AddString("inner");
  QzAsm outer;
  outer.Op("push_number", {5}).Op("call_stmt", {qzref::kCallProc, name, 1, 81}).Op("end");
  uint16_t top = InstallProc(outer.Code(), AsmProc{"/proc/outer", "outer", 0, 0, 0});
  // The hook passes on the arguments and usr of the call but puts turf 0 in as src, which the
  // report writes as (1,1,1). The 5 pushed by the outer proc comes back as inner(5) in the call
  // stack, innermost call first.
  world.procs.byName[name] = [&](const ProcHooks::Call& c) { return world.Run(inner, c.args, c.usr, MakeTurfValue(0)); };
  // These 40 characters are longer than the report shows: it keeps the first 30 and puts three
  // dots after them.
  Value usr = MakeValue(AddString("0123456789012345678901234567890123456789"), kValText);
  IncRefCount(usr);
  world.Run(top, {}, usr, MakeFloatValue(0));
  EXPECT_EQ("runtime error: boom\nproc name: inner (/proc/inner)\n  source file: code.qz,12\n"
            "  usr: \"012345678901234567890123456789...\"\n  src:  (1,1,1)\n  call stack:\n"
            " (1,1,1): inner(5)\nouter()\n",
            world.TakeLog());
}

TEST_F(ErrorsTest, OutsideAProcAnErrorOnlyCounts) {
  // With no proc on the interpreter the log holds the message line alone, without the proc report,
  // and control returns to the caller.
  RuntimeError("loose");
  EXPECT_EQ(1, Interp.errorCount);
  EXPECT_EQ("runtime error: loose\n", world.TakeLog());
}

TEST_F(ErrorsTest, PastFiveRecursionOverflowsTheNextErrorShutsTheWorldDown) {
  // Six is the first count past five. The error that follows is an ordinary one, so it is the
  // stored count that brings the shutdown about.
  Interp.recursionOverflows = 6;
  world.Run(Failing());
  std::string log = world.TakeLog();
  EXPECT_NE(std::string::npos, log.find("Shutting down after encountering too many critical errors\n")) << log;
  EXPECT_EQ(1u, world.links.stops.size());
}

TEST_F(ErrorsTest, ANumericalFaultInAProcEndsTheChainAndTheNextCallRuns) {
  SetFpeHandler(FpeHandler);
  OpHandlers[kFails] = Fault;
  uint16_t name = (uint16_t)AddString("inner");
  uint16_t inner = Failing();
  QzAsm outer;
  outer.Op("call_stmt", {qzref::kCallProc, name, 0, 81}).Op("end");
  uint16_t top = InstallProc(outer.Code());
  world.procs.byName[name] = [&](const ProcHooks::Call&) { return world.Run(inner); };
  // The list head is noted before the run and compared after it, to show that abandoning both
  // procs left no state of theirs linked in.
  HardCodedProcState* before = LiveProcStates();
  Value r = world.Run(top);
  // Null, not the inner proc's dot of 4, shows that the fault ends the whole chain of calls,
  // unlike a runtime error, which ends the failing proc alone.
  EXPECT_TRUE(IsNullValue(r));
  EXPECT_EQ(nullptr, Interp.currentContext);
  EXPECT_EQ(1000, Interp.depthBudget);
  EXPECT_EQ(before, LiveProcStates());
  EXPECT_EQ("runtime error: illegal numerical operation\n", world.TakeLog());
  OpHandlers[kFails] = Fail;
  r = world.Run(inner);
  EXPECT_TRUE(ValuesEqual(MakeFloatValue(4), r));
}

TEST_F(ErrorsTest, AnAllocationThatFailsUnderAnInstructionIsTheProcsErrorAndItsCallerGoesOn) {
  OpHandlers[kFails] = [](ExecContext*) -> int { throw std::bad_alloc(); };
  uint16_t name = (uint16_t)AddString("inner");
  uint16_t inner = Failing();
  QzAsm outer;
  outer.Op("call_stmt", {qzref::kCallProc, name, 0, 81}).Op("push_number", {7}).Op("return").Op("end");
  uint16_t top = InstallProc(outer.Code());
  Value got = kNullValue;
  world.procs.byName[name] = [&](const ProcHooks::Call&) {
    // The inner result is kept aside because the hook hands null to the outer proc. The two checks
    // then stay apart: 4 is the failing proc's dot, and 7 shows its caller went on to its own
    // return.
    got = world.Run(inner);
    return kNullValue;
  };
  HardCodedProcState* before = LiveProcStates();
  Value r = world.Run(top);
  EXPECT_TRUE(ValuesEqual(MakeFloatValue(4), got));   // the failing proc's "."
  EXPECT_TRUE(ValuesEqual(MakeFloatValue(7), r));
  EXPECT_EQ(nullptr, Interp.currentContext);
  EXPECT_EQ(1000, Interp.depthBudget);
  EXPECT_EQ(before, LiveProcStates());
  // The error and the report of the failing proc, as for any runtime error.
  EXPECT_EQ(0u, world.TakeLog().find("runtime error: Out of memory!\nproc name: "));
}

TEST(ErrorsDeathTest, OutsideAProcANumericalFaultEndsTheProcess) {
  // In this style the child process starts the test program anew rather than going on from a fork,
  // so the signal handler is installed in a fresh process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetFpeHandler(FpeHandler);
        Fault(nullptr);
      },
      testing::KilledBySignal(SIGFPE), "");
}

}  // namespace
