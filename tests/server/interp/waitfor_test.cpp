// Callers of a sleeping proc: detached along when they wait for it (its waitfor setting or the
// waitfor brackets), going on with its current result when they do not; completion callbacks
// that fire once with the final result; argument lists bound to parameters at entry; what a run
// holds (arguments, locals, a loop's list, its stack, more locals than fit its record) kept across
// its waits.
#include <gtest/gtest.h>

#include "libvorn/builder/value.h"
#include "libvorn/server/world/valuetree.h"
#include "libvorn/server/interp/calls.h"
#include "libvorn/server/interp/sleepqueue.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "libvorn/builder/opcodes.h"
#include "tests/server/interp/compiled_testhelp.h"

namespace vorntest {
namespace {

const char* kWaitWorld = R"(proc/b()
	. = 1
	sleep(1)
	return 2
proc/a()
	. = b()
	. += 10
proc/bnw()
	set waitfor = 0
	. = 1
	sleep(1)
	return 2
proc/anw()
	. = bnw()
	. += 10
proc/abr()
	waitfor . = bnw()
	. += 10
proc/outer()
	. = a()
	. += 100
proc/abc(a, b, c)
	return "[a] [b] [c]"
proc/swap(client/C, mob/M)
	C.mob = M
	. = 7
proc/hold(n, tag)
	var/t = "x[n]"
	var/list/L = list(1, "two", 3)
	for (var/v in L)
		sleep(1)
		t += "[v]"
	sleep(n)
	return "[t] [tag] [L.len]"
proc/many(n)
	var/a = 1
	var/b = 2
	var/c = 3
	var/d = 4
	var/e = 5
	var/f = 6
	var/g = 7
	var/h = 8
	var/i = 9
	var/j = 10
	var/k = 11
	sleep(1)
	return "[a + b + c + d + e + f + g + h + i + j + k + n]"
proc/q()
	sleep(1)
	return "q"
proc/pend(n)
	var/t = "p[n]"
	return t + q()
)";

Value Num(float f) { return MakeFloatValue(f); }

struct Results {
  std::vector<Value> got;   // counted
  ~Results() {
    for (Value& v : got) DecRefCount(v);
  }
};

void Keep(Value result, void* data) {
  IncRefCount(result);
  static_cast<Results*>(data)->got.push_back(result);
}

class WaitforTest : public CompiledFixture {
protected:
  void SetUp() override {
    CompiledFixture::SetUp();
    Load(kWaitWorld);
  }
  // Starts the proc with the callback; the call's own answer.
  Value Start(const char* path, Results* out, uint8_t flags = kCallAsProc, std::vector<Value> args = {}) {
    return CallProcById(kNullValue, flags, ProcAt(path), 0, kNullValue, args.data(), (uint32_t)args.size(), Keep, out);
  }
  static float N(const Value& v) { return v.type == kValNumber ? ValueNumber(v) : -1; }
};

TEST_F(WaitforTest, CallersWaitOrGoOnByTheCalleesSetting) {
  struct Row {
    const char* path;
    std::vector<float> now, afterTick;
  } rows[] = {
      {"/proc/b", {}, {2}},          // a sleeping proc's callback gets its final result, once
      {"/proc/a", {}, {12}},         // a waits: b's result is pushed when the chain resumes
      {"/proc/outer", {}, {112}},    // two waiting levels
      {"/proc/anw", {11}, {11}},     // b does not make its caller wait: a goes on with b's "."
      {"/proc/abr", {}, {12}},       // ... unless the call stands in waitfor brackets
  };
  for (const Row& row : rows) {
    Results r;
    DecRefCount(Start(row.path, &r));   // the current "." when the run left the C stack
    std::vector<float> now;
    for (Value v : r.got) now.push_back(N(v));
    EXPECT_EQ(row.now, now) << row.path;
    EXPECT_EQ(0, Interp.pendingUnwinds) << row.path;
    CountDownSleepers(1);
    std::vector<float> after;
    for (Value v : r.got) after.push_back(N(v));
    EXPECT_EQ(row.afterTick, after) << row.path;
    EXPECT_EQ(0u, SleepQueueSize());
  }
  EXPECT_EQ("", world->TakeLog());
}

TEST_F(WaitforTest, ARunKeepsWhatItHoldsAcrossItsWaits) {
  Value tag = MakeValue(AddString("tag"), kValText);
  struct Row {
    const char* path;
    std::vector<Value> args;
    const char* result;
  } rows[] = {
      {"/proc/hold", {Num(5), tag}, "x51two3 tag 3"},
      {"/proc/many", {Num(4)}, "70"},
      {"/proc/pend", {Num(4)}, "p4q"},   // its stack holds t while it waits for q
  };
  for (const Row& row : rows) {
    Results r;
    DecRefCount(Start(row.path, &r, kCallAsProc, row.args));
    EXPECT_TRUE(r.got.empty()) << row.path;
    for (int tick = 0; tick < 20 && SleepQueueSize(); ++tick) CountDownSleepers(1);
    ASSERT_EQ(1u, r.got.size()) << row.path;
    ASSERT_EQ(kValText, r.got[0].type) << row.path;
    EXPECT_STREQ(row.result, GetStringText(r.got[0].data));
  }
  EXPECT_EQ("", world->TakeLog());
}

// Setting client.mob runs the new mob's Login; here the session stands in with b, which sleeps.
class LoginRunsB : public LoggingLinks {
public:
  void SetClientMob(uint16_t index, Value mob) override {
    LoggingLinks::SetClientMob(index, mob);
    DecRefCount(CallProcById(kNullValue, kCallAsProc, proc, 0, kNullValue, nullptr, 0, nullptr, nullptr));
  }
  uint16_t proc = 0xFFFF;
};

TEST_F(WaitforTest, AWriteThatRunsASleepingProcWaitsForIt) {
  LoginRunsB session;
  session.proc = ProcAt("/proc/b");
  SessionHooks* saved = InstalledSessionHooks;
  InstalledSessionHooks = &session;
  Value client = MakeValue(session.Connect("player"), kValClient);
  Results r;
  DecRefCount(Start("/proc/swap", &r, kCallAsProc, {client, MakeValue(0, kValMob)}));
  EXPECT_TRUE(r.got.empty()) << "swap waits for the Login it started";
  EXPECT_EQ(0, Interp.pendingUnwinds);
  ASSERT_EQ(1u, session.mobsSet.size());
  CountDownSleepers(1);
  ASSERT_EQ(1u, r.got.size());
  EXPECT_EQ(7.0f, N(r.got[0])) << "and goes on after the write";
  EXPECT_EQ(1u, session.mobsSet.size());
  EXPECT_EQ(0u, SleepQueueSize());
  InstalledSessionHooks = saved;
  EXPECT_EQ("", world->TakeLog());
}

// A call inside a step of a reference cannot be resumed in the middle of the reference: its
// caller does not wait and reads the reference to its end.
TEST_F(WaitforTest, ACallInsideAReferenceStepRunsOnByItself) {
  uint16_t stand = (uint16_t)AddString("stand"), five = (uint16_t)AddString("five");
  world->procs.byName[stand] = [&](const ProcHooks::Call&) { return world->Run(ProcAt("/proc/b")); };
  world->procs.byName[five] = [](const ProcHooks::Call&) { return Num(5); };
  QzAsm a;
  a.Op("call", {qzref::kChain, qzref::kCallProc, stand, 0, qzref::kCallProc, five, 0}).Op("return").Op("end");
  Value r = world->RunAsm(a);
  EXPECT_EQ(5.0f, N(r));
  EXPECT_EQ(0, Interp.pendingUnwinds);
  EXPECT_EQ(1u, SleepQueueSize());   // b alone
  CountDownSleepers(1);
  EXPECT_EQ(0u, SleepQueueSize());
  EXPECT_EQ("", world->TakeLog());
}

// A list of 1, 2 and "c" = 3, and other lists, as the arguments of a call.
TEST_F(WaitforTest, ArgumentListsBindByPositionAndName) {
  auto makeList = [](std::vector<std::pair<Value, Value>> items) {
    uint32_t id = AllocateList((uint32_t)items.size());
    ListRecord* rec = GetList(id);
    for (size_t i = 0; i < items.size(); ++i) {
      rec->items[i] = items[i].first;
      IncRefCount(items[i].first);
      if (items[i].second.type != kValNull) {
        ValueTreeNode* node = ValueTreeFindOrAdd(&rec->assoc, items[i].first);
        node->value = items[i].second;
        IncRefCount(node->value);
      }
    }
    return MakeValue(id, kValList);
  };
  Value c = MakeValue(AddString("c"), kValText);
  Value d = MakeValue(AddString("d"), kValText);
  struct Row {
    const char* path;
    std::vector<std::pair<Value, Value>> items;
    const char* result;
    const char* error;
  } rows[] = {
      {"/proc/abc", {{Num(1), kNullValue}, {Num(2), kNullValue}, {c, Num(3)}}, "1 2 3", nullptr},
      {"/proc/abc", {{c, Num(3)}, {Num(1), kNullValue}}, nullptr, "positional parameters must precede all named args"},
      {"/proc/abc", {{d, Num(3)}}, nullptr, "bad arg name 'd'"},
      {"/proc/abc", {{Num(1), kNullValue}, {Num(2), kNullValue}, {Num(3), kNullValue}, {Num(4), kNullValue}}, nullptr,
       "too many args"},
  };
  for (const Row& row : rows) {
    Results r;
    Value list = makeList(row.items);
    Start(row.path, &r, kCallAsProc | kCallArgList, {list});
    std::string log = world->TakeLog();
    ASSERT_EQ(1u, r.got.size());
    if (row.result) {
      ASSERT_EQ(kValText, r.got[0].type) << row.result;
      EXPECT_STREQ(row.result, GetStringText(r.got[0].data));
      EXPECT_EQ("", log);
    } else {
      EXPECT_TRUE(IsNullValue(r.got[0]));
      EXPECT_EQ(0u, log.find(std::string("runtime error: ") + row.error + "\nproc name: abc (/proc/abc)\n")) << log;
    }
  }
  // The binding of a built-in's named arguments: plain copies and the first slot bound by name.
  Value list = makeList({{Num(7), kNullValue}, {c, Num(9)}});
  Value out[3];
  uint32_t names[3] = {AddString("a"), AddString("b"), c.data};
  uint32_t firstNamed = 0;
  BindProcArgs(list, out, names, 3, &firstNamed);
  EXPECT_EQ(7.0f, N(out[0]));
  EXPECT_TRUE(IsNullValue(out[1]));
  EXPECT_EQ(9.0f, N(out[2]));
  EXPECT_EQ(2u, firstNamed);
  DecRefCount(list);
}

}  // namespace
}  // namespace vorntest

