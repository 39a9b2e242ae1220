// The operators on compiled procs, their operands passed as arguments: comparisons, + - * / %,
// round and floor, the logarithms, the bit operators and the compound assignments, with the
// exact texts of their errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "libvorn/builder/opcodes.h"
#include "libvorn/server/interp/sleepqueue.h"
#include "libvorn/server/interp/verifier.h"
#include "tests/server/interp/compiled_testhelp.h"
#include "tests/server/interp/interp_testvalues.h"

namespace vorntest {
namespace {

const char* kArithWorld = R"(proc/lt(a, b)
	. = a < b
proc/gt(a, b)
	. = a > b
proc/le(a, b)
	. = a <= b
proc/ge(a, b)
	. = a >= b
proc/ne(a, b)
	. = a != b
proc/lt_if(a, b)
	if (a < b)
		return 1
	return 0
proc/neg(a)
	. = -a
proc/add(a, b)
	. = a + b
proc/sub(a, b)
	. = a - b
proc/mul(a, b)
	. = a * b
proc/div(a, b)
	. = a / b
proc/mod(a, b)
	. = a % b
proc/round1(a)
	. = round(a)
proc/round2(a, b)
	. = round(a, b)
proc/log1(a)
	. = log(a)
proc/log2(a, b)
	. = log(a, b)
proc/band(a, b)
	. = a & b
proc/bor(a, b)
	. = a | b
proc/bxor(a, b)
	. = a ^ b
proc/bnot(a)
	. = ~a
proc/shl(a, b)
	. = a << b
proc/shr(a, b)
	. = a >> b
proc/addto(x, y)
	x += y
	. = x
proc/subfrom(x, y)
	x -= y
	. = x
proc/mulinto(x, y)
	x *= y
	. = x
proc/divinto(x, y)
	. = "before"
	x /= y
	. = x
proc/modinto(x, y)
	x %= y
	. = x
proc/andinto(x, y)
	x &= y
	. = x
proc/orinto(x, y)
	x |= y
	. = x
proc/xorinto(x, y)
	x ^= y
	. = x
proc/shlinto(x, y)
	x <<= y
	. = x
proc/shrinto(x, y)
	x >>= y
	. = x
proc/arg_minus_1(a)
	return a - 1
proc/local_plus_2(a)
	var/b = a
	return b + 2
proc/arg_if(a)
	if (a)
		return 1
	return 0
proc/local_not_if(x)
	var/a = x
	if (!a)
		return 1
	return 0
proc/item_if(x)
	var/list/L = list(x)
	if (L[1])
		return 1
	return 0
proc/item_not_if(x)
	var/list/L = list(x)
	if (!L[1])
		return 1
	return 0
proc/arg_lt_2(a)
	if (a < 2)
		return 1
	return 0
proc/arg_gt_2(a)
	if (a > 2)
		return 1
	return 0
proc/local_le_2(a)
	var/b = a
	if (b <= 2)
		return 1
	return 0
proc/arg_ge_2(a)
	if (a >= 2)
		return 1
	return 0
proc/gt_if(a, b)
	if (a > b)
		return 1
	return 0
proc/le_if(a, b)
	if (a <= b)
		return 1
	return 0
proc/ge_if(a, b)
	if (a >= b)
		return 1
	return 0
proc/arg_mod_3(a)
	return a % 3
proc/arg_back(a)
	return a
proc/dot_back(a)
	. = a
proc/arg_minus_1_into(a)
	return dot_back(a - 1)
proc/local_mod_3_into(a)
	var/b = a
	return dot_back(b % 3)
proc/background_back(a)
	set background = 1
	. = a
proc/arg_plus_2_into_background(a)
	return background_back(a + 2)
proc/local_back(a)
	var/b = a
	return b
proc/add_back(a, b)
	return a + b
proc/item(L, i)
	. = L[i]
proc/item_of(i)
	var/list/L = list(1, "b", "c")
	var/x = L[i]
	L = null
	return x
proc/store_at(i, v)
	var/list/L = list(1, "b", "c")
	L[i] = v
	. = "[L[1]] [L[2]] [L[3]] [length(L)]"
proc/store_over(o, v)
	var/list/L = list(o, o)
	L[2] = v
	L[1] = v
	L = null
	return 1
proc/store_assoc(v)
	var/list/L = list("a" = 1, "b" = 2)
	L[1] = v
	var/a = L["a"]
	var/b = L["b"]
	. = "[L[1]] [a] [b]"
proc/into_mod_3(a, x)
	x += a % 3
	. = x
proc/into_mod_k(a, x, k)
	x += a % k
	. = x
proc/into_minus_1(a, x)
	var/b = a
	x += b - 1
	. = x
proc/into_minus_k(a, x, k)
	x += a - k
	. = x
proc/from_plus_2(a, x)
	var/b = a
	x -= b + 2
	. = x
proc/from_plus_k(a, x, k)
	x -= a + k
	. = x
proc/into_arg(a, x)
	var/y = x
	y += a
	. = y
proc/into_item(a, x)
	var/list/L = list(a)
	x += L[1]
	. = x
proc/list_mod_3(a)
	var/list/L = list("z")
	L += a % 3
	L += a
	. = "[length(L)]:[L[length(L) - 1]]:[L[length(L)]]"
proc/list_mod_k(a, k)
	var/list/L = list("z")
	var/list/M = list(a)
	L += a % k
	L += M[1]
	. = "[length(L)]:[L[length(L) - 1]]:[L[length(L)]]"
proc/range_local(a, b)
	var/t = ""
	for (var/i = a to b)
		t += "[i],"
		for (var/j = 1 to 2)
			t += "[j]"
		if (i == 2)
			i = "x"
	. = "[t]"
proc/range_arg(a, b, i)
	var/t = ""
	for (i = a to b)
		t += "[i],"
		for (var/j = 1 to 2)
			t += "[j]"
		if (i == 2)
			i = "x"
	. = "[t]"
proc/items_local(a, b)
	var/list/L = list(a, b, null)
	var/t = ""
	for (var/v in L)
		t += "[v],"
	for (var/w as anything in L)
		t += "[w];"
	for (var/obj/o in L)
		t += "o"
	. = t
proc/items_arg(a, b, v)
	var/list/L = list(a, b, null)
	var/t = ""
	for (v in L)
		t += "[v],"
	for (v as anything in L)
		t += "[v];"
	for (var/obj/o in L)
		t += "o"
	. = t
proc/listadd(x, y)
	var/list/L = list("a")
	L += x
	L += y
	L -= "a"
	var/t = "[length(L)]"
	for (var/v in L)
		t += ":[v]"
	. = t
)";

class ArithTest : public CompiledFixture {};

TEST_F(ArithTest, OperatorsOnNumbersTextsAndNull) {
  Load(kArithWorld);
  Value obj = MakeValue(world->NewObj(), kValObj);
  const Value N = kNullValue;
  struct Row {
    const char* proc;
    std::vector<Value> args;
    const char* expect;
  } rows[] = {
      {"lt", {Num(5), obj}, "5"},
      {"lt", {N, Num(1)}, "1"},
      {"lt", {Text("a"), N}, "error: type mismatch: cannot compare \"a\" to null"},
      {"lt", {N, Text("a")}, "1"},
      {"lt", {Text("b"), Text("a")}, "0"},
      {"ge", {Text("b"), Text("a")}, "1"},
      {"gt", {Num(NAN), Num(1)}, "0"},
      {"le", {Num(2), Num(2)}, "1"},
      {"lt", {Num(1), Text("a")}, "error: type mismatch: cannot compare 1 to \"a\""},
      {"lt_if", {Num(1), Num(2)}, "1"},
      {"lt_if", {Num(2), Num(1)}, "0"},
      {"lt_if", {Num(NAN), Num(1)}, "0"},
      {"lt_if", {N, Num(1)}, "1"},
      {"lt_if", {Text("b"), Text("a")}, "0"},
      {"mod", {Num(7), Num(4)}, "3"},
      {"mod", {Num(-7), Num(4)}, "-3"},
      {"mod", {Num(7), Num(0.5f)}, "error: Division by zero"},
      {"mod", {N, Num(4)}, "0"},
      {"ne", {Num(0), Num(-0.0f)}, "0"},
      {"ne", {Num(0), N}, "1"},
      {"ne", {Text("a"), Text("a")}, "0"},
      {"neg", {N}, "-0"},
      {"neg", {Num(3)}, "-3"},
      {"add", {Text("ab"), N}, "\"ab\""},
      {"add", {N, Text("ab")}, "\"ab\""},
      {"add", {Text("ab"), Text("cd")}, "\"abcd\""},
      {"add", {Text("ab"), Num(1)}, "error: type mismatch: \"ab\" + 1"},
      {"add", {Num(1), Num(2)}, "3"},
      {"add", {Num(1), N}, "1"},
      {"sub", {N, Num(2)}, "-2"},
      {"sub", {N, N}, "0"},
      {"sub", {Text("a"), Num(1)}, "error: type mismatch: \"a\" - 1"},
      {"mul", {N, Num(3)}, "null"},
      {"mul", {Num(3), Text("a")}, "0"},
      {"mul", {Num(3), N}, "0"},
      {"mul", {Text("a"), Num(3)}, "error: Undefined operation: \"a\" * 3"},
      {"div", {Num(7), Num(2)}, "3.5"},
      {"div", {Num(7), Num(0)}, "error: Division by zero"},
      {"div", {Num(7), N}, "error: Undefined operation: 7 / null"},
      {"div", {N, Num(2)}, "null"},
      {"mod", {Num(7), Num(0.5)}, "error: Division by zero"},
      {"mod", {Num(-7), Num(3)}, "-1"},
      {"mod", {Num(-3e9f), Num(-1)}, "0"},
      {"mod", {Num(3e9f), Num(7)}, "1"},
      {"mod", {Num(-2147483648.0f), Num(7)}, "-1"},
      {"mod", {Num(2147483520.0f), Num(7)}, "0"},
      {"mod", {Num(NAN), Num(7)}, "0"},
      {"mod", {Num(7.9f), Num(2.9f)}, "1"},
      {"round2", {Num(7), Num(0)}, "error: Division by zero"},
      {"round1", {Num(2.5)}, "2"},
      {"round1", {Num(-2.5)}, "-3"},
      {"round2", {Num(-2.5), Num(1)}, "-2"},
      {"round2", {Num(17), Num(5)}, "15"},
      {"log1", {Num(0)}, "error: log(0) is not computable"},
      {"log1", {Num(1)}, "0"},
      {"log2", {Num(1), Num(5)}, "error: log(1,5) is not computable"},
      {"log2", {Num(2), Num(-1)}, "error: log(2,-1) is not computable"},
      {"log2", {Num(2), Num(8)}, "3"},
      {"bnot", {Num(0)}, "65535"},
      {"bnot", {Num(65535)}, "0"},
      {"bnot", {Num(-1)}, "0"},
      {"shl", {Num(1), Num(16)}, "65536"},
      {"shl", {Num(65535), Num(16)}, "-65536"},
      {"shl", {Num(1), Num(32)}, "1"},
      {"shr", {Num(65536), Num(0)}, "0"},
      {"shr", {Num(256), Num(4)}, "16"},
      {"band", {Num(6), Num(3)}, "2"},
      {"bor", {Num(6), Num(3)}, "7"},
      {"bxor", {Num(6), Num(3)}, "5"},
      {"band", {Num(6), N}, "0"},
      {"bor", {Num(6), N}, "6"},
      {"band", {N, Num(6)}, "0"},
      {"bor", {N, Num(6)}, "6"},
      {"band", {Num(65537), Num(65535)}, "1"},
      {"band", {Text("a"), Num(1)}, "error: type mismatch: \"a\" & 1"},
      {"bxor", {Num(1), Text("a")}, "error: type mismatch: 1 ^ \"a\""},
  };
  for (const Row& row : rows) {
    std::string path = std::string("/proc/") + row.proc;
    EXPECT_EQ(row.expect, Outcome(*world, world->Run(ProcAt(path), row.args))) << path;
  }
}

// An argument or local with a constant runs in a short form of the same instructions: each proc
// answers what its twin with the constant passed as an argument does, for every kind of value.
TEST_F(ArithTest, ShortFormsOfArgumentAndLocalSequencesAnswerAsTheLongForms) {
  Load(kArithWorld);
  Value obj = MakeValue(world->NewObj(), kValObj);
  const std::vector<Value> values = {Num(5), Num(2), Num(1), Num(-0.0f), Num(NAN), kNullValue, Text("x"), Text(""), obj};
  struct Twin {
    const char* proc;
    const char* twin;   // takes the constant as its second argument (none: just the value)
    float constant;
  } twins[] = {
      {"arg_minus_1", "sub", 1},   {"local_plus_2", "add", 2}, {"arg_lt_2", "lt_if", 2},
      {"arg_gt_2", "gt_if", 2},    {"local_le_2", "le_if", 2}, {"arg_ge_2", "ge_if", 2},
      {"arg_mod_3", "mod", 3},     {"arg_back", "dot_back", 0}, {"local_back", "dot_back", 0},
      // the result as a callee's one argument (the last one's callee runs outside the loop's frames)
      {"arg_minus_1_into", "sub", 1}, {"local_mod_3_into", "mod", 3}, {"arg_plus_2_into_background", "add", 2},
  };
  for (const Twin& t : twins) {
    // The short form is the one that runs.
    uint16_t id = ProcAt(std::string("/proc/") + t.proc);
    const ProcEntry* e = ProcEntryOf(id);
    ASSERT_NE(nullptr, e) << t.proc;
    EXPECT_NE(GetIdArrayIds(World().procs[id]->code)->ids, e->code) << t.proc;
    bool withConstant = std::string(t.twin) != "dot_back";
    for (Value v : values) {
      std::string shortForm = Outcome(*world, world->Run(ProcAt(std::string("/proc/") + t.proc), {v}));
      std::vector<Value> args = {v};
      if (withConstant) args.push_back(Num(t.constant));
      std::string longForm = Outcome(*world, world->Run(ProcAt(std::string("/proc/") + t.twin), args));
      EXPECT_EQ(longForm, shortForm) << t.proc << " on " << longForm;
    }
  }
  // The truth of an argument or local, and of its negation, as the test of an item's.
  for (Value v : values) {
    EXPECT_EQ(Outcome(*world, world->Run(ProcAt("/proc/item_if"), {v})),
              Outcome(*world, world->Run(ProcAt("/proc/arg_if"), {v})));
    EXPECT_EQ(Outcome(*world, world->Run(ProcAt("/proc/item_not_if"), {v})),
              Outcome(*world, world->Run(ProcAt("/proc/local_not_if"), {v})));
  }
  EXPECT_EQ("1", Outcome(*world, world->Run(ProcAt("/proc/arg_if"), {Num(NAN)})));
  EXPECT_EQ("1", Outcome(*world, world->Run(ProcAt("/proc/local_not_if"), {Text("")})));
  EXPECT_EQ("0", Outcome(*world, world->Run(ProcAt("/proc/local_not_if"), {obj})));
  // "return a + b" in one step, for every pair of kinds.
  uint16_t addBack = ProcAt("/proc/add_back");
  EXPECT_NE(GetIdArrayIds(World().procs[addBack]->code)->ids, ProcEntryOf(addBack)->code);
  for (Value a : values) {
    for (Value b : values) {
      Interp.errorCount = 0;   // only the first hundred errors are reported
      std::string longForm = Outcome(*world, world->Run(ProcAt("/proc/add"), {a, b}));
      EXPECT_EQ(longForm, Outcome(*world, world->Run(ProcAt("/proc/add_back"), {a, b}))) << longForm;
    }
  }
  EXPECT_EQ("7", Outcome(*world, world->Run(ProcAt("/proc/add_back"), {Num(5), Num(2)})));
  EXPECT_EQ("\"x\"", Outcome(*world, world->Run(ProcAt("/proc/add_back"), {Text("x"), kNullValue})));
  EXPECT_EQ("-1", Outcome(*world, world->Run(ProcAt("/proc/arg_minus_1"), {kNullValue})));
  EXPECT_EQ("error: type mismatch: \"x\" - 1", Outcome(*world, world->Run(ProcAt("/proc/arg_minus_1"), {Text("x")})));
  EXPECT_EQ("0", Outcome(*world, world->Run(ProcAt("/proc/arg_lt_2"), {Num(NAN)})));
}

// An item of a list read by a number in its range is taken in place; every other list, index or
// position answers what the list's read answers, its errors included.
TEST_F(ArithTest, IndexedReadsOfListsAnswerAsTheListsRead) {
  Load(kArithWorld);
  Value obj = MakeValue(world->NewObj(), kValObj);
  struct Row {
    Value index;
    const char* expect;
  } rows[] = {
      {Num(1), "1"}, {Num(2), "\"b\""}, {Num(3.9f), "\"c\""}, {Num(2.5f), "\"b\""},
      {Num(0), "error: list index out of bounds"}, {Num(0.99f), "error: list index out of bounds"},
      {Num(4), "error: list index out of bounds"}, {Num(-1), "error: list index out of bounds"},
      {Num(NAN), "error: list index out of bounds"}, {Num(INFINITY), "error: list index out of bounds"},
      {Num(4294967296.0f), "error: list index out of bounds"},
      {kNullValue, "null"}, {Text("b"), "null"}, {obj, "null"},
  };
  for (const Row& r : rows) {
    Interp.errorCount = 0;   // only the first hundred errors are reported
    EXPECT_EQ(r.expect, Outcome(*world, world->Run(ProcAt("/proc/item_of"), {r.index}))) << r.expect;
  }
  for (Value notList : {kNullValue, Num(5), Text("abc")})
    EXPECT_EQ("error: cannot read from list", Outcome(*world, world->Run(ProcAt("/proc/item"), {notList, Num(1)})));
  // A thing reads its contents: none here.
  EXPECT_EQ("error: list index out of bounds", Outcome(*world, world->Run(ProcAt("/proc/item"), {obj, Num(1)})));
}

// A value stored into an item of a plain list by a number in its range goes in place; every
// other index or position, and a list with associations, stores as the list's store does, its
// errors included; the references of the old item and the stored value come out even.
TEST_F(ArithTest, IndexedStoresIntoListsAnswerAsTheListsStore) {
  Load(kArithWorld);
  struct Row {
    Value index, value;
    const char* expect;
  } rows[] = {
      {Num(1), Num(7), "\"7 b c 3\""}, {Num(3), Text("x"), "\"1 b x 3\""}, {Num(2.5f), Num(7), "\"1 7 c 3\""},
      {Num(3.9f), Num(7), "\"1 b 7 3\""}, {Num(1), kNullValue, "\" b c 3\""}, {Text("b"), Num(7), "\"1 b c 3\""},
      {Num(0), Num(7), "error: list index out of bounds"}, {Num(0.99f), Num(7), "error: list index out of bounds"},
      {Num(4), Num(7), "error: list index out of bounds"}, {Num(-1), Num(7), "error: list index out of bounds"},
      {Num(NAN), Num(7), "error: list index out of bounds"}, {Num(INFINITY), Num(7), "error: list index out of bounds"},
      {Num(4294967296.0f), Num(7), "error: list index out of bounds"},
  };
  for (const Row& r : rows) {
    Interp.errorCount = 0;   // only the first hundred errors are reported
    EXPECT_EQ(r.expect, Outcome(*world, world->Run(ProcAt("/proc/store_at"), {r.index, r.value}))) << r.expect;
  }
  // The replaced key loses its association.
  EXPECT_EQ("\"z  2\"", Outcome(*world, world->Run(ProcAt("/proc/store_assoc"), {Text("z")})));
  Value obj = MakeValue(world->NewObj(), kValObj), other = MakeValue(world->NewObj(), kValObj);
  int32_t objRefs = GetRefCount(kValObj, obj.data), otherRefs = GetRefCount(kValObj, other.data);
  for (Value v : {other, obj, Num(3), Text("t")}) {
    EXPECT_EQ("1", Outcome(*world, world->Run(ProcAt("/proc/store_over"), {obj, v})));
    EXPECT_EQ(objRefs, GetRefCount(kValObj, obj.data));
    EXPECT_EQ(otherRefs, GetRefCount(kValObj, other.data));
  }
}

// Compound assignments, range steps and list loops on arguments and locals run in short forms:
// each answers what its twin that reads a value the short forms do not take answers, for every
// pair of kinds.
TEST_F(ArithTest, ShortFormsOfAssignmentsAndLoopsAnswerAsTheLongForms) {
  Load(kArithWorld);
  Value obj = MakeValue(world->NewObj(), kValObj);
  const std::vector<Value> values = {Num(5), Num(2), Num(-1), Num(0.5f), Num(NAN), kNullValue, Text("x"), obj};
  struct Twin {
    const char* proc;
    const char* twin;   // takes the short form's constant (if any) as its last argument
    int args;           // of the short form
    float constant;
    bool withConstant;
  } twins[] = {
      {"into_mod_3", "into_mod_k", 2, 3, true},   {"from_plus_2", "from_plus_k", 2, 2, true},
      {"into_minus_1", "into_minus_k", 2, 1, true},
      {"into_arg", "into_item", 2, 0, false},     {"list_mod_3", "list_mod_k", 1, 3, true},
      {"range_local", "range_arg", 2, 0, false},  {"items_local", "items_arg", 2, 0, false},
  };
  for (const Twin& t : twins) {
    uint16_t id = ProcAt(std::string("/proc/") + t.proc);
    ASSERT_NE(nullptr, ProcEntryOf(id)) << t.proc;
    EXPECT_NE(GetIdArrayIds(World().procs[id]->code)->ids, ProcEntryOf(id)->code) << t.proc;
    for (Value a : values) {
      for (Value b : values) {
        std::vector<Value> args = {a};
        if (t.args == 2) args.push_back(b);
        else if (b.type != kValNumber || ValueNumber(b) != 5) continue;
        Interp.errorCount = 0;   // only the first hundred errors are reported
        std::string shortForm = Outcome(*world, world->Run(id, args));
        if (t.withConstant) args.push_back(Num(t.constant));
        else if (std::string(t.twin) == "range_arg" || std::string(t.twin) == "items_arg") args.push_back(kNullValue);
        std::string longForm = Outcome(*world, world->Run(ProcAt(std::string("/proc/") + t.twin), args));
        EXPECT_EQ(longForm, shortForm) << t.proc << " on " << longForm;
      }
    }
  }
  EXPECT_EQ("3", Outcome(*world, world->Run(ProcAt("/proc/into_mod_3"), {Num(5), Num(1)})));
  EXPECT_EQ("\"1,122,123,12\"", Outcome(*world, world->Run(ProcAt("/proc/range_local"), {Num(1), Num(3)})));
  EXPECT_EQ("\"1,x,,1;x;;\"", Outcome(*world, world->Run(ProcAt("/proc/items_local"), {Num(1), Text("x")})));
  EXPECT_EQ("\"3:2:5\"", Outcome(*world, world->Run(ProcAt("/proc/list_mod_3"), {Num(5)})));
}

// A range loop whose body is one compound assignment of an argument or local (with a constant's
// arithmetic, or as it is) runs in short forms: each answers what its twin answers, whose loop
// variable is an argument and whose constant is an argument too, so that it runs the plain steps.
// The rows change the loop variable inside the body, read and write the same slot, overflow to
// infinity, step, and take bounds and slots of every kind.
TEST_F(ArithTest, RangeLoopsOfOneAssignmentAnswerAsTheirPlainTwins) {
  struct Row {
    const char* loop;   // i, a and b: the loop variable and the bounds
    const char* body;   // s and x: arguments; t: a local set to s; K: the constant
    int k;
  } rows[] = {
      {"i = a to b", "t += i % K", 7},  {"i = a to b", "t -= i % K", 3},   {"i = a to b", "s += i + K", 2},
      {"i = a to b", "x -= i - K", 1},  {"i = a to b", "t += i", 0},       {"i = a to b", "s -= i", 0},
      {"i = a to b", "t += t % K", 5},  {"i = a to b", "t += t", 0},       {"i = a to b", "i += i % K", 3},
      {"i = a to b", "i -= x", 0},      {"i = a to b", "t += x % K", 4},   {"i = a to b", "x += s", 0},
      {"i = a to b step 2", "t += i % K", 7},                              {"i = b to a step -1", "t += i", 0},
  };
  auto replaced = [](std::string text, const std::string& k) {
    for (size_t at; (at = text.find('K')) != std::string::npos;) text.replace(at, 1, k);
    return text;
  };
  std::string src;
  int n = 0;
  for (const Row& row : rows) {
    std::string name = "loop" + std::to_string(n++), body = std::string("\t\t") + row.body + "\n";
    std::string end = "\t. = \"[s],[t],[i],[x]\"\n";
    src += "proc/" + name + "(a, b, s, x)\n\tvar/t = s\n\tvar/i\n\tfor (" + row.loop + ")\n" +
           replaced(body, std::to_string(row.k)) + end;
    src += "proc/" + name + "_twin(a, b, s, x, i, k)\n\tvar/t = s\n\tfor (" + row.loop + ")\n" + replaced(body, "k") + end;
  }
  // The same loop with a body of two statements: its range step has the same short form.
  src += "proc/two(a, b, s, x)\n\tvar/t = s\n\tvar/i\n\tfor (i = a to b)\n\t\tt += i % 7\n\t\tx += 1\n\t. = t\n";
  Load(src);
  // The range step of every such loop is quickened to one word, whatever its body.
  auto stepWord = [&](const std::string& proc) {
    uint16_t id = ProcAt("/proc/" + proc);
    const ProcEntry* e = ProcEntryOf(id);
    const uint16_t* plain = GetIdArrayIds(World().procs[id]->code)->ids;
    for (uint32_t at = 0; e && at < e->length; ++at)
      if (plain[at] == qzop::kNextRangeNumber) return (int)e->code[at];
    return -1;
  };
  EXPECT_EQ(stepWord("two"), stepWord("loop0"));
  EXPECT_NE(qzop::kNextRangeNumber, stepWord("two"));
  const float inf = INFINITY;
  const std::vector<std::pair<Value, Value>> bounds = {
      {Num(1), Num(5)},         {Num(0.5f), Num(2.5f)}, {Num(5), Num(1)},     {Num(-2), Num(2)},
      {Num(3), Num(3)},         {Num(16777213), Num(16777215)},               {Num(NAN), Num(5)},
      {Num(1), Num(NAN)},       {kNullValue, Num(3)},   {Num(1), Text("x")},  {Num(1), Num(200)},
  };
  // (No text that doubles 200 times.)
  const std::vector<Value> slots = {Num(0), Num(2.5f), Num(1e38f), Num(-inf), kNullValue, Text("")};
  n = 0;
  for (const Row& row : rows) {
    std::string name = "/proc/loop" + std::to_string(n++);
    if (!strstr(row.loop, "step")) {
      EXPECT_EQ(stepWord("loop0"), stepWord(name.substr(6))) << name;
    }
    for (const auto& [a, b] : bounds) {
      for (Value s : slots) {
        for (Value x : {Num(3), Num(-1.5f), kNullValue}) {
          Interp.errorCount = 0;   // only the first hundred errors are reported
          std::string asOne = Outcome(*world, world->Run(ProcAt(name), {a, b, s, x}));
          std::string plain = Outcome(*world, world->Run(ProcAt(name + "_twin"), {a, b, s, x, kNullValue, Num((float)row.k)}));
          EXPECT_EQ(plain, asOne) << name << ": for (" << row.loop << ") " << row.body;
        }
      }
    }
  }
  EXPECT_EQ("\"0,15,5,3\"", Outcome(*world, world->Run(ProcAt("/proc/loop0"), {Num(1), Num(5), Num(0), Num(3)})));
  EXPECT_EQ("\"1e+38,inf,200,3\"", Outcome(*world, world->Run(ProcAt("/proc/loop7"), {Num(1), Num(200), Num(1e38f), Num(3)})));
}

// A loop in short forms stops at the loop check's last step as the plain steps do: the run goes to the
// background at the same pass, and goes on from there in steps of the background's budget.
TEST_F(ArithTest, RangeLoopsOfOneAssignmentMeetTheLoopCheckAtTheSamePass) {
  Load("proc/one(a, b)\n\tvar/t = 0\n\tvar/i\n\tfor (i = a to b)\n\t\tt += i % 7\n"
       "proc/twin(a, b, i, k)\n\tvar/t = 0\n\tfor (i = a to b)\n\t\tt += i % k\n");
  uint32_t budget = Interp.foregroundLoopBudget;
  Interp.foregroundLoopBudget = 40;
  Interp.backgroundSlice = TimeStamp{0, 0};
  // The local t, the loop variable, and the counter and limit on the stack of the sleeping run
  // after the foreground and after each of two runs in the background.
  auto states = [&](bool twin, float start, float end) {
    std::vector<float> out;
    if (twin) DecRefCount(world->Run(ProcAt("/proc/twin"), {Num(start), Num(end), kNullValue, Num(7)}));
    else DecRefCount(world->Run(ProcAt("/proc/one"), {Num(start), Num(end)}));
    for (int run = 0; run < 3; ++run) {
      if (SleepQueueSize() != 1) return out;
      ExecContext* c = SleepQueueFront()->context;
      out.push_back(ValueNumber(c->locals[0]));
      out.push_back(ValueNumber(twin ? c->proc->args[2] : c->locals[1]));
      for (uint32_t i = 0; i < c->stackTop; ++i) out.push_back(ValueNumber(c->stack[i]));
      RunSleepingProcs();
    }
    ReleaseSleepQueue();
    EXPECT_EQ(1, world->LogCount("Infinite loop suspected--switching proc to background."));
    world->TakeLog();
    return out;
  };
  // Up to 2^24 and on: the counter stays there, so only the loop check ends that loop.
  for (float end : {100.0f, 16777300.0f}) {
    float start = end > 1000 ? 16777200.0f : 1.0f;
    std::vector<float> asOne = states(false, start, end);
    EXPECT_EQ(states(true, start, end), asOne) << end;
    EXPECT_EQ(12u, asOne.size()) << end;
  }
  Interp.foregroundLoopBudget = budget;
}

TEST_F(ArithTest, CompoundAssignments) {
  Load(kArithWorld);
  const Value N = kNullValue;
  struct Row {
    const char* proc;
    std::vector<Value> args;
    const char* expect;
  } rows[] = {
      {"addto", {N, Num(1)}, "1"},
      {"addto", {Num(1), Num(2)}, "3"},
      {"subfrom", {Num(5), Num(2)}, "3"},
      {"addto", {Text("a"), N}, "\"a\""},
      {"addto", {Text("a"), Text("b")}, "\"ab\""},
      {"addto", {Text("a"), Num(1)}, "error: type mismatch: \"a\" += 1"},
      {"subfrom", {N, Num(1)}, "-1"},
      {"mulinto", {N, Num(2)}, "null"},
      {"mulinto", {Num(4), Num(2)}, "8"},
      {"divinto", {Num(4), Num(2)}, "2"},
      // The error comes before the write: x keeps 4 and . is untouched.
      {"divinto", {Num(4), Num(0)}, "error: Division by zero"},
      {"modinto", {Num(7), Num(4)}, "3"},
      {"modinto", {Num(7), Text("a")}, "error: Division by zero"},
      {"andinto", {Num(65535), Num(65536)}, "0"},
      {"orinto", {Num(6), Num(1)}, "7"},
      {"orinto", {Num(6), N}, "0"},
      {"andinto", {N, Num(6)}, "0"},
      {"xorinto", {N, Num(7)}, "0"},
      {"xorinto", {Num(6), Num(3)}, "5"},
      {"shlinto", {Num(65535), Num(1)}, "131070"},
      {"shlinto", {Num(70000), Num(0)}, "65535"},
      {"shrinto", {Num(65535), Num(20)}, "0"},
      {"shrinto", {Num(65535), Num(4)}, "4095"},
      {"listadd", {Num(1), Text("b")}, "\"2:1:b\""},
      {"listadd", {N, Num(2)}, "\"2::2\""},
      {"listadd", {Text("a"), Text("a")}, "\"2:a:a\""},
  };
  for (const Row& row : rows) {
    std::string path = std::string("/proc/") + row.proc;
    EXPECT_EQ(row.expect, Outcome(*world, world->Run(ProcAt(path), row.args))) << path;
  }
}

}  // namespace
}  // namespace vorntest
