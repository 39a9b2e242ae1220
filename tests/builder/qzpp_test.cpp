// Preprocessor directives: the conditional state machine, #if expressions, #error and #warn,
// directive-line collection, and #include over a real file tree with a temporary HOME.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "libvorn/utils/debugio.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"
#include "tests/builder/qzlexer_testhelp.h"
#include "tests/testlib/testlib.h"

using vorntest::RecordingLexer;
using vorntest::TempDir;
using vorntest::TokensOf;

namespace {

// Each test feeds a short source to a lexer and compares the rendered tokens with an exact string;
// the errors are usually compared as a whole too, so an empty string asserts silence. The
// conditional and #if tables work through one loop each, with a fresh lexer per row, and a
// condition's result is seen from the branch whose words survive. The include tests first write a
// directory tree, point the environment at it and enter it, and only then open a main file in it.
// After an error the scan goes on, so the tokens behind a mistake are part of what is checked.
struct DirectiveCase {
  const char* name;
  const char* source;
  const char* tokens;
  const char* errors;
};

// Skipped code still honours quoting: an "#endif" inside a text, file name, document or comment
// does not close the conditional, while a bare one in the middle of a line does. Only the first
// branch that holds is kept: with #if 1, a, #else, b, #else, c the words b and c are both dropped,
// and with #if 0 the first #else gives b and the second drops c.
const DirectiveCase kConditionals[] = {
  {"ifdef, else", "#define A\n#ifdef A\na\n#else\nb\n#endif\nc", "wrdsy:a wrdsy:c eof", ""},
  {"ifndef", "#ifndef A\na\n#else\nb\n#endif", "wrdsy:a eof", ""},
  {"elif chain", "#if 0\na\n#elif 1\nb\n#elif 1\nc\n#endif\nd", "wrdsy:b wrdsy:d eof", ""},
  {"false elif chain", "#if 0\na\n#elif 0\nb\n#elif 0\nc\n#else\ne\n#endif\nd",
   "wrdsy:e wrdsy:d eof", ""},
  {"two elses after a false if", "#if 0\na\n#else\nb\n#else\nc\n#endif\nd",
   "wrdsy:b wrdsy:d eof", ""},
  {"two elses after a true if", "#if 1\na\n#else\nb\n#else\nc\n#endif\nd",
   "wrdsy:a wrdsy:d eof", ""},
  {"malformed if inside skipped code", "#if 0\n#if (((\n#endif\nx\n#endif\ny", "wrdsy:80:y eof", ""},
  {"nested conditional inside skipped code",
   "#if 0\n#ifdef X\n#else\nq\n#endif\nr\n#else\ns\n#endif", "wrdsy:s eof", ""},
  {"skipped texts, names, documents and comments",
   "#if 0\nx \"#endif\" '#endif' {\"#en\ndif\"} // #endif\n/* #endif */\n#endif\ny",
   "wrdsy:80:y eof", ""},
  {"a '#' anywhere in skipped code", "#if 0\nx # endif\ny", "wrdsy:80:y eof", ""},
  {"skipped directives are not performed", "#if 0\n#error no\n#define Q 1\n#endif\nQ",
   "wrdsy:Q eof", ""},
  {"endif with nothing open", "#endif\nx", "wrdsy:79:x eof", ":1:error: unexpected #endif\n"},
  {"else with nothing open", "#else\nx", "wrdsy:79:x eof", ":1:error: unexpected #else\n"},
  {"elif with nothing open", "#elif 1\nx", "wrdsy:79:x eof", ":1:error: unexpected #else\n"},
  {"still skipping at the end", "#if 0\nabc", "eof",
   ":2:error: still skipping code at end of file\n"},
  {"warning is warn", "#warning careful now\nx", "wrdsy:79:x eof",
   ":1:warning: #warning careful now\n"},
  {"error", "#error stop here\nx", "wrdsy:79:x eof", ":1:error: #error stop here\n"},
  {"unknown directive", "# foo\nx", "wrdsy:79:x eof", ":1:error: unknown directive  foo\n\n"},
  {"keyword prefix", "#definex 1\nx", "intsy:1 eof", ""},
  {"ifdef trailing text", "#ifdef A junk\na\n#endif\nb", "wrdsy:b eof",
   ":1:error: unexpected trailing text: 'junk'\n\n"},
  {"invalid macro name", "#ifdef\na\n#endif\nb", "wrdsy:b eof",
   ":1:error: invalid macro name\n"},
  {"directive lines drop comments and join continued lines",
   "#define L 1 + /* c */\\\n  2 // d\nL", "intsy:1 wrdsy:143 intsy:2 eof", ""},
  {"a directive in the middle of a block", "a\n  b\n#define X 1\n  X\nc",
   "wrdsy:a { wrdsy:b intsy:1 } wrdsy:c eof", ""},
  {"unbalanced brackets in an #if stay out of the block structure",
   "a\n  #if (1\n  b\n  #endif\nc", "wrdsy:a { wrdsy:b } wrdsy:c eof", ":2:error: expected )\n"},
  {"a file ends inside a conditional", "#if 1\na", "wrdsy:a eof", ""},
};

TEST(QZConditionals, Cases) {
  for (const DirectiveCase& c : kConditionals) {
    SCOPED_TRACE(c.name);
    // A new lexer per row keeps macros, open conditionals and error text of one row out of the
    // next.
    RecordingLexer lx;
    EXPECT_EQ(TokensOf(lx, c.source), c.tokens);
    EXPECT_EQ(lx.err, c.errors);
  }
}

TEST(QZConditionals, StackIsEmptyAfterAClosedConditional) {
  RecordingLexer lx;
  TokensOf(lx, "#define A\n#ifdef A\na\n#else\nb\n#endif\n");
  EXPECT_EQ(lx.preprocessor->conditions.depth, 0);
  // The same lexer goes on with a second source, so the depth of 1 comes from this #if alone; a
  // level left over from the first source would make it 2.
  TokensOf(lx, "#if 1\n");
  EXPECT_EQ(lx.preprocessor->conditions.depth, 1);  // nothing checks the end of input
  EXPECT_EQ(lx.err, "");
}

// An error does not settle which branch is taken, so the two are given apart: "(1" reports a
// missing bracket and is still true.
struct ExprCase {
  const char* expr;
  bool taken;
  const char* errors;
};

const ExprCase kExpressions[] = {
  {"3 -5 < 0", true, ""},
  {"7/2 > 3", true, ""},
  {"16777217 == 16777216", true, ""},
  {"2 < 3 == 1", true, ""},
  {"0x10 == 16 && 010 == 8", true, ""},
  {"- -3 == 3", true, ""},
  {"!0 && !(2 - 2)", true, ""},
  {"1 || 0 && 0", true, ""},
  {"QZ_VERSION == 493 && VORN_VERSION >= 493", true, ""},
  {"defined(A) && !defined(B)", true, ""},
  {"defined(__MAIN__)", false, ""},
  {"1 - 1", false, ""},
  {"1/0", true, ":1:error: division by 0\n"},
  {"0 || 1/0", false, ":1:error: division by 0\n"},
  {"defined A", false, ":1:error: bad argument to 'defined'\n"},
  {"FOO", false, ":1:error: unexpected token: FOO\n"},
  {"1 2", true, ":1:error: unexpected token: 2\n"},
  {"(1", true, ":1:error: expected )\n"},
  {"", false, ":1:error: unexpected token: end of file\n"},
  {"\"t\"", false, ":1:error: unexpected token: \"t\"\n"},
  {"09 == 0", true, ":1:error: bad number\n"},
  {"1.5 > 1", true, ":1:error: unexpected token: .\n"},
};

TEST(QZIfExpressions, Cases) {
  for (const ExprCase& c : kExpressions) {
    SCOPED_TRACE(c.expr);
    // Both branches hold a word, so a condition that is misjudged shows the wrong word instead of
    // just nothing.
    std::string src = std::string("#if ") + c.expr + "\nyes\n#else\nno\n#endif\n";
    RecordingLexer lx;
    lx.PushText("#define A\n");
    lx.ScanToken();
    EXPECT_EQ(TokensOf(lx, src), c.taken ? "wrdsy:yes eof" : "wrdsy:no eof");
    EXPECT_EQ(lx.err, c.errors);
  }
}

TEST(QZIfExpressions, FloatsAndNestingGuard) {
  RecordingLexer lx;
  // With floats allowed, 1.5 and 2e1 are each read as one number; the table above shows 1.5
  // breaking off at the point without this.
  lx.AllowFloats(true);
  EXPECT_EQ(TokensOf(lx, "#if 1.5 > 1 && 2e1 == 20\nyes\n#endif\n"), "wrdsy:yes eof");
  EXPECT_EQ(lx.err, "");

  // 5000 brackets are far beyond the limit of 256. One error is expected, and the condition counts
  // as false, so "yes" is missing from the tokens.
  std::string deep = "#if " + std::string(5000, '(') + "1" + std::string(5000, ')') + "\nyes\n#endif\n";
  RecordingLexer dx;
  EXPECT_EQ(TokensOf(dx, deep), "eof");
  EXPECT_EQ(dx.err, ":1:error: expression nested too deeply (at most 256 levels)\n");

  // A directive in a macro body that is met while an #if is evaluated nests the handler.
  RecordingLexer rx;
  // Evaluating R meets another "#if R", which evaluates R again, so only a limit on nesting ends
  // it. The message is searched for, not compared with the whole error text.
  TokensOf(rx, "#define R #if R\n#if R\n#endif\n");
  EXPECT_NE(rx.err.find("directives nested too deeply"), std::string::npos);
}

// A project tree with a temporary HOME (library and configuration directories) and system
// directory.
class IncludeTree : public ::testing::Test {
protected:
  // The variables are set before the path state is reset, so that lookups made afterwards start
  // from the temporary directories.
  void SetUp() override {
    env_.Set("HOME", tree_.Sub("home").c_str());
    env_.Set("QORVA_SYSTEM", tree_.Sub("sys").c_str());
    ResetSystemDirs();
    ResetPathState();
    tree_.Write("home/.qorva/lib/mylib/mylib.qz", "mylibword\n");
    tree_.Write("home/.qorva/lib/mylib/mylib.txt", "no\n");
    tree_.Write("home/.qorva/cfg/cfgfile.qz", "cfgword\n");
    tree_.Write("sys/lib/syslib.qz", "sysword\n");
    // Three near matches for an include of "lib": the test expects lib.qze to be chosen, not the
    // script lib.qzs or the longer name libx.qz.
    tree_.Write("proj/lib/lib.qzs", "script\n");
    tree_.Write("proj/lib/lib.qze", "libword\n");
    tree_.Write("proj/lib/libx.qz", "not a candidate\n");
    tree_.Write("proj/map.qzm", "map\n");
    tree_.Write("proj/sub/b.qz", "bword\n");
    // The closing "#if 0" is left open on purpose, so that an includer can show whether the
    // condition outlives the file that opened it.
    tree_.Write("proj/a.qz", "#ifdef __MAIN__\namain\n#else\nanotmain\n#endif\n#if 0\n");
    saved_ = CurrentDirectory();
    // Working inside the tree lets the tests open files by relative names, and the expected errors
    // then hold no temporary path.
    ChangeDirectory(tree_.path().c_str());
  }
  void TearDown() override {
    // The old directory is restored before the fixture's members, tree_ among them, are destroyed.
    // The string from CurrentDirectory is owned here and must be freed after its last use.
    ChangeDirectory(saved_);
    free(saved_);
    ResetSystemDirs();
    ResetPathState();
  }

