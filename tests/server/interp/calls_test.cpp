// Proc calls by id, name, proc value and path text; the lookup of a name on a value; the
// undefined-proc and null-call reports; recursion limits on compiled procs.
#include <gtest/gtest.h>

#include "libvorn/builder/compilestate.h"
#include "libvorn/builder/predef.h"
#include "libvorn/builder/worldflags.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/builtins/proclookup.h"
#include "libvorn/server/interp/calls.h"
#include "libvorn/server/world/appearance.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/typequeries.h"
#include "tests/server/interp/compiled_testhelp.h"

namespace vorntest {
namespace {

Value Num(float f) { return MakeFloatValue(f); }

// A call whose result stands alone is stored through "." (the forms the tests need).
const char* kCallsWorld = R"(proc/second(a, b)
	return b
proc/byvalue()
	. = call(/proc/second)(2, 3)
proc/bytext()
	. = call("/proc/second")(4, 5)
proc/bynothing()
	. = call("/proc/nothing")(1)
proc/byid()
	. = second(10, 20)
proc/again(n)
	if (n)
		return 7
	. = .(1)
proc/deep(n)
	. = deep(n)
proc/deeper(n)
	. = deeper(n + 1)
proc/foo(n)
	return n
proc/failing(n)
	. = n
	. = n - "a"
proc/caller3(n)
	var/r = failing(n)
	return r + 100
proc/twice(n)
	return caller3(n) + caller3(n + 1)
proc/probe(n)
	. = n
	. = n - "a"
proc/erring(n)
	for (var/v in list(n, 2))
		. = v - "a"
proc/looping(n)
	var/t = 0
	for (var/v in list(n, 2))
		t += v
	return t
proc/reuse(kind)
	var/r = 0
	if (kind == 1)
		r = failing(1)
	else if (kind == 2)
		r = erring(1)
	else
		r = looping(1)
	return probe(r)
proc/retarg(kind, n)
	if (kind == 1)
		. = "x"
	else if (kind == 2)
		. = list(n)
	else if (kind == 3)
		. = 4
	return n
proc/retlocal(kind, n)
	var/m = n
	if (kind == 1)
		. = "x"
	else if (kind == 2)
		. = list(n)
	else if (kind == 3)
		. = 4
	return m
proc/retsum(kind, n)
	if (kind == 1)
		. = "x"
	else if (kind == 2)
		. = list(n)
	else if (kind == 3)
		. = 4
	return n + n
proc/rettext(kind, n)
	if (kind == 1)
		. = "x"
	else if (kind == 2)
		. = list(n)
	else if (kind == 3)
		. = 4
	return "t"
proc/choose(a, b)
	if (b)
		return b
	return a + 1000
proc/twice1(a)
	var/x = a * 2
	return x
proc/extra(a)
	var/x
	if (x)
		return x
	return a
proc/byframe()
	return list(choose(1, 2), twice1(3), choose(4), choose(5, 6), twice1(7, 8), extra(1), extra(2, 99), extra(3), choose(9))
proc/returns(kind)
	var/t = rettext(kind, 8)
	if (t != "t")
		return -1
	return retarg(kind, 5) + retlocal(kind, 6) * 10 + retsum(kind, 7) * 100
)";

class CallsTest : public CompiledFixture {
protected:
  Value Call(const char* path, std::vector<Value> args = {}) { return world->Run(ProcAt(path), args); }
};

TEST_F(CallsTest, ByIdProcValuePathTextAndSelf) {
  Load(kCallsWorld);
  struct Row {
    const char* path;
    std::vector<Value> args;
    float expect;
  } rows[] = {
      {"/proc/byvalue", {}, 3},
      {"/proc/bytext", {}, 5},
      {"/proc/byid", {}, 20},
      {"/proc/again", {Num(0)}, 7},
  };
  for (const Row& row : rows) {
    Value r = Call(row.path, row.args);
    EXPECT_TRUE(ValuesEqual(Num(row.expect), r)) << row.path;
    DecRefCount(r);
  }
  EXPECT_EQ("", world->TakeLog());
}

TEST_F(CallsTest, ATextNamingNoProcIsBadProc) {
  Load(kCallsWorld);
  Value r = Call("/proc/bynothing");
  EXPECT_TRUE(IsNullValue(r));
  std::string log = world->TakeLog();
  EXPECT_EQ(0u, log.find("runtime error: bad proc\nproc name: bynothing (/proc/bynothing)\n")) << log;
}

TEST_F(CallsTest, RecursionStopsAtTheDepthLimitAndEveryFrameExits) {
  Load(kCallsWorld);
  for (bool checks : {true, false}) {
    if (checks) WorldFlags &= ~kWorldNoLoopChecks;
    else WorldFlags |= kWorldNoLoopChecks;
    ResetInterpreterState();
    Value r = Call("/proc/deep", {Num(0)});
    EXPECT_TRUE(IsNullValue(r));
    std::string log = world->TakeLog();
    EXPECT_EQ(1, (int)(log.find("Maximum recursion level reached") != std::string::npos)) << checks;
    EXPECT_EQ(1000, Interp.depthBudget);
    EXPECT_EQ(0, Interp.pendingUnwinds);
    EXPECT_EQ(nullptr, Interp.currentContext);
    if (checks) {
      // The report shows the innermost frames, the gap, then the outermost.
      std::string frames;
      for (int i = 0; i < 10; i++) frames += "deep(0)\n";
      std::string tail = "  call stack:\n" + frames + "...\n" + frames;
      EXPECT_EQ(log.size() - tail.size(), log.find(tail)) << log.substr(0, 600);
    }
    // The argument made in the call's own step: the same limit, the innermost frame at 999.
    r = Call("/proc/deeper", {Num(0)});
    EXPECT_TRUE(IsNullValue(r));
    log = world->TakeLog();
    EXPECT_NE(std::string::npos, log.find("Maximum recursion level reached")) << checks;
    if (checks) {
      EXPECT_NE(std::string::npos, log.find("  call stack:\ndeeper(999)\ndeeper(998)\n")) << log.substr(0, 600);
    }
    EXPECT_EQ(1000, Interp.depthBudget);
    EXPECT_EQ(0, Interp.pendingUnwinds);
    EXPECT_EQ(nullptr, Interp.currentContext);
  }
  WorldFlags &= ~kWorldNoLoopChecks;
}

TEST_F(CallsTest, AnErrorInANestedCallEndsThatCallOnlyAndItsCallerGoesOn) {
  Load(kCallsWorld);
  // Each failing call answers what its "." held; the callers above it go on.
  Value r = Call("/proc/twice", {Num(5)});
  EXPECT_TRUE(ValuesEqual(Num(211), r));
  std::string log = world->TakeLog();
  size_t first = log.find("runtime error: type mismatch: 5 - \"a\"\nproc name: failing (/proc/failing)\n");
  size_t second = log.find("runtime error: type mismatch: 6 - \"a\"\nproc name: failing (/proc/failing)\n");
  EXPECT_EQ(0u, first) << log;
  EXPECT_NE(std::string::npos, second) << log;
  EXPECT_NE(std::string::npos, log.find("  call stack:\nfailing(5)\ncaller3(5)\ntwice(5)\n")) << log;
  EXPECT_NE(std::string::npos, log.find("  call stack:\nfailing(6)\ncaller3(6)\ntwice(5)\n")) << log;
  // Every frame ended: a second run reports the same chain.
  r = Call("/proc/caller3", {Num(1)});
  EXPECT_TRUE(ValuesEqual(Num(101), r));
  EXPECT_NE(std::string::npos, world->TakeLog().find("  call stack:\nfailing(1)\ncaller3(1)\n"));
}

TEST_F(CallsTest, ACallAfterOneThatEndedByAnErrorOrInALoopRunsAndReportsAsAFirstCall) {
  Load(kCallsWorld);
  // probe runs where the first callee ran; each first callee ends another way.
  struct Row {
    float kind;
    const char* firstError;   // the first callee's report, if any
    const char* probeArg;     // what the first callee gave probe
  } rows[] = {
      {1, "runtime error: type mismatch: 1 - \"a\"\nproc name: failing (/proc/failing)\n", "1"},
      {2, "runtime error: type mismatch: 1 - \"a\"\nproc name: erring (/proc/erring)\n", "null"},
      {3, nullptr, "3"},
  };
  for (const Row& row : rows) {
    Value r = Call("/proc/reuse", {Num(row.kind)});
    DecRefCount(r);
    std::string log = world->TakeLog();
    size_t first = row.firstError ? log.find(row.firstError) : std::string::npos;
    std::string arg = row.probeArg;
    size_t second = log.find("runtime error: type mismatch: " + arg + " - \"a\"\nproc name: probe (/proc/probe)\n");
    EXPECT_NE(std::string::npos, second) << log;
    if (row.firstError) {
      EXPECT_NE(std::string::npos, first) << log;
      EXPECT_LT(first, second) << log;
    }
    EXPECT_NE(std::string::npos, log.find("  call stack:\nprobe(" + arg + ")\nreuse(", second)) << log;
    EXPECT_EQ(1000, Interp.depthBudget);
    EXPECT_EQ(nullptr, Interp.currentContext);
  }
}

TEST_F(CallsTest, AReturnedValueReachesTheCallerWhateverTheCalleesDotHeld) {
  Load(kCallsWorld);
  // The callees' "." held nothing, a text, a list (released at the return) or a number; the
  // caller sums 5, 6 * 10 and 14 * 100 (or answers -1 for a wrong text).
  const float expect[] = {1465, 1465, 1465, 1465};
  for (int kind = 0; kind < 4; ++kind) {
    Value r = Call("/proc/returns", {Num((float)kind)});
    EXPECT_TRUE(ValuesEqual(Num(expect[kind]), r)) << kind << " " << world->TakeLog();
    EXPECT_EQ("", world->TakeLog()) << kind;
    EXPECT_EQ(1000, Interp.depthBudget);
    EXPECT_EQ(nullptr, Interp.currentContext);
  }
}

TEST_F(CallsTest, CallsInOneFrameWithOtherProcsAndArgumentCountsSeeOnlyTheirOwn) {
  Load(kCallsWorld);
  // Each call runs where the one before it ran: more, fewer or as many arguments as parameters,
  // with and without a local (whose place an extra argument must not become).
  Value r = Call("/proc/byframe");
  ASSERT_EQ(kValList, r.type) << world->TakeLog();
  const float expect[] = {2, 6, 1004, 6, 14, 1, 2, 3, 1009};
  for (uint32_t i = 0; i < 9; ++i) EXPECT_TRUE(ValuesEqual(Num(expect[i]), ListGetItem(r, i + 1))) << i;
  DecRefCount(r);
  EXPECT_EQ("", world->TakeLog());
}

// ---- calls by name on things ----

struct Collected {
  int calls = 0;
  Value last = kNullValue;
};
void Collect(Value r, void* data) {
  auto* c = (Collected*)data;
  ++c->calls;
  c->last = r;
}

TEST_F(CallsTest, ByNameOnThingsUndefinedProcsAndNullSources) {
  Load(kCallsWorld);
  uint16_t foo = ProcAt("/proc/foo");
  uint32_t fooName = World().procs[foo]->name;
  uint16_t typeM = world->AddType("/mob/m", kTypeMob);
  World().mobTypes.push_back(MobTypeRecord{typeM, 0xFFFF, 0, 0, 0});
  uint32_t mob = world->NewMob(typeM);
  GetMob(mob)->mobType = (uint16_t)(World().mobTypes.size() - 1);
  Value m = MakeValue(mob, kValMob);
  uint32_t bar = AddString("bar");

  // Not defined on /mob/m: an error from version 311, null either way.
  struct Row {
    uint32_t version;
    const char* log;
  } rows[] = {
      {311, "runtime error: undefined proc or verb /mob/m/bar().\n\n"},
      {310, ""},
  };
  for (const Row& row : rows) {
    SetWorldFileVersion(row.version);
    Value r = CallProcByName(kNullValue, kCallAsProc, bar, m, nullptr, 0, nullptr, nullptr);
    EXPECT_TRUE(IsNullValue(r));
    EXPECT_EQ(row.log, world->TakeLog()) << row.version;
  }

  // Defined: the type's method table names the proc.
  World().typeProcs[typeM].entries.push_back(TypeProcEntry{fooName, {foo}});
  Value arg = Num(42);
  Value r = CallProcByName(kNullValue, kCallAsProc, fooName, m, &arg, 1, nullptr, nullptr);
  EXPECT_TRUE(ValuesEqual(Num(42), r));
  Collected got;
  EXPECT_TRUE(IsNullValue(CallProcByName(kNullValue, kCallAsProc, fooName, m, &arg, 1, Collect, &got)));
  EXPECT_EQ(1, got.calls);
  EXPECT_TRUE(ValuesEqual(Num(42), got.last));

  // A null source: reported without a callback, silent with one (which gets null).
  world->TakeLog();
  EXPECT_TRUE(IsNullValue(CallProcByName(kNullValue, kCallAsProc, bar, kNullValue, nullptr, 0, nullptr, nullptr)));
  EXPECT_EQ("runtime error: Cannot execute null.bar().\n", world->TakeLog());
  got = Collected{};
  got.last = Num(1);
  CallProcByName(kNullValue, kCallAsProc, bar, kNullValue, nullptr, 0, Collect, &got);
  EXPECT_EQ(1, got.calls);
  EXPECT_TRUE(IsNullValue(got.last));
  EXPECT_EQ("", world->TakeLog());
  SetWorldFileVersion(kCompiledWorldVersion);
}

// ---- lookup ----

TEST_F(CallsTest, LookupByKindVerbsParentsAndOwners) {
  Load(kCallsWorld);
  uint16_t foo = ProcAt("/proc/foo"), add = ProcAt("/proc/second");
  uint32_t name = World().procs[foo]->name;
  uint16_t parent = world->AddType("/obj/p", kTypeObj);
  uint16_t child = world->AddType("/obj/p/c", parent);
  World().typeProcs[child].entries.push_back(TypeProcEntry{name, {foo, add}});
  uint32_t a = world->NewObj(child), b = world->NewObj(child);

  // A verb added to one obj at run time wins for that obj only.
  uint16_t verb = ProcAt("/proc/again");
  World().procs[verb]->name = name;
  uint32_t words[] = {verb};
  Appearance candidate;
  candidate.verbs = InternIdWords(words, 1);
  GetObj(a)->appearance = InternAppearance(&candidate);
  const uint8_t both = kSearchIdArrays | kSearchMethodTable;
  uint8_t depth = 0;
  bool notOwner = false;
  EXPECT_EQ(verb, FindProcForValue(both, name, &depth, MakeValue(a, kValObj), &notOwner, true));
  depth = 0;
  EXPECT_EQ(foo, FindProcForValue(both, name, &depth, MakeValue(b, kValObj), &notOwner, true));
  // Counter 1 finds the overridden definition.
  depth = 1;
  EXPECT_EQ(add, FindProcForValue(kSearchMethodTable, name, &depth, MakeValue(b, kValObj), &notOwner, true));
  EXPECT_FALSE(notOwner);

  // A list finds nothing and owns procs; a number owns none.
  depth = 0;
  EXPECT_EQ(0xFFFF, FindProcForValue(both, name, &depth, MakeValue(1, kValList), &notOwner, false));
  EXPECT_FALSE(notOwner);
  EXPECT_EQ(0xFFFF, FindProcForValue(both, name, &depth, Num(3), &notOwner, false));
  EXPECT_TRUE(notOwner);

  // Built-in procs count by kind; the score procs of /world from 437 on.
  Value w = MakeValue(0, kValWorld);
  struct Row {
    Value v;
    uint32_t name, version;
    bool has;
  } rows[] = {
      {MakeValue(b, kValObj), name, kCompiledWorldVersion, true},
      {MakeValue(b, kValObj), kPredefLogin, kCompiledWorldVersion, false},
      {MakeValue(b, kValObj), kPredefMove, kCompiledWorldVersion, true},
      {MakeValue(1, kValList), 22, kCompiledWorldVersion, true},
      {w, kPredefGetScores, 436, false},
      {w, kPredefGetScores, 437, true},
  };
  for (const Row& row : rows) {
    SetWorldFileVersion(row.version);
    EXPECT_EQ(row.has, HasProc(row.v, row.name)) << row.name << " at " << row.version;
  }
  SetWorldFileVersion(kCompiledWorldVersion);
  EXPECT_TRUE(HasTypeProc(MakeValue(b, kValObj), name));
  EXPECT_FALSE(HasTypeProc(MakeValue(b, kValObj), kPredefMove));
  GetObj(a)->appearance = 0xFFFF;
}

}  // namespace
}  // namespace vorntest
