// QZS values: arithmetic and the null rules, truth, equality and order, notation, and
// copy-on-write isolation.
#include "libvorn/script/qzsvalue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "libvorn/script/qzsobject.h"

namespace {

QZSValue N(double x) { return QZSValue::FromNumber(x); }
QZSValue S(const char* s) { return QZSValue::FromText(s); }

struct Element {
  char separator;
  const char* name;  // null: an element without a name
};
// Appends one-element paths in turn, starting from a value with no data, so an empty list returns
// that value and not a path. A null name is stored as a no-data value.
QZSValue P(std::vector<Element> elements) {
  QZSValue path;
  for (const Element& e : elements)
    path.Append(QZSValue(new QZSPathData(e.separator, e.name ? S(e.name) : QZSValue())));
  return path;
}

std::string Code(const QZSValue& v) {
  std::ostringstream out;
  v.OutputQZSCode(out, 0);
  return out.str();
}

// RawString may give null, which std::string cannot be built from; the marker keeps that case
// apart from an empty text.
std::string Text(const QZSValue& v) {
  QZSString s = v.ToString();
  return s.RawString() ? s.RawString() : "<null>";
}

TEST(QZSValues, ArithmeticTable) {
  QZSValue object(new QZSObjectData());
  struct Case {
    const char* what;
    QZSValue result;
    // 0 is no data, 1 a number, 2 a text.
    int type;
    const char* code;
  };
  // The left operand picks the result type: "1" + 2 joins to "12", while 1 + "2" adds to 3. Next
  // to a number, null counts as zero in a sum or difference but makes a product or quotient null.
  // A text to the right of a number counts by the number it starts with, so 2 times "1.5x" is 3.
  // The results are computed while this array is built, before any SCOPED_TRACE is active.
  const Case cases[] = {
      {"null + 5", QZSValue().Sum(N(5)), 1, "5"},
      {"5 + null", N(5).Sum(QZSValue()), 1, "5"},
      {"null - 5", QZSValue().Difference(N(5)), 1, "-5"},
      {"null - null", QZSValue().Difference(QZSValue()), 1, "0"},
      {"null * 5", QZSValue().Product(N(5)), 0, "null"},
      {"5 * null", N(5).Product(QZSValue()), 0, "null"},
      {"5 / null", N(5).Quotient(QZSValue()), 0, "null"},
      {"\"1\" + 2", S("1").Sum(N(2)), 2, "\"12\""},
      {"1 + \"2\"", N(1).Sum(S("2")), 1, "3"},
      {"\"1.5x\" * 2", N(2).Product(S("1.5x")), 1, "3"},
      {"\"s\" + object", S("s").Sum(object), 2, "\"s\""},
      {"\"s\" - 1", S("s").Difference(N(1)), 2, "\"s\""},
      {"\"a\" + path", S("a").Sum(P({{'/', "b"}, {'.', "c"}})), 2, "\"a/b.c\""},
      {"1 / 0", N(1).Quotient(N(0)), 1, "inf"},
      {"-(0)", N(0).Negated(), 1, "-0"},
      {"-(null)", QZSValue().Negated(), 0, "null"},
      {"7 - 2 * 2", N(7).Difference(N(2).Product(N(2))), 1, "3"},
      {"0.1 + 0.2", N(0.1).Sum(N(0.2)), 1, "0.30000000000000004"},
      {"1234567", N(1234567), 1, "1234567"},
      {"1e6", N(1000000), 1, "1e+06"},
      {"0.1", N(0.1), 1, "0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.result.DataType(), c.type);
    EXPECT_EQ(Code(c.result), c.code);
  }
  // The text form of a number keeps six digits.
  EXPECT_EQ(Text(N(1000000)), "1e+06");
  EXPECT_EQ(Text(N(0.1).Sum(N(0.2))), "0.3");
  // Rounding to six digits loses the last digit here, while the code form of the same number in
  // the table is 1234567.
  EXPECT_EQ(Text(N(1234567)), "1.23457e+06");
}

TEST(QZSValues, TruthEqualityAndOrder) {
  // String data that holds no characters: the value has data, yet IsNull is true for it.
  QZSValue nullString(new QZSStringData());
  QZSValue empty = S("");
  QZSValue nan = N(0).Quotient(N(0));
  struct Truth {
    const char* what;
    QZSValue v;
    bool isFalse;
    bool isNull;
  };
  const Truth truths[] = {
      {"no data", QZSValue(), true, true},     {"0", N(0), true, false},
      {"-0", N(0).Negated(), true, false},     {"NaN", nan, false, false},
      {"1 / 0", N(1).Quotient(N(0)), false, false},
      {"\"\"", empty, true, false},            {"null string", nullString, true, true},
      {"\"0\"", S("0"), false, false},         {"path", P({{'/', "a"}}), false, false},
  };
  for (const Truth& t : truths) {
    SCOPED_TRACE(t.what);
    EXPECT_EQ(t.v.IsFalse(), t.isFalse);
    EXPECT_EQ(t.v.IsNull(), t.isNull);
  }

  EXPECT_FALSE(empty.Equals(QZSValue()));
  EXPECT_TRUE(nullString.Equals(QZSValue()));
  EXPECT_FALSE(N(1).Equals(S("1")));
  EXPECT_TRUE(N(1).Equals(N(1)));
  // NaN compares unequal to every number, itself included, so two results of 0 / 0 differ.
  EXPECT_FALSE(nan.Equals(N(0).Quotient(N(0))));
  EXPECT_TRUE(S("ab").Equals(S("ab")));
  QZSValue slashes = P({{'/', "a"}, {'/', "b"}});
  QZSValue dotted = P({{'/', "a"}, {'.', "b"}});
  EXPECT_TRUE(slashes.Equals(P({{'/', "a"}, {'/', "b"}})));
  EXPECT_FALSE(slashes.Equals(dotted));
  // ComparePath gives 0 for /a/b and /a.b though Equals tells them apart, so a 0 from it does not
  // prove equality.
  EXPECT_EQ(QZSValue::ComparePath(slashes, dotted), 0);
  EXPECT_LT(QZSValue::ComparePath(P({{'/', "a"}}), slashes), 0);
  EXPECT_LT(QZSValue::ComparePath(QZSValue(), slashes), 0);
  EXPECT_LT(QZSValue::CompareText(nullString, empty), 0);
  // A value without data ranks level with the empty text, while the null string one line up ranks
  // below it, even though Equals treats these two nulls as the same.
  EXPECT_EQ(QZSValue::CompareText(QZSValue(), empty), 0);
  EXPECT_GT(QZSValue::CompareText(S("b"), S("a")), 0);
}

TEST(QZSValues, CopyOnWrite) {
  QZSValue a = S("x");
  QZSValue b = a;
  EXPECT_EQ(a.data, b.data);
  // A copy shares the data and raises the count. b must detach before AddAssign writes, or a would
  // read "xy" too; detaching gives up b's share, which brings the count back to 1.
  EXPECT_EQ(a.data->count, 2);
  b.AddAssign(S("y"));
  EXPECT_EQ(Text(a), "x");
  EXPECT_EQ(Text(b), "xy");
  EXPECT_EQ(a.data->count, 1);

  QZSValue n = N(1);
  QZSValue m = n;
  m.NegateInPlace();
  EXPECT_EQ(n.ToNumber(), 1);
  EXPECT_EQ(m.ToNumber(), -1);

  // Assigning a value to itself and adding a value to itself are safe.
  a = a;
  // Source and target are the same data here, so the old text must still be readable while the new
  // one is built.
  a.AddAssign(a);
  EXPECT_EQ(Text(a), "xx");

  // A path shared by two holders keeps its elements when one of them grows.
  QZSValue p = P({{'/', "a"}});
  QZSValue q = p;
  q.Append(P({{'/', "b"}}));
  EXPECT_EQ(Code(p), "/a");
  EXPECT_EQ(Code(q), "/a/b");
  // A path joined to itself ends, and reads twice.
  p.Append(p);
  EXPECT_EQ(Code(p), "/a/a");
  // Each self-append adds as many elements as the path had before the call, so one grows to two
  // and then to four.
  p.Append(p);
  EXPECT_EQ(Code(p), "/a/a/a/a");
}

TEST(QZSValues, PathsAndIdentifiers) {
  // The nameless middle element writes just its dot, which puts two dots in a row.
  EXPECT_EQ(Code(P({{'/', "a"}, {'.', nullptr}, {'.', "b"}})), "/a..b");
  // A zero separator writes nothing, so this path starts with a bare name.
  EXPECT_EQ(Code(P({{0, "a"}, {':', "b"}})), "a:b");
  EXPECT_EQ(Text(P({{'/', "obj"}, {'/', "box"}})), "/obj/box");
  EXPECT_EQ(QZSValue().RawString(), std::string());
  // A path has no raw text and yields a null pointer, where a value without data yields an empty
  // string.
  EXPECT_EQ(P({{'/', "a"}}).RawString(), nullptr);

  struct Case {
    const char* name;
    // The literals double each backslash: a leading digit comes after two real backslashes, a
    // space, dot or slash after one, and line breaks and tabs become a backslash and a letter.
    const char* written;
  };
  const Case cases[] = {
      {"x_1", "x_1"},        {"7abc", "\\\\7abc"}, {"a b", "a\\ b"},
      {"a\nb\tc\r", "a\\nb\\tc\\r"}, {"a.b/c", "a\\.b\\/c"}, {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    S(c.name).WriteName(out);
    EXPECT_EQ(out.str(), c.written);
  }
  std::ostringstream none;
  N(5).WriteName(none);
  EXPECT_EQ(none.str(), "");
}

TEST(QZSValues, LongPathsCostNoStack) {
  QZSPathBuilder builder;
  // Deep enough that one nested call per element, in comparing, copying or freeing, would run out
  // of stack.
  for (int i = 0; i < 200000; i++) builder.Add('/', S("a"));
  QZSValue path = builder.Take();
  QZSValue shared = path;
  shared.Append(P({{'/', "end"}}));
  EXPECT_EQ(QZSValue::ComparePath(path, path), 0);
  EXPECT_FALSE(path.Equals(shared));
  path.Release();
  shared.Release();
}

TEST(QZSValues, Destroy) {
  QZSValue only = S("x");
  only.Destroy();
  EXPECT_EQ(only.data, nullptr);

  QZSValue a(new QZSObjectData());
  QZSValue b = a;
  static_cast<QZSObjectData*>(a.data)->SetMember(S("m"), N(1));
  // Destroy empties the object for its other holder too: a lets go of it and the count falls from
  // 2 to 1, while b keeps the data block, now without members and counted as null.
  a.Destroy();
  EXPECT_EQ(a.data, nullptr);
  EXPECT_TRUE(b.IsNull());
  EXPECT_EQ(b.data->count, 1);
  EXPECT_EQ(static_cast<QZSObjectData*>(b.data)->members.count, 0u);
  // Starts true so that the check below proves GetMember wrote false.
  bool found = true;
  EXPECT_TRUE(b.GetMember(S("m"), &found).IsNull());
  EXPECT_FALSE(found);
}

}  // namespace
