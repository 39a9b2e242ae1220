// Compiler diagnostics through a test builder: the exact lines, once-per-node reporting, silent
// built-in nodes, the kind error, the argument-count texts and the error flag after a warning.
#include "libvorn/builder/compilediag.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "libvorn/builder/ctables.h"
#include "tests/testlib/test_builder.h"

namespace {

class CompileDiagTest : public ::testing::Test {
protected:
  // The error count is reset both before and after each test, so counts can be compared as
  // absolute numbers and none carry over to a later test.
  void SetUp() override {
    ResetCompileErrorCount();
    bool isNew;
    fileId = GlobalLexer->AddFileName("f.qz", &isNew);
    fileName = GlobalLexer->GetFileNameById(fileId);
    ASSERT_EQ(fileName, "f.qz");
  }
  void TearDown() override { ResetCompileErrorCount(); }

  // A node named by word (none for null) at line 12 of f.qz.
  std::unique_ptr<ObjTreeNode> Node(const char* word, uint32_t line = 12) {
    // The node is free-standing and owned by the caller. Word 0 means no name. File and line must
    // be set, because a node without them is treated as built in and reports nothing.
    auto node = std::make_unique<ObjTreeNode>();
    node->word = word ? GlobalLexer->AddWord(word) : 0;
    node->file_id = fileId;
    node->line = line;
    return node;
  }

