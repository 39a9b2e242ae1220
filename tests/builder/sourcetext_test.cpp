// Compile-time values written as source text: the forms of each kind of value, the reports on
// broken values, and texts that read back through the constant parser as the same value.
#include "libvorn/builder/sourcetext.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "libvorn/builder/constvalues.h"
#include "libvorn/builder/ctables.h"
#include "libvorn/builder/predef.h"
#include "libvorn/builder/project.h"
#include "libvorn/builder/rscfiles.h"
#include "libvorn/utils/paths.h"
#include "tests/builder/tables_testhelp.h"
#include "tests/testlib/test_builder.h"
#include "tests/testlib/testlib.h"

using namespace vorntest;

namespace {

// Builds values by interning records in the tables and wrapping the ids they get, then compares
// the text written for them. Str, Pop and the captured builder output come from the base class.
class SourceText : public TablesTestBase {
protected:
  uint16_t ObjType(const char* path) {
    ObjectTypeRecord r;
    InitObjectTypeRecord(&r);
    r.path = Str(path);
    return InternObjectType(&r);
  }
  // The items are a by-value copy, so the pointer put in the record is good only until this
  // function returns.
  Value Array(std::vector<Value> items) {
    ValueArray a;
    a.items = items.data();
    a.count = static_cast<uint16_t>(items.size());
    return MakeValue(InternArray(&a), kValValueArray);
  }
  // A mark is an item that carries the kind of the array in its data. Items after the first list
  // mark are not written: the case with marks 132 and 133 gives just list(4).
  static Value Mark(uint32_t kind) { return MakeValue(kind, kValValueArray); }
  static Value Num(float f) { return MakeFloatValue(f); }
  Value Text(const char* t) { return MakeValue(Str(t), kValText); }

  static std::string TextOf(Value v) {
    char* t = ValueSourceText(v);
    // A null result gets a visible text, so that it cannot pass for the empty string expected of
    // values without a text form.
    std::string s = t ? t : "(null)";
    free(t);
    return s;
  }

};

TEST_F(SourceText, FormsOfValues) {
  uint16_t obj = ObjType("/obj/x");
  Value objType = MakeValue(obj, kValObjType);
  uint16_t red = Pop(objType, {{kPredefName, Text("red")}, {kPredefDensity, Num(1)}});
  // Without assignments the map instance is written as its bare path, with no braces.
  uint16_t plain = Pop(objType, {});
  // Passed as the argument list of a new, an array gives its items straight to the parentheses,
  // without a list() around them.
  Value inner = Array({Num(1), Num(2), Mark(kArrayList)});
  Value innerAssoc = Array({Text("k"), Num(3), Mark(kArrayAssocList)});

  // An associative list is stored as key and value pairs. A number key equal to its position marks
  // a plain item, so 1, 1, "a", 2 is written as list(1, "a" = 2). The separator there is a comma
  // and a space, where a plain list has the comma alone.
  struct Case {
    Value value;
    const char* text;
  } cases[] = {
      {kNullValue, "null"},
      {Num(0.1f), "0.1"},
      {Num(1e7f), "1e+07"},
      {Num(1234567), "1234567"},       // "%.6g" would lose the last digit
      {Num(123456789), "1.2345679e+08"},  // the shortest text of the nearest float
      {Num(-2.5f), "-2.5"},
      {Num(16777216), "16777216"},
      {Text("say \"hi\""), "\"say \\\"hi\\\"\""},
      {objType, "/obj/x"},
      {MakeValue(plain, kValMapInstance), "/obj/x"},
      {MakeValue(red, kValMapInstance), "/obj/x{name = \"red\"; density = 1}"},
      {Array({Num(1), Num(1), Text("a"), Num(2), Mark(kArrayAssocList)}), "list(1, \"a\" = 2)"},
      {Array({Num(1), Text("b"), Mark(kArrayList)}), "list(1,\"b\")"},
      {Array({Mark(kArrayList)}), "list()"},
      {Array({Num(4), Mark(kArrayList), Text("f.qz"), Mark(132), Num(9), Mark(133)}), "list(4)"},
      {Array({objType, Num(1), Text("a"), Mark(kArrayNew)}), "new /obj/x(1,\"a\")"},
      {Array({objType, inner, Mark(kArrayNewArglist)}), "new /obj/x(1,2)"},
      {Array({objType, innerAssoc, Mark(kArrayNewArglist)}), "new /obj/x(\"k\" = 3)"},
      {Array({MakeValue(plain, kValMapInstance), MakeValue(red, kValMapInstance),
              Mark(kArrayNewList)}),
       "newlist(/obj/x,/obj/x{name = \"red\"; density = 1})"},
      {Array({Num(1), Mark(77)}), ""},                // an unknown kind
      {MakeValue(0, kValMobType), ""},                // no such mob type
      {MakeValue(4000, kValText), ""},                // no such string
      {MakeValue(3, 20), ""},                         // a code without a text form
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TextOf(c.value), c.text);
  }
  // Unknown kinds and missing ids give an empty text without a report.
  EXPECT_EQ(builder.out, "");
}