  TempDir tree_;
  vorntest::EnvGuard env_;
  char* saved_ = nullptr;
};

TEST_F(IncludeTree, LocalLibraryAndSpecialIncludes) {
  tree_.Write("proj/main.qze",
              "#include \"lib\"\n"
              "#include \"map.qzm\"\n"
              "#include <mylib>\n"
              "#include <cfgfile.qz>\n"
              "#include <syslib.qz>\n"
              "#include \"Sub/B.QZ\"\n"
              "#include word\n"
              "#include \"missing.qz\"\n"
              "#include <nolib.qz>\n"
              "#include \"sub/b.qz\"\n"
              "#ifdef __MAIN__\ninmain\n#endif\n"
              "#undef __MAIN__\n"
              "#ifdef __MAIN__\nstillmain\n#endif\n"
              "#include \"a.qz\"\n"
              "#include \"a.qz\"\n"
              "skipped\n"
              "#endif\n"
              "end\n");
  RecordingLexer lx;
  ASSERT_TRUE(lx.OpenFile("proj/main.qze"));
  // "Sub/B.QZ" finds sub/b.qz whatever the case, and naming that file again later adds no second
  // bword. The #undef leaves __MAIN__ defined, hence stillmain, yet a.qz does not see it. The "#if
  // 0" at the end of a.qz carries on into main.qze: it swallows the second include of a.qz and
  // "skipped", until the #endif there closes it.
  EXPECT_EQ(vorntest::Tokens(lx),
            "wrdsy:libword wrdsy:mylibword wrdsy:cfgword wrdsy:sysword wrdsy:bword "
            "wrdsy:inmain wrdsy:stillmain wrdsy:anotmain wrdsy:end eof");
  // A .qzm file goes to the special hook by name, and its content never reaches the tokens.
  EXPECT_EQ(lx.special, (std::vector<std::string>{"map.qzm"}));
  EXPECT_EQ(lx.err,
            "proj/main.qze:7:error: unexpected character in include directive\n"
            "proj/main.qze:8:error: unable to open \"missing.qz\".\n\n"
            "proj/main.qze:9:error: unable to open <nolib.qz>.\n\n");
  EXPECT_EQ(lx.errorCount, 3);
  EXPECT_EQ(lx.preprocessor->errorCount, 3);
  EXPECT_EQ(lx.errFlags, 3);
}

TEST_F(IncludeTree, IncludesCanBeTurnedOff) {
  tree_.Write("proj/main.qz", "#include \"a.qz\"\n#include <mylib>\nx\n");
  RecordingLexer lx;
  EXPECT_TRUE(lx.SetIncludesAllowed(false));
  ASSERT_TRUE(lx.OpenFile("proj/main.qz"));
  EXPECT_EQ(vorntest::Tokens(lx), "wrdsy:79:x eof");
  // Both files exist in the tree, yet the refusal reads like a failure to open them, and the scan
  // still goes on to x.
  EXPECT_EQ(lx.err,
            "proj/main.qz:1:error: unable to open \"a.qz\".\n\n"
            "proj/main.qz:2:error: unable to open <mylib>.\n\n");
}

TEST_F(IncludeTree, ResourceDirectoriesAndTheDefaultSpecialHook) {
  tree_.Write("proj/main.qz",
              "#define FILE_DIR icons\n"
              "#define FILE_DIR \"snd\\\"x\"\n"
              "#define FILE_DIR sub/../up  \n"
              "#include \"map.qzm\"\n");
  // The stored directories are resolved paths, so the expected prefix must be resolved as well in
  // case the temporary directory is reached through a link.
  std::string proj = std::string(RealPath(tree_.Sub("proj").c_str()));
  struct Sink : DebugIO {
    void DebugIO_Event(const char* t) override { lines += t; }
    std::string lines;
  } sink;
  // RecordingLexer would note the special include in its own list; the base class reports it as a
  // debug event, which sink collects.
  QZLexer lx;  // the base hooks
  ASSERT_TRUE(lx.OpenFile("proj/main.qz"));
  vorntest::Tokens(lx);
  // Index 0 is the latest definition and a null marks the end of the list. Each value is made
  // absolute from the including file's directory, with "sub/../up" reduced to "up", and ends in
  // exactly one blank, however many the line had. The directories need not exist.
  EXPECT_EQ(std::string(lx.GetDefineValue(qzw::kFileDir, 0)), proj + "/up ");
  EXPECT_EQ(std::string(lx.GetDefineValue(qzw::kFileDir, 1)), proj + "/snd\"x ");
  EXPECT_EQ(std::string(lx.GetDefineValue(qzw::kFileDir, 2)), proj + "/icons ");
  EXPECT_EQ(lx.GetDefineValue(qzw::kFileDir, 3), nullptr);
  EXPECT_EQ(sink.lines, "BUG: Invalid include file: 'map.qzm'\n");
}

}  // namespace
