// Calls with an argument list, new with an argument list and the constant associative list, on
// compiled procs.
#include <gtest/gtest.h>

#include "libvorn/builder/predef.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/interp/operands.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/wtables.h"
#include "tests/server/interp/compiled_testhelp.h"
#include "tests/server/interp/interp_testvalues.h"

namespace vorntest {
namespace {

// The proc second answers with its second argument, so a caller's result shows which item of the
// list reached b. The proc noparams folds the count and the second item into one number: 6, 7, 8
// give 3 * 10 + 7 = 37.
const char* kArgListWorld = R"(proc/second(a, b)
	. = b
proc/byvalue()
	. = call(/proc/second)(arglist(list(2, 3)))
proc/bytext()
	. = call("/proc/second")(arglist(list(4, 5)))
proc/badvalue()
	. = call("/proc/nothing")(arglist(list(1)))
proc/byglobal()
	. = second(arglist(list(6, 7)))
proc/byname()
	. = second(arglist(list("b" = 8)))
proc/noparams()
	. = args.len * 10 + args[2]
proc/bynoparams()
	. = noparams(arglist(list(6, 7, 8)))
proc/bynoparamsnamed()
	. = noparams(arglist(list(6, "k" = 9)))
proc/pairs()
	. = list(1 = "a", 2 = "b", "k" = "c")
proc/make(t, l)
	. = new t(arglist(list(l)))
)";

class ArgListTest : public CompiledFixture {
protected:
  // Takes the bare proc name and returns the result or the runtime error as text, so both kinds
  // fit one table. Load must have run first.
  std::string Call(const char* proc, std::vector<Value> args = {}) {
    return Outcome(*world, world->Run(ProcAt(std::string("/proc/") + proc), args));
  }
};

TEST_F(ArgListTest, ProcValuesGlobalsAndNamedArguments) {
  Load(kArgListWorld);
  // A name has to match a parameter: "b" = 8 reaches b of second although no positional item is
  // given, while "k" matches nothing in noparams and raises the error.
  struct Row {
    const char* proc;
    const char* expect;
  } rows[] = {
      {"byvalue", "3"}, {"bytext", "5"}, {"badvalue", "error: bad proc"}, {"byglobal", "7"}, {"byname", "8"},
      // Without parameters every positional item becomes an argument; a name binds nothing.
      {"bynoparams", "37"}, {"bynoparamsnamed", "error: bad arg name 'k'"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the proc name tells which row failed.
  for (const Row& row : rows) EXPECT_EQ(row.expect, Call(row.proc)) << row.proc;
}

TEST_F(ArgListTest, ConstantPairsAppendPositionsAndAssociateKeys) {
  Load(kArgListWorld);
  AllocateList(0);   // list 0 stands for the temporary list
  Value r = world->Run(ProcAt("/proc/pairs"));
  ASSERT_EQ(kValList, r.type);
  // The number keys 1 and 2 only append their values, while "k" becomes the third item itself,
  // with "c" associated to it.
  EXPECT_EQ(3u, ListValueLength(r));
  EXPECT_EQ("\"a\"", Outcome(*world, Counted(ListGetItem(r, 1))));
  EXPECT_EQ("\"k\"", Outcome(*world, Counted(ListGetItem(r, 3))));
  EXPECT_EQ("\"c\"", Outcome(*world, ListReadIndexed(r, Text("k"))));
  DecRefCount(r);
}

TEST_F(ArgListTest, NewWithAnArgumentListPassesTheLocation) {
  Load(kArgListWorld);
  Value turf = MakeTurfValue(4);
  // The turf is the only item of the list, so it arrives as the first argument of new, which sets
  // the object's location.
  Value made = world->Run(ProcAt("/proc/make"), {MakeValue(kTypeObj, kValObjType), turf});
  ASSERT_EQ(kValObj, made.type);
  EXPECT_TRUE(ValuesEqual(turf, GetObjLoc(made.data)));
  auto news = world->procs.CallsOf(kPredefNew);
  // ASSERT, because news[0] is read next.
  ASSERT_EQ(1u, news.size());
  EXPECT_EQ(kCallAsProc | kCallNoResult | kCallArgList, news[0].flags);
  DecRefCount(made);
  // Forgets the object's New; otherwise the check for no New calls at the end would find it.
  world->procs.calls.clear();
  // A list type takes its sizes from the list's items and runs no New.
  Value list = world->Run(ProcAt("/proc/make"), {MakeValue(0, kValListType), Num(3)});
  ASSERT_EQ(kValList, list.type);
  EXPECT_EQ(3u, ListValueLength(list));
  EXPECT_TRUE(world->procs.CallsOf(kPredefNew).empty());
  DecRefCount(list);
}

}  // namespace
}  // namespace vorntest