TEST_F(SourceText, AppendsToTheCallersBuffer) {
  // The buffer must come from malloc, because the functions below may reallocate it. It starts
  // without a terminator, which the fifth byte then supplies.
  char* buffer = static_cast<char*>(malloc(4));
  memcpy(buffer, "x = ", 4);
  buffer = static_cast<char*>(realloc(buffer, 5));
  buffer[4] = 0;
  // The returned pointer replaces the old one after each call, as the block may have moved.
  buffer = ValueSourceText(kValNumber, MakeFloatValue(3).data, buffer);
  buffer = AppendQuoted("it's", '\'', buffer);
  buffer = AppendStringText(Str("q"), buffer);
  buffer = AppendStringText(5000, buffer);   // nothing
  ASSERT_NE(buffer, nullptr);
  EXPECT_STREQ(buffer, "x = 3'it\\'s'\"q\"");
  free(buffer);
  // With no buffer to append to, a code without a text form gives null; the one-argument form
  // gives an empty text for such a code.
  EXPECT_EQ(ValueSourceText(kValNull + 20, 0, nullptr), nullptr);
  EXPECT_STREQ(StringOrVarNameText(kPredefDir, true), "dir");
  EXPECT_EQ(StringOrVarNameText(60000, true), nullptr);
}

TEST_F(SourceText, BrokenValuesAreReported) {
  uint16_t obj = ObjType("/obj/y");
  Value objType = MakeValue(obj, kValObjType);
  struct Case {
    Value value;
    const char* text;
    // A broken part is left out of the text while the rest is still written, so an unknown var id
    // gives { = 1}. In the associative list, key 3 at position 1 does not match its place, hence
    // the report of 3.000000/1.
    const char* report;
  } cases[] = {
      {MakeValue(900, kValMapInstance), "", "BUG: Invalid MapPop id: 900\n"},
      {MakeValue(Pop(objType, {{4000, Num(1)}}), kValMapInstance), "/obj/y{ = 1}",
       "BUG: Invalid MapPop assignment  = 1\n"},
      {MakeValue(Pop(objType, {{kPredefDir, MakeValue(3, 20)}}), kValMapInstance),
       "/obj/y{dir = }", "BUG: Invalid MapPop assignment dir = \n"},
      {Array({Num(3), Text("a"), Mark(kArrayAssocList)}), "list(\"a\")",
       "BUG: Invalid list index in associative list (3.000000/1)\n"},
      {Array({objType, Num(5), Mark(kArrayNewArglist)}), "new /obj/y()",
       "BUG: Unexpected arglist() type: 65535\n"},
      {Array({objType, Array({Num(1), Mark(kArrayNewList)}), Mark(kArrayNewArglist)}),
       "new /obj/y()", "BUG: Unexpected arglist() type: 216\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each report is compared in full, so output from the case before must be gone.
    builder.ClearCapture();
    EXPECT_EQ(TextOf(c.value), c.text);
    EXPECT_EQ(builder.out, c.report);
  }
}

TEST_F(SourceText, ResourceNames) {
  TempDir dir;
  char oldCwd[4096];
  ASSERT_TRUE(getcwd(oldCwd, sizeof oldCwd));
  ASSERT_TRUE(ChangeDirectory(dir.path().c_str()));   // the cache name starts from here
  ResetProjectState();
  ASSERT_TRUE(OpenWorldCache("game.rsc"));
  // The apostrophe in the name makes the writer escape the quote that encloses resource names.
  dir.Write("door's.qzi", "icon");
  const char* message = nullptr;
  Value door = ResolveResourceFile("door's.qzi", &message, 0xFFFF);
  ASSERT_EQ(door.type, kValResource);
  EXPECT_EQ(TextOf(door), "'door\\'s.qzi'");
  char* t = AppendResourceName(static_cast<uint16_t>(door.data), nullptr);
  EXPECT_STREQ(t, "'door\\'s.qzi'");
  free(t);
  EXPECT_EQ(TextOf(MakeValue(77, kValResource)), "");
  // A population of the resource itself, as map files place plain icons.
  EXPECT_EQ(TextOf(MakeValue(Pop(door, {}), kValMapInstance)), "'door\\'s.qzi'");
  Value back;
  ASSERT_TRUE(ParseValueText("'door\\'s.qzi'", &back));
  // Reading the name resolves it again and must arrive at the same resource.
  EXPECT_TRUE(ValuesEqual(back, door));
  // The working directory is restored by hand, as this fixture does not do it, and before dir goes
  // out of scope.
  CreateWorldResources();
  ResetProjectState();
  ASSERT_TRUE(ChangeDirectory(oldCwd));
}

// Texts, numbers and lists made by the constant parser, written and read again.
TEST_F(SourceText, GeneratedValuesReadBack) {
  // A fixed seed repeats the same sequence on each run, so a failure can be reproduced.
  std::mt19937 rng(25);
  // These are escapes as they stand in source. No piece holds a bare double quote or an unpaired
  // backslash, so the literal built from them is always closed.
  const char* pieces[] = {"ab", " ", "\\\"", "'", "\\\\", "\\n", "\\red ", "Z9", "\\[", "}"};
  auto text = [&]() {
    std::string s = "\"";
    for (int n = rng() % 6; n > 0; n--) s += pieces[rng() % (sizeof pieces / sizeof *pieces)];
    return s + "\"";
  };
  auto number = [&]() {
    char b[40];
    switch (rng() % 4) {
      // Many of these whole numbers are above 16777216, past which a float cannot hold each
      // integer, so the written text must name the rounded value.
      case 0: snprintf(b, sizeof b, "%u", static_cast<unsigned>(rng() % 100000000)); break;
      case 1: snprintf(b, sizeof b, "%.9g", static_cast<double>(rng()) / 997.0); break;
      case 2: snprintf(b, sizeof b, "%.3g", static_cast<double>(rng() % 1000) / 1000.0); break;
      default: snprintf(b, sizeof b, "%ge%d", static_cast<double>(rng() % 90 + 1) / 10.0,
                        static_cast<int>(rng() % 60) - 30);
    }
    return std::string(b);
  };
  // A std::function, because the lambda has to call itself by name.
  std::function<std::string(int)> any = [&](int depth) -> std::string {
    // From depth 2 on only numbers and texts are drawn, which ends the recursion. Above that, 2
    // and 3 make a plain list and 4 an associative one.
    unsigned k = rng() % (depth < 2 ? 5 : 2);
    if (k == 0) return number();
    if (k == 1) return text();
    std::string s = "list(";
    bool assoc = k == 4;
    for (int n = rng() % 4; n > 0; n--) {
      // The opening "list(" is five characters long, so a longer string already has an item and
      // needs a separator.
      if (s.size() > 5) s += ", ";
      s += assoc ? text() + " = " + any(2) : any(depth + 1);
    }
    return s + ")";
  };
  for (int i = 0; i < 300; i++) {
    std::string source = any(0);
    SCOPED_TRACE(source);
    Value first;
    ASSERT_TRUE(ParseValueText(source.c_str(), &first)) << builder.err;
    std::string written = TextOf(first);
    Value again;
    ASSERT_TRUE(ParseValueText(written.c_str(), &again)) << written << "\n" << builder.err;
    EXPECT_TRUE(ValuesEqual(first, again)) << written;
    // The source may spell a value differently from the writer, so it is not compared with the
    // written text. What must hold is that writing the value read back gives the same text again.
    EXPECT_EQ(TextOf(again), written);
  }
  EXPECT_EQ(builder.err, "");
}

}  // namespace
