// Runs that wait for outside answers: prompts to players (keys, order, the asking client, choices
// and types), the premature answer, children, hub answers and file locks; each resumed run goes
// on from the sleep queue.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <vector>

#include "libvorn/builder/opcodes.h"
#include "libvorn/builder/parsetypes.h"
#include "libvorn/net/msgids.h"
#include "libvorn/server/interp/operands.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/server/interp/sleepqueue.h"
#include "libvorn/server/interp/waits.h"
#include "libvorn/server/session/clients.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/utils/filelockq.h"
#include "tests/server/interp/interp_testvalues.h"
#include "tests/testlib/testlib.h"
#include "tests/testlib/recording_debugio.h"

namespace vorntest {
namespace {

// A proc that asks usr with a prompt (type flags, list mode) and stores the answer in global
// slot, then appends its id to global 2 as a decimal digit (the order of resumption).
uint16_t AskingProc(uint16_t slot, uint16_t id, uint16_t flags, uint16_t listMode = 0, Value choices = kNullValue) {
  QzAsm a;
  if (listMode == 0x40) a.Constant(choices);
  a.Op("push_var", {qzref::kUsr}).Constant(Text("q")).Constant(kNullValue).Constant(kNullValue);
  a.Op("prompt", {flags, 0, listMode}).Op("assign", {qzref::kGlobal, slot});
  a.Op("push_var", {qzref::kGlobal, 2}).Op("push_number", {10}).Op("multiply").Op("push_number", {id}).Op("add");
  a.Op("assign", {qzref::kGlobal, 2}).Op("end");
  return InstallProc(a.Code());
}

// The keys of the waits that have a run, in entry order.
std::vector<uint32_t> WaitingKeys() {
  std::vector<uint32_t> keys;
  for (uint16_t i = 0; i < WaitEntryCount(); ++i)
    if (GetWaitEntry(i)->waiter) keys.push_back(GetWaitEntry(i)->key);
  return keys;
}

class WaitsTest : public ::testing::Test {
protected:
  void SetUp() override {
    WorldGlobals.assign(3, kNullValue);
    alice = world.links.Connect("alice");
    bob = world.links.Connect("bob");
  }
  Value Client(uint16_t i) { return MakeValue(i, kValClient); }
  std::string Global(int i) {
    Value v = WorldGlobals[i];
    IncRefCount(v);
    return Outcome(world, v);
  }

