// Preprocessor macros: the definition table, #define and #undef, and the exact text of
// expansions (substitution, #, ##, ###, text strings left alone).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "libvorn/utils/debugio.h"
#include "libvorn/utils/paths.h"
#include "tests/builder/qzlexer_testhelp.h"
#include "tests/testlib/testlib.h"

using vorntest::RecordingLexer;
using vorntest::TokensOf;

namespace {

// Appends the text of each event to one string with no separator, so two reports run together in
// an expectation. The test that uses it only declares one before it provokes the reports; it takes
// no other step to register it.
class CaptureSink : public DebugIO {
public:
  void DebugIO_Event(const char* text) override { lines += text; }
  std::string lines;
};

// One definition, one call and what the two must give together. Blanks count in the comparison:
// the expansion of a body #x ends in two blanks, not one.
struct ExpandCase {
  const char* name;
  const char* define;  // the directive text after "#define "
  const char* call;    // what follows the macro's name
  const char* expansion;  // null: no replacement
  // Messages of the definition and of the call, joined in the order they were reported; empty
  // means that neither step complained.
  const char* errors;
};

// The name is the definition's first word.
const ExpandCase kExpansions[] = {
  // The worked examples: parameters x and y, arguments 1 and "a b".
  {"paste", "M(x,y) x##y", "(1, a b)", " 1a b  ", ""},
  {"stringize", "M(x,y) #x", "(1, a b)", " \"1\"  ", ""},
  {"text strings keep their literal part", "M(x,y) \"x [x] x\"", "(1, a b)", " \"x [1] x\"  ",
   ""},
  {"repeat", "M(x,y) 3 ### x", "(1, a b)", " 111  ", ""},
  {"paste across blanks", "J(a,b) a ## b", "(x, y)", " xy  ", ""},
  {"character literals and embedded expressions", "P(x) 'x' \"[x] x\" {\"x [f(\"x\")] x\"} x",
   "(7)", " 'x' \"[7] x\" {\"x [f(\"x\")] x\"} 7  ", ""},
  {"nested brackets in a text", "P(x) \"[a[x]x] x\"", "(7)", " \"[a[7]7] x\"  ", ""},
  {"an escaped bracket starts no expression", "Q(x) \"\\[x] x\" x", "(7)", " \"\\[x] x\" 7  ",
   ""},
  {"stringize escapes", "S(a) #a", "(\"q\" [b] \\\\)", " \"\\\"q\\\" \\[b\\] \\\\\\\\\"  ", ""},
  {"stringize turns line ends into \\n", "S(a) #a", "(x\\\ny)", " \"x\\ny\"  ", ""},
  {"arguments are not expanded here", "S(a) a a", "(S(1))", " S(1) S(1)  ", ""},
  {"repeat count 0 and 1 give one copy", "R(a) 0 ### a 1 ### a", "(z)", " z z  ", ""},
  {"empty parameter list matches one empty argument", "E() z", "(q)", " z  ",
   ":0:error: empty macro argument\n\n"},
  {"empty parameter list against empty parentheses", "E() z", "()", nullptr,
   ":0:error: empty macro argument\n\n:0:error: incorrect number of macro arguments\n"},
  {"argument count", "M(x,y) x", "(1)", nullptr,
   ":0:error: incorrect number of macro arguments\n"},
  {"no argument list", "M(x) x", " \n x", nullptr, ""},
  {"# without an identifier", "H(a) # 1", "(q)", " 1  ", ":0:error: # has no argument\n"},
  {"## without an identifier", "H(a) a ## +", "(q)", " q +  ", ":0:error: ## has no argument\n"},
  {"bad repeat count", "R(a) x ### a", "(1)", nullptr, ":0:error: bad repeat count x\n"},
  {"missing ')' in a definition", "U(a b) a", "(1)", "b) 1  ",
   ":0:error: missing ')' in macro definition\n"},
  {"21 parameters",
   "T(a1,a2,a3,a4,a5,a6,a7,a8,a9,a10,a11,a12,a13,a14,a15,a16,a17,a18,a19,a20,a21) a20 a21",
   "(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20)", " 20 a21  ",
   ":0:error: too many macro arguments\n\n"},
};

// Drives the preprocessor by hand, without ScanToken: the directive is handed over directly, the
// text after the name becomes the lexer's input, and the expansion is compared as raw text before
// it is read as tokens.
TEST(QZMacroExpansion, ExactTexts) {
  for (const ExpandCase& c : kExpansions) {
    SCOPED_TRACE(c.name);
    RecordingLexer lx;
    lx.preprocessor->HandleDirective((std::string("define ") + c.define).c_str());
    // Takes the characters before the first '(': "M(x,y) x##y" gives a count of 1 and so "M".
    // Without a '(' the whole definition would become the name, so a row needs a parameter list,
    // even an empty one.
    std::string name(c.define, strcspn(c.define, "("));
    // The arguments must be the lexer's input before the next line runs, because ExpandMacroCall
    // gets only the word id and has to read the list itself.
    lx.PushTextAt(c.call, 0, 0);
    char* out = lx.preprocessor->ExpandMacroCall(lx.AddWord(name.c_str()));
    if (c.expansion) {
      // Leaves the test on null, since building a std::string from a null pointer is undefined.
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(std::string(out), c.expansion);
    } else {
      EXPECT_EQ(out, nullptr);
    }
    // The caller owns the expansion. free accepts null, so one call serves both outcomes.
    free(out);
    EXPECT_EQ(lx.err, c.errors);
  }
}

TEST(QZMacroExpansion, InTheTokenStream) {
  struct Case {
    const char* name;
    const char* source;
    const char* tokens;
    const char* errors;
  };
  // In the first row the second definition covers the first, so X reads as 2. One #undef uncovers
  // the value 1, and the next leaves no definition, so X comes through as a plain word.
  const Case cases[] = {
    {"redefinition and undef stack", "#define X 1\n#define X 2\nX\n#undef X\nX\n#undef X\nX",
     "intsy:2 intsy:1 wrdsy:X eof", ""},
    {"a blank before '(' means no parameters", "#define X (a)\nX", "( wrdsy:a ) eof", ""},
    {"function-like name without a call", "#define F(a) a\nF\n\n+", "wrdsy:F wrdsy:143 eof", ""},
    {"mismatched call leaves the word", "#define E() z\nE()\nE(1)", "wrdsy:E wrdsy:81:z eof",
     ":1:error: empty macro argument\n\n:2:error: incorrect number of macro arguments\n"},
    {"bad repeat count leaves the macro's own word", "#define R(a) x ### a\nR(1)",
     "wrdsy:R eof", ":2:error: bad repeat count x\n"},
    {"repeat count from a macro", "#define N 3\n#define R(a) N ### a\nR(z)", "wrdsy:zzz eof", ""},
    {"__LINE__ names the place of use", "#define L __LINE__\n\n\nL", "intsy:4 eof", ""},
    {"a macro named __LINE__ wins", "#define __LINE__ 7\n__LINE__", "intsy:7 eof", ""},
    {"version macros", "QZ_VERSION\n#define QZ_VERSION 7\nQZ_VERSION\n#undef QZ_VERSION\n"
     "QZ_VERSION\n#undef QZ_VERSION\nQZ_VERSION VORN_VERSION",
     "intsy:493 intsy:7 intsy:493 wrdsy:15:QZ_VERSION intsy:493 eof", ""},
    {"a body that removes itself while it is read", "#define D x #undef D\nD\nD",
     "wrdsy:79:x wrdsy:D eof", ""},
    {"undef trailing text", "#define X 1\n#undef X y\nX", "wrdsy:X eof",
     ":2:error: unexpected trailing text: 'y'\n\n"},
    {"invalid macro name", "#define\n#undef", "eof",
     ":1:error: invalid macro name\n:2:error: invalid macro name\n"},
    {"expansion too long", "#define R(a) 99999999 ### a\nR(xy)", "wrdsy:R eof",
     ":2:error: macro expansion too long (at most 16777216 bytes)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new lexer for each row keeps the macros and messages of one row out of the next.
    RecordingLexer lx;
    EXPECT_EQ(TokensOf(lx, c.source), c.tokens);
    EXPECT_EQ(lx.err, c.errors);
  }
}

TEST(QZMacroExpansion, FileNameOfThePlaceOfUse) {
  vorntest::TempDir dir;
  dir.Write("f.qz", "#define W __FILE__\nW __FILE__\n");
  // The path is a heap buffer that this test frees itself, once it has gone back to that
  // directory.
  char* saved = CurrentDirectory();
  ChangeDirectory(dir.path().c_str());
  {
    RecordingLexer lx;
    ASSERT_TRUE(lx.OpenFile("f.qz"));
    // The first token comes from W, whose body is __FILE__, the second from __FILE__ itself. Both
    // give the name as it was passed to OpenFile, without the directory.
    EXPECT_EQ(vorntest::Tokens(lx), "strsy:f.qz strsy:f.qz eof");
    bool owned = false;
    char* t = lx.preprocessor->GetMacroText(qzw::kFileMacro, &owned);
    EXPECT_TRUE(owned);
    EXPECT_STREQ(t, " \"f.qz\" ");
    free(t);
  }
  ChangeDirectory(saved);
  free(saved);
}

// Find takes a word id and an age: 0 is the newest definition of the word, 1 the one before it,
// and null comes back when there are no more.
TEST(QZMacroTable, SlotsAndLookups) {
  RecordingLexer lx;
  MacroTable t;
  t.lexer = &lx;
  t.Add(500, "a", -1, nullptr);
  t.Add(501, "b", -1, nullptr);
  t.Add(500, "c", -1, nullptr);
  EXPECT_STREQ(t.Find(500, 0)->text, "c ");
  EXPECT_STREQ(t.Find(500, 1)->text, "a ");
  EXPECT_EQ(t.Find(500, 2), nullptr);
  t.Remove(500);  // the newest only
  EXPECT_STREQ(t.Find(500, 0)->text, "a ");
  // Removing "c" emptied slot 2 but did not shrink the table, so count still covers three slots
  // although two definitions are left.
  EXPECT_EQ(t.count, 3);
  t.Add(502, "d", -1, nullptr);  // reuses the free last slot
  EXPECT_EQ(t.FindIndex(502, 0), 2);
  t.Remove(502);
  t.Remove(501);
  t.Add(503, "e", -1, nullptr);  // the first slot of the free run at the end
  // Slots 1 and 2 were both free and the lower one was taken; slot 0 still holds "a" for word 500.
  EXPECT_EQ(t.FindIndex(503, 0), 1);
  EXPECT_EQ(t.count, 3);
  EXPECT_TRUE(t.IsDefined(500));
  EXPECT_FALSE(t.IsDefined(501));
  EXPECT_FALSE(t.IsDefined(qzw::kMainMacro));  // no file is open
  // The casts only satisfy the parameter type: string literals may be neither written to nor
  // freed, so the table must not do either with these pointers.
  char* names[2] = {const_cast<char*>("p"), const_cast<char*>("q")};
  t.Add(504, "p q", 2, names);
  EXPECT_EQ(t.Find(504, 0)->paramCount, 2);
  EXPECT_STREQ(t.Find(504, 0)->params[1], "q");
  t.Clear();
  EXPECT_EQ(t.count, 0);
  EXPECT_FALSE(t.IsDefined(500));
}

// Misuse at either end of the stack is reported and then ignored: popping an empty stack returns
// 0, and pushing onto a full one changes nothing.
TEST(QZConditionStack, InternalErrorsAreBugReports) {
  CaptureSink sink;
  ConditionStack s;
  EXPECT_EQ(s.Pop(), 0);
  for (int i = 0; i < 0xFFFF; i++) s.Push(CondTaking);
  // Still only the underflow report, so the 65535th push fitted and the limit itself is a legal
  // depth.
  EXPECT_EQ(sink.lines, "BUG: Preprocessor stack underflow!");
  // Pushes a state other than the one on top, so that the check of Top below can tell a refused
  // push from one that overwrote the last entry.
  s.Push(CondSeeking);
  EXPECT_EQ(s.depth, 0xFFFF);
  EXPECT_EQ(s.Top(), CondTaking);
  EXPECT_EQ(sink.lines, "BUG: Preprocessor stack underflow!BUG: Preprocessor stack overflow!");
}

}  // namespace
