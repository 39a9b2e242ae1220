// The expression parser against a real lexer: one golden table of source expressions and the
// trees they give (every node shape), the parser's own diagnostics, paths, embedded text
// expressions and the depth guards.
#include "libvorn/builder/qzparse.h"

#include <gtest/gtest.h>

#include <string>

#include "libvorn/builder/qzexpr.h"
#include "tests/builder/qzparse_testhelp.h"

using namespace vorntest;

namespace {

class ExpressionParserTest : public ParserFixture {};

std::string Repeat(const char* piece, int times) {
  std::string s;
  for (int i = 0; i < times; i++) s += piece;
  return s;
}

enum Where { kBelow, kTop, kTypeTop };  // below the statement top in a proc; at its top; type level

// A source, the position it is parsed in and the tree expected. In a tree, parentheses hold the
// children, '_' is an empty slot and angle brackets hold a value kept in the node itself: x++
// gives .post++<x>, while L[1]++ has a computed operand and gives .post++(.index<L>(1)).
struct Golden {
  const char* src;
  Where where;
  const char* tree;
  // Shows how much was consumed. For "a b" the tree is only a, and b must be left as the current
  // token for whoever called the parser.
  const char* next;  // the token the parse stopped at
};

// Compares the rendered tree, the stopping token and the silence of the parser for each row. The
// same source can appear with several positions, since the position alone may change the result.
TEST_F(ExpressionParserTest, GoldenShapes) {
  // The lexer may read "-1" as one number, which the parser has to split again. Below the top, "a
  // < b -1 * c" becomes <(a, (-(b, (*(1, c))))), so the 1 still binds to the '*' after it; at the
  // statement top, "x -1" stops at x with "-1" as the next token. Input types are bits that are
  // added up: mob is 1 and obj is 2, so "mob|obj" gives 3. A named argument wraps the whole call
  // list: f(a, b = 1) gets a single arglist child, with the name turned into the text "b".
  const Golden cases[] = {
      // Leaves.
      {"12", kBelow, "12", "end of file"},
      {"1.5", kBelow, "1.5", "end of file"},
      {"\"hi\"", kBelow, "\"hi\"", "end of file"},
      {"'icon.png'", kBelow, "'icon.png'", "end of file"},
      {"x", kBelow, "x", "end of file"},
      {"/obj/item", kBelow, "/obj/item", "end of file"},
      {".x", kBelow, ".x", "end of file"},
      {":x", kBelow, ":x", "end of file"},
      {"a.b", kBelow, "a.b", "end of file"},
      {"..", kBelow, "..", "end of file"},
      // Groups and text calls.
      {"(1, x, \"s\")", kBelow, "(1, x, \"s\")", "end of file"},
      {"(5)", kBelow, "5", "end of file"},
      {"\"x\"(1, y)", kBelow, "text<\"x\">(1, y)", "end of file"},
      // Prefix and postfix operators.
      {"-x", kBelow, "-(x)", "end of file"},
      {"~x", kBelow, "~(x)", "end of file"},
      {"!x", kBelow, "!(x)", "end of file"},
      {"++x", kBelow, "++(x)", "end of file"},
      {"--x", kBelow, "--(x)", "end of file"},
      {"- -x", kBelow, "-(-(x))", "end of file"},
      {"-(a + b)", kBelow, "-((+(a, b)))", "end of file"},
      {"x++", kBelow, ".post++<x>", "end of file"},
      {"x--", kBelow, ".post--<x>", "end of file"},
      {"L[1]++", kBelow, ".post++(.index<L>(1))", "end of file"},
      // Binary operators and their levels.
      {"a + b * 2", kBelow, "+(a, (*(b, 2)))", "end of file"},
      {"a - b - c", kBelow, "-((-(a, b)), c)", "end of file"},
      {"a ** b ** c", kBelow, "**((**(a, b)), c)", "end of file"},
      {"-a ** b", kBelow, "**((-(a)), b)", "end of file"},
      {"a < b << c", kBelow, "<<((<(a, b)), c)", "end of file"},
      {"a << b == c", kBelow, "==((<<(a, b)), c)", "end of file"},
      {"a >> b != c", kBelow, "!=((>>(a, b)), c)", "end of file"},
      {"a <> b", kBelow, "!=(a, b)", "end of file"},
      {"a <= b >= c > d", kBelow, ">((>=((<=(a, b)), c)), d)", "end of file"},
      {"a & b | c ^ d", kBelow, "|((&(a, b)), (^(c, d)))", "end of file"},
      {"a || b && c", kBelow, "||(a, (&&(b, c)))", "end of file"},
      {"a % b / c", kBelow, "/((%(a, b)), c)", "end of file"},
      {"x/y", kBelow, "/(x, y)", "end of file"},
      {"x -1", kBelow, "-(x, 1)", "end of file"},
      {"x -1.5", kBelow, "-(x, 1.5)", "end of file"},
      {"x -1", kTop, "x", "-1"},
      {"a * b -1", kBelow, "-((*(a, b)), 1)", "end of file"},
      {"a < b -1 * c", kBelow, "<(a, (-(b, (*(1, c)))))", "end of file"},
      {"a < b -1 < c", kBelow, "<((<(a, (-(b, 1)))), c)", "end of file"},
      {"a || b && c | d ^ e & f == g << h < i + j * k ** l", kBelow,
       "||(a, (&&(b, (|(c, (^(d, (&(e, (==(f, (<<(g, (<(h, (+(i, (*(j, (**(k, l)))))))))))))))))))))",
       "end of file"},
      {"a ** b * c + d < e << f == g & h ^ i | j && k || l", kBelow,
       "||((&&((|((^((&((==((<<((<((+((*((**(a, b)), c)), d)), e)), f)), g)), h)), i)), j)), k)), l)",
       "end of file"},
      {"a * b == c + d * e - f", kBelow, "==((*(a, b)), (-((+(c, (*(d, e)))), f)))",
       "end of file"},
      {"\"a\" in L && x", kBelow, "in(\"a\", (&&(L, x)))", "end of file"},
      // Conditional and range.
      {"c ? t : e", kBelow, "?(c, t, e)", "end of file"},
      {"a ? b : c ? d : e", kBelow, "?(a, b, (?(c, d, e)))", "end of file"},
      {"a || b ? f(1) : 2", kBelow, "?((||(a, b)), (.call<f>(1)), 2)", "end of file"},
      {"a to b", kBelow, "to(a, b)", "end of file"},
      {"a to b step s", kBelow, "to(a, b, s)", "end of file"},
      {"1 to 2 step 3 to 4", kBelow, "to(1, 2, to(3, 4))", "end of file"},
      // Assignments: in a proc's statement, chained targets and combined operands make one node.
      {"x = a + b * 2", kTop, "=(x, (+(a, (*(b, 2)))))", "end of file"},
      {"a = b = c", kTop, "=(a, b, c)", "end of file"},
      {"a = b = c", kBelow, "=(a, b)", "="},
      {"x -= a, b", kTop, "-=(x, a, b)", "end of file"},
      {"x |= a, b + 1", kTop, "|=(x, a, (+(b, 1)))", "end of file"},
      {"x /= a, b", kTop, "/=(x, a)", ","},
      {"x -= a, b", kBelow, "-=(x, a)", ","},
      {"x += 1", kTop, "+=(x, 1)", "end of file"},
      {"x <<= 2", kTop, "<<=(x, 2)", "end of file"},
      {"x ^= y", kTop, "^=(x, y)", "end of file"},
      {"L[i] = 5", kTop, "=((.index<L>(i)), 5)", "end of file"},
      // Indexing.
      {"L[i]", kBelow, ".index<L>(i)", "end of file"},
      {"L[i, j]", kBelow, ".index<L>(i, j)", "end of file"},
      {"L[]", kBelow, ".index<L>", "end of file"},
      {"x[1][2]", kBelow, ".index((.index<x>(1)), 2)", "end of file"},
      {"f()[1]", kBelow, ".index((.call<f>), 1)", "end of file"},
      // as, in and input types.
      {"e as num", kBelow, "as(e, 8)", "end of file"},
      {"e as mob|obj", kBelow, "as(e, 3)", "end of file"},
      {"e in L", kBelow, "in(e, L)", "end of file"},
      {"as(mob|obj)", kBelow, "3", "end of file"},
      {"as(text|num|file|key|null|icon|sound|message|password|command_text|color)", kBelow,
       "233180", "end of file"},
      // Calls.
      {"f(1, y)", kBelow, ".call<f>(1, y)", "end of file"},
      {"f()", kBelow, ".call<f>", "end of file"},
      {"f(a,,b)", kBelow, ".call<f>(a, _, b)", "end of file"},
      {"M.Hurt(d)", kBelow, ".call<M.Hurt>(d)", "end of file"},
      {"..()", kBelow, ".call<..>", "end of file"},
      {"view(1)", kBelow, "view(1)", "end of file"},
      {"f(a, b = 1)", kBelow, ".call<f>((arglist((list(a, (=(\"b\", 1)))))))", "end of file"},
      {"f(a = 1)", kBelow, ".call<f>((arglist((list((=(\"a\", 1)))))))", "end of file"},
      {"list(a = 1)", kBelow, "list((=(\"a\", 1)))", "end of file"},
      {"list(\"k\" = 2, 3)", kBelow, "list((=(\"k\", 2)), 3)", "end of file"},
      {"f(a.b = 1)", kBelow, ".call<f>((arglist((list((=(a.b, 1)))))))", "end of file"},
      {"pick(10; a, 20; b)", kBelow, "pick((prob(10, a)), (prob(20, b)))", "end of file"},
      {"pick(a, b)", kBelow, "pick(a, b)", "end of file"},
      {"pick(prob(5); a)", kBelow, "pick((prob(5, a)))", "end of file"},
      {"input(\"q\") as mob in L", kBelow, "input(\"q\", _, _, _, 1, L)", "end of file"},
      {"input(\"q\") as text", kBelow, "input(\"q\", _, _, _, 4)", "end of file"},
      {"input(a, b, c, d, e) as num", kBelow, "input(a, b, c, d, e, 8)", "end of file"},
      {"input(\"q\") in L", kBelow, "input(\"q\", _, _, _, _, L)", "end of file"},
      {"locate(/obj) in L", kBelow, "locate(/obj, L)", "end of file"},
      {"locate() in L", kBelow, "locate(_, L)", "end of file"},
      {"new", kBelow, "new", "end of file"},
      {"new /obj/c", kBelow, "new(/obj/c)", "end of file"},
      {"new(1)", kBelow, "new(_, 1)", "end of file"},
      {"new /obj/c{name = \"g\"}(src)", kBelow, "new(/obj/c(=(name, \"g\")), src)",
       "end of file"},
      {"new /obj{icon_state \"x\"; n = 1}", kBelow, "new(/obj(icon_state<\"x\">, =(n, 1)))",
       "end of file"},
      {"new T(a = 1)", kBelow, "new(T, (arglist((list((=(\"a\", 1)))))))", "end of file"},
      {"call(o, \"p\")(1)", kBelow, "call((o, \"p\"), 1)", "end of file"},
      {"call(p)(1)", kBelow, "call(p, 1)", "end of file"},
      // Keywords and their operands.
      {"return x + 1", kTop, "return(+(x, 1))", "end of file"},
      {"return f(x)", kTop, "return(.call<f>(x))", "end of file"},
      {"return 1", kTop, "return<1>", "end of file"},
      {"return (1, 2)", kTop, "return(1, 2)", "end of file"},
      {"return", kTop, "return", "end of file"},
      {"return x -1", kTop, "return(-(x, 1))", "end of file"},
      {"break outer", kTop, "break<outer>", "end of file"},
      {"continue", kTop, "continue", "end of file"},
      {"goto lbl", kTop, "goto<lbl>", "end of file"},
      {"del x", kTop, "del(x)", "end of file"},
      {"del L[1]", kTop, "del((.index<L>(1)))", "end of file"},
      {"del", kTop, "del(_)", "end of file"},
      // Declaration forms at the top of a statement.
      {"var/x = 5", kTop, "var/x((=(5)))", "end of file"},
      {"var/x as num", kTop, "var/x((as(8)))", "end of file"},
      {"var/x in L", kTop, "var/x((in(L)))", "end of file"},
      {"var/x = 5 as num", kTop, "var/x((=(5)), (as(8)))", "end of file"},
      {"var/L[10]", kTop, "var/L((.index(10)))", "end of file"},
      {"var/L[2][3]", kTop, "var/L((.index(2)), (.index(3)))", "end of file"},
      {"var/x = 5", kBelow, "=(var/x, 5)", "end of file"},
      {"obj/item/name = \"x\"", kTypeTop, "obj/item/(=(name, \"x\"))", "end of file"},
      {"/obj/x = 1", kTypeTop, "/obj/(=(x, 1))", "end of file"},
      {"name = \"x\"", kTypeTop, "=(name, \"x\")", "end of file"},
      {"obj/item/name = \"x\"", kTop, "=(obj/item/name, \"x\")", "end of file"},
      // Paths: '/' divides only inside procs below the statement top.
      {"x/y", kTop, "x/y", "end of file"},
      {"x/y", kTypeTop, "x/y", "end of file"},
      {"x/y + 1", kBelow, "+((/(x, y)), 1)", "end of file"},
      {"var/x/y", kBelow, "var/x/y", "end of file"},
      {"a/1", kTypeTop, "a/#1", "end of file"},
      {"a b", kBelow, "a", "b"},
  };
  for (const Golden& c : cases) {
    // Messages pile up in the fixture, so those of the row before must go before this one is
    // parsed.
    builder.ClearCapture();
    // Turns the position into two flags, statement top and inside a proc: kBelow gives false and
    // true, kTop gives true and true, kTypeTop gives true and false.
    std::string tree = Expr(c.src, c.where != kBelow, c.where != kTypeTop);
    EXPECT_EQ(tree, c.tree) << c.src;
    // The fixture sets this member during Expr, so it is valid only after that call and until the
    // next one.
    EXPECT_EQ(next, c.next) << c.src;
    EXPECT_EQ(builder.err, "") << c.src;
  }
}

// Numbers are kept as floats. 16777217 is 2^24 + 1, which needs 25 significant bits where a float
// has 24, so it is rounded to the even neighbour 16777216.
TEST_F(ExpressionParserTest, LargeIntegersLosePrecisionAsFloats) {
  // Parses without the Expr helper, because the check needs the stored value and not its
  // rendering.
  Push("16777217");
  Expression e;
  ParseExpression(&e);
  // The value is read as a number only after its kind has been confirmed.
  ASSERT_EQ(e.value_kind, kValueNumber);
  EXPECT_EQ(e.value.number, 16777216.0f);
  // The prefix selects the base: 0x1F is 16 + 15 = 31, and the leading 0 of the next check makes
  // "010" octal, so 8.
  EXPECT_EQ(Expr("0x1F"), "31");
  EXPECT_EQ(Expr("010"), "8");
  // A literal beyond the float range turns into infinity.
  EXPECT_EQ(Expr("1e999"), "inf");
}

// A faulty source with both its message and the tree that is still built. The parser goes on after
// these errors, so the tree shows what it kept: f(a b) keeps the argument a.
struct Diagnostic {
  const char* src;
  Where where;
  const char* tree;
  // The full text of all messages in order, warnings included. Empty marks a combination that must
  // be accepted in silence, such as num|mob with a list.
  const char* err;
};

TEST_F(ExpressionParserTest, Diagnostics) {
  // The numbers in the input type rows are sums of bits: anything is 4096, so anything|obj gives
  // 4096 + 2 = 4098, and obj|num gives 2 + 8 = 10. The order of the names changes the warning but
  // not the way the sum is formed.
  const Diagnostic cases[] = {
      {"a ? b", kBelow, "?(a, b)", "error: expected ':'\n"},
      {"+ 3", kBelow, "_", "error: missing left-hand argument to +.\n"},
      {"in L", kBelow, "_", "error: missing left-hand argument to in.\n"},
      {"as mob", kBelow, "_", "error: expected as(...)\n"},
      {"as(mob", kBelow, "1", "error: missing right-paren\n"},
      {"x +", kBelow, "+(x, _)", "error: missing expression\n"},
      {"f(a b)", kBelow, ".call<f>(a)", "error: b: missing comma ',' or right-paren ')'\n"},
      {"f(a", kBelow, ".call<f>(a)", "error: end of file: missing comma ',' or right-paren ')'\n"},
      {"f(a]", kBelow, ".call<f>(a)", "error: ]: expected )\n"},
      {"L[1 2]", kBelow, ".index<L>(1)",
       "error: 2: missing comma ',' or right-paren ')'\n"},
      {"L[1)", kBelow, ".index<L>(1)", "error: ): expected ]\n"},
      {"09", kBelow, "0", "error: bad number\n"},
      {"call x", kBelow, "call(x)", "error: expected syntax: call([Object,]Proc)(Args)\n"},
      {"pick(10: a)", kBelow, "pick((prob(10, a)))",
       "error: pick() now requires a semicolon rather than a colon after the relative "
       "probability\n"},
      {"new /obj{ \"x\" }", kBelow, "new(/obj(\"x\"))", "error: expected expression\n"},
      {"new /obj{a b c}", kBelow, "new(/obj(a<b>, c))", "error: c: expected end of statement\n"},
      {"new /obj{a = 1,}", kBelow, "new(/obj(=(a, 1)))", "error: ,: expected }\n"},
      // Input types.
      {"e as anything|obj in L", kBelow, "in((as(e, 4098)), L)",
       "warning: 'anything' should be right-most\n"},
      {"e as obj|num in L", kBelow, "in((as(e, 10)), L)",
       "warning: object type filter should be right-most\n"},
      {"e as anything", kBelow, "as(e, 4096)",
       "warning: 'anything' has no meaning without a list\n"},
      {"e as num in L", kBelow, "in((as(e, 8)), L)",
       "warning: it is recommended that you use an object filter or 'anything' when combining "
       "constant input types with lists\n"},
      {"e as num|mob in L", kBelow, "in((as(e, 9)), L)", ""},
      {"e as /mob", kBelow, "as(e, 0)",
       "error: Bad input type: /mob\n"
       "error: input type (/mob) must be atomic (area, turf, obj, or mob).\n"},
      {"e as obj/item", kTypeTop, "as(e, 2)",
       "error: input type (obj/item) must be atomic (area, turf, obj, or mob).\n"},
      {"e as thing", kBelow, "as(e, 0)", "error: Bad input type: thing\n"},
      {"e as 5", kBelow, "as(e, 0)", "error: Bad input type\n"},
      {"e as mob+obj", kBelow, "as(e, 3)", "error: Bad input type: +\n"},
  };
  // A failed expectation does not end the loop, so each message carries the source to tell the
  // rows apart.
  for (const Diagnostic& c : cases) {
    builder.ClearCapture();
    EXPECT_EQ(Expr(c.src, c.where != kBelow, c.where != kTypeTop), c.tree) << c.src;
    EXPECT_EQ(builder.err, c.err) << c.src;
    // Errors mark the build failed; warnings do not.
    EXPECT_EQ(builder.errFlag, builder.err.find("error:") != std::string::npos) << c.src;
    // Put back by hand, so that the error of one row cannot pass for the error of a later one.
    builder.errFlag = false;
  }
}

TEST_F(ExpressionParserTest, ListStartIsShownWhenTheMissingCommaIsFarAway) {
  // Messages carry no line by default in this fixture, and the lines are what this test is about.
  EnablePositionPrefixes();
  // Inside parentheses line ends carry no structure, so the list runs on.
  Expr("f(a,\nb,\nc,\nd,\ne,\ng h)");
  EXPECT_EQ(builder.err, ":6:error: h: missing comma ',' or right-paren ')'\n");
  builder.ClearCapture();
  Expr("f(a,\nb,\nc,\nd,\ne,\ng,\nk h)");
  // Both messages come from one fault: first the place where the comma is missing, then the line
  // of the opening parenthesis.
  EXPECT_EQ(builder.err,
            ":7:error: h: missing comma ',' or right-paren ')'\n:1:error: list started here\n");
}

// Works on text leaves built by hand, so the body reaches ParseEmbeddedExpressions exactly as
// written, without the lexer having read it as a string first.
class EmbeddedExpressionTest : public ParserFixture {
protected:
  // A text leaf with that raw body; its embedded expressions parsed.
  std::string Embed(const char* body, int* result = nullptr) {
    // The leaf lives on the stack and frees what it has taken over when the helper returns, so
    // only the rendered tree leaves this function.
    Expression e;
    // An arbitrary line that shows up again as ":3:" in the messages expected by the tests below.
    e.line = 3;
    // The leaf takes over a heap copy. A literal could not be handed over, because the leaf's text
    // changes during the parse: "a[x+1]b" ends up as "a[]b".
    e.AdoptText(kValueText, strdup(body));
    int r = ParseEmbeddedExpressions(&e);
    // Most rows do not look at the return value, so the pointer may be null.
    if (result) *result = r;
    return ExprText(&e);
  }
};

// Each expression leaves an empty pair of brackets in the text and becomes a child, in the order
// of the pairs. Pairs that were empty from the start need care, since children are matched to them
// by position.
TEST_F(EmbeddedExpressionTest, ExpressionsAreCutOutAndBecomeChildrenAtTheirSlots) {
  // In "[]x[y]" the first pair has no expression, so a null child holds its place and y stays
  // second. In "[] []" nothing follows that would need the place, and no children are made. An
  // escaped bracket opens no pair: "\[x] [y]" gives one child, y.
  struct Case {
    const char* body;
    const char* tree;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a[x+1]b", "\"a[]b\"((+(x, 1)))"},
      {"total: [n + 1]", "\"total: []\"((+(n, 1)))"},
      {"[a] and [b]", "\"[] and []\"((a), (b))"},
      {"[]x[y]", "\"[]x[]\"(null, (y))"},
      {"[] []", "\"[] []\""},
      {"n=[1]", "\"n=[]\"(1)"},
      {"[\"s\"]", "\"[]\"(\"s\")"},
      {"[f(x)] done", "\"[] done\"((.call<f>(x)))"},
      {"\\[x] [y]", "\"\\[x] []\"((y))"},
      {"[L[1]]", "\"[]\"((.index<L>(1)))"},
      {"[x ? \"a\" : \"b\"]", "\"[]\"((?(x, \"a\", \"b\")))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Embed(c.body), c.tree) << c.body;
  }
  // The loop never clears the capture, so this one check covers the messages of all rows.
  EXPECT_EQ(builder.err, "");
  EXPECT_FALSE(builder.errFlag);
}

TEST_F(EmbeddedExpressionTest, ALoneNameReadsAsTheTokenStreamWouldReadIt) {
  // "[name]" is taken without the lexer; "[name ]" always goes through it. Both must give the
  // same tree, positions, word ids and messages.
  const std::string head = "#define M 5\n#define F(a) a\nobj/o\n\tverb/v()\n\t\tusr << \"a ";
  // The list mixes plain names with words that mean something elsewhere in the language, such as
  // var, list and if. N differs from the macro M and stays a plain name, and fresh_word tests a
  // name the surrounding source has not used.
  for (const char* name : {"x", "_a9", "usr", "Zz_0", "step", "var", "list", "if", "text",
                           "fresh_word", "N"}) {
    // The second tail puts two more expressions behind the name, so a wrong end position after the
    // first one would show in their trees.
    for (const char* tail : {"", "[y] [N]"}) {
      int r1 = 0, r2 = 0;
      const std::string t1 = Parse(head + "[" + name + "] b" + tail + "\"\n", &r1);
      // Copied now, because the capture is cleared before the second parse.
      const std::string e1 = builder.err;
      // Reading a name can add it to the lexer's word list. The count is kept to show that both
      // ways add the same number of words.
      const uint16_t words1 = GlobalLexer->wordCount;
      builder.ClearCapture();
      // The blank before ']' is the only difference from the first source, and it is enough to
      // send the name through the lexer.
      const std::string t2 = Parse(head + "[" + name + " ] b" + tail + "\"\n", &r2);
      EXPECT_EQ(t1, t2) << name;
      EXPECT_EQ(e1, builder.err) << name;
      EXPECT_EQ(r1, r2) << name;
      EXPECT_EQ(words1, GlobalLexer->wordCount) << name;
      builder.ClearCapture();
    }
  }
  // Keywords, operators and macros are read by the token stream.
  const struct {
    // These names must not be taken as plain words: M has to give its value 5, and __LINE__ the
    // line of the text, which is also 5 in this source.
    const char* name;
    const char* tree;  // the text node below the << statement
    const char* err;
  } refused[] = {
      {"new", "text = \"a [] b\"\n\t-\n\t\tnew\n", ""},
      {"call", "text = \"a [] b\"\n\t-\n\t\tcall\n\t\t\t-\n", "error: expected syntax: call([Object,]Proc)(Args)\n"},
      {"return", "text = \"a [] b\"\n\t-\n\t\treturn\n", ""},
      {"as", "text = \"a [] b\"\n\t-\n\t\t-\n", "error: expected as(...)\n"},
      {"in", "text = \"a []] b\"\n\t-\n\t\t-\n", "error: missing left-hand argument to in.\n:5:error: bad embedded expression [i]\n"},
      {"to", "text = \"a []] b\"\n\t-\n\t\t-\n", "error: missing left-hand argument to to.\n:5:error: bad embedded expression [t]\n"},
      {"M", "text = \"a [] b\"\n\t- = 5\n", ""},
      {"F", "text = \"a [] b\"\n\t-\n\t\t- = F\n", ""},
      {"__LINE__", "text = \"a [] b\"\n\t- = 5\n", ""},
      {"__FILE__", "text = \"a [] b\"\n\t- = \"\"\n", ""},
  };
  for (const auto& c : refused) {
    // The returned rendering is not used; the tree is read from ObjTreeRoot below, so that the
    // expectation can be limited to the text node.
    Parse(head + "[" + c.name + "] b\"\n");
    // The four zeros lead down through obj, o, verb and v. Child(1) there is the << statement, and
    // its own Child(1) is the text, the operand after usr.
    ObjTreeNode* statement = ObjTreeRoot.Child(0)->Child(0)->Child(0)->Child(0)->Child(1);
    // The node is dereferenced on the next line, so a missing one has to end the test here.
    ASSERT_NE(statement, nullptr) << c.name;
    EXPECT_EQ(DumpObjTree(statement->Child(1)), c.tree) << c.name;
    EXPECT_EQ(builder.err, c.err) << c.name;
    builder.ClearCapture();
  }
  // Positions: the group and the name take the text's.
  Expression e;
  // Line and file are set to values that no other step here supplies, so they can reach the new
  // nodes only from this text.
  e.line = 7;
  e.file_id = 2;
  e.AdoptText(kValueText, strdup("[abc]"));
  ASSERT_EQ(ParseEmbeddedExpressions(&e), 0);
  // Must hold before the checks below, which index two levels down without looking at the item
  // counts.
  ASSERT_EQ(ExprText(&e), "\"[]\"((abc))");
  // items[0] is the group made for the bracket pair, and its items[0] is the name inside it.
  EXPECT_EQ(e.items[0]->line, 7u);
  EXPECT_EQ(e.items[0]->file_id, 2u);
  EXPECT_EQ(e.items[0]->items[0]->line, 7u);
  EXPECT_EQ(e.items[0]->items[0]->file_id, 2u);
  // At the nesting limit the name is refused as any expression is.
  Parser.nesting = kMaxParseNesting;
  Embed("[abc]");
  // rfind with position 0 matches only at the very start, so this tests for a prefix and lets
  // further messages follow the first one.
  EXPECT_EQ(builder.err.rfind("error: nesting too deep\n", 0), 0u) << builder.err;
}

// Here the text is not the node itself but its first child, as in a text call. The parsed
// expressions become siblings after that leaf, not children of it.
TEST_F(EmbeddedExpressionTest, TextInTheFirstChildFillsSlotsAfterIt) {
  Expression e;
  e.path.Append(qzw::kText);
  // Allocated with new and not deleted here, because e takes ownership when it is appended.
  Expression* leaf = new Expression;
  leaf->AdoptText(kValueText, strdup("[a][b]"));
  e.Append(leaf);
  EXPECT_EQ(ParseEmbeddedExpressions(&e), 0);
  EXPECT_EQ(ExprText(&e), "text(\"[][]\", (a), (b))");
}

TEST_F(EmbeddedExpressionTest, AnExpressionThatDoesNotEndAtItsBracketIsReportedAndStillCut) {
  // After x the parser meets y instead of ']'. The cut goes through y, so the text keeps "[]"
  // followed by the old "]z", and the message quotes only what came before y.
  EXPECT_EQ(Embed("[x y]z"), "\"[]]z\"((x))");
  EXPECT_EQ(builder.err, ":3:error: bad embedded expression [x ]\n");
  EXPECT_TRUE(builder.errFlag);
  // Only the bad bracket counts, and it counts once.
  EXPECT_EQ(FrontEnd.errorCount, 1);
  // Texts that end inside the expression: the cut closes the bracket, even right after '['.
  builder.ClearCapture();
  EXPECT_EQ(Embed("ab[x"), "\"ab[]\"((x))");
  // Nothing follows the bracket, so the group holds an empty expression, yet the pair is closed
  // and the child is made.
  EXPECT_EQ(Embed("ab["), "\"ab[]\"((_))");
  EXPECT_EQ(Embed("[a] [b"), "\"[] []\"((a), (b))");
  // One message for each of the three texts. In the last of them [a] is well formed, and only the
  // unfinished [b is reported.
  EXPECT_EQ(builder.err,
            ":3:error: bad embedded expression []\n:3:error: bad embedded expression []\n"
            ":3:error: bad embedded expression []\n");
}

// An embedded expression is read by the same global lexer as the source around it. Current token,
// parenthesis depth and open blocks therefore have to be the same afterwards, even when the
// embedded text leaves brackets open.
TEST_F(EmbeddedExpressionTest, TheSurroundingParseIsLeftAsItWas) {
  Push("outer next\n");
  // Saved before the parse, since the embedded texts below contain an unmatched '(' and an
  // unmatched '{'.
  const int16_t parens = GlobalLexer->parenDepth;
  const int16_t blocks = GlobalLexer->blockLength;
  int r = 0;
  // Unbalanced brackets inside the expression are the text's own business.
  EXPECT_EQ(Embed("[(] [{]", &r), "\"[] []]\"((_), (_))");
  EXPECT_EQ(builder.err, "error: ]: expected )\n:3:error: bad embedded expression []\n");
  // The return value does not signal faulty expressions: two errors were reported and it is still
  // 0.
  EXPECT_EQ(r, 0);
  EXPECT_EQ(GlobalLexer->parenDepth, parens);
  EXPECT_EQ(GlobalLexer->blockLength, blocks);
  EXPECT_EQ(std::string(GlobalLexer->GetTokStr(FrontEnd.token)), "outer");
  // The token after the restored one must come from the outer source, which shows that the input
  // position was put back as well.
  ScanNext();
  EXPECT_EQ(std::string(GlobalLexer->GetTokStr(FrontEnd.token)), "next");
  // The same below more open blocks than a shallow structure keeps without allocating.
  std::string deep(40, '{');
  Push(deep + " outer2 next2\n");
  // The first '{' is already the current token after Push, so 40 scans pass all the braces and
  // stop at outer2.
  for (int i = 0; i < 40; i++) ScanNext();
  ASSERT_GE(GlobalLexer->blockLength, 40);
  // Built from pointer and length, because the lexer keeps the length in a field of its own. The
  // contents are compared later, as an equal length alone would not reveal changed entries.
  const std::string openBlocks(GlobalLexer->blocks, GlobalLexer->blockLength);
  // Opens a block, closes one that it did not open, and leaves a parenthesis open; each of these
  // could disturb the 40 outer entries.
  EXPECT_EQ(Embed("[{] [}] [(]"), "\"[]] []] []\"((_), (_), (_))");
  EXPECT_EQ(std::string(GlobalLexer->blocks, GlobalLexer->blockLength), openBlocks);
  EXPECT_EQ(std::string(GlobalLexer->GetTokStr(FrontEnd.token)), "outer2");
  // A text that ends in a lone backslash answers 1.
  EXPECT_EQ(Embed("a\\", &r), "\"a\\\"");
  EXPECT_EQ(r, 1);
}

// Covers the ways in which input can make the parser recurse: brackets, prefix operators, calls,
// object bodies and long operator chains. Moderate depth must pass, and extreme depth must end in
// an ordinary error instead of exhausting the stack.
TEST_F(ExpressionParserTest, DeepNestingStopsWithOneErrorInsteadOfOverflowing) {
  // Operator chains nest as deep as they are long, below the parse's own nesting.
  const struct Case {
    std::string src;
    // Selects the expected outcome: a return value of 1 with exactly one message, or 0 with none.
    // A chain of 3000 subtractions is still accepted, although brackets are tested only to 300.
    bool tooDeep;
  } cases[] = {
      {std::string(300, '(') + "x" + std::string(300, ')'), false},
      {std::string(100000, '(') + "x" + std::string(100000, ')'), true},
      {std::string(300, '-') + "x", false},
      {std::string(100000, '-') + "x", true},
      {Repeat("x[", 300) + "x" + std::string(300, ']'), false},
      {Repeat("x[", 100000) + "x", true},
      {Repeat("f(", 100000) + "x", true},
      {Repeat("new /obj{a = ", 100000) + "x", true},
      {"1" + Repeat(" - 1", 3000), false},
      {"1" + Repeat("+1", 100000), true},
      {"1" + Repeat(" to 1 step 1", 100000), true},
      {Repeat("a ? b : ", 100000) + "c", true},
  };
  for (const Case& c : cases) {
    builder.ClearCapture();
    // A refused row stops in the middle of nested constructs, so the state is reset before the
    // next source is pushed.
    ResetParserState();
    Push(c.src);
    // Set after the reset and before the parse, as the Expr helper with its flags is not used
    // here.
    FrontEnd.insideProc = true;
    Expression* e = new Expression;
    // Only the first 20 characters go into a failure message, since some sources run to hundreds
    // of thousands.
    EXPECT_EQ(ParseExpression(e), c.tooDeep ? 1 : 0) << c.src.substr(0, 20);
    // Simplifying and deleting work on the tree that was built, also after a refusal, so both have
    // to cope with the deepest tree the parser lets through.
    SimplifyExpression(e);
    delete e;
    // Takes off whatever a refused row left unread, so that the next row does not start above old
    // input.
    GlobalLexer->PopInputsTo(sources.back().c_str());
    // The error is found many levels deep, and the levels above it must return without adding
    // messages of their own.
    EXPECT_EQ(builder.err, c.tooDeep ? "error: nesting too deep\n" : "") << c.src.substr(0, 20);
  }
}

}  // namespace
