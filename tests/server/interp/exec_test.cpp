// The execution records, the interpreter entry and exit, the dispatch of the control-flow
// instructions and the variable references, on assembled procs.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "libvorn/builder/value.h"
#include "libvorn/builder/worldflags.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/interp/exec.h"
#include "libvorn/server/interp/sleepqueue.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/dirs.h"
#include "tests/testlib/interpworld.h"
#include "tests/testlib/qorvahome.h"

namespace {

Value Num(float f) { return MakeFloatValue(f); }
// A text that stays alive however often the interpreter takes and drops it.
Value Text(const char* s) {
  Value v = MakeValue(AddString(s), kValText);
  IncRefCount(v);
  return v;
}
float AsNum(Value v) {
  // EXPECT notes a wrong type without stopping, so the caller still gets a number to compare and
  // the test goes on.
  EXPECT_EQ(kValNumber, v.type);
  return ValueNumber(v);
}

class ExecTest : public ::testing::Test {
protected:
  InterpWorld world;
};

// ---- the pool and detached frames ----

TEST_F(ExecTest, PoolKeepsTenValuesInlineThenMovesTheStackToAHeapBlockOfEight) {
  // Three arguments and four locals take places 0 to 6 of the ten inline ones, so the stack begins
  // at place 7 and three pushes fill the pool. The fourth push finds no room, and the stack, not
  // yet on the heap, moves there with its values in order.
  ProcInstance inst;
  ExecContext c;
  c.proc = &inst;
  inst.args = inst.pool.Alloc(3);
  for (int i = 0; i < 3; i++) inst.args[i] = Num((float)i);
  inst.argCount = 3;
  c.locals = inst.pool.Alloc(4);
  for (int i = 0; i < 4; i++) c.locals[i] = kNullValue;
  c.localCount = 4;
  // Allocating nothing still gives the stack its starting place. It has to come last, since the
  // stack grows into the places behind the arguments and locals.
  c.stack = inst.pool.Alloc(0);
  for (int i = 0; i < 3; i++) PushContextValue(&c, Num(10.0f + (float)i));
  EXPECT_EQ(10, inst.pool.inlineUsed);
  EXPECT_EQ(inst.pool.inlinePlaces + 7, c.stack);
  EXPECT_EQ(0u, inst.pool.heapCapacity);
  PushContextValue(&c, Num(13.0f));
  EXPECT_FALSE(inst.pool.IsInline(c.stack));
  EXPECT_EQ(8u, inst.pool.heapCapacity);
  ASSERT_EQ(4, c.stackTop);
  for (int i = 0; i < 4; i++) EXPECT_EQ(10.0f + (float)i, ValueNumber(c.stack[i]));
  // The arguments hang on the instance and not on the context, so they are given back by a call of
  // their own after the context is freed.
  FreeProcContext(&c);
  inst.pool.FreeBuffer(inst.args, inst.argCount);
}

TEST_F(ExecTest, DetachedCopyHoldsItsOwnReferencesInItsOwnInlineSlots) {
  uint32_t obj = world.NewObj();
  Value o = MakeValue(obj, kValObj);
  ProcInstance inst;
  inst.procId = 3;
  inst.serial = 77;
  ExecContext c;
  c.proc = &inst;
  c.loopBudget = 5;
  inst.context = &c;
  inst.args = inst.pool.AllocCopy(&o, 1);
  inst.argCount = 1;
  Value locals[2] = {o, kNullValue};
  c.locals = inst.pool.AllocCopy(locals, 2);
  c.localCount = 2;
  c.stack = inst.pool.Alloc(0);
  IncRefCount(o);
  PushContextValue(&c, o);
  // The count is taken with the obj already in the argument, the first local and the stack. The
  // copy has to add exactly three to it, and freeing the copy has to bring it back to this number.
  int32_t before = GetRefCount(kValObj, obj);

  ProcInstance* copy = DetachProcFrame(&c);
  ASSERT_NE(nullptr, copy);
  ExecContext* cc = copy->context;
  EXPECT_EQ(before + 3, GetRefCount(kValObj, obj));
  // The copy is packed from the start of its own pool: one argument at place 0, two locals from
  // place 1, the stack from place 3.
  EXPECT_EQ(copy->pool.inlinePlaces + 0, copy->args);
  EXPECT_EQ(copy->pool.inlinePlaces + 1, cc->locals);
  EXPECT_EQ(copy->pool.inlinePlaces + 3, cc->stack);
  EXPECT_EQ(copy, cc->proc);
  // A detached frame has nobody to return to, so it carries neither caller nor result place. Its
  // loop budget is the full foreground one and not the 5 left to the original, while the serial is
  // carried over.
  EXPECT_EQ(nullptr, cc->caller);
  EXPECT_EQ(nullptr, cc->result);
  EXPECT_EQ(Interp.foregroundLoopBudget, cc->loopBudget);
  EXPECT_EQ(77u, copy->serial);
  FreeDetachedInstance(copy);
  EXPECT_EQ(before, GetRefCount(kValObj, obj));
  FreeProcContext(&c);
  inst.pool.FreeBuffer(inst.args, inst.argCount);
}

// ---- control flow ----

TEST_F(ExecTest, JumpsTestsAndTheFlagSteerTheProc) {
  // Opcodes the generator never emits (16, 79) run as well as those it does.
  QzAsm a;
  // Pushing 0 clears the flag and the inversion sets it, so the jump to "yes" is taken. There
  // push_test gives 1, which case_test compares with 2; the flag is cleared and the jump to "next"
  // leads to 7. A result of 5 or 6 would name the test that steered wrongly.
  a.Op("push_number", {0}).Op("test").Op("invert_test").Jump("jump_if_true", "yes");
  a.Op("push_number", {5}).Op("return");
  a.Label("yes").Op("push_number", {1}).Op("test").Op("push_test").Op("push_number", {2}).Op("case_test");
  // case_test leaves the value under comparison on the stack, so that a next case could use it,
  // and the pop takes it off.
  a.Op("pop").Jump("jump_if_false", "next").Op("push_number", {6}).Op("return");
  a.Label("next").Jump("jump", "after").Label("after").Op("push_number", {7}).Op("return").Op("end");
  Value r = world.RunAsm(a);
  EXPECT_EQ(7.0f, AsNum(r)) << a.Listing();
  EXPECT_EQ("", world.TakeLog());
}

TEST_F(ExecTest, EndGivesTheAssignedDotAndNotJudgesTruth) {
  AllocateList(0);   // the first list is the temporary one
  uint32_t list = AllocateList(0);
  // Each row holds an operand and what "not" makes of it. Negative zero equals zero and so is
  // false, but NaN differs from zero and counts as true. The proc has no return, so the answer
  // reaches the caller through the dot at "end".
  Value cases[][2] = {
      {MakeValue(0, kValText), Num(1)},                       // !"" is 1
      {MakeValue(list, kValList), Num(0)},                    // an empty list is true
      {kNullValue, Num(1)},
      {Num(-0.0f), Num(1)},
      {Num(NAN), Num(0)},
  };
  for (auto& row : cases) {
    QzAsm a;
    a.Constant(row[0]).Op("not").Op("assign", {qzref::kDot}).Op("end");
    Value r = world.RunAsm(a);
    EXPECT_TRUE(ValuesEqual(row[1], r)) << a.Listing();
    DecRefCount(r);
  }
  DecRefCount(MakeValue(list, kValList));
}

TEST_F(ExecTest, CaseTestComparesNumbersAsFloatsFromVersion490) {
  // The old column is the answer at version 489. It behaves like a comparison of the stored bits:
  // the two zeros differ and a NaN equals itself. As floats, from 490, both answers turn round.
  // The last three rows do not depend on the version, and a number never equals a text or null
  // here.
  struct Row {
    Value a, b;
    bool old, current;
  } rows[] = {
      {Num(0.0f), Num(-0.0f), false, true},
      {Num(NAN), Num(NAN), true, false},
      {Num(1.0f), Text("1"), false, false},
      {kNullValue, Num(0.0f), false, false},
      {Text("ab"), Text("ab"), true, true},
  };
  for (uint32_t version : {489u, 490u}) {
    SetWorldFileVersion(version);
    for (const Row& row : rows) {
      QzAsm a;
      a.Constant(row.a).Constant(row.b).Op("case_test").Op("pop").Op("push_test").Op("return").Op("end");
      Value r = world.RunAsm(a);
      EXPECT_EQ((version >= 490 ? row.current : row.old) ? 1.0f : 0.0f, AsNum(r)) << version << "\n" << a.Listing();
    }
  }
}

TEST_F(ExecTest, AtomTestsAskForALiveThingOfTheirKind) {
  uint32_t obj = world.NewObj();
  uint32_t mob = world.NewMob();
  Value o = MakeValue(obj, kValObj), m = MakeValue(mob, kValMob);
  // Turf 0 lies on the map and turf 100000 does not, so the same kind of value passes isloc and
  // isturf in one case and fails both in the other.
  Value turf = MakeTurfValue(0), outside = MakeTurfValue(100000);
  struct Row {
    const char* op;
    Value v;
    bool yes;
  } rows[] = {{"isloc", o, true}, {"isloc", turf, true}, {"isloc", outside, false}, {"ismob", m, true},
              {"ismob", o, false}, {"isobj", o, true}, {"isturf", turf, true}, {"isturf", outside, false},
              {"isarea", turf, false}, {"isloc", Num(1), false}};
  for (const Row& row : rows) {
    QzAsm a;
    a.Op("push_var", {qzref::kArgument, 0}).Op(row.op).Op("push_test").Op("return").Op("end");
    Value r = world.RunAsm(a, AsmProc{"/proc/t", "t", 1, 0, 0}, {row.v});
    EXPECT_EQ(row.yes ? 1.0f : 0.0f, AsNum(r)) << row.op;
  }
  // A deleted obj's id no longer names anything.
  QzAsm a;
  a.Op("push_var", {qzref::kArgument, 0}).Op("isloc").Op("push_test").Op("return").Op("end");
  uint16_t proc = InstallProc(a.Code(), AsmProc{"/proc/t", "t", 1, 0, 0});
  // The record is fetched before its slot is removed, because afterwards the id no longer leads to
  // it. Taking it out of the table does not free it, so it is deleted here.
  ObjRecord* gone = GetObj(obj);
  RemoveObjSlot(obj);
  delete gone;
  ASSERT_EQ(nullptr, GetObj(obj));
  EXPECT_EQ(0.0f, AsNum(world.Run(proc, {o})));
}

// ---- bad code ----

TEST_F(ExecTest, BadWordsEndTheProcWithTheirNumber) {
  for (uint16_t bad : {(uint16_t)216, (uint16_t)300}) {
    QzAsm a;
    a.Op("push_number", {4}).Op("assign", {qzref::kDot}).Words({bad}).Op("push_number", {9}).Op("return").Op("end");
    uint16_t proc = InstallProc(a.Code());
    // The proc runs twice because the two messages follow different rules: "bad code in proc" is
    // written once for the proc, the runtime error at each call.
    for (int call = 0; call < 2; call++) {
      Value r = world.Run(proc);
      // The dot was already 4, yet the result is null: a bad instruction does not hand the dot
      // back as an ordinary runtime error does.
      EXPECT_TRUE(IsNullValue(r));
    }
    std::string log = world.TakeLog();
    EXPECT_EQ(1, [&] {
      int n = 0;
      // The later searches look for the shorter "bad code", so any further message of that wording
      // raises the count above one as well.
      for (size_t at = log.find("bad code in proc /proc/test"); at != std::string::npos; at = log.find("bad code", at + 1)) ++n;
      return n;
    }()) << log;
    std::string line = "runtime error: QORVA Error: bad instruction: " + std::to_string(bad) + "\n";
    EXPECT_NE(std::string::npos, log.find(line)) << log;
    // The first and the last match lie at different places only if the line occurs at least twice,
    // once for each call.
    EXPECT_NE(log.find(line), log.rfind(line)) << "each call reports";
  }
}

// ---- references ----

struct Access {
  // One member access as the hooks of RefTest see it. For a read the value keeps its null, as only
  // a write has one to record.
  Value container;
  uint32_t name;
  Value value = kNullValue;
};
// The hooks below capture nothing, so what they record and the numbers they give out live here,
// and the fixture's constructor resets them for each test.
std::vector<Access> Reads, Writes;
Value Numbers[8];

class RefTest : public ExecTest {
protected:
  RefTest() {
    Reads.clear();
    Writes.clear();
    for (int i = 0; i < 8; i++) Numbers[i] = Num((float)i);
    // Each member read gives the next number: a, b ... read as 1, 2 ...
    BuiltinVarReader = [](const Value& container, uint32_t name) {
      // The access is recorded before the size is used, so the first read gives 1 and not 0. The
      // mask keeps the index within the eight numbers: the eighth read wraps to 0.
      Reads.push_back({container, name});
      return Numbers[Reads.size() & 7];
    };
    BuiltinVarWriter = [](const Value& container, uint32_t name, const Value& value) {
      Writes.push_back({container, name, value});
    };
  }
  ~RefTest() override {
    BuiltinVarReader = nullptr;
    BuiltinVarWriter = nullptr;
  }
};

TEST_F(RefTest, AChainWriteStoresInTheLastMemberOfTheValuesReached) {
  uint16_t a = (uint16_t)AddString("a"), b = (uint16_t)AddString("b"), c = (uint16_t)AddString("c");
  uint32_t mob = world.NewMob();
  QzAsm code;
  // This stores 5 in usr.a.b.c. Reading a of usr gives 1, reading b of that 1 gives 2, and c is
  // then written on the 2. The last member is not read, hence two reads and one write.
  code.Op("push_number", {5}).Op("assign", {qzref::kChain, qzref::kUsr, qzref::kChain, a, qzref::kChain, b, c});
  code.Op("end");
  Value usr = MakeValue(mob, kValMob);
  Value r = world.Run(InstallProc(code.Code()), {}, usr);
  EXPECT_TRUE(IsNullValue(r));
  ASSERT_EQ(2u, Reads.size());
  EXPECT_TRUE(ValuesEqual(usr, Reads[0].container));
  EXPECT_EQ(a, Reads[0].name);
  EXPECT_TRUE(ValuesEqual(Num(1), Reads[1].container));
  EXPECT_EQ(b, Reads[1].name);
  ASSERT_EQ(1u, Writes.size());
  EXPECT_TRUE(ValuesEqual(Num(2), Writes[0].container));
  EXPECT_EQ(c, Writes[0].name);
  EXPECT_TRUE(ValuesEqual(Num(5), Writes[0].value));
}

TEST_F(RefTest, ArgumentsLocalsGlobalsConstantsAndSpecialValuesReadBack) {
  WorldGlobals.assign(2, kNullValue);
  uint32_t text = Text("hello").data;
  QzAsm flat;
  // The 3 goes through local 1 into global 1, and the text through argument 0 into global 0, so
  // each kind of reference is both written and read. The run is given no arguments, but the proc
  // declares one, so its slot exists to be written.
  flat.Op("push_number", {3}).Op("assign", {qzref::kLocal, 1});
  flat.Op("push_var", {qzref::kLocal, 1}).Op("assign", {qzref::kGlobal, 1});
  flat.Op("push_var").Words(QzAsm::ConstRef(MakeValue(text, kValText))).Op("assign", {qzref::kArgument, 0});
  flat.Op("push_var", {qzref::kArgument, 0}).Op("assign", {qzref::kGlobal, 0});
  flat.Op("push_var").Words(QzAsm::ConstRef(Num(2.5f))).Op("return").Op("end");
  Value r = world.RunAsm(flat, AsmProc{"/proc/t", "t", 1, 2, 0});
  EXPECT_EQ(2.5f, AsNum(r)) << flat.Listing();
  EXPECT_EQ(3.0f, ValueNumber(WorldGlobals[1]));
  EXPECT_TRUE(ValuesEqual(MakeValue(text, kValText), WorldGlobals[0]));
  EXPECT_EQ("", world.TakeLog());
}

TEST_F(RefTest, InitialThroughAVarsListGivesTheCompiledValueOfTheOwnersType) {
  uint16_t goblin = world.AddType("/obj/goblin", vorntest::kTypeObj);
  uint32_t hp = Text("hp").data;
  World().varValues.push_back({Num(42), hp});
  // The type finds its compiled value through the index of the entry just added, so the pair has
  // to be built after the push_back.
  uint32_t pair[2] = {(uint32_t)World().varValues.size() - 1, 0x1};
  GetObjectType(goblin)->vars = (uint16_t)InternIdWords(pair, 2);
  uint32_t obj = world.NewObj(goblin);
  QzAsm code;
  code.Op("push_var").Words(QzAsm::ConstRef(MakeValue(hp, kValText))).Op("assign", {qzref::kIndexRegister});
  code.Op("push_var", {qzref::kArgument, 0}).Op("assign", {qzref::kContainer});
  code.Op("push_var", {qzref::kInitial, qzref::kListElement}).Op("return").Op("end");
  // The value has the type of a vars list and the id of the obj as its data. That is how the
  // lookup gets from the list to the obj's type, and there to the 42 stored under "hp".
  Value r = world.RunAsm(code, AsmProc{"/proc/t", "t", 1, 0, 0}, {Value{kValObjVars, {0, 0, 0}, obj}});
  EXPECT_EQ(42.0f, AsNum(r)) << code.Listing() << world.TakeLog();
  // The same through the name word.
  QzAsm named;
  // Here the name stands in the code as a word after the initial marker, so the index register is
  // not loaded again.
  named.Op("push_var", {qzref::kArgument, 0}).Op("assign", {qzref::kContainer});
  named.Op("push_var", {qzref::kInitial, (uint16_t)hp}).Op("return").Op("end");
  r = world.RunAsm(named, AsmProc{"/proc/t", "t", 1, 0, 0}, {Value{kValObjVars, {0, 0, 0}, obj}});
  EXPECT_EQ(42.0f, AsNum(r)) << named.Listing() << world.TakeLog();
}

TEST_F(RefTest, NonReadableAndReadOnlyReferencesAreRuntimeErrors) {
  // Hand-made contexts: the verifier keeps such words out of procs.
  struct Row {
    bool write;
    std::vector<uint16_t> code;
    const char* message;
  } rows[] = {
      {false, {51, qzref::kSetName}, "reading from non-readable variable"},
      {false, {51, qzref::kSetPopupMenu}, "reading from non-readable variable"},
      {true, {52, qzref::kArgs}, "writing to read-only variable"},
      {true, {52, qzref::kWorld}, "writing to read-only variable"},
  };
  for (const Row& row : rows) {
    ProcInstance inst;
    inst.procId = InstallProc({0});
    ExecContext c;
    c.proc = &inst;
    c.code = row.code.data();
    c.codeLength = (uint32_t)row.code.size();
    Value slots[2] = {Num(1), kNullValue};
    c.result = &slots[0];
    c.scratch = &slots[1];
    // ReadProcVar and WriteProcVar take no arguments and work on the current context, so it is set
    // by hand. It is cleared again below before c goes out of scope, or the interpreter would keep
    // a pointer to a dead local.
    Interp.currentContext = &c;
    bool thrown = false;
    try {
      if (row.write) WriteProcVar();
      else ReadProcVar();
    } catch (QZException& e) {
      thrown = e.payload == -1;
    }
    Interp.currentContext = nullptr;
    EXPECT_TRUE(thrown);
    // Besides throwing, the error marks the context as aborted and points its code at HaltCode, so
    // the row's own words are no longer what it would run.
    EXPECT_EQ(2, c.abortState);
    EXPECT_EQ(HaltCode, c.code);
    EXPECT_NE(std::string::npos, world.TakeLog().find(std::string("runtime error: ") + row.message + "\n"));
    // The two slots belong to the test and not to a pool, so what the access left in them is
    // released by hand.
    ReleaseValues(slots, 2);
  }
}

// ---- loops, recursion, trace ----

TEST_F(ExecTest, ALongForegroundLoopIsReportedAndGoesOnInTheBackground) {
  QzAsm a;
  a.Label("top").Op("push_number", {1}).Op("assign", {qzref::kDot}).Jump("loop_jump", "top").Op("end");
  uint16_t proc = InstallProc(a.Code());
  // The loop has no way out, yet the call returns: when the budget is spent the run moves to the
  // sleep queue and its caller gets the dot as it stands, 1.
  Value r = world.Run(proc);
  EXPECT_EQ(1.0f, AsNum(r));
  std::string log = world.TakeLog();
  EXPECT_EQ(0u, log.find("Infinite loop suspected--switching proc to background.\nIf it is not an infinite loop, "
                          "either do 'set background=1' or set world.loop_checks=0.\nproc name: test (/proc/test)\n"
                          "  usr: null\n  src: null\n  call stack:\ntest()\n"))
      << log;
  ASSERT_EQ(1u, SleepQueueSize());
  ExecContext* sleeper = SleepQueueFront()->context;
  EXPECT_EQ(1, sleeper->background);
  EXPECT_EQ(0xFFFFFu, sleeper->loopBudget);
  // In the background the run yields once its slice is used up, looking every 10 back jumps.
  Interp.backgroundSlice = TimeStamp{0, 0};
  RunSleepingProcs();
  ASSERT_EQ(1u, SleepQueueSize());
  EXPECT_EQ("", world.TakeLog());
}

// Code the compiler never writes may jump back with a plain jump; it is held to the same budget.
TEST_F(ExecTest, PlainJumpsBackCountAgainstTheLoopBudget) {
  for (const char* jump : {"jump", "jump_if_false"}) {
    SCOPED_TRACE(jump);
    QzAsm a;
    // No test instruction runs in this proc, so the flag stays false and jump_if_false goes back
    // each time, just like the plain jump.
    a.Label("top").Op("push_number", {1}).Op("assign", {qzref::kDot}).Jump(jump, "top").Op("end");
    uint16_t proc = InstallProc(a.Code());
    Value r = world.Run(proc);
    EXPECT_EQ(1.0f, AsNum(r));
    EXPECT_EQ(0u, world.TakeLog().find("Infinite loop suspected--switching proc to background."));
    ASSERT_EQ(1u, SleepQueueSize());
    // The queue is emptied before the next round, which again expects to find exactly one sleeper.
    ReleaseSleepQueue();
  }
  // The opcodes that jump through their own tables go back to word 0 here.
  struct Case {
    bool pushFirst;  // a switch takes its value off the stack
    const char* name;
    std::vector<uint16_t> words;
  };
  const Case cases[] = {
      {false, "weighted_branch", {0, 0}},  // no pairs, default 0
      {true, "switch", {0, 0}},            // no entries, default 0
      {true, "range_switch", {0, 0, 0}},   // no ranges, no entries, default 0
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    QzAsm a;
    // The push is word 0, the target of the jump, so each round puts back the value that the
    // switch takes off the stack.
    if (k.pushFirst) a.Op("push_number", {1});
    a.Op(k.name, {}).Words(k.words).Op("end");
    uint16_t proc = InstallProc(a.Code());
    // A budget of 40 is spent after a few rounds, so each table jump shows quickly that it counts
    // against it.
    Interp.foregroundLoopBudget = 40;
    DecRefCount(world.Run(proc));
    EXPECT_EQ(0u, world.TakeLog().find("Infinite loop suspected--switching proc to background."));
    ASSERT_EQ(1u, SleepQueueSize());
    ReleaseSleepQueue();
  }
}

TEST_F(ExecTest, SelfCallsStopAtTheDepthLimitAndEveryFrameExits) {
  QzAsm a;
  uint16_t name = (uint16_t)AddString("again");
  a.Op("push_number", {1}).Op("assign", {qzref::kDot});
  a.Op("call_stmt", {qzref::kCallProc, name, 0, 81}).Op("push_number", {2}).Op("assign", {qzref::kDot}).Op("end");
  uint16_t proc = InstallProc(a.Code());
  int calls = 0;
  world.procs.byName[name] = [&](const ProcHooks::Call&) {
    ++calls;
    return world.Run(proc);
  };
  Value r = world.Run(proc);
  // Each frame sets its dot to 1 before the call and would set 2 after it. Getting 1 from the
  // outermost run shows that no frame up to it went on after the overflow.
  EXPECT_EQ(1.0f, AsNum(r)) << "the outer frame exits at the unwinding too";
  // The outermost run and the 999 started by the hook make 1000, the size of the depth budget,
  // which is whole again once all of them have left.
  EXPECT_EQ(999, calls);
  EXPECT_EQ(1, world.LogCount("Maximum recursion level reached (perhaps there is an infinite loop)\nTo avoid this "
                              "safety check, set world.loop_checks=0.\n"));
  EXPECT_EQ(1, Interp.recursionOverflows);
  EXPECT_EQ(0, Interp.pendingUnwinds);
  EXPECT_EQ(1000, Interp.depthBudget);
}

TEST_F(ExecTest, WithLoopChecksOffRecursionStopsBeforeTheStackRunsOut) {
  // The flag is set before the reset, so the interpreter's state is set up with the checks already
  // off.
  WorldFlags |= kWorldNoLoopChecks;
  ResetInterpreterState();
  QzAsm a;
  uint16_t name = (uint16_t)AddString("again");
  a.Op("call_stmt", {qzref::kCallProc, name, 0, 81}).Op("end");
  uint16_t proc = InstallProc(a.Code());
  int calls = 0;
  world.procs.byName[name] = [&](const ProcHooks::Call&) {
    ++calls;
    return world.Run(proc);
  };
  Value r = world.Run(proc);
  EXPECT_TRUE(IsNullValue(r));
  // The depth now depends on how much stack the process has, so no exact number is expected, only
  // that it goes past the usual limit of 1000.
  EXPECT_GT(calls, 1000);
  EXPECT_EQ(1, world.LogCount("Maximum recursion level reached"));
}

TEST_F(ExecTest, TraceWritesCallingAndExitingLines) {
  vorntest::QorvaHome home;
  ResetDebugIOState();
  TraceEnabled = 1;
  QzAsm a;
  a.Op("end");
  world.Run(InstallProc(a.Code(), AsmProc{"/mob/proc/walk", "walk", 0, 0, 0}));
  const char* path = UserConfigPath("trace.txt");
  ASSERT_NE(nullptr, path);
  // The path is copied, since the pointer is not the test's own, and the debug output is reset
  // before the file is opened, so that the trace is read after its writer is done with it.
  std::string file = path;
  ResetDebugIOState();
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ("calling /mob/proc/walk()\nexiting /mob/proc/walk()\n", text.str());
}

}  // namespace