  InterpWorld world;
  uint16_t alice = 0, bob = 0;
};

TEST_F(WaitsTest, PromptsGetTheirOwnKeysAndResumeInAnswerOrder) {
  uint16_t first = AskingProc(0, 1, kParseText), second = AskingProc(1, 2, kParseText);
  DecRefCount(world.Run(first, {}, Client(alice)));
  DecRefCount(world.Run(second, {}, Client(alice)));
  EXPECT_EQ(std::vector<uint16_t>({alice, alice}), world.links.sentTo);
  ASSERT_EQ(2u, WaitingKeys().size());
  uint32_t k1 = WaitingKeys()[0], k2 = WaitingKeys()[1];
  EXPECT_NE(k1, k2);
  // Another client's answer is dropped and kept nowhere.
  DeliverInputAnswer(Text("stolen"), k2, bob, ClientGeneration(bob));
  DeliverInputAnswer(Text("stale"), k2, alice, ClientGeneration(alice) + 1);
  EXPECT_EQ(0u, SleepQueueSize());
  Value b = Text("b"), a = Text("a");
  DeliverInputAnswer(b, k2, alice, ClientGeneration(alice));
  DeliverInputAnswer(a, k1, alice, ClientGeneration(alice));
  DecRefCount(a);
  DecRefCount(b);
  RunSleepingProcs();
  EXPECT_EQ("\"a\"", Global(0));
  EXPECT_EQ("\"b\"", Global(1));
  EXPECT_EQ("21", Global(2));
  EXPECT_EQ("", world.TakeLog());
}

TEST_F(WaitsTest, AnswersOutsideTheChoicesOrTypesReadAsNull) {
  uint32_t temporary = AllocateList(0);   // list 0 stands for the temporary list
  uint32_t list = AllocateList(1);
  GetList(list)->items[0] = Num(1);
  Value choices = MakeValue(list, kValList);
  struct Row {
    uint16_t flags, listMode;
    Value answer;
    const char* expect;
  } rows[] = {
      {kParseNum, 0, Text("7"), "null"},
      {kParseNum, 0, Num(7), "7"},
      {kParseText, 0x40, Text("x"), "null"},
      {kParseMob | kParseObj, 0x10, Num(3), "null"},
  };
  for (const Row& row : rows) {
    DecRefCount(world.Run(AskingProc(0, 1, row.flags, row.listMode, choices), {}, Client(alice)));
    ASSERT_EQ(1u, WaitingKeys().size());
    DeliverInputAnswer(row.answer, WaitingKeys()[0], alice, ClientGeneration(alice));
    DecRefCount(row.answer);
    RunSleepingProcs();
    EXPECT_EQ(row.expect, Global(0)) << row.flags;
  }
  DecRefCount(choices);
  (void)temporary;
}

TEST_F(WaitsTest, APromptToNobodyGivesTheDefaultOrBadClient) {
  QzAsm a;
  a.Op("push_var", {qzref::kUsr}).Constant(Text("q")).Constant(kNullValue).Constant(Num(4));
  a.Op("prompt", {kParseNum, 0, 0}).Op("return").Op("end");
  EXPECT_EQ("4", Outcome(world, world.RunAsm(a)));
  QzAsm b;
  b.Op("push_var", {qzref::kUsr}).Constant(Text("q")).Constant(kNullValue).Constant(kNullValue);
  b.Op("prompt", {kParseNum, 0, 0}).Op("return").Op("end");
  EXPECT_EQ("error: bad client", Outcome(world, world.RunAsm(b)));
  EXPECT_TRUE(world.links.sentTo.empty());
  // An erased choice list stops the proc at the list check, before any prompt.
  QzAsm c;
  c.Constant(MakeValue(0, kValErased)).Op("prompt_list_check").Op("return").Op("end");
  EXPECT_EQ("error: empty prompt list", Outcome(world, world.RunAsm(c)));
  EXPECT_TRUE(world.links.sentTo.empty());
  EXPECT_TRUE(WaitingKeys().empty());
}

TEST_F(WaitsTest, WindowInstructionsReachTheKeysClient) {
  struct Row {
    const char* op;
    const char* key;
    const char* expect;
    std::vector<uint16_t> sent;   // the types sent
  } rows[] = {
      {"winset", "alice", "null", {kMsgWinSet}},
      {"winclone", "alice", "null", {kMsgWinClone}},
      {"winshow", "alice", "null", {kMsgWinShow}},
      {"winset", "nobody", "error: bad client", {}},
  };
  for (const Row& row : rows) {
    world.links.sent.clear();
    QzAsm a;
    a.Constant(Text(row.key)).Constant(Text("main")).Constant(Num(300)).Op(row.op).Op("end");
    EXPECT_EQ(row.expect, Outcome(world, world.RunAsm(a))) << row.op;
    std::vector<uint16_t> types;
    for (const auto& note : world.links.sent) types.push_back(note.type);
    EXPECT_EQ(row.sent, types) << row.op;
  }
  // Two questions in a row take two slots while the first still waits.
  for (int i = 0; i < 2; ++i) {
    QzAsm q;
    q.Constant(Text("alice")).Constant(Text("main")).Constant(Text("size")).Op("winget").Op("return").Op("end");
    DecRefCount(world.RunAsm(q));
  }
  ASSERT_EQ(2u, WaitingKeys().size());
  EXPECT_NE(WaitingKeys()[0], WaitingKeys()[1]);
  Value answer = Text("4x4");
  DeliverWaitKind7(answer, WaitingKeys()[1], alice, ClientGeneration(alice));
  DecRefCount(answer);
  EXPECT_EQ(1u, SleepQueueSize());
}

// The instruction isicon stands in for a request of (kind, key): it clears the premature answer,
// lets the test answer synchronously, then parks the run.
struct TestRequest {
  uint8_t kind = kWaitRequest;
  uint32_t key = 7;
  int syncReplies = 0;
};
TestRequest Request;

int OpTestRequest(ExecContext* c) {
  DecRefCount(PopStack(c));
  ClearPrematureAnswer();
  for (int i = 0; i < Request.syncReplies; ++i) {
    Value v = NumberValue((float)(10 + i));
    DeliverRequestReply(v, Request.key);
  }
  return ParkRunningProc(c, 0xFFFF, Request.kind, Request.key, kNullValue, kNullValue) ? kOpLeft : kOpNext;
}

class RequestTest : public WaitsTest {
protected:
  void SetUp() override {
    WaitsTest::SetUp();
    saved = OpHandlers[qzop::kIsIcon];
    OpHandlers[qzop::kIsIcon] = OpTestRequest;
    Request = TestRequest{};
  }
  void TearDown() override {
    OpHandlers[qzop::kIsIcon] = saved;
    WaitsTest::TearDown();
  }
  // Runs a proc that makes the request and stores what it is answered in global 0.
  void Start() {
    QzAsm a;
    a.Op("push_number", {0}).Op("isicon").Op("assign", {qzref::kGlobal, 0}).Op("end");
    DecRefCount(world.RunAsm(a));
  }
  OpHandler saved = nullptr;
};

TEST_F(RequestTest, ARepliesBeforeParkingComesThroughThePrematureAnswer) {
  RecordingDebugIO io;
  Request.syncReplies = 1;
  Start();
  RunSleepingProcs();
  EXPECT_EQ("10", Global(0));
  EXPECT_EQ(0, io.BugCount());
  Request.syncReplies = 2;
  Start();
  RunSleepingProcs();
  EXPECT_TRUE(io.Saw("BUG: Doubly premature return value!"));
  EXPECT_EQ("11", Global(0));
  // A false reply that nobody waits for is not kept.
  DeliverRequestReply(Num(0), 99);
  Request.syncReplies = 0;
  Start();
  EXPECT_EQ(0u, SleepQueueSize());
  DeliverRequestReply(Text("late"), 7);
  RunSleepingProcs();
  EXPECT_EQ("\"late\"", Global(0));
}

TEST_F(RequestTest, ChildrenHubAnswersAndMedalsReachTheirWaiters) {
  RecordingDebugIO io;   // a startup answer without a child-server record is reported
  struct Row {
    uint8_t kind;
    std::function<void()> deliver;
    const char* expect;
  } rows[] = {
      {kWaitChild, [] { DeliverChildExit(7, 3); }, "3"},
      {kWaitChild, [] { DeliverChildExit(7, -1); }, "null"},
      {kWaitHubInfo, [] { HubInfoExchangeReturn("scores", 7); }, "\"scores\""},
      {kWaitHubInfo, [] { HubInfoExchangeReturn(nullptr, 7); }, "null"},
      {kWaitMedal, [] { MedalActionReturn(1, "", 7); }, "0"},
      {kWaitMedal, [] { MedalActionReturn(1, "x", 7); }, "1"},
      {kWaitMedal, [] { MedalActionReturn(3, "list", 7); }, "\"list\""},
      {kWaitMedal, [] { MedalActionReturn(0, "x", 7); }, "null"},
      {kWaitStartup, [] { StartupReturn(AddString("1.2.3.4:5"), 7); }, "\"1.2.3.4:5\""},
  };
  for (const Row& row : rows) {
    Request.kind = row.kind;
    Start();
    row.deliver();
    // A second delivery finds no waiter: nothing more resumes.
    if (row.kind == kWaitChild) DeliverChildExit(7, 5);
    EXPECT_EQ(1u, SleepQueueSize());
    RunSleepingProcs();
    EXPECT_EQ(row.expect, Global(0)) << (int)row.kind;
  }
}

TEST_F(RequestTest, AFileLockNotGrantedInTimeResumesWithZero) {
  TempDir dir;
  std::string path = dir.Sub("held.qzs");
  FILE* f = fopen(path.c_str(), "w+");
  ASSERT_NE(nullptr, f);
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  pid_t child = fork();
  if (child == 0) {
    int fd = open(path.c_str(), O_RDWR);
    flock(fd, LOCK_EX);
    char c = 1;
    (void)!write(ready[1], &c, 1);
    pause();
    _exit(0);
  }
  char c;
  ASSERT_EQ(1, read(ready[0], &c, 1));
  int id = -1;
  EXPECT_FALSE(RequestFileLock(f, kFileLockExclusive, 0.05f, [](int mode, int id) { DeliverFileLockResult(mode, id); },
                               &id));
  ASSERT_GE(id, 0);
  Request.kind = kWaitFileLock;
  Request.key = (uint32_t)id;
  Start();
  for (int i = 0; i < 200 && QueuedFileLockCount(); ++i) {
    usleep(10000);
    PollFileLocks(-1);
  }
  RunSleepingProcs();
  EXPECT_EQ("0", Global(0));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  fclose(f);
}

}  // namespace
}  // namespace vorntest
