// The QZS executor: hand-assembled code, bad code, text formatting, and whole scripts from
// definition text to results and back to exported text.
#include "libvorn/script/qzsexec.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "libvorn/script/qzsparser.h"

namespace {

QZSValue N(double x) { return QZSValue::FromNumber(x); }
QZSValue S(const char* s) { return QZSValue::FromText(s); }

std::string Code(const QZSValue& v) {
  std::ostringstream out;
  v.OutputQZSCode(out, 0);
  return out.str();
}

// A procedure assembled by hand, marked compiled.
QZSValue Assemble(std::vector<int> code, std::vector<QZSValue> constants, int size1 = 0,
                  QZSKernelData* kernel = nullptr) {
  // v takes hold of p at once, so the procedure is released with the last value that refers to it.
  // With compiled set, Execute runs these bytes as they are, although there is no source.
  QZSProcData* p = new QZSProcData(kernel);
  QZSValue v(p);
  for (int b : code) p->PutByte(static_cast<uint8_t>(b));
  for (const QZSValue& c : constants) p->constants.Push(c);
  p->tableSize1 = size1;
  p->compiled = 1;
  return v;
}

QZSValue RunCode(std::vector<int> code, std::vector<QZSValue> constants, int size1 = 0,
             QZSKernelData* kernel = nullptr) {
  return Assemble(code, constants, size1, kernel).AsProc()->Execute();
}

QZSValue Path(const char* name) {
  QZSPathBuilder b;
  b.Add('/', S(name));
  return b.Take();
}

TEST(QZSExecutor, HandAssembledCode) {
  struct Case {
    const char* what;
    std::vector<int> code;
    std::vector<QZSValue> constants;
    const char* result;
  };
  QZSValue nul;
  // Byte 8 pushes a constant by index, 2 takes the top of the stack as the result and 1 ends the
  // run. A jump names an absolute position, low byte first: in the null case 9 0 leads to the
  // tenth byte, where constant 2 is pushed, so the answer is "else". The backward jump comes after
  // byte 2 has already taken a result, so null there shows that failing code also discards what it
  // had.
  const Case cases[] = {
      {"5 - 3", {8, 0, 8, 1, 4, 2, 1}, {N(5), N(3)}, "2"},
      {"5 + 3", {8, 0, 8, 1, 3, 2, 1}, {N(5), N(3)}, "8"},
      {"5 * 3", {8, 0, 8, 1, 5, 2, 1}, {N(5), N(3)}, "15"},
      {"6 / 3", {8, 0, 8, 1, 6, 2, 1}, {N(6), N(3)}, "2"},
      {"-(5)", {8, 0, 7, 2, 1}, {N(5)}, "-5"},
      {"jump if null", {8, 0, 11, 9, 0, 8, 1, 2, 1, 8, 2, 2, 1}, {nul, S("then"), S("else")}, "\"else\""},
      {"jump if 0", {8, 0, 11, 9, 0, 8, 1, 2, 1, 8, 2, 2, 1}, {N(0), S("then"), S("else")}, "\"else\""},
      {"no jump if 1", {8, 0, 11, 9, 0, 8, 1, 2, 1, 8, 2, 2, 1}, {N(1), S("then"), S("else")}, "\"then\""},
      {"jump over", {10, 7, 0, 8, 0, 2, 1, 8, 1, 2, 1}, {S("skipped"), S("reached")}, "\"reached\""},
      {"store and load", {8, 0, 14, 16, 2, 16, 2, 2, 1}, {S("kept")}, "\"kept\""},
      {"store to a bad selector drops", {8, 0, 14, 3, 8, 1, 2, 1}, {N(1), N(2)}, "2"},
      {"is null of null", {8, 0, 18, 2, 1}, {nul}, "1"},
      {"is null of 0", {8, 0, 18, 2, 1}, {N(0)}, "0"},
      {"byte 19 is passed over", {19, 8, 0, 2, 1}, {N(4)}, "4"},
      {"drop", {8, 0, 8, 1, 9, 2, 1}, {N(1), N(2)}, "1"},
      {"member of a number is null", {8, 0, 17, 1, 2, 1}, {N(1), S("m")}, "null"},
      {"no result", {1}, {}, "null"},
      {"stop", {8, 0, 0, 2, 1}, {N(1)}, "null"},
      // Bad code ends the run with no result.
      {"underflow", {3, 2, 1}, {}, "null"},
      {"constant out of range", {8, 5, 2, 1}, {N(1)}, "null"},
      {"slot out of range", {16, 9, 2, 1}, {}, "null"},
      {"backward jump", {8, 0, 2, 10, 0, 0}, {N(1)}, "null"},
      {"jump past the end", {10, 99, 0}, {}, "null"},
      {"count above the stack", {8, 0, 12, 5, 2, 1}, {N(1)}, "null"},
      {"operand cut off", {8, 255}, {N(1)}, "null"},
      {"jump target cut off", {8, 0, 11, 1}, {N(1)}, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Three slots make 2 the highest usable index: the store to slot 2 works, and the load from
    // slot 9 fails.
    EXPECT_EQ(Code(RunCode(c.code, c.constants, 3)), c.result);
  }
  // Quotients keep their fraction; an operand 255 45 names constant 300.
  EXPECT_DOUBLE_EQ(RunCode({8, 0, 8, 1, 6, 2, 1}, {N(5), N(3)}).ToNumber(), 5.0 / 3);
  // Index 300 exists only with 301 constants. The operand is summed, 255 + 45 = 300, and adding
  // constant 0 leaves 300.
  std::vector<QZSValue> many;
  for (int i = 0; i < 301; i++) many.push_back(N(i));
  EXPECT_EQ(RunCode({8, 255, 45, 8, 0, 3, 2, 1}, many).ToNumber(), 300);
}

TEST(QZSExecutor, NewMakesCopiesOfDefinedTypes) {
  QZSValue kernel(new QZSKernelData());
  QZSKernelData* k = kernel.AsKernel();
  QZSCodeTree* box = k->codeTree.FindOrAddChild(S("box"));
  box->FindOrAddChild(S("var"))->FindOrAddChild(S("size"))->value = N(3);
  // The path is pushed first, and the byte after 12 is the number of arguments on top of it: none
  // here, one in the call for again below.
  QZSValue made = RunCode({8, 0, 12, 0, 2, 1}, {Path("box")}, 0, k);
  ASSERT_EQ(made.DataType(), kQZSObject);
  EXPECT_EQ(made.GetMember(S("size")).ToNumber(), 3);
  QZSValue again = RunCode({8, 0, 8, 1, 12, 1, 2, 1}, {Path("box"), N(9)}, 0, k);
  // made is still held, so its address cannot have been reused and different pointers do mean
  // different objects.
  EXPECT_NE(again.data, made.data);
  // Only the absence of size is checked for an undefined path, not what the result itself is.
  EXPECT_TRUE(RunCode({8, 0, 12, 0, 2, 1}, {Path("nothing")}, 0, k).GetMember(S("size")).IsNull());
  EXPECT_TRUE(RunCode({8, 0, 12, 0, 2, 1}, {Path("box")}).IsNull());  // no kernel

  // Start refuses what is not a procedure, and a procedure that does not compile.
  QZSExecutorData* ex = new QZSExecutorData(k);
  QZSValue hold(ex);
  EXPECT_TRUE(ex->Start(S("1 + 2")).IsNull());
  QZSValue broken(new QZSProcData(k));
  broken.AsProc()->SetSource(S("1 +* 2"), 1);
  EXPECT_TRUE(broken.AsProc()->Execute().IsNull());
}

std::string Format(const std::string& text, std::vector<QZSValue> args) {
  QZSValueList list;
  list.Init();
  for (const QZSValue& a : args) list.Push(a);
  // The executor is on the stack, so no QZSValue may take hold of it: the last release would
  // delete it.
  QZSExecutorData ex;
  QZSString out = ex.FormatText(S(text.c_str()), list, 0);
  list.Free();
  return out.RawString() ? out.RawString() : "<null>";
}

TEST(QZSExecutor, FormatText) {
  struct Case {
    std::string text;
    std::vector<QZSValue> args;
    const char* result;
  };
  // After byte 255 the next byte picks a macro. Some literals are split in two because a hex
  // escape would take a following b as another digit. Arguments are used up in order: in the case
  // with ref and shown, the first macro takes ref without printing it, so the second prints shown.
  // A missing argument prints nothing, and a macro that is cut off stays in the text as it was.
  const Case cases[] = {
      {"a\xff\x01" "b", {N(3.5)}, "a3.5b"},
      {"\xff\x01", {N(1000000)}, "1e+06"},
      {"\xff\x02", {S("word")}, "word"},
      {"\xff\x01 item\xff\x14", {N(1)}, "1 item"},
      {"\xff\x01 item\xff\x14", {N(2)}, "2 items"},
      {"item\xff\x14", {}, "items"},
      {"\xff\x2d", {N(1987)}, "MCMLXXXVII"},
      {"\xff\x2c", {N(1987)}, "mcmlxxxvii"},
      {"\xff\x06\xff\x03", {S("apple")}, "an apple"},
      {"\xff\x07\xff\x03", {S("pear")}, "A pear"},
      {"\xff\x09\xff\x04", {S("cat")}, "The cat"},
      {"\xff\x08\xff\x04", {S("Bob")}, "Bob"},
      {"\xff\x05", {N(2)}, "2nd"},
      {"\xff\x02 \xff\x0a", {S("x")}, "x it"},
      {"\xff\x0a", {}, ""},
      {"\xff\x10\xff\x11", {}, "ititself"},
      {"a\xff\x13" "b", {}, "a\nb"},
      {"\xff\x2a\xff\x01", {S("ref"), S("shown")}, "shown"},
      {"x\xff", {}, "x\xff"},
      {"\xff\x1f" "red", {}, "\xff\x1fred"},
      {"\xff\x01\xff\x01", {N(1)}, "1"},
      {"", {N(1)}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Format(c.text, c.args), c.result);
  }
}

// Loads definition text into a new kernel; the text stays alive with the fixture.
struct Script {
  explicit Script(const std::string& text) : source(text) {
    kernel.SetData(new QZSKernelData());
    // The parser is released when the constructor ends, so its errors have to be copied out before
    // that.
    QZSParser hold(new QZSParserData(kernel.AsKernel()));
    QZSParserData* p = static_cast<QZSParserData*>(hold.data);
    p->StartText(source.c_str());
    ok = p->ParseDefinitions(nullptr);
    errors = p->errorText.RawString() ? p->errorText.RawString() : "";
  }
  std::string Export() {
    QZSString s = kernel.AsKernel()->codeTree.ExportText();
    return s.RawString() ? s.RawString() : "";
  }
  QZSValue Value(const char* name) {
    // Looking among the root's children is enough, because /obj/f puts both obj and f directly
    // under the root. A missing name gives null just like a null value.
    QZSCodeTree* n = kernel.AsKernel()->codeTree.FindChild(S(name));
    return n ? n->value : QZSValue();
  }
  std::string source;
  QZSValue kernel;
  bool ok;
  std::string errors;
};

TEST(QZSScripts, EndToEnd) {
  QZSValue proc(new QZSProcData());
  // Mode 1 makes the value of a last bare expression the result, so no return is needed.
  proc.AsProc()->SetSource(S("var x = 1\nx + 2"), 1);
  EXPECT_EQ(proc.AsProc()->Execute().ToNumber(), 3);
  // A second run reuses the code; so does a copy, with the same table sizes.
  EXPECT_EQ(proc.AsProc()->Execute().ToNumber(), 3);
  QZSValue copy(proc.data->Clone());
  EXPECT_EQ(copy.AsProc()->compiled, 1);
  // The copy needs room for slot 0, which holds x; with a size of 0 its loads would be out of
  // range and the run would give null.
  EXPECT_EQ(copy.AsProc()->tableSize1, 1);
  EXPECT_EQ(copy.AsProc()->Execute().ToNumber(), 3);

  Script s(
      "/obj/f() { return 4 }\n"
      "/obj/name = \"box\"\n"
      "/obj/g() {\n"
      "\tvar n = 2\n"
      "\tvar w = \"apple\"\n"
      "\treturn \"[n] item\\s, \\a [w]\"\n"
      "}\n"
      "/thing {\n"
      "\tvar {\n"
      "\t\tw = 2\n"
      "\t}\n"
      "}\n"
      "/obj/h() { var o = new /thing\n"
      "\treturn o.w * 10 }\n");
  ASSERT_TRUE(s.ok) << s.errors;
  EXPECT_EQ(s.Value("f").AsProc()->Execute().ToNumber(), 4);
  EXPECT_EQ(s.Value("h").AsProc()->Execute().ToNumber(), 20);
  QZSValue text = s.Value("g").AsProc()->Execute();
  ASSERT_EQ(text.DataType(), kQZSString);
  // n is 2, so \s adds the plural s, and \a becomes an in front of apple.
  EXPECT_EQ(std::string(text.RawString()), "2 items, an apple");
}

TEST(QZSScripts, ExportReadsBackTheSame) {
  Script first(
      "/obj/box = 1234567\n"
      "/obj/sum = 0.30000000000000004\n"
      "/obj/neg = -2.5\n"
      "/obj/text = \"say \\\"hi\\\"\\nnext \\\\ [] \\the\"\n"
      "/obj/where = /world/room.door:x\n"
      "/obj/f = 3\n"
      "/obj/f() { return 1 }\n"
      "/obj/f() {\n"
      "\tvar a = 2\n"
      "\treturn a\n"
      "}\n"
      "/obj/e = 1 + 2\n"
      "/obj/group {\n"
      "\tinner = 5\n"
      "\tp() {\n"
      "\t\tif (1) {\n"
      "\t\t\treturn 6\n"
      "\t\t}\n"
      "\t}\n"
      "\tdeeper {\n"
      "\t\tleaf = \"x\"\n"
      "\t}\n"
      "}\n"
      "/obj/empty = null\n");
  ASSERT_TRUE(first.ok) << first.errors;
  EXPECT_EQ(Code(first.Value("box")), "1234567");
  // The first export may differ from the hand-written text in layout, so two exports are compared
  // with each other.
  std::string once = first.Export();
  Script second(once);
  ASSERT_TRUE(second.ok) << second.errors << "\n" << once;
  std::string twice = second.Export();
  EXPECT_EQ(once, twice);
  // Both sides are the same double only if the export writes all 17 significant digits; a shorter
  // 0.3 would read back as a different number.
  EXPECT_EQ(second.Value("sum").ToNumber(), 0.1 + 0.2);
  EXPECT_EQ(Code(second.Value("where")), "/world/room.door:x");
  // Earlier definitions are kept behind the newest one and have to come out oldest first, or
  // reading them back would leave another one in force.
  EXPECT_NE(once.find("f = 3\nf() { return 1 }\nf() {\n"), std::string::npos) << once;
  EXPECT_EQ(second.Value("f").AsProc()->Execute().ToNumber(), 2);
  EXPECT_EQ(second.Value("e").AsProc()->Execute().ToNumber(), 3);
  QZSCodeTree* group = second.kernel.AsKernel()->codeTree.FindChild(S("group"));
  ASSERT_NE(group, nullptr);
  QZSProcData* p = group->ChildValue(S("p")).AsProc();
  ASSERT_NE(p, nullptr);
  // In the file this block is one tab deeper. The stored source has that tab removed and the
  // export puts it back; otherwise the indentation would grow with each round trip.
  EXPECT_EQ(std::string(p->source.RawString()), "() {\n\tif (1) {\n\t\treturn 6\n\t}\n}");
  EXPECT_EQ(p->Execute().ToNumber(), 6);
}

TEST(QZSScripts, LongRedefinitionChainsCostNoStack) {
  std::string text;
  // Each definition keeps the one before it, which makes a chain of 100000. Exporting and
  // releasing it must not recurse once per link. The export holds one leading newline and 17 bytes
  // per definition, 1700001 in all.
  for (int i = 0; i < 100000; i++) text += "f() { return 1 }\n";
  Script s(text);
  ASSERT_TRUE(s.ok) << s.errors.substr(0, 200);
  std::string exported = s.Export();
  EXPECT_EQ(exported.size(), 1 + 100000 * std::string("f() { return 1 }\n").size());
  EXPECT_EQ(s.Value("f").AsProc()->Execute().ToNumber(), 1);
}

}  // namespace
