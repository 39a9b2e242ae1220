// The text, conversion and selection built-ins on compiled procs: the edge cases of cutting,
// searching, ordering and converting texts, the codecs, time texts, the environment rule, and
// the value tests, set selections and pixel boxes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <string>

#include "libvorn/server/interp/valuetext.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/utils/streditor.h"
#include "tests/server/interp/compiled_testhelp.h"
#include "tests/testlib/testlib.h"

namespace vorntest {
namespace {

// Runs text, conversion and selection built-ins through procs compiled from kTextWorld, so
// arguments and results pass through the interpreter as in a real world. Most tests call Load
// first, then Call, which finds a proc by its short name, runs it and keeps the counted result
// until TearDown. Two tests assemble small procs by instruction where they need a particular
// operation. Lenient answers are checked by value and by an empty log, while aborting calls are
// checked by the runtime error they log.
Value Num(float f) { return MakeFloatValue(f); }
// Takes a count on the string so that it stays alive while the tables hold it and the procs use
// it.
Value Text(const char* s) {
  Value v = MakeValue(AddString(s), kValText);
  IncRefCount(v);
  return v;
}

// Nearly every proc wraps one built-in and leaves its answer in the default result. The crash proc
// sets that result before CRASH, which lets a test see that it survives the abort. The choose proc
// hands pick a single argument, so a list is picked from and any other value is itself the choice.
const char* kTextWorld = R"(proc/copy(t, a, b)
	. = copytext(t, a, b)
proc/find(t, n, a, b)
	. = findtext(t, n, a, b)
proc/findex(t, n, a, b)
	. = findtextEx(t, n, a, b)
proc/cmp(a, b)
	. = cmptext(a, b)
proc/sort3(a, b, c)
	. = sorttext(a, b, c)
proc/sortex2(a, b)
	. = sorttextEx(a, b)
proc/upper(t)
	. = uppertext(t)
proc/lower(t)
	. = lowertext(t)
proc/t2n(t)
	. = text2num(t)
proc/n2t(n)
	. = num2text(n)
proc/len(x)
	. = length(x)
proc/join(a, b, c)
	. = addtext(a, b, c)
proc/ck(t)
	. = ckey(t)
proc/keyex(t)
	. = ckeyEx(t)
proc/rgb3(r, g, b)
	. = rgb(r, g, b)
proc/color4(r, g, b, a)
	. = rgb(r, g, b, a)
proc/urldec(t)
	. = url_decode(t)
proc/urlenc(t, f)
	. = url_encode(t, f)
proc/htmlenc(t)
	. = html_encode(t)
proc/htmldec(t)
	. = html_decode(t)
proc/ascii(t, p)
	. = text2ascii(t, p)
proc/chr(n)
	. = ascii2text(n)
proc/digest(t)
	. = md5(t)
proc/sine(a)
	. = sin(a)
proc/when(t, f)
	. = time2text(t, f)
proc/crash(m)
	. = 1
	CRASH(m)
proc/has(o, n)
	. = hascall(o, n)
proc/isf(x)
	. = isfile(x)
proc/isp(x)
	. = ispath(x)
proc/ispt(x)
	. = ispath(x, /obj)
proc/choose(l)
	. = pick(l)
proc/box()
	. = bounds(2, 2, 32, 32)
proc/gap(a, b)
	. = bounds_dist(a, b)
)";

class TextOpsTest : public CompiledFixture {
protected:
  // The proc at /proc/<name> run with args; the result (counted) is kept for the test's end.
  Value Call(const char* name, std::vector<Value> args) {
    // Hand-assembled procs take precedence over compiled ones. The count test comes first because
    // indexing the map with an unknown name would insert an entry with id 0.
    uint16_t id = asmProcs.count(name) ? asmProcs[name] : ProcAt(std::string("/proc/") + name);
    Value r = world->Run(id, std::move(args));
    results.push_back(r);
    return r;
  }
  // Results are released before the base class tears down, while the fixture is still whole.
  void TearDown() override {
    for (Value& v : results) DecRefCount(v);
    CompiledFixture::TearDown();
  }
  std::vector<Value> results;
  // Short names of procs assembled during a test, such as "least" and "most", so Call can run them
  // like the compiled ones.
  std::map<std::string, uint16_t> asmProcs;
};

// Checks the type before using data as a string id, so a wrong result shows up as "<not text>" in
// the failure message.
std::string TextOfValue(const Value& v) { return v.type == kValText ? GetStringText(v.data) : "<not text>"; }

// Text positions start at 1 and the end is exclusive: copying 3 to 5 from "abcdef" gives "cd", and
// an end of 0 means the rest, "cdef". A negative start acts as 1, so -2 to 3 gives "ab", and a
// start past the end gives an empty text. A find must fit wholly before the end: "hello" starts at
// 5 in "say hello" but is not found with end 7. An empty needle is found at the start position.
TEST_F(TextOpsTest, CutSearchOrderAndConvert) {
  Load(kTextWorld);
  // Ordering gives 1 for ascending, -1 for descending and 0 for neither; equal neighbours do not
  // spoil it, so c, b, b is -1. The Ex variants respect case: "B" sorts before "a" there because
  // its byte value is lower, while the plain ones ignore case.
  struct Row {
    const char* proc;
    std::vector<Value> args;
    // Unusable input has its own answer per built-in, so null, 0 and empty text are not
    // interchangeable here: an empty ckey is null, the length of a number is 0, and character 0 is
    // an empty text. Joining skips the number between two texts.
    Value expect;
  } rows[] = {
      {"copy", {Text("abcdef"), Num(3), Num(5)}, Text("cd")},
      {"copy", {Text("abcdef"), Num(3), Num(0)}, Text("cdef")},
      {"copy", {Text("abcdef"), Num(-2), Num(3)}, Text("ab")},
      {"copy", {Text("abcdef"), Num(10), Num(0)}, Text("")},
      {"find", {Text("say hello"), Text("Hello"), Num(1), Num(0)}, Num(5)},
      {"findex", {Text("say hello"), Text("Hello"), Num(1), Num(0)}, Num(0)},
      {"find", {Text("say hello"), Text(""), Num(3), Num(0)}, Num(3)},
      {"find", {Text("say hello"), Text("hello"), Num(1), Num(7)}, Num(0)},
      {"find", {Text("say hello"), Text("say"), Num(-4), Num(0)}, Num(1)},
      {"cmp", {Text("ABC"), Text("abc")}, Num(1)},
      {"cmp", {Text("ABC"), Text("abd")}, Num(0)},
      {"sort3", {Text("a"), Text("B"), Text("c")}, Num(1)},
      {"sort3", {Text("c"), Text("b"), Text("b")}, Num(-1)},
      {"sort3", {Text("a"), Text("c"), Text("b")}, Num(0)},
      {"sortex2", {Text("B"), Text("a")}, Num(1)},
      {"upper", {Num(5)}, Num(5)},
      {"upper", {Text("ab1")}, Text("AB1")},
      {"lower", {Text("AbC")}, Text("abc")},
      {"t2n", {Text("12abc")}, Num(12)},
      {"t2n", {Text("abc")}, kNullValue},
      {"t2n", {Num(7)}, Num(7)},
      {"n2t", {Num(1234567)}, Text("1.23457e+06")},
      {"len", {Num(5)}, Num(0)},
      {"len", {kNullValue}, Num(0)},
      {"len", {Text("abc")}, Num(3)},
      {"len", {MakeValue(AddString("/no/such/file/here"), kValFile)}, kNullValue},
      {"join", {Text("a"), Num(1), Text("c")}, Text("ac")},
      {"ck", {Text("")}, kNullValue},
      {"ck", {Text("Mr. Big")}, Text("mrbig")},
      {"keyex", {Text("Mr. Big-Shot_1@host!")}, Text("MrBig-Shot_1@host")},
      {"keyex", {Text("")}, kNullValue},
      {"rgb3", {Num(300), Num(-5), Num(127.6f)}, Text("#ff007f")},
      {"color4", {Num(1), Num(2), Num(3), Num(400)}, Text("#010203ff")},
      {"urldec", {Text("a+b%41%0D%0Ac")}, Text("a bA\rc")},
      {"urldec", {Text("%zz%00%4")}, Text("%zz%00%4")},
      {"urlenc", {Text("a b"), Num(0)}, Text("a+b")},
      {"urlenc", {Text("a b"), Num(1)}, Text("a%20b")},
      {"htmlenc", {Text("<a&b>")}, Text("&lt;a&amp;b&gt;")},
      {"htmldec", {Text("&lt;x&#65;")}, Text("<xA")},
      {"ascii", {Text("abc"), Num(3)}, Num(99)},
      {"ascii", {Text("abc"), Num(4)}, Num(0)},
      {"ascii", {Text("abc"), Num(0)}, Num(97)},
      {"ascii", {Text("abc"), Num(1)}, Num(97)},
      {"ascii", {Text("abc"), Num(-1)}, Num(0)},
      {"ascii", {Text("abc"), Num(100)}, Num(0)},
      {"ascii", {Text(""), Num(2)}, Num(0)},
      {"chr", {Num(65)}, Text("A")},
      {"chr", {Num(0)}, Text("")},
      {"digest", {Text("abc")}, Text("900150983cd24fb0d6963f7d28e17f72")},
      {"digest", {Num(1)}, kNullValue},
      {"sine", {Num(90)}, Num(1)},
  };
  // Colour parts are clamped and then cut to whole numbers: 300 becomes ff, -5 becomes 00 and
  // 127.6 becomes 7f, not 80. URL decoding turns an encoded CR LF pair into a lone CR and leaves
  // malformed, cut off or zero escapes as written. In text2ascii position 0 reads the first
  // character like 1, but negative positions and those past the end give 0.
  for (const Row& row : rows) {
    Value r = Call(row.proc, row.args);
    EXPECT_TRUE(ValuesEqual(row.expect, r)) << row.proc << " gave " << TextOfValue(r) << " / " << ValueNumber(r);
  }
  // None of the odd inputs above may log anything: they are answered, not treated as runtime
  // errors.
  EXPECT_EQ("", world->TakeLog());
}

TEST_F(TextOpsTest, BadBoundsBadNumbersAndCrashAbortTheProc) {
  Load(kTextWorld);
  // A start of 0 is an error, although an end of 0 means the rest of the text; so is a start
  // behind a non-zero end, as in 4 to 2.
  struct Row {
    const char* proc;
    std::vector<Value> args;
    const char* message;
  } rows[] = {
      {"copy", {Text("abcdef"), Num(0), Num(3)}, "bad text or out of bounds"},
      {"copy", {Text("abcdef"), Num(4), Num(2)}, "bad text or out of bounds"},
      {"find", {Text("abc"), Text("b"), Num(0), Num(0)}, "bad text or out of bounds"},
      {"chr", {Text("x")}, "bad number"},
      {"crash", {Text("it broke")}, "it broke"},
  };
  for (const Row& row : rows) {
    Value r = Call(row.proc, row.args);
    // Taken inside the loop so that each row's message is expected at the very front of its own
    // log.
    std::string log = world->TakeLog();
    EXPECT_EQ(0u, log.find(std::string("runtime error: ") + row.message + "\n")) << row.proc << ": " << log;
    // The crash proc had set its result to 1 before it stopped.
    if (std::string(row.proc) == "crash") {
      EXPECT_TRUE(ValuesEqual(Num(1), r));
    }
  }
}

TEST_F(TextOpsTest, TimeTextsCountFromTwoThousandOrFromTodaysMidnight) {
  Load(kTextWorld);
  time_t now = time(nullptr);
  // Formats with the server's own StringEditor, so expected and actual text can differ only in the
  // time chosen. TakeBuffer hands over a buffer that has to be freed here and may be null.
  auto format = [](time_t t) {
    StringEditor e;
    e.FormatTimeText(t, "YYYY-MM-DD hh:mm GMT");
    char* s = e.TakeBuffer();
    std::string out = s ? s : "";
    free(s);
    return out;
  };
  // Integer division drops the part of the day that has passed, which leaves the start of the
  // current UTC day.
  time_t midnight = ((now - 946684800) / 86400) * 86400 + 946684800;
  // 8640000 tenths of a second are 864000 seconds, or ten days, which is past the one-week limit
  // and so counts from 2000-01-01.
  EXPECT_EQ("2000-01-11 00:00 GMT", TextOfValue(Call("when", {Num(8640000), Text("YYYY-MM-DD hh:mm GMT")})));
  EXPECT_EQ(format(midnight), TextOfValue(Call("when", {Num(0), Text("YYYY-MM-DD hh:mm GMT")})));
  // 864000 tenths is one day: below a week, counted from today's midnight.
  EXPECT_EQ(format(midnight + 86400), TextOfValue(Call("when", {Num(864000), Text("YYYY-MM-DD hh:mm GMT")})));
  // A null time means the present moment. Only the first ten characters, the date, are compared.
  std::string shown = TextOfValue(Call("when", {kNullValue, Text("YYYY-MM-DD GMT")}));
  EXPECT_EQ(format(time(nullptr)).substr(0, 10), shown.substr(0, 10));
}

TEST_F(TextOpsTest, HtmlEncodeOfAnObjIsItsDisplayText) {
  Load(kTextWorld);
  Value obj = MakeValue(world->NewObj(), kValObj);
  std::string shown = ValueToText(obj);
  EXPECT_EQ(shown, TextOfValue(Call("htmlenc", {obj})));
}

TEST_F(TextOpsTest, ValueTestsAndSetSelections) {
  Load(kTextWorld);
  // Types of a loaded world have their method tables.
  World().typeProcs.resize(World().objectTypes.size());
  // min and max of one list argument as the list instructions.
  for (const char* op : {"min_list", "max_list"}) {
    // Pushes the single argument, applies the list instruction and returns its result. The second
    // letter of the instruction name, i or a, decides between "least" and "most".
    QzAsm code;
    code.Op("push_var", {qzref::kArgument, 0}).Op(op).Op("return").Op("end");
    AsmProc shape;
    shape.args = 1;
    asmProcs[op[1] == 'i' ? "least" : "most"] = InstallProc(code.Code(), shape);
  }
  Value mob = MakeValue(world->NewMob(), kValMob);
  IncRefCount(mob);
  // The mob needs a mob type record that leads to kTypeMob before hascall can find its Login; the
  // obj has no such proc and gives 0.
  World().mobTypes.push_back(MobTypeRecord{kTypeMob, 0xFFFF, 0, 0, 0});
  GetMob(mob.data)->mobType = (uint16_t)(World().mobTypes.size() - 1);
  Value obj = MakeValue(world->NewObj(), kValObj);
  IncRefCount(obj);
  EXPECT_TRUE(ValuesEqual(Num(1), Call("has", {mob, Text("Login")})));
  EXPECT_TRUE(ValuesEqual(Num(0), Call("has", {obj, Text("Login")})));
  EXPECT_TRUE(ValuesEqual(Num(1), Call("isf", {MakeValue(AddString("x.txt"), kValFile)})));
  EXPECT_TRUE(ValuesEqual(Num(0), Call("isf", {Text("x.txt")})));
  EXPECT_TRUE(ValuesEqual(Num(1), Call("isp", {MakeValue(kTypeObj, kValObjType)})));
  EXPECT_TRUE(ValuesEqual(Num(0), Call("isp", {obj})));
  // An object is not a type path, so the test against /obj fails even for an obj.
  EXPECT_TRUE(ValuesEqual(Num(0), Call("ispt", {obj})));

  // Fills the slots through AssignValue instead of plain copying, and looks the list up by id for
  // each item.
  auto list = [](std::vector<Value> items) {
    uint32_t id = AllocateList((uint32_t)items.size());
    for (size_t i = 0; i < items.size(); ++i) AssignValue(&GetList(id)->items[i], items[i]);
    return MakeValue(id, kValList);
  };
  EXPECT_TRUE(ValuesEqual(Num(-1), Call("least", {list({Num(3), kNullValue, Num(-1)})})));
  EXPECT_TRUE(ValuesEqual(Text("a"), Call("most", {list({Text("a"), kNullValue})})));
  EXPECT_TRUE(ValuesEqual(Num(4), Call("choose", {list({Num(4)})})));
  EXPECT_TRUE(ValuesEqual(kNullValue, Call("least", {list({})})));
  // A plain number in place of the list gives null, just as an empty list does.
  EXPECT_TRUE(ValuesEqual(kNullValue, Call("most", {Num(3)})));
  // Everything so far has to be silent; the calls after this point are the ones expected to log,
  // apart from the last.
  EXPECT_EQ("", world->TakeLog());
  Call("least", {list({Text("a"), Num(1)})});
  EXPECT_EQ(0u, world->TakeLog().find("runtime error: type mismatch: cannot compare \"a\" to 1\n"));
  Call("choose", {list({})});
  EXPECT_EQ(0u, world->TakeLog().find("runtime error: pick() from empty list\n"));
  EXPECT_TRUE(ValuesEqual(Num(4), Call("choose", {Num(4)})));
}

TEST_F(TextOpsTest, PixelBoxesOnTheMap) {
  Load(kTextWorld);
  // Pixels 1 .. 32 of level 0 (1-based 2 .. 33) touch the four turfs of the corner.
  Value box = Call("box", {});
  ASSERT_EQ(kValList, box.type);
  EXPECT_EQ(4u, GetList(box.data)->count);
  EXPECT_TRUE(ValuesEqual(Num(0), Call("gap", {TurfAt(0, 0, 0), TurfAt(1, 0, 0)})));
  // The gap is measured between edges: neighbouring turfs are 0 apart, and one turf between them
  // makes 32. A null partner gives the huge distance 1e25.
  EXPECT_TRUE(ValuesEqual(Num(32), Call("gap", {TurfAt(0, 0, 0), TurfAt(2, 0, 0)})));
  EXPECT_TRUE(ValuesEqual(Num(1e25f), Call("gap", {TurfAt(0, 0, 0), kNullValue})));
}

TEST_F(TextOpsTest, EnvironmentReadsFollowTheSafetyLevel) {
  EnvGuard guard;
  guard.Set("QUERY_STRING", "a=1");
  guard.Set("VORN_TEST_SECRET", "hidden");
  // QUERY_STRING can be read at every level listed, while another variable is visible only at the
  // trusted level and otherwise reads as null, marked here by a nullptr expectation.
  struct Row {
    ServerSafetyLevel level;
    const char* name;
    const char* expect;
  } rows[] = {
      {kSafetyTrusted, "QUERY_STRING", "a=1"},   {kSafetyTrusted, "VORN_TEST_SECRET", "hidden"},
      {kSafetySafe, "QUERY_STRING", "a=1"},      {kSafetySafe, "VORN_TEST_SECRET", nullptr},
      {kSafetyUltrasafe, "QUERY_STRING", "a=1"}, {kSafetyUltrasafe, "VORN_TEST_SECRET", nullptr},
  };
  InterpWorld w;
  for (const Row& row : rows) {
    // Set before each run, because the same world serves all rows and the level is what changes
    // the answer.
    Life().safety = row.level;
    QzAsm code;
    code.Constant(Text(row.name)).Op("env_var").Op("return").Op("end");
    Value r = w.RunAsm(code);
    if (row.expect) EXPECT_EQ(row.expect, TextOfValue(r)) << row.name;
    else EXPECT_TRUE(ValuesEqual(kNullValue, r)) << row.name << " at " << row.level;
    DecRefCount(r);
  }
  Life().safety = kSafetyUndecided;
}

}  // namespace
}  // namespace vorntest