  TestBuilder b;
  uint16_t fileId = 0;
  std::string fileName;
};

TEST_F(CompileDiagTest, LinesNameTheNodeAndItsValue) {
  auto density = Node("density");
  // ReportBadKind spaces its line differently from CompileError: no blank after "error:" and one
  // before the second colon.
  ReportBadKind(density.get(), kNodeNumber);
  EXPECT_EQ(b.err, fileName + ":12:error:density : bad num\n");
  // Reporting turns the node's line from 12 to 0. A node reports once, so each check below makes a
  // new one.
  EXPECT_EQ(density->line, 0u);

  b.ClearCapture();
  auto named = Node("density");
  ObjTreeNode::SetNumber(named.get(), 5);
  EXPECT_TRUE(CompileError(named.get(), "bad %s", "thing"));
  EXPECT_EQ(b.err, fileName + ":12:error: density: bad thing\n");
  // The message goes to the error stream, but the node's value goes to normal output, a number
  // bare and a text in quotes.
  EXPECT_EQ(b.out, "5");

  // A word that begins with '.' is not printed; the value still is.
  b.ClearCapture();
  auto arg = Node(".arg", 3);
  ObjTreeNode::SetText(arg.get(), kValueText, "x");
  EXPECT_TRUE(CompileError(arg.get(), "invalid variable"));
  EXPECT_EQ(b.err, fileName + ":3:error: : invalid variable\n");
  EXPECT_EQ(b.out, "\"x\"");

  b.ClearCapture();
  // Without a node the line has no file or name and the result is false, yet the error is printed,
  // counted and fails the build. False therefore does not mean that nothing happened.
  EXPECT_FALSE(CompileError(nullptr, "cannot open file %s", "a.qze"));
  EXPECT_EQ(b.err, "error: cannot open file a.qze\n");
  EXPECT_TRUE(b.errFlag);
  // Four errors so far: the bad kind, the two named nodes and the one without a node. ClearCapture
  // does not touch this count.
  EXPECT_EQ(CompileErrorCount(), 4);

  b.ClearCapture();
  // This counter belongs to the lexer and is not reset by the fixture, so only the difference is
  // checked.
  int warnings = GlobalLexer->warningCount;
  auto warned = Node("icon");
  EXPECT_TRUE(CompileWarning(warned.get(), "%s unused", "x"));
  EXPECT_EQ(b.err, fileName + ":12:warning: icon: x unused\n");
  EXPECT_FALSE(b.errFlag);
  EXPECT_EQ(GlobalLexer->warningCount, warnings + 1);
  EXPECT_EQ(CompileErrorCount(), 4);
}

TEST_F(CompileDiagTest, ANodeReportsOnceAndBuiltInNodesStaySilent) {
  auto node = Node("density");
  EXPECT_TRUE(CompileError(node.get(), "first"));
  EXPECT_FALSE(CompileError(node.get(), "second"));
  // The two report functions share the once-per-node rule, so a bad kind is silent after a
  // CompileError on the same node.
  ReportBadKind(node.get(), kNodeObjType);
  EXPECT_EQ(b.err, fileName + ":12:error: density: first\n");
  EXPECT_EQ(CompileErrorCount(), 1);

  b.ClearCapture();
  auto builtin = Node("density", 0);
  builtin->file_id = 0xFFFF;
  EXPECT_FALSE(CompileError(builtin.get(), "hidden"));
  ReportBadKind(builtin.get(), kNodeObjType);
  EXPECT_FALSE(CompileWarning(builtin.get(), "hidden"));
  EXPECT_EQ(b.err, "");
  EXPECT_FALSE(b.errFlag);
  EXPECT_EQ(CompileErrorCount(), 1);
}

TEST_F(CompileDiagTest, AnErrorAfterAWarningStillFailsTheBuild) {
  auto node = Node("x");
  EXPECT_TRUE(CompileWarning(node.get(), "use of %s precedes its definition", "x"));
  EXPECT_FALSE(b.errFlag);
  // The warning has used up the node's one report, so the error is not printed or counted and
  // returns false. It still raises errFlag, so the flag, not the count, tells whether the build
  // failed.
  EXPECT_FALSE(CompileError(node.get(), "undefined var"));
  EXPECT_EQ(b.err, fileName + ":12:warning: x: use of x precedes its definition\n");
  EXPECT_TRUE(b.errFlag);
  EXPECT_EQ(CompileErrorCount(), 0);

  b.ClearCapture();
  auto other = Node("y");
  CompileWarning(other.get(), "w");
  ReportBadKind(other.get(), kNodeProc);
  EXPECT_TRUE(b.errFlag);
}

TEST_F(CompileDiagTest, KindNames) {
  const char* const expected[] = {
    "value", "text", "text", "obj", "image", "turf", "num", "num", "proc", "instruction", "mob",
    "list", "area", "link", "file", "variable", "map", "variable", "variable",
    "user defined type", "file", "client", "list", "user defined type",
  };
  // The table is indexed by kind value and the loop bound comes from kObjNodeKindCount, so a new
  // kind needs an entry at its own position. Several kinds share a name, so a name does not
  // identify a kind.
  for (uint8_t k = 0; k < kObjNodeKindCount; k++) EXPECT_STREQ(ObjNodeKindName(k), expected[k]);
  // A kind past the end gets the same name as kind 0.
  EXPECT_STREQ(ObjNodeKindName(kObjNodeKindCount), "value");
}

struct ArgCase {
  uint8_t min, max;
  int args;
  bool ok;
  const char* message;
};

TEST_F(CompileDiagTest, ArgumentCounts) {
  // A max of 0 means no upper limit, so {2, 0} reads "2 or more" and {0, 0} accepts five
  // arguments. In the "or more" form the noun follows min, hence "1 or more argument"; a range
  // takes the plural.
  const ArgCase cases[] = {
    {1, 1, 2, false, "expected 1 argument (found 2)"},
    {2, 2, 1, false, "expected 2 arguments (found 1)"},
    {2, 0, 1, false, "expected 2 or more arguments (found 1)"},
    {1, 0, 0, false, "expected 1 or more argument (found 0)"},
    {1, 3, 4, false, "expected 1 to 3 arguments (found 4)"},
    {1, 3, 3, true, ""},
    {0, 0, 5, true, ""},
  };
  for (const ArgCase& c : cases) {
    SCOPED_TRACE(c.message);
    b.ClearCapture();
    auto call = Node("min");
    for (int i = 0; i < c.args; i++) ObjTreeNode::AddNewChild(call.get(), GlobalLexer->AddWord("a"));
    EXPECT_EQ(CheckArgCount(call.get(), c.min, c.max, false), c.ok);
    EXPECT_EQ(b.err, c.ok ? "" : fileName + ":12:error: min: " + c.message + "\n");
  }
}

TEST_F(CompileDiagTest, EmptyArgumentsAndChildAtIndex) {
  auto call = Node("max");
  ObjTreeNode* a = ObjTreeNode::AddNewChild(call.get(), GlobalLexer->AddWord("a"));
  ObjTreeNode* empty = ObjTreeNode::AddNewChild(call.get());
  empty->file_id = fileId;
  empty->line = 13;
  EXPECT_TRUE(CheckArgCount(call.get(), 1, 2, true));
  EXPECT_EQ(b.err, "");
  EXPECT_FALSE(CheckArgCount(call.get(), 1, 2, false));
  EXPECT_EQ(b.err, fileName + ":13:error: : empty argument not allowed\n");

  EXPECT_EQ(ChildAtIndex(call.get(), 0), a);
  // An empty argument gives null just like an index past the end or a null parent, so callers
  // cannot tell these apart by the result.
  EXPECT_EQ(ChildAtIndex(call.get(), 1), nullptr);
  EXPECT_EQ(ChildAtIndex(call.get(), 2), nullptr);
  EXPECT_EQ(ChildAtIndex(nullptr, 0), nullptr);
}

TEST_F(CompileDiagTest, TextsInternWithTheirMacrosCompiled) {
  auto node = Node("desc");
  const char source[] = "\\color(1,2";
  uint16_t id = InternTextWithMacros(node.get(), source);
  ASSERT_NE(id, kNoTableId);
  // The error does not stop the interning: the macro name is removed, the rest is stored and a
  // valid id comes back.
  EXPECT_STREQ(GetCompiledString(id)->text, "(1,2");
  EXPECT_STREQ(source, "\\color(1,2");  // the caller's text is left alone
  EXPECT_EQ(b.err, fileName + ":12:error: desc: missing end parenthesis\n");

  b.ClearCapture();
  auto plain = Node("name");
  // Texts are matched by their compiled form, so this plain text gets the id of the macro text
  // above and raises its count to 2.
  EXPECT_EQ(InternTextWithMacros(plain.get(), "(1,2"), id);
  EXPECT_EQ(GetCompiledString(id)->count, 2);
  // InternPlainText leaves macros uncompiled, so the backslash is stored as it stands.
  EXPECT_EQ(InternPlainText("\\the"), InternPlainText("\\the"));
  EXPECT_STREQ(GetCompiledString(InternPlainText("\\the"))->text, "\\the");
  EXPECT_EQ(b.err, "");
}

// A text with macros met again at other nodes (a message many procs write): the same compiled
// text and id, its count up by one each time, and its complaint at every node; a text of the
// same length that differs, and the same text after the tables were cleared, intern as theirs.
TEST_F(CompileDiagTest, ARepeatedTextWithMacrosCompilesAlikeAtEveryNode) {
  char source[] = "[] said \\his \\bogus";
  const std::string complaint = "undefined text macro or escape sequence: \\bogus";
  uint16_t first = kNoTableId;
  for (uint32_t line = 20; line < 24; line++) {
    b.ClearCapture();
    auto node = Node("say", line);
    uint16_t id = InternTextWithMacros(node.get(), source);
    ASSERT_NE(id, kNoTableId);
    if (first == kNoTableId) first = id;
    EXPECT_EQ(id, first);
    EXPECT_EQ(GetCompiledString(id)->count, static_cast<int32_t>(line - 19));
    EXPECT_EQ(b.err, fileName + ":" + std::to_string(line) + ":error: say: " + complaint + "\n");
  }
  // Copied into a string of its own, so it can still be compared after the tables are cleared.
  const std::string compiled = GetCompiledString(first)->text;
  EXPECT_NE(compiled, source);
  EXPECT_STREQ(source, "[] said \\his \\bogus");

  // The same buffer with other text of the same length.
  b.ClearCapture();
  // Overwrites "said" in place. Address and length stay the same, so only the contents can show
  // that this is another text.
  memcpy(source + 3, "sand", 4);
  auto other = Node("say", 30);
  uint16_t id = InternTextWithMacros(other.get(), source);
  EXPECT_NE(id, first);
  EXPECT_NE(std::string(GetCompiledString(id)->text), compiled);
  EXPECT_EQ(b.err, fileName + ":30:error: say: " + complaint + "\n");

  // After a clear the texts start again; the repeated one is stored anew, compiled alike.
  ClearWorldTables();
  b.ClearCapture();
  memcpy(source + 3, "said", 4);
  auto again = Node("say", 40);
  id = InternTextWithMacros(again.get(), source);
  ASSERT_NE(id, kNoTableId);
  EXPECT_EQ(GetCompiledString(id)->text, compiled);
  // The count starts again at 1, so the entry is a new one and not the one that had reached 4.
  EXPECT_EQ(GetCompiledString(id)->count, 1);
  EXPECT_EQ(b.err, fileName + ":40:error: say: " + complaint + "\n");
}

}  // namespace
