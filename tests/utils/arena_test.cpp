// The chunked arena (sizes, chunk growth, giving back the latest block) and the numeric-fault
// handler, whose real faults are raised in child processes.
#include "libvorn/utils/arena.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <csignal>
#include <cstring>
#include <unistd.h>

#include "tests/testlib/recording_debugio.h"

namespace {

int ChunkCount(const Arena& a) {
  int n = 0;
  for (ArenaChunk* c = a.newest; c; c = c->next) ++n;
  return n;
}

TEST(Arena, SizesRoundUpToEven) {
  Arena a;
  // A large first chunk makes the second one roomy enough to measure in.
  ASSERT_NE(a.Alloc(400), nullptr);
  ASSERT_NE(a.Alloc(2), nullptr);
  ASSERT_EQ(a.newest->capacity, 2 + 400 / 4);
  const int base = a.newest->used;
  auto took = [&](auto&& f) {
    int before = a.newest->used;
    f();
    return a.newest->used - before;
  };
  EXPECT_EQ(took([&] { a.Alloc(1); }), 2);
  EXPECT_EQ(took([&] { a.Alloc(2); }), 2);
  EXPECT_EQ(took([&] { a.Alloc(7); }), 8);
  EXPECT_EQ(took([&] { EXPECT_STREQ(a.StrDup("abc"), "abc"); }), 4);
  EXPECT_EQ(took([&] { EXPECT_STREQ(a.StrDup("ab"), "ab"); }), 4);
  EXPECT_EQ(took([&] { EXPECT_STREQ(a.StrDup(""), ""); }), 2);
  EXPECT_EQ(took([&] {
              void* p = a.CopyBytes(3, "\x01\x02\x03");
              EXPECT_EQ(memcmp(p, "\x01\x02\x03", 3), 0);
            }),
            4);
  EXPECT_EQ(a.Alloc(0), nullptr);
  EXPECT_EQ(a.Alloc(-4), nullptr);
  EXPECT_EQ(a.CopyBytes(0, "x"), nullptr);
  EXPECT_EQ(a.newest->used, base + 26);
}

TEST(Arena, ChunksGrowWithTheTotalAndClearKeepsIt) {
  Arena a;
  char* first = static_cast<char*>(a.Alloc(10));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(a.newest->capacity, 10);
  EXPECT_EQ(a.total, 10);
  char* second = static_cast<char*>(a.Alloc(2));
  EXPECT_EQ(a.newest->capacity, 2 + 10 / 4);
  EXPECT_EQ(a.total, 14);
  EXPECT_EQ(ChunkCount(a), 2);
  // The remaining 2 bytes of the newest chunk serve the next small block.
  char* third = static_cast<char*>(a.Alloc(2));
  EXPECT_EQ(third, second + 2);
  EXPECT_EQ(ChunkCount(a), 2);
  // Blocks do not overlap.
  memset(first, 'a', 10);
  memset(second, 'b', 2);
  memset(third, 'c', 2);
  EXPECT_EQ(first[9], 'a');
  EXPECT_EQ(second[1], 'b');

  a.Clear();
  EXPECT_EQ(a.newest, nullptr);
  EXPECT_EQ(a.total, 14);
  a.Alloc(4);
  EXPECT_EQ(a.newest->capacity, 4 + 14 / 4);
}

// An arena filled and cleared many times (a table set rebuilt per compile) keeps serving blocks
// from chunks sized by one fill, not by the sum of every fill before it.
TEST(Arena, RepeatedFillsAndClearsKeepTheChunksBounded) {
  Arena a;
  int32_t firstTotal = 0;
  for (int fill = 0; fill < 300; fill++) {
    for (int i = 0; i < 2000; i++) ASSERT_NE(a.Alloc(40), nullptr) << "fill " << fill << " block " << i;
    if (fill == 0) firstTotal = a.total;
    EXPECT_LE(a.total, 4 * firstTotal) << "fill " << fill;
    a.Clear();
  }
  a.Clear();  // clearing an empty arena keeps the sizing it had
  EXPECT_GT(a.total, 0);
}

TEST(Arena, OnlyTheLatestBlockIsGivenBack) {
  RecordingDebugIO rec;
  Arena a;
  void* older = a.Alloc(10);
  void* latest = a.Alloc(3);    // a new chunk of 4 + 2 bytes
  ASSERT_EQ(ChunkCount(a), 2);
  const int32_t total = a.total;

  a.Free(10, older);            // not the latest: ignored
  a.Free(2, latest);            // wrong size: does not end at the used part, ignored
  a.Free(0, latest);
  EXPECT_EQ(ChunkCount(a), 2);
  EXPECT_EQ(a.newest->used, 4);

  // The latest block of a chunk that held only it: the chunk goes and the total drops.
  a.Free(3, latest);
  EXPECT_EQ(ChunkCount(a), 1);
  EXPECT_EQ(a.total, total - 6);
  // The older chunk is full, so the next block takes a new chunk.
  a.Alloc(2);
  EXPECT_EQ(ChunkCount(a), 2);

  // Blocks given back in reverse order empty the chunk step by step.
  Arena b;
  void* big = b.Alloc(400);
  void* x = b.Alloc(20);        // a chunk of 20 + 100 bytes
  void* y = b.Alloc(4);
  void* z = b.Alloc(6);
  ASSERT_EQ(ChunkCount(b), 2);
  b.Free(6, z);
  b.Free(4, y);
  EXPECT_EQ(b.newest->used, 20);
  void* again = b.Alloc(4);
  EXPECT_EQ(again, y);
  b.Free(4, again);
  b.Free(20, x);
  EXPECT_EQ(ChunkCount(b), 1);
  EXPECT_EQ(b.total, 400);
  b.Free(400, big);
  EXPECT_EQ(b.newest, nullptr);
  EXPECT_EQ(b.total, 0);

  // A block that claims to be larger than all that was handed out is refused with a report.
  Arena c;
  uintptr_t p = reinterpret_cast<uintptr_t>(c.Alloc(4));
  c.Free(8, reinterpret_cast<void*>(p - 4));
  EXPECT_EQ(c.newest->used, 4);
  EXPECT_EQ(rec.lines, std::vector<std::string>{"BUG: Failed to deallocate heap block.\n"});
}

// ---- Numeric faults ----

int recordedSignal = 0;
sigjmp_buf recovery;

void Record(int sig) { recordedSignal = sig; }
void JumpBack(int sig) {
  recordedSignal = sig;
  siglongjmp(recovery, 1);   // as the server's callback does; this jump keeps the signal mask
}

// A real integer division fault, raised by the processor (not through the sanitizers' checks).
__attribute__((noinline)) int DivideByZero(int divisor) {
  int result;
#if defined(__x86_64__) || defined(__i386__)
  int dividend = 1, remainder, d = divisor;
  asm volatile("cltd\n\tidivl %3" : "=a"(result), "=&d"(remainder) : "0"(dividend), "r"(d));
  (void)remainder;
#else
  result = 1 / divisor;
#endif
  return result;
}

// One division guarded by a jump point that does not save the signal mask; true when the fault
// reached the callback and came back here.
__attribute__((noinline)) bool FaultCaught() {
  if (sigsetjmp(recovery, 0) == 0) {
    DivideByZero(0);
    return false;
  }
  return true;
}

class FpeTest : public ::testing::Test {
protected:
  void SetUp() override { ResetFpeState(); }
  void TearDown() override { ResetFpeState(); }
};

TEST_F(FpeTest, ErrorTextFollowsTheLastSignal) {
  EXPECT_STREQ(FpeErrorText(), "illegal operation");
  SetFpeHandler(Record);
  raise(SIGFPE);
  EXPECT_EQ(recordedSignal, SIGFPE);
  EXPECT_STREQ(FpeErrorText(), "illegal numerical operation");
  OnFpeSignal(SIGSEGV);   // the handler shared with another signal
  EXPECT_EQ(recordedSignal, SIGSEGV);
  EXPECT_STREQ(FpeErrorText(), "illegal operation");
}

TEST_F(FpeTest, JumpingOutLeavesTheNextFaultCatchable) {
  // The handler is left by a jump that does not restore the signal mask; a second and third
  // processor fault must still reach the callback rather than kill the process.
  EXPECT_EXIT(
      {
        SetFpeHandler(JumpBack);
        int caught = 0;
        for (int i = 0; i < 3; ++i) caught += FaultCaught() ? 1 : 0;
        sigset_t blocked;
        sigprocmask(SIG_BLOCK, nullptr, &blocked);
        _exit(caught == 3 && !sigismember(&blocked, SIGFPE) && recordedSignal == SIGFPE ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(FpeTest, CallbackThatReturnsFromARealFaultEndsTheProcess) {
  // Returning would re-run the faulting division for ever; the process ends with the signal.
  EXPECT_EXIT(
      {
        SetFpeHandler(Record);
        DivideByZero(0);
        _exit(0);
      },
      ::testing::KilledBySignal(SIGFPE), "");
}

}  // namespace
