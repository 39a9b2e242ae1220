// Whole inputs through ParseTopLevel into the object tree: the same world written in three
// styles against one golden dump, a diagnostics fixture with its exact messages, and the
// definition forms (types, vars, procs and verbs with argument types, groups, blocks).
#include "libvorn/builder/qzdefs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "libvorn/utils/paths.h"
#include "tests/builder/qzparse_testhelp.h"
#include "tests/testlib/testlib.h"

using namespace vorntest;

namespace {

// The std::string around the macro turns the first + into string concatenation; two literals could
// not be added that way. Fixtures are read by this full name, since ParseFixture moves into
// another directory while it parses.
const std::string kFixtures = std::string(VORN_SOURCE_DIR) + "/tests/builder/fixtures/";

// Cases short enough for a string go through Parse, the ones that need a real file on disk through
// ParseFixture. Messages and the error flag collect in builder across parses, so a test that
// parses repeatedly clears the capture in between.
class DefinitionTest : public ParserFixture {
protected:
  // Parses a fixture as the project's main file (copied into a temporary project directory,
  // so messages name it relative to the project); answers the dump.
  std::string ParseFixture(const std::string& name, int* result) {
    // Destroyed when the function returns, by which time the working directory must have been
    // changed back out of it.
    TempDir dir;
    dir.Write(name, ReadFile(kFixtures + name));
    char cwd[4096];
    // EXPECT is used here because gtest's ASSERT macros return without a value and cannot stand in
    // a function that returns a string.
    EXPECT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // Through the library, which keeps the working directory that relative paths start from.
    EXPECT_TRUE(ChangeDirectory(dir.path().c_str()));
    // Lexer, tree and parser state outlive a single parse. Without these three resets the second
    // style of the meadow world would be added to the tree of the first, and the lexer's words and
    // file table would carry over.
    GlobalLexer->Reset();
    ResetTreeAndPaths();
    ResetParserState();
    BeginParse();
    EnablePositionPrefixes();
    // The name has no directory part, so it resolves against the directory entered above and
    // appears in that short form in messages.
    EXPECT_TRUE(GlobalLexer->OpenFile(name.c_str()));
    *result = ParseTopLevel();
    // The dump is a string of its own, so the next call may reset the tree without affecting it.
    std::string dump = DumpObjTree(&ObjTreeRoot);
    // A parse that stops early, as the diagnostics fixture does, can leave its file on the input
    // stack. Popping an input can itself change the working directory, so this comes before the
    // final change back.
    GlobalLexer->ClearInputs();
    EXPECT_TRUE(ChangeDirectory(cwd));
    return dump;
  }
};

TEST_F(DefinitionTest, OneWorldInThreeStylesGivesOneTree) {
  const std::string golden = ReadFile(kFixtures + "meadow.dump");
  // Two empty strings compare equal, so an empty golden file would let a parse that built nothing
  // pass.
  ASSERT_FALSE(golden.empty());
  for (const char* name : {"meadow_tabs.qz", "meadow_spaces.qz", "meadow_braces.qz"}) {
    // Makes the message and flag checks below speak for this style alone.
    builder.ClearCapture();
    // The tests expect 0 or 1 from a parse, so a result that was never written fails the check.
    int result = -1;
    EXPECT_EQ(ParseFixture(name, &result), golden) << name;
    EXPECT_EQ(result, 0) << name;
    EXPECT_EQ(builder.err, "") << name;
    EXPECT_FALSE(builder.errFlag) << name;
  }
}

TEST_F(DefinitionTest, DiagnosticsFixtureGivesExactlyItsMessages) {
  int result = -1;
  // The dump is ignored here; only the messages and the way the parse ended matter.
  ParseFixture("diagnostics.qz", &result);
  EXPECT_EQ(builder.err, ReadFile(kFixtures + "diagnostics.err"));
  EXPECT_EQ(result, 1);  // the unclosed brace at the end stops the parse
  EXPECT_TRUE(builder.errFlag);
}

// One source text with all that must come of it. The error text and the result are independent: a
// bad argument is reported and the parse reads on to result 0, while an unbalanced bracket gives
// 1. Even then dump holds what was built before the stop, as with "obj/a = 1 2", which keeps a =
// 1.
struct Case {
  const char* src;
  const char* dump;
  const char* err;
  int result;
};

TEST_F(DefinitionTest, DefinitionForms) {
  // In the dumps each tab is one level down, and a line starting with - is an unnamed child,
  // usually an operand. So obj/item/name = "x" is a = node below item with the operands name and
  // "x". A declared variable instead carries its extras in one unnamed child: in var/a, b = 2, c
  // only b has one, holding = with the operand 2.
  const Case cases[] = {
      // Types and their settings; a second block for a type adds to the same node.
      {"obj/item\n\tname = \"a\"\nobj/item\n\tdesc = \"b\"\n",
       "obj\n\titem\n\t\t=\n\t\t\t- = name\n\t\t\t- = \"a\"\n\t\t=\n\t\t\t- = desc\n"
       "\t\t\t- = \"b\"\n",
       "", 0},
      {"obj/item/name = \"x\"\n", "obj\n\titem\n\t\t=\n\t\t\t- = name\n\t\t\t- = \"x\"\n", "", 0},
      {"obj/item name = \"x\"\n", "obj\n\titem\n\t\t=\n\t\t\t- = name\n\t\t\t- = \"x\"\n", "", 0},
      {"obj/item/icon 'a.png'\n", "obj\n\titem\n\t\ticon = 'a.png'\n", "", 0},
      {"obj{name = \"x\"}\n", "obj\n\t=\n\t\t- = name\n\t\t- = \"x\"\n", "", 0},
      {"obj\n\tdesc = {\"two\nlines\"}\n",
       "obj\n\t=\n\t\t- = desc\n\t\t- = \"two\nlines\"\n", "", 0},
      {"obj\n\tdesc = \"[name] here\"\n",
       "obj\n\t=\n\t\t- = desc\n\t\t-\n\t\t\ttext = \"[] here\"\n\t\t\t\t-\n\t\t\t\t\t- = name\n", "",
       0},
      // Variables: one var node per line or group, a node per declared name.
      {"obj\n\tvar/a, b = 2, c\n",
       "obj\n\tvar\n\t\ta\n\t\tb\n\t\t\t-\n\t\t\t\t=\n\t\t\t\t\t- = 2\n\t\tc\n", "", 0},
      {"obj\n\tvar\n\t\ta = 1\n\t\tconst/b\n\tvar/c\n",
       "obj\n\tvar\n\t\ta\n\t\t\t-\n\t\t\t\t=\n\t\t\t\t\t- = 1\n\t\tconst\n\t\t\tb\n\tvar\n\t\tc\n", "",
       0},
      {"var/global/g = 1\n", "var\n\tglobal\n\t\tg\n\t\t\t-\n\t\t\t\t=\n\t\t\t\t\t- = 1\n", "", 0},
      {"obj/var/L[3]\n", "obj\n\tvar\n\t\tL\n\t\t\t-\n\t\t\t\t.index\n\t\t\t\t\t- = 3\n", "", 0},
      // Procs and verbs with their arguments.
      {"proc/foo(a, b)\n", "proc\n\tfoo\n\t\tvar\n\t\t\t.arg\n\t\t\t\ta\n\t\t\t\tb\n", "", 0},
      {"proc/foo(a, b)\n\treturn a\n",
       "proc\n\tfoo\n\t\tvar\n\t\t\t.arg\n\t\t\t\ta\n\t\t\t\tb\n\t\treturn = a\n", "", 0},
      {"proc/foo(var/x, y = 2, z as num)\n",
       "proc\n\tfoo\n\t\tvar\n\t\t\t.arg\n\t\t\t\tx\n\t\t\t\ty\n\t\t\t\t\t-\n\t\t\t\t\t\t=\n"
       "\t\t\t\t\t\t\t- = 2\n\t\t\t\tz\n\t\t\t\t\t-\n\t\t\t\t\t\tas\n\t\t\t\t\t\t\t- = 8\n",
       "", 0},
      {"mob/verb/look(obj/O as obj in view(1))\n",
       "mob\n\tverb\n\t\tlook\n\t\t\tvar\n\t\t\t\t.arg\n\t\t\t\t\tobj\n\t\t\t\t\t\tO\n"
       "\t\t\t\t\t\t\t-\n\t\t\t\t\t\t\t\tas\n\t\t\t\t\t\t\t\t\t- = 2\n\t\t\t\t\t\t\t\tin\n"
       "\t\t\t\t\t\t\t\t\t-\n\t\t\t\t\t\t\t\t\t\tview\n\t\t\t\t\t\t\t\t\t\t\t- = 1\n",
       "", 0},
      {"proc/p(n = 1 as num in list(1, 2))\n",
       "proc\n\tp\n\t\tvar\n\t\t\t.arg\n\t\t\t\tn\n\t\t\t\t\t-\n\t\t\t\t\t\t=\n"
       "\t\t\t\t\t\t\t- = 1\n\t\t\t\t\t\tas\n\t\t\t\t\t\t\t- = 8\n\t\t\t\t\t\tin\n"
       "\t\t\t\t\t\t\t-\n\t\t\t\t\t\t\t\tlist\n\t\t\t\t\t\t\t\t\t- = 1\n"
       "\t\t\t\t\t\t\t\t\t- = 2\n",
       "warning: it is recommended that you use an object filter or 'anything' when combining "
       "constant input types with lists\n",
       0},
      {"proc/p(L[2])\n",
       "proc\n\tp\n\t\tvar\n\t\t\t.arg\n\t\t\t\tlist\n\t\t\t\t\t- = 2\n\t\t\t\t\tL\n", "", 0},
      {"mob\n\tproc\n\t\thurt(n)\n\t\t\thp -= n\n",
       "mob\n\tproc\n\t\thurt\n\t\t\tvar\n\t\t\t\t.arg\n\t\t\t\t\tn\n\t\t\t-=\n\t\t\t\t- = hp\n"
       "\t\t\t\t- = n\n",
       "", 0},
      {"proc/f() return 1\n", "proc\n\tf\n\t\tvar\n\t\t\t.arg\n\t\treturn = 1\n", "", 0},
      {"proc/f() { return 1 }\n", "proc\n\tf\n\t\tvar\n\t\t\t.arg\n\t\treturn = 1\n", "", 0},
      {"proc/f()\n\tfoo(a)\n",
       "proc\n\tf\n\t\tvar\n\t\t\t.arg\n\t\t.call = foo\n\t\t\t- = a\n", "", 0},
      // Mistakes: reported, the parse reading on or stopping.
      {"proc/foo(5, x)\n", "proc\n\tfoo\n\t\tvar\n\t\t\t.arg\n\t\t\t\t- = 5\n\t\t\t\tx\n",
       "error: bad argument definition\n", 0},
      {"proc/foo((a, b))\n", "proc\n\tfoo\n\t\tvar\n\t\t\t.arg\n\t\t\t\t-\n\t\t\t\t\t- = a\n"
       "\t\t\t\t\t- = b\n",
       "error: bad argument definition\n", 0},
      {"proc/f()\n\tg()\n\t\th()\n", "proc\n\tf\n\t\tvar\n\t\t\t.arg\n",
       "error: proc definition not allowed inside another proc\n", 1},
      {")\nobj\n", "", "error: unbalanced )\n", 1},
      {"}\n", "", "error: unbalanced }\n", 1},
      {",\n", "", "error: unexpected symbol: ,\n", 1},
      {"5\n", "", "error: expected expression\n", 1},
      {"obj/a = 1 2\n", "obj\n\t=\n\t\t- = a\n\t\t- = 1\n",
       "error: 2: expected end of statement\nerror: expected expression\n", 1},
      {"obj{name = 1\n", "obj\n\t=\n\t\t- = name\n\t\t- = 1\n",
       // The lexer's own message always names the position.
       ":2:error: inconsistent indentation\nerror: end of file: expected }\n"
       "error: location of top-most unmatched {\n",
       1},
  };
  for (const Case& c : cases) {
    builder.ClearCapture();
    int result = -1;
    EXPECT_EQ(Parse(c.src, &result), c.dump) << c.src;
    EXPECT_EQ(builder.err, c.err) << c.src;
    EXPECT_EQ(result, c.result) << c.src;
  }
}

// Inside set, waitfor = 0 is an ordinary assignment with waitfor as its left operand. The second
// waitfor comes after the set block has closed, so it becomes a node of its own with x = 1 below
// it.
TEST_F(DefinitionTest, WaitforIsAGroupExceptDirectlyInsideSet) {
  EXPECT_EQ(Parse("proc/f()\n\tset\n\t\twaitfor = 0\n\twaitfor\n\t\tx = 1\n"),
            "proc\n\tf\n\t\tvar\n\t\t\t.arg\n\t\tset\n\t\t\t=\n\t\t\t\t- = waitfor\n"
            "\t\t\t\t- = 0\n\t\twaitfor\n\t\t\t=\n\t\t\t\t- = x\n\t\t\t\t- = 1\n");
  EXPECT_EQ(Parser.setDepth, 0);
  EXPECT_EQ(builder.err, "");
}

// The as without a left operand stops the parse inside a type, a proc body and a statement at
// once, so each of these levels has to be unwound on the error path.
TEST_F(DefinitionTest, StateIsRestoredAfterAStop) {
  int result = 0;
  Parse("obj\n\tproc/f()\n\t\tx = as mob\n", &result);
  EXPECT_EQ(result, 1);
  EXPECT_FALSE(FrontEnd.insideProc);
  EXPECT_EQ(FrontEnd.definitionHeadDepth, 0);
  // If the current node stayed at f or obj, later definitions would be attached below it instead
  // of at the root.
  EXPECT_EQ(FrontEnd.currentNode, &ObjTreeRoot);
  EXPECT_FALSE(Parser.statementTop);
  EXPECT_EQ(Parser.nesting, 0u);
}

// The two sources nest by different routes: braces open blocks within blocks, while a chain of ifs
// on one line makes each statement the body of the one before. Both must end in an error and not
// in exhausted stack; the exact limit is left open, only that it lies below 5000.
TEST_F(DefinitionTest, DeeplyNestedBlocksStopWithAnError) {
  std::string src;
  for (int i = 0; i < 5000; i++) src += "a{";
  int result = 0;
  Parse(src, &result);
  EXPECT_EQ(result, 1);
  // None of the braces is closed, so this looks for the message among possible others, where the
  // second half demands it alone.
  EXPECT_NE(builder.err.find("error: nesting too deep\n"), std::string::npos);
  std::string statements = "proc/f()\n\t";
  for (int i = 0; i < 5000; i++) statements += "if (x) ";
  statements += "y()\n";
  builder.ClearCapture();
  Parse(statements, &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(builder.err, "error: nesting too deep\n");
}

}  // namespace
