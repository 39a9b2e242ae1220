// The code check before a proc's first instruction, on compiled procs and on damaged ones; the
// control-flow table on compiled procs.
#include <gtest/gtest.h>

#include <cmath>

#include "libvorn/server/interp/verifier.h"
#include "tests/server/interp/compiled_testhelp.h"

namespace vorntest {
namespace {

Value Num(float f) { return MakeFloatValue(f); }

// The tests run only eq, negate and exists. The other procs give the check varied code to walk:
// recursion, loops, a switch, a del and a verb's output.
const char* kFixtureWorld = R"(var/score = 3
proc/fib(n)
	if (n < 2)
		return n
	return fib(n - 1) + fib(n - 2)
proc/eq(a, b)
	return a == b
proc/negate(a)
	return !a
proc/exists(a)
	return isloc(a)
proc/loops(list/L)
	var/total = 0
	for (var/x in L)
		total += x
	for (var/i = 1, i <= 10, i++)
		if (i == 5)
			continue
		total += i
	while (total > 100)
		total -= 7
	switch (total)
		if (1 to 5)
			total = 0
		if (6)
			total = 1
		else
			total = 2
	return total
obj/thing
	var/hp = 10
	proc/hit(amount)
		hp -= amount
		if (hp <= 0)
			del src
		return hp
mob/player
	verb/look()
		usr << "You see [src]."
)";

class CompiledTest : public CompiledFixture {};

TEST_F(CompiledTest, TheCheckAcceptsEveryCompiledProc) {
  Load(kFixtureWorld);
  // 0xFFFF stands for no proc, so a fixture that did not load stops the test here.
  ASSERT_NE(0xFFFF, ProcAt("/proc/fib"));
  int checked = 0;
  for (uint32_t id = 0; id < World().procs.size(); id++) {
    ProcRecord* rec = World().procs[id];
    IdArrayRecord* code = rec && rec->code != 0xFFFF ? GetIdArrayIds(rec->code) : nullptr;
    // Procs without code are skipped, so the count of checked procs below keeps the loop from
    // passing on nothing.
    if (!code) continue;
    IdArrayRecord* locals = rec->locals != 0xFFFF ? GetIdArrayIds(rec->locals) : nullptr;
    // A proc without a locals record has 0 locals, and the 1 matches the fixture's single world
    // var, score.
    CodeLimits limits{ProcParamCount(rec), locals ? locals->count : 0u, 1, (uint32_t)World().procs.size()};
    uint16_t bad = 0;
    EXPECT_TRUE(VerifyProcCode(code->ids, code->count, limits, &bad))
        << texts[rec->path] << "\n" << QZDisassemble(code->ids, code->count);
    ++checked;
  }
  EXPECT_GE(checked, 6);
}

TEST_F(CompiledTest, ControlFlowTableAtVersions489And490) {
  Load(kFixtureWorld);
  uint16_t eq = ProcAt("/proc/eq"), negate = ProcAt("/proc/negate"), exists = ProcAt("/proc/exists");
  // The test holds its own count on this text, because several rows pass it and each row runs at
  // both versions.
  Value one = MakeValue(AddString("1"), kValText);
  IncRefCount(one);
  uint32_t obj = world->NewObj();
  Value o = MakeValue(obj, kValObj);
  // The expected result is old at 489 and current at 490. Only the first two rows differ, and they
  // fit a change from comparing bits to comparing floats: 0 and -0 differ in the sign bit, while a
  // NaN has the same bits as itself.
  struct Row {
    const char* what;
    uint16_t proc;
    std::vector<Value> args;
    float old, current;
  } rows[] = {
      {"0 == -0", eq, {Num(0.0f), Num(-0.0f)}, 0, 1},
      {"NaN == NaN", eq, {Num(NAN), Num(NAN)}, 1, 0},
      {"1 == \"1\"", eq, {Num(1.0f), one}, 0, 0},
      {"null == 0", eq, {kNullValue, Num(0.0f)}, 0, 0},
      {"\"1\" == \"1\"", eq, {one, one}, 1, 1},
      {"!\"\"", negate, {MakeValue(0, kValText)}, 1, 1},
      {"!0", negate, {Num(0.0f)}, 1, 1},
      {"isloc(obj)", exists, {o}, 1, 1},
  };
  // The world is loaded once, so the same compiled procs must answer differently by the version
  // set when they run.
  for (uint32_t version : {489u, 490u}) {
    SetWorldFileVersion(version);
    for (const Row& row : rows) {
      Value r = world->Run(row.proc, row.args);
      EXPECT_TRUE(ValuesEqual(Num(version >= 490 ? row.current : row.old), r)) << row.what << " at " << version;
      DecRefCount(r);
    }
  }
  // A deleted obj no longer exists.
  ObjRecord* gone = GetObj(obj);
  // The record is fetched before its slot is emptied and then deleted by hand; o keeps the old id,
  // which now leads to no obj.
  RemoveObjSlot(obj);
  delete gone;
  Value r = world->Run(exists, {o});
  EXPECT_TRUE(ValuesEqual(Num(0), r));
  EXPECT_EQ("", world->TakeLog());
}

// ---- damaged procs ----

class DamagedTest : public ::testing::Test {
protected:
  InterpWorld world;
};

TEST_F(DamagedTest, EachDamagedShapeIsLoggedOnceAndEveryCallIsABadInstruction) {
  // With one global, index 1 is the first out of range.
  WorldGlobals.assign(1, kNullValue);
  struct Row {
    const char* what;
    std::vector<uint16_t> code;
    uint16_t word;   // the word each call reports
  } rows[] = {
      {"operand past the end", {80}, 80},
      {"target off an instruction start", {80, 1, 15, 1, 0}, 80},
      {"target outside the code", {15, 40, 0}, 15},
      {"a bad opcode word", {80, 1, 81, 216, 0}, 216},
      {"a word above 295", {300, 0}, 300},
      {"a reference running past the end", {51, qzref::kChain}, 51},
      {"an argument index out of range", {51, qzref::kArgument, 1, 81, 0}, 51},
      {"a local index out of range", {51, qzref::kLocal, 0, 81, 0}, 51},
      {"a global index out of range", {51, qzref::kGlobal, 1, 81, 0}, 51},
      {"a proc id out of range", {48, 0, 900, 81, 0}, 48},
      {"the stack below zero", {81, 0}, 81},
      {"depths differing at a join", {13, 0, 17, 6, 80, 1, 81, 0}, 13},
      {"no end", {80, 1, 81}, 80},
  };
  // Word 17 jumps to offset 7, the push of 3. Falling through pushes 2 first, so offset 7 is
  // reached one value deeper than by the jump. The row is picked by position, so a row inserted
  // above it must shift the 11.
  rows[11].code = {80, 1, 13, 17, 7, 80, 2, 80, 3, 81, 81, 0};
  rows[11].word = 80;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row installs a new proc, so its one log line is counted afresh.
    uint16_t proc = InstallProc(row.code, AsmProc{"/proc/damaged", "damaged", 1, 0, 0});
    for (int call = 0; call < 2; call++) EXPECT_TRUE(IsNullValue(world.Run(proc)));
    std::string log = world.TakeLog();
    std::string logged = "QORVA Error: bad code in proc /proc/damaged\n";
    EXPECT_EQ(0u, log.find(logged)) << log;
    // Equal first and last positions mean a single match; a missing line would also compare equal,
    // which the check for position 0 above rules out.
    EXPECT_EQ(log.find(logged), log.rfind(logged)) << log;
    // The expected word is the code's first word, except in the row with 216, where it is the bad
    // word itself.
    std::string error = "runtime error: QORVA Error: bad instruction: " + std::to_string(row.word) + "\n";
    size_t first = log.find(error);
    EXPECT_NE(std::string::npos, first) << log;
    // Differing positions show that the second call reported the error again.
    EXPECT_NE(first, log.rfind(error)) << log;
  }
}

}  // namespace
}  // namespace vorntest
