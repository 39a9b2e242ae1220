// Parse-tree rewrites: simplification (groups and flattened operator chains), its absence in
// declarations-only mode, and the three declaration rewrites the definition parser uses.
#include "libvorn/builder/qzexpr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "libvorn/builder/qzparse.h"
#include "tests/builder/qzparse_testhelp.h"

using namespace vorntest;

namespace {

// Raw yields the tree as the parser first builds it, so that a test can apply one rewrite by hand
// and compare the text before and after. The caller owns the returned tree.
class ExprRewriteTest : public ParserFixture {
protected:
  // Parses src below the statement top, inside a proc, without simplifying it.
  Expression* Raw(const std::string& src) {
    Push(src);
    FrontEnd.insideProc = true;
    // Set before parsing, so that simplification asked for during the parse is held back too, and
    // cleared below so that the test's own SimplifyExpression call takes effect.
    FrontEnd.declarationsOnly = true;
    Expression* e = new Expression;
    ParseExpression(e);
    SimplifyExpression(e);  // a no-op in this mode
    FrontEnd.declarationsOnly = false;
    FrontEnd.insideProc = false;
    // Inputs are found by pointer, not by content, so this must be the very buffer that was
    // pushed.
    GlobalLexer->PopInputsTo(sources.back().c_str());
    return e;
  }
};

// In the expected texts an operator stands before its operands and a group shows as bare
// parentheses. 1 + 2 + 3 parses as a + whose first operand is a group around +(1, 2); as the
// operators match, the inner operands move up and give +(1, 2, 3). In a * (b + c) they differ, so
// only the doubled group shrinks to a single one.
TEST_F(ExprRewriteTest, SimplifyRemovesGroupsAndFlattensOnlyAssociativeChains) {
  struct Case {
    const char* src;
    const char* raw;         // as parsed, in declarations-only mode
    const char* simplified;
  } cases[] = {
      {"(5)", "(5)", "5"},
      {"((x))", "((x))", "x"},
      {"1 + 2 + 3", "+((+(1, 2)), 3)", "+(1, 2, 3)"},
      {"(a + b) + c", "+(((+(a, b))), c)", "+(a, b, c)"},
      {"a + (b + c)", "+(a, ((+(b, c))))", "+(a, b, c)"},
      {"a * b * c", "*((*(a, b)), c)", "*(a, b, c)"},
      {"a && b && c", "&&((&&(a, b)), c)", "&&(a, b, c)"},
      {"a || b || c", "||((||(a, b)), c)", "||(a, b, c)"},
      {"a & b & c", "&((&(a, b)), c)", "&(a, b, c)"},
      {"a | b | c", "|((|(a, b)), c)", "|(a, b, c)"},
      {"a ^ b ^ c", "^((^(a, b)), c)", "^(a, b, c)"},
      // Not associative, or not the same operator: the groups around paths stay.
      {"a - b - c", "-((-(a, b)), c)", "-((-(a, b)), c)"},
      {"a / b / c", "/((/(a, b)), c)", "/((/(a, b)), c)"},
      {"a ** b ** c", "**((**(a, b)), c)", "**((**(a, b)), c)"},
      {"a << b << c", "<<((<<(a, b)), c)", "<<((<<(a, b)), c)"},
      {"a * (b + c)", "*(a, ((+(b, c))))", "*(a, (+(b, c)))"},
      {"a + b * c + d", "+((+(a, (*(b, c)))), d)", "+(a, (*(b, c)), d)"},
      {"-(a + b)", "-(((+(a, b))))", "-((+(a, b)))"},
      {"f((1), (x))", ".call<f>((1), (x))", ".call<f>(1, x)"},
  };
  for (const Case& c : cases) {
    Expression* e = Raw(c.src);
    // Also shows that the simplify call inside Raw changed nothing.
    EXPECT_EQ(ExprText(e), c.raw) << c.src;
    SimplifyExpression(e);
    EXPECT_EQ(ExprText(e), c.simplified) << c.src;
    delete e;
  }
  EXPECT_EQ(builder.err, "");
}

// The tree is built by hand to give the inner node a two-word path, + and a separator. The
// operands 1 and 2 still join the outer 3, because the first word alone decides.
TEST_F(ExprRewriteTest, FlatteningLooksAtTheFirstWordOfTheInnerPathOnly) {
  // + with an operand group whose node's path merely begins with +.
  Expression plus;
  plus.path.Append(qzw::kPlus);
  Expression* inner = new Expression;
  inner->path.Append(qzw::kPlus);
  inner->path.Append(kPathSeparator);
  inner->Append(new Expression);
  inner->items[0]->SetNumber(1);
  inner->Append(new Expression);
  inner->items[1]->SetNumber(2);
  plus.Append(WrapInGroup(inner));
  plus.Append(new Expression);
  plus.items[1]->SetNumber(3);
  SimplifyExpression(&plus);
  EXPECT_EQ(ExprText(&plus), "+(1, 2, 3)");
}

// The innermost index goes in front of the name and each further one behind the list so far:
// L[5][10] first becomes list(5, L), then list(list(5, L), 10). An empty index adds no operand.
TEST_F(ExprRewriteTest, IndexDeclarationsBecomeListsInsideOut) {
  struct Case {
    const char* src;
    const char* converted;  // after the definition parser moves the `list` value into the path
  } cases[] = {
      {"L[5]", "list(5, L)"},
      {"L[5][10]", "list(list(5, L), 10)"},
      {"L[]", "list(L)"},
      {"L[2][3][4]", "list(list(list(2, L), 3), 4)"},
  };
  for (const Case& c : cases) {
    Expression* e = Raw(c.src);
    ASSERT_EQ(e->FirstWord(), qzw::kIndexNode) << c.src;
    Expression* r = ConvertIndexDeclaration(e);
    // The conversion happens in place, so there is one tree to delete.
    EXPECT_EQ(r, e);
    ASSERT_EQ(r->value_kind, kValuePath);
    r->path.TakeFrom(r->value_path);
    // The path has been moved out of the value, so the kind must no longer announce one.
    r->value_kind = kValueNone;
    EXPECT_EQ(ExprText(r), c.converted) << c.src;
    delete r;
  }
}

// The declared name becomes the top node, with a single unnamed child holding the default and the
// type. Types combine as bits, so mob|obj gives 3, where obj alone is 2.
TEST_F(ExprRewriteTest, AssignmentsAndAsClausesHoistTheDeclaredName) {
  struct Case {
    const char* src;
    bool as;
    const char* hoisted;
  } cases[] = {
      {"x = 5", false, "x((=(5)))"},
      {"(x) = 5", false, "x((=(5)))"},
      {"x as num", true, "x((as(8)))"},
      {"x = 5 as num", true, "x((=(5), as(8)))"},
      {"x as mob|obj", true, "x((as(3)))"},
  };
  for (const Case& c : cases) {
    Expression* e = Raw(c.src);
    // The rewrite may answer a different node than it was given, so from here on only r is used
    // and deleted.
    Expression* r = c.as ? HoistAsClause(e) : HoistAssignment(e);
    EXPECT_EQ(ExprText(r), c.hoisted) << c.src;
    delete r;
  }
  // Any other number of operands leaves the node alone.
  Expression lone;
  lone.path.Append(qzw::kAssign);
  lone.Append(new Expression);
  EXPECT_EQ(HoistAssignment(&lone), &lone);
  // The same one-operand node is reused with as for its path; the _ in the text below is its bare
  // operand.
  lone.path.Empty();
  lone.path.Append(qzw::kAs);
  EXPECT_EQ(HoistAsClause(&lone), &lone);
  EXPECT_EQ(ExprText(&lone), "as(_)");
}

TEST_F(ExprRewriteTest, MovedContentKeepsItsPositionAndLeavesTheSourceEmpty) {
  Expression a;
  a.line = 7;
  a.file_id = 3;
  a.SetNumber(4);
  a.Append(new Expression);
  Expression b;
  // The text is allocated because AdoptText takes it over; the move then has to replace it with
  // the number 4.
  b.AdoptText(kValueText, strdup("old"));
  MoveContent(&b, &a);
  EXPECT_EQ(ExprText(&b), "4(_)");
  EXPECT_EQ(b.line, 7u);
  EXPECT_EQ(b.file_id, 3);
  EXPECT_TRUE(a.IsBare());
  // The emptied node takes the lexer's current line and does not keep 7.
  EXPECT_EQ(a.line, GlobalLexer->GetLine());
}

}  // namespace