namespace {

uint16_t SleepingCallee = 0xFFFF;

// A built-in that calls world code inside its own work (the bracket of kind 2).
int BuiltinCallingWorldCode(ExecContext* c) {
  c->inCall = kBracketBuiltin;
  DecRefCount(CallProcById(kNullValue, kCallAsProc, SleepingCallee, 0, kNullValue, nullptr, 0, nullptr, nullptr));
  return AfterCall(c) ? kOpEnds : kOpNext;
}

Value Kept = kNullValue;
void KeepOne(Value r, void*) {
  IncRefCount(r);
  Kept = r;
}

}  // namespace

// A caller detached inside a built-in's inner call resumes without the callee's result on its
// stack: the value below (a loop's counter) is still on top.
TEST(WaitforBracketTest, ADetachedBuiltinCallDropsTheCalleesResult) {
  InterpWorld world;
  QzAsm b;
  b.Op("push_number", {1}).Op("sleep").Op("push_number", {99}).Op("return").Op("end");
  SleepingCallee = InstallProc(b.Code(), AsmProc{"/proc/b", "b"});
  OpHandler saved = OpHandlers[qzop::kNop];
  QzAsm a;
  a.Op("push_number", {7}).Op("waitfor_begin").Op("nop").Op("waitfor_end").Op("return").Op("end");
  uint16_t proc = InstallProc(a.Code(), AsmProc{"/proc/a", "a"});
  for (uint8_t bracket : {kBracketBuiltin, kBracketResult}) {
    OpHandlers[qzop::kNop] = BuiltinCallingWorldCode;
    if (bracket == kBracketResult)
      OpHandlers[qzop::kNop] = [](ExecContext* c) {
        c->inCall = kBracketResult;
        Value r = CallProcById(kNullValue, kCallAsProc, SleepingCallee, 0, kNullValue, nullptr, 0, nullptr, nullptr);
        if (Interp.currentContext == c) PushContextValue(c, r);
        else DecRefCount(r);
        return AfterCall(c) ? (int)kOpEnds : (int)kOpNext;
      };
    CallProcById(kNullValue, kCallAsProc, proc, 0, kNullValue, nullptr, 0, KeepOne, nullptr);
    EXPECT_TRUE(IsNullValue(Kept));
    CountDownSleepers(1);
    EXPECT_EQ(bracket == kBracketBuiltin ? 7.0f : 99.0f, ValueNumber(Kept));
    Kept = kNullValue;
  }
  OpHandlers[qzop::kNop] = saved;
  EXPECT_EQ("", world.TakeLog());
}
