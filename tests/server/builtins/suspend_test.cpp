// A built-in waiting for an outside answer suspends the proc that called it: both forms detach the
// frame with the callers that wait on it, the C-stack runs end, and the answer resumes the chain
// past the call; a caller that does not wait goes on at once.
#include <gtest/gtest.h>

#include "libvorn/server/builtins/memberprocs.h"
#include "libvorn/server/interp/sleepqueue.h"
#include "libvorn/server/interp/waits.h"
#include "tests/server/interp/compiled_testhelp.h"
#include "tests/server/interp/interp_testvalues.h"

namespace vorntest {
namespace {

// usr.ask() is the built-in that waits; usr.note(x) records x (the test's hooks stand for both:
// the fixture loads no types, so the names reach them).
const char* kSuspendWorld = R"(mob/proc/ask()
mob/proc/note(x)
proc/inner()
	. = usr.ask() + 1
	usr.note(.)
proc/outer()
	var/r = inner()
	usr.note(r * 10)
proc/quick()
	set waitfor = 0
	. = usr.ask() + 1
	usr.note(.)
proc/loose()
	var/r = quick()
	usr.note(r == null)
)";

constexpr uint32_t kKey = 21;

class SuspendTest : public CompiledFixture {
protected:
  void Start(SuspendForm form) {
    Load(kSuspendWorld);
    notes.clear();
    world->procs.byName[AddString("ask")] = [this, form](const ProcHooks::Call&) {
      suspended = SuspendRunningProc(form, kWaitRequest, kKey);
      return kNullValue;
    };
    world->procs.byName[AddString("note")] = [this](const ProcHooks::Call& call) {
      notes.push_back(call.args.empty() ? -1.0f : ValueNumber(call.args[0]));
      return kNullValue;
    };
  }
  // Runs the proc; answers what it gave back at once.
  std::string Run(const char* proc) {
    return Outcome(*world, world->Run(ProcAt(std::string("/proc/") + proc), {}, Num(1)));
  }
  void Answer(float answer) {
    uint16_t entry = FindWaitEntry(kWaitRequest, kKey);
    ASSERT_NE(0xFFFF, entry);
    ResumeWaitingProc(entry, Num(answer));
    RunSleepingProcs();
  }
  bool suspended = false;
  std::vector<float> notes;
};

TEST_F(SuspendTest, BothFormsDetachTheWaitingCallersAndResumeWithTheAnswer) {
  for (SuspendForm form : {SuspendForm::kFrameFirst, SuspendForm::kWholeChain}) {
    Start(form);
    SCOPED_TRACE((int)form);
    // outer waits for inner: neither goes on until the answer.
    EXPECT_EQ("null", Run("outer"));
    EXPECT_TRUE(suspended);
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(0, Interp.pendingUnwinds);
    EXPECT_EQ(nullptr, Interp.currentContext);
    Answer(4);
    EXPECT_EQ((std::vector<float>{5, 50}), notes);
    EXPECT_EQ(0u, SleepQueueSize());
    EXPECT_EQ(0xFFFF, FindWaitEntry(kWaitRequest, kKey));

    // A proc without waitfor: its caller gets null at once and goes on.
    notes.clear();
    EXPECT_EQ("null", Run("loose"));
    EXPECT_EQ((std::vector<float>{1}), notes);
    Answer(4);
    EXPECT_EQ((std::vector<float>{1, 5}), notes);
    EXPECT_EQ(0, Interp.pendingUnwinds);
  }
}

TEST_F(SuspendTest, NothingIsSuspendedWithoutARunningCall) {
  Start(SuspendForm::kFrameFirst);
  uint16_t reserved = ReserveWaitEntry(0xFFFF);
  ASSERT_NE(0xFFFF, reserved);
  EXPECT_FALSE(SuspendRunningProc(SuspendForm::kWholeChain, kWaitRequest, kKey, reserved));
  EXPECT_EQ(0, GetWaitEntry(reserved)->reserved);
  EXPECT_EQ(0xFFFF, FindWaitEntry(kWaitRequest, kKey));
}

}  // namespace
}  // namespace vorntest
