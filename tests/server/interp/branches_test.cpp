// Increments, switches and the short-circuit operators on compiled procs.
#include <gtest/gtest.h>

#include <cmath>

#include "libvorn/server/world/typequeries.h"
#include "tests/server/interp/compiled_testhelp.h"
#include "tests/server/interp/interp_testvalues.h"

namespace vorntest {
namespace {

// Compiles a small script world and runs its procs one by one, comparing each answer with an
// expected value. A proc without a return answers with what its "." holds, so a branch or loop
// body that never runs shows up as an unchanged or null ".". The first test walks a table of
// calls, the second checks steps on locals and arguments against the same steps on a list item,
// and the last runs one switch under two world file versions.
const char* kBranchWorld = R"(proc/post_inc(x)
	var/y = x++
	. = y
proc/post_inc_var(x)
	x++
	. = x
proc/pre_inc(x)
	. = ++x
proc/post_dec(x)
	var/y = x--
	. = y
proc/post_dec_var(x)
	x--
	. = x
proc/sw(n)
	switch (n)
		if (0)
			return "zero"
		if (null)
			return "null"
	return "none"
proc/rs(n)
	switch (n)
		if (1 to 5)
			return "low"
		if (9 to 7)
			return "never"
	return "none"
proc/either(a, b)
	. = a || b
proc/both(a)
	. = a && boom()
proc/boom()
	. = 1 + 1
proc/count(a, b)
	for (var/i = a to b)
		. = i
proc/stepped(a, b, s)
	for (var/i = a to b step s)
		. = i
proc/after(a, b)
	var/i = "t"
	for (i = a to b)
		. = 0
	. = i
proc/never()
	. = "untouched"
	for (var/i = 3 to 1)
		. = i
proc/steps_local(x)
	var/a = x
	. = "[a++],[a],[++a],[a],[a--],[a],[--a],[a]"
	a++
	. += ",[a]"
	a--
	. += ",[a]"
proc/steps_arg(x)
	. = "[x++],[x],[++x],[x],[x--],[x],[--x],[x]"
	x++
	. += ",[x]"
	x--
	. += ",[x]"
proc/steps_item(x)
	var/list/L = list(x)
	. = "[L[1]++],[L[1]],[++L[1]],[L[1]],[L[1]--],[L[1]],[--L[1]],[L[1]]"
	L[1]++
	. += ",[L[1]]"
	L[1]--
	. += ",[L[1]]"
)";

class BranchTest : public CompiledFixture {};

TEST_F(BranchTest, IncrementsSwitchesAndShortCircuits) {
  Load(kBranchWorld);
  struct Row {
    const char* path;
    std::vector<Value> args;
    // Null and text count as 0 when stepped: post_dec_var("a") gives -1, while post_dec("a") still
    // answers the old "a". Case ranges take numbers only, so rs("3") falls through to "none", and
    // the reversed range 9 to 7 does not match 8. stepped(10, 1, -3) takes 10, 7, 4, 1 and so
    // answers 1; with step 0 the "." is never set and stays null.
    Value expect;
  } rows[] = {
      {"/proc/post_inc", {kNullValue}, kNullValue},
      {"/proc/post_inc_var", {kNullValue}, Num(1)},
      {"/proc/pre_inc", {kNullValue}, Num(1)},
      {"/proc/post_dec", {Text("a")}, Text("a")},
      {"/proc/post_dec_var", {Text("a")}, Num(-1)},
      {"/proc/sw", {Num(0)}, Text("zero")},
      {"/proc/sw", {kNullValue}, Text("null")},
      {"/proc/sw", {Num(2)}, Text("none")},
      {"/proc/rs", {Num(3)}, Text("low")},
      {"/proc/rs", {Text("3")}, Text("none")},
      {"/proc/rs", {Num(8)}, Text("none")},
      {"/proc/either", {Text(""), Num(5)}, Num(5)},
      {"/proc/either", {Text("t"), Num(5)}, Text("t")},
      {"/proc/both", {Num(0)}, Num(0)},
      // A counted operand that decides the whole is kept; one that does not is dropped.
      {"/proc/both", {Text("")}, Text("")},
      {"/proc/both", {Text("x")}, Num(2)},
      {"/proc/either", {kNullValue, Num(0)}, Num(0)},
      {"/proc/either", {Num(-1), Num(5)}, Num(-1)},
      {"/proc/count", {Num(1), Num(3)}, Num(3)},
      {"/proc/never", {}, Text("untouched")},
      // The loop variable keeps the last value it took; a loop never entered leaves it alone.
      {"/proc/after", {Num(1), Num(3)}, Num(3)},
      {"/proc/after", {Num(3), Num(1)}, Text("t")},
      {"/proc/stepped", {Num(10), Num(1), Num(-3)}, Num(1)},
      {"/proc/stepped", {Num(1), Num(3), Num(0)}, kNullValue},
  };
  for (const Row& row : rows) {
    Value r = world->Run(ProcAt(row.path), row.args);
    EXPECT_TRUE(ValuesEqual(row.expect, r)) << row.path;
    DecRefCount(r);
  }
  // 0 && boom() never called boom.
  EXPECT_EQ("", world->TakeLog());
}

// Increments and decrements of an argument or local step in place: each answers what the
// same steps of a list's item (read and written through the reference's general path) answer, for
// every kind of value.
TEST_F(BranchTest, StepsOfSlotsAnswerAsStepsOfAVar) {
  Load(kBranchWorld);
  Value obj = MakeValue(world->NewObj(), kValObj);
  // These are the values where a step is easy to get wrong: 16777216 is 2^24, where adding 1 to a
  // float changes nothing, NAN stays NAN, and null, texts and an object are not numbers at all.
  const std::vector<Value> values = {Num(5), Num(-0.0f), Num(0.5f), Num(NAN), Num(16777216), kNullValue,
                                     Text("x"), Text(""), obj};
  for (const char* form : {"/proc/steps_local", "/proc/steps_arg"}) {
    for (Value v : values) {
      std::string longForm = Outcome(*world, world->Run(ProcAt("/proc/steps_item"), {v}));
      // The outcomes are compared as printed text, since NAN would not equal itself as a number.
      EXPECT_EQ(longForm, Outcome(*world, world->Run(ProcAt(form), {v}))) << form;
    }
  }
  // Fixed answers are needed too, because the comparison above would pass if both forms went wrong
  // alike. From 5: a++ answers 5 and leaves 6, ++a gives 7, a-- answers 7 and leaves 6, --a gives
  // 5, then the two bare statements give 6 and 5.
  EXPECT_EQ("\"5,6,7,7,7,6,5,5,6,5\"", Outcome(*world, world->Run(ProcAt("/proc/steps_local"), {Num(5)})));
  EXPECT_EQ("\"x,1,2,2,2,1,0,0,1,0\"", Outcome(*world, world->Run(ProcAt("/proc/steps_arg"), {Text("x")})));
  EXPECT_EQ("\",1,2,2,2,1,0,0,1,0\"", Outcome(*world, world->Run(ProcAt("/proc/steps_local"), {kNullValue})));
}

TEST_F(BranchTest, OldWorldsMatchNullAndZeroInSwitches) {
  Load(kBranchWorld);
  // Up to 467 null also matches the case for 0, which stands first in sw. The world is loaded only
  // once, so the version set at the time of the run decides the match.
  SetWorldFileVersion(467);
  Value r = world->Run(ProcAt("/proc/sw"), {kNullValue});
  EXPECT_TRUE(ValuesEqual(Text("zero"), r));
  SetWorldFileVersion(468);
  DecRefCount(r);
  r = world->Run(ProcAt("/proc/sw"), {kNullValue});
  EXPECT_TRUE(ValuesEqual(Text("null"), r));
  DecRefCount(r);
}

}  // namespace
}  // namespace vorntest
