// Keyword statements of proc bodies, parsed from whole inputs into the object tree: the
// keyword node with its arguments, then the body node, for every statement form; which if an
// else belongs to; empty bodies; the reported mistakes; declarations-only mode.
#include "libvorn/builder/qzstmt.h"

#include <gtest/gtest.h>

#include <string>

#include "libvorn/builder/qzdefs.h"
#include "tests/builder/qzparse_testhelp.h"

using namespace vorntest;

namespace {

class StatementTest : public ParserFixture {
protected:
  // The body lines become the body of proc/f(); answers the dump of what the body added
  // below f (after its var/.arg header).
  std::string Body(const std::string& lines) {
    std::string src = "proc/f()\n";
    size_t start = 0;
    while (start <= lines.size()) {
      size_t end = lines.find('\n', start);
      if (end == std::string::npos) end = lines.size();
      src += "\t" + lines.substr(start, end - start) + "\n";
      start = end + 1;
    }
    int result = 0;
    Parse(src, &result);
    EXPECT_EQ(result, 0) << lines;
    const ObjTreeNode* proc = ObjTreeNode::FindChildById(&ObjTreeRoot, qzw::kProc);
    const ObjTreeNode* f = proc ? proc->Child(0) : nullptr;
    if (!f) return "<no proc>";
    std::string dump = DumpObjTree(f);
    const std::string header = "var\n\t.arg\n";
    if (dump.compare(0, header.size(), header) != 0) return "<no header>\n" + dump;
    return dump.substr(header.size());
  }
  void SetUp() override {
    ParserFixture::SetUp();
    EnablePositionPrefixes();
  }
};

struct Case {
  const char* body;
  const char* dump;
  const char* err;
};

TEST_F(StatementTest, EveryStatementFormGivesItsNodesInOrder) {
  const Case cases[] = {
      {"if (x) return", "if\n\t- = x\n-\n\treturn\n", ""},
      {"if (x)\n\ty()\nz()", "if\n\t- = x\n-\n\t.call = y\n.call = z\n", ""},
      {"if (x) { y() } else { z() }",
       "if\n\t- = x\n-\n\t.call = y\nelse\n\t.call = z\n", ""},
      {"if (x)\n\ty()\nelse if (w)\n\tz()",
       "if\n\t- = x\n-\n\t.call = y\nelse\n\tif\n\t\t- = w\n\t-\n\t\t.call = z\n", ""},
      {"if (x) y() else z()", "if\n\t- = x\n-\n\t.call = y\nelse\n\t.call = z\n", ""},
      {"if (a, b) x()", "if\n\t- = a\n\t- = b\n-\n\t.call = x\n", ""},
      {"while (i < 3)\n\ti++",
       "while\n\t-\n\t\t<\n\t\t\t- = i\n\t\t\t- = 3\n-\n\t.post++ = i\n", ""},
      {"while (x) x--", "while\n\t- = x\n-\n\t.post-- = x\n", ""},
      {"while (x)\ny()", "while\n\t- = x\n-\n.call = y\n", ""},
      {"switch (v)\n\tif (1) a()\n\tif (2, 3) b()",
       "switch\n\t- = v\n-\n\tif\n\t\t- = 1\n\t-\n\t\t.call = a\n\tif\n\t\t- = 2\n\t\t- = 3\n"
       "\t-\n\t\t.call = b\n",
       ""},
      {"prob (30) x()", "prob\n\t- = 30\n-\n\t.call = x\n", ""},
      {"spawn\n\tx()", "spawn\n-\n\t.call = x\n", ""},
      {"spawn(10)\ny()", "spawn\n\t- = 10\n-\n\t.call = y\n", ""},
      {"spawn(10) y()", "spawn\n\t- = 10\n-\n\t.call = y\n", ""},
      {"rand(1, 2) y()", "rand\n\t- = 1\n\t- = 2\n-\n\t.call = y\n", ""},
      {"do\n\tx--\nwhile (x > 0)",
       "do\n\t.post-- = x\nwhile\n\t-\n\t\t>\n\t\t\t- = x\n\t\t\t- = 0\n", ""},
      {"do { x-- } while (x)", "do\n\t.post-- = x\nwhile\n\t- = x\n", ""},
      {"for (var/i = 1; i <= 3; i++) x += i",
       "_block\n\tvar\n\t\ti\n\tfor\n\t\t-\n\t\t\t=\n\t\t\t\t- = i\n\t\t\t\t- = 1\n"
       "\t\t-\n\t\t\t<=\n\t\t\t\t- = i\n\t\t\t\t- = 3\n\t\t-\n\t\t\t.post++ = i\n"
       "\t-\n\t\t+=\n\t\t\t- = x\n\t\t\t- = i\n",
       ""},
      {"for (x in L)\n\ty(x)",
       "_block\n\tfor\n\t\t-\n\t\t\tin\n\t\t\t\t- = x\n\t\t\t\t- = L\n\t-\n\t\t.call = y\n"
       "\t\t\t- = x\n",
       ""},
      {"for (var/i = 1 to 3)\nz()",
       "_block\n\tvar\n\t\ti\n\tfor\n\t\t-\n\t\t\t=\n\t\t\t\t- = i\n\t\t\t\t-\n"
       "\t\t\t\t\tto\n\t\t\t\t\t\t- = 1\n\t\t\t\t\t\t- = 3\n\t-\n.call = z\n",
       ""},
      {"var/x = 1", "var\n\tx\n\t\t-\n\t\t\t=\n\t\t\t\t- = 1\n", ""},
      {"set src in usr", "set\n\tin\n\t\t- = src\n\t\t- = usr\n", ""},
      {"set waitfor = 0", "set\n\t=\n\t\t- = waitfor\n\t\t- = 0\n", ""},
      {"waitfor\n\tx = 1", "waitfor\n\t=\n\t\t- = x\n\t\t- = 1\n", ""},
      {"outer\n\tbreak outer", "outer\n\tbreak = outer\n", ""},
      // Mistakes that are reported while the parse goes on.
      {"while x--", "while\n-\n\t.post-- = x\n", ":2:error: missing expression\n"},
      {"if x y()", "if\n-\n\tx\n\t\t.call = y\n", ":2:error: missing condition\n"},
      {"for\n\ty()", "_block\n\tfor\n\t-\n\t\t.call = y\n", ":3:error: missing condition\n"},
      {"do\n\tx()\ny()", "do\n\t.call = x\n.call = y\n", ":4:error: missing while statement\n"},
      {"do\n\tx()\nwhile", "do\n\t.call = x\nwhile\n",
       ":5:error: missing condition\n"},
      {"do { x() } while (y) z", "do\n\t.call = x\nwhile\n\t- = y\nz\n",
       ":2:error: z: expected end of statement\n"},
      {"if (x) y()\nelse\nz()", "if\n\t- = x\n-\n\t.call = y\nelse\n\t-\n.call = z\n",
       ":3:warning: empty 'else' clause\n"},
  };
  for (const Case& c : cases) {
    builder.ClearCapture();
    EXPECT_EQ(Body(c.body), c.dump) << c.body;
    EXPECT_EQ(builder.err, c.err) << c.body;
  }
}

TEST_F(StatementTest, AnElseOnTheNextLineBelongsToTheIfWrittenThere) {
  // The inner if is the same-line body of the outer one; the else line is the outer's.
  EXPECT_EQ(Body("if (a) if (b) x()\nelse y()"),
            "if\n\t- = a\n-\n\tif\n\t\t- = b\n\t-\n\t\t.call = x\nelse\n\t.call = y\n");
  // On the same line the else is the inner if's.
  EXPECT_EQ(Body("if (a) if (b) x() else y()"),
            "if\n\t- = a\n-\n\tif\n\t\t- = b\n\t-\n\t\t.call = x\n\telse\n\t\t.call = y\n");
  // An if with its own block keeps the else that follows the block.
  EXPECT_EQ(Body("if (a)\n\tif (b) x()\n\telse y()"),
            "if\n\t- = a\n-\n\tif\n\t\t- = b\n\t-\n\t\t.call = x\n\telse\n\t\t.call = y\n");
  EXPECT_EQ(builder.err, "");
}

TEST_F(StatementTest, AFailureInsideAnIfBodyDoesNotStopTheParseButOneInALoopDoes) {
  // The failed statement leaves its body node empty; the parse goes on at "mob".
  EXPECT_EQ(Body("if (x) y = as mob\nz()"), "if\n\t- = x\n-\nmob\n.call = z\n");
  EXPECT_EQ(builder.err, ":2:error: expected as(...)\n");
  int result = 0;
  Parse("proc/f()\n\twhile (x) y = as mob\n\tz()\n", &result);
  EXPECT_EQ(result, 1);
}

TEST_F(StatementTest, ALoopVariableIsDeclaredInTheLoopsBlockAtItsHeader) {
  // The declaration's nodes, first in the loop's block, carry the header's line (3); the dump
  // shows them, and the for node that follows.
  struct LoopVar {
    const char* header;
    const char* dump;
  };
  const LoopVar cases[] = {
      {"for (var/i = 1 to 3)", "var\n\ti\nfor\n"},
      {"for (var/i in L)", "var\n\ti\nfor\n"},
      {"for (var/i = 1; i < 3; i++)", "var\n\ti\nfor\n"},
      {"for (var/list/L = list(); L; L = null)", "var\n\tlist\n\t\tL\nfor\n"},
      {"for (var/obj/o in world)", "var\n\tobj\n\t\to\nfor\n"},
  };
  for (const LoopVar& c : cases) {
    builder.ClearCapture();
    int result = 0;
    Parse(std::string("proc/f()\n\tx()\n\t") + c.header + "\n\t\ty()\n", &result);
    EXPECT_EQ(result, 0) << c.header;
    EXPECT_EQ(builder.err, "") << c.header;
    const ObjTreeNode* proc = ObjTreeNode::FindChildById(&ObjTreeRoot, qzw::kProc);
    const ObjTreeNode* f = proc ? proc->Child(0) : nullptr;
    const ObjTreeNode* block =
        f ? ObjTreeNode::FindChildById(const_cast<ObjTreeNode*>(f), qzw::kBlockNode) : nullptr;
    ASSERT_NE(block, nullptr) << c.header;
    const std::string all = DumpObjTree(block);
    EXPECT_EQ(all.substr(0, all.find("for\n") + 4), c.dump) << c.header;
    for (const ObjTreeNode* n = block->Child(0); n; n = n->Child(0))
      EXPECT_EQ(n->line, 3u) << c.header;
  }
}

TEST_F(StatementTest, DeclarationsOnlyModeKeepsOnlyTheBlocksThatScopeOrHoldNothing) {
  FrontEnd.declarationsOnly = true;
  // Assignments, calls, var lines and keyword heads make no nodes; the empty body of an if
  // and the block of a for are still made, and what blocks hold lands below the proc.
  std::string dump = Parse("proc/f()\n\tx = 1\n\ty()\n\tvar/v = 2\n\tif (x)\n\tz()\n"
                           "\tfor (var/i = 1; i < 3; i++)\n\twhile (x)\n\t\tfoo()\n"
                           "\tif (a)\n\t\tb()\n\telse\n\t\tc()\n");
  FrontEnd.declarationsOnly = false;
  EXPECT_EQ(dump, "proc\n\tf\n\t\tvar\n\t\t\t.arg\n\t\t-\n\t\t_block\n\t\t\t-\n");
  EXPECT_EQ(builder.err, "");
}

}  // namespace
