// The numeric built-ins on compiled procs: exact results and errors, and the random ones in
// their ranges under a fixed seed.
#include <gtest/gtest.h>

#include <cmath>

#include "libvorn/utils/posixlayer.h"
#include "tests/server/interp/compiled_testhelp.h"
#include "tests/server/interp/interp_testvalues.h"

namespace vorntest {
namespace {

// Calls the numeric built-ins through procs of one statement each and checks what comes back.
// Fixed results and runtime errors go through Call, which turns either into a short text for
// comparison with a table row. Random built-ins go through Number, or through Call for pick, over
// many draws and are held to the bounds their arguments allow. The random test seeds the generator
// before its first draw, and TearDown resets the seed so that it does not carry over to another
// test.
const char* kNumberWorld = R"(proc/roll2(n, s)
	. = roll(n, s)
proc/roll1(d)
	. = roll(d)
proc/digits(n, d)
	. = num2text(n, d)
proc/absolute(n)
	. = abs(n)
proc/root(n)
	. = sqrt(n)
proc/power(a, b)
	. = a ** b
proc/lowest(a, b)
	. = min(a, b)
proc/highest(a, b)
	. = max(a, b)
proc/lowest3(a, b, c)
	. = min(a, b, c)
proc/chance(p)
	. = prob(p)
proc/fraction()
	. = rand()
proc/upto(n)
	. = rand(n)
proc/between(l, h)
	. = rand(l, h)
proc/weighted(w1, w2)
	. = pick(w1; "first", w2; "second")
proc/fixed()
	. = pick(1; "a", 2; "b", 3; "c")
)";

class NumberTest : public CompiledFixture {
protected:
  std::string Call(const char* proc, std::vector<Value> args) {
    return Outcome(*world, world->Run(ProcAt(std::string("/proc/") + proc), args));
  }
  // The number a proc gives (NaN for anything else).
  float Number(const char* proc, std::vector<Value> args) {
    Value r = world->Run(ProcAt(std::string("/proc/") + proc), args);
    // NaN fails every comparison with a bound, so a proc that gave null or a text cannot pass a
    // range check by accident.
    float f = r.type == kValNumber ? ValueNumber(r) : NAN;
    DecRefCount(r);
    return f;
  }
  void TearDown() override {
    ResetRandomSeed();
    CompiledFixture::TearDown();
  }
};

TEST_F(NumberTest, ExactResultsAndErrors) {
  Load(kNumberWorld);
  const Value N = kNullValue;
  // In the digits rows the second argument is the number of significant digits: 3 gives 3.14, 2.9
  // counts as 2 and gives 1.2e+03, and -2 gives a single digit. With 25 the exact value of the
  // float appears, not the decimal 3.14159. A negative base fails with a fractional or NaN
  // exponent, but -2 to the power 3 is allowed.
  struct Row {
    const char* proc;
    std::vector<Value> args;
    const char* expect;
  } rows[] = {
      {"roll2", {Num(0), Num(6)}, "0"},
      {"roll2", {Num(-3), Num(6)}, "0"},
      {"roll1", {Text("0d6")}, "0"},
      {"roll1", {Text("2x6")}, "error: Invalid dice value."},
      {"roll1", {Text("3d6+2z")}, "error: Invalid dice value."},
      {"roll1", {Text("1d1-1")}, "0"},
      {"digits", {Num(3.14159f), Num(3)}, "\"3.14\""},
      {"digits", {Num(3.14159f), Num(25)}, "\"3.141590118408203125\""},
      {"digits", {Num(3.14159f), Num(-2)}, "\"3\""},
      {"digits", {Num(1234.5f), Num(2.9f)}, "\"1.2e+03\""},
      {"absolute", {Num(-0.0f)}, "0"},
      {"absolute", {N}, "0"},
      {"absolute", {Num(-4)}, "4"},
      {"root", {Num(-1)}, "error: illegal: sqrt(-1.000000)"},
      {"root", {Num(9)}, "3"},
      {"root", {Text("a")}, "0"},
      {"power", {Num(-8), Num(1.0f / 3)}, "error: illegal: pow(-8.000000,0.333333)"},
      {"power", {Num(-2), Num(3)}, "-8"},
      {"power", {Num(-2), Num(NAN)}, "error: illegal: pow(-2.000000,nan)"},
      {"power", {Num(2), Num(0.5f)}, "1.41421354"},
      {"lowest", {Num(3), N}, "null"},
      {"lowest", {N, Num(3)}, "null"},
      {"highest", {Num(-3), N}, "null"},
      {"highest", {Num(3), N}, "3"},
      {"highest", {N, Text("t")}, "\"t\""},
      {"lowest", {Text("b"), Text("a")}, "\"a\""},
      {"highest", {Text("b"), Text("a")}, "\"b\""},
      {"lowest3", {Num(2), Num(-1), Num(5)}, "-1"},
      {"lowest", {Text("a"), Num(1)}, "error: type mismatch: cannot compare 1 to \"a\""},
      {"weighted", {Num(0), Num(0)}, "error: At least one element must have non-zero probability"},
      {"weighted", {Text("x"), N}, "error: At least one element must have non-zero probability"},
  };
  // In the min and max rows null ranks as 0 but comes back as null: it is below 3 and above -3,
  // whichever side it stands on. Texts compare with texts, while a text against a number is an
  // error. Weights that are null or a text count as 0, so a pick with no other weight fails.
  for (const Row& row : rows) EXPECT_EQ(row.expect, Call(row.proc, row.args)) << row.proc;
}

TEST_F(NumberTest, RandomResultsStayInRange) {
  Load(kNumberWorld);
  SeedRandom(7);
  for (int i = 0; i < 200; ++i) {
    // The bounds are 875 + 251 = 1126 and 875 + 1506 = 2381, narrower than the 501 to 3006 that
    // 501 separate rolls could reach.
    float f = Number("roll2", {Num(501), Num(6)});
    // 251 dice rolled, the truncated mean of the other 250 (875) added.
    EXPECT_TRUE(f >= 875 + 251 && f <= 875 + 251 * 6) << f;
    // Three dice give 3 to 18, and the added 2 makes that 5 to 20. In the same way 2d4-1 gives 1
    // to 7.
    f = Number("roll1", {Text("3d6+2")});
    EXPECT_TRUE(f >= 5 && f <= 20) << f;
    f = Number("roll1", {Text("2d4-1")});
    EXPECT_TRUE(f >= 1 && f <= 7) << f;
    // A single argument, as a number or as a text without a "d", is the number of sides of one
    // die.
    f = Number("roll1", {Num(6)});
    EXPECT_TRUE(f >= 1 && f <= 6 && f == floorf(f)) << f;
    f = Number("roll1", {Text("6")});
    EXPECT_TRUE(f >= 1 && f <= 6) << f;
    // These bounds fit 250 dice rolled and the mean of the other 750 added: 2625 + 250 = 2875 and
    // 2625 + 1500 = 4125.
    f = Number("roll1", {Text("1000d6")});
    EXPECT_TRUE(f >= 2875 && f <= 4125) << f;
    f = Number("fraction", {});
    EXPECT_TRUE(f >= 0 && f < 1) << f;
    // Both ends of the range can come up, so rand(0) can only give 0 and rand(3) gives 0 to 3.
    EXPECT_EQ(0, Number("upto", {Num(0)}));
    f = Number("upto", {Num(3)});
    EXPECT_TRUE(f >= 0 && f <= 3 && f == floorf(f)) << f;
    f = Number("between", {Num(5), Num(8)});
    EXPECT_TRUE(f >= 5 && f <= 8 && f == floorf(f)) << f;
    // A negative span reaches below the low end.
    f = Number("between", {Num(3), Num(1)});
    EXPECT_TRUE(f > 1 && f <= 3) << f;
    EXPECT_EQ(1, Number("chance", {Num(100)}));
    EXPECT_EQ(0, Number("chance", {Num(0)}));
    // A weight of 0 rules its value out, wherever it stands in the list.
    EXPECT_EQ("\"first\"", Call("weighted", {Num(1), Num(0)}));
    EXPECT_EQ("\"second\"", Call("weighted", {Num(0), Num(1)}));
  }
  // Weights 1, 2, 3 pick each value about as often as its share.
  int counts[3] = {0, 0, 0};
  // The weights add up to 6, so 600 draws should give about 100, 200 and 300. The bounds leave
  // wide room around the first and the last of these.
  for (int i = 0; i < 600; ++i) {
    std::string r = Call("fixed", {});
    ++counts[r == "\"a\"" ? 0 : r == "\"b\"" ? 1 : 2];
  }
  EXPECT_TRUE(counts[0] > 50 && counts[0] < 150) << counts[0];
  EXPECT_TRUE(counts[2] > 240 && counts[2] < 360) << counts[2];
}

}  // namespace
}  // namespace vorntest
