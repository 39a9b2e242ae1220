// The raw readers: texts and file names at the end of input, deferred text bodies, markup blocks
// and macro-call arguments.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/builder/qzlexer_testhelp.h"
#include "tests/testlib/testlib.h"

using vorntest::RecordingLexer;
using vorntest::TokensOf;

namespace {

// Input that is read raw, not as ordinary tokens, is checked here for where each reading stops and
// what it leaves behind. The text tests scan whole tokens, or switch text reading off and then
// fetch the body one character at a time, which must happen before the next token is scanned. The
// macro tests call the argument reader directly on what would follow a macro's name, then look at
// the current character to see how much was consumed. Argument strings belong to the caller, which
// frees them.
TEST(QZTexts, EndOfInputInsideQuotedForms) {
  struct Case {
    const char* source;
    const char* tokens;
    const char* errors;
  };
  // An unclosed file name gives no token when the input ends inside it, but one that stops at a
  // line end still gives chrsy:ab and the scan goes on with qq. A backslash followed by blanks and
  // a line end joins the lines and drops the next line's indent, so the name is "ab". An open
  // document is reported on the line where the input ends, here 2.
  const Case cases[] = {
    {"\"abc", "strsy:abc eof", ":1:error: unterminated text (expecting \")\n"},
    {"\"a[b\"c\" ", "eof", ":1:error: unterminated text expression (expecting ])\n"},
    {"'ab", "eof", ":1:error: unterminated text (expecting ')\n"},
    {"'ab\nqq", "chrsy:ab wrdsy:qq eof", ":1:error: unterminated text (expecting ')\n"},
    {"'a\\  \n  b' {\"x\"}", "chrsy:ab strsy:x eof", ""},
    {"{\"a\nb", "strsy:a\\nb eof", ":2:error: unterminated text (expecting \")\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    RecordingLexer lx;
    EXPECT_EQ(TokensOf(lx, c.source), c.tokens);
    EXPECT_EQ(lx.err, c.errors);
  }
}

// A text's plain bytes, and those of its embedded expressions, are copied from the input's
// window a run at a time. Texts of every length against the edges of a file's read buffer, with
// brackets, quotes inside them, escapes, text documents and line ends among them, must read as
// the same text from memory, and a plain text is its own content.
TEST(QZTexts, PlainRunsAcrossTheReadBufferEdges) {
  std::string body;
  std::vector<std::string> plain;
  for (int i = 0; body.size() < 140000; i++) {
    // Lengths run from 1 to 37 letters before the number is added: round 40 gives four times 'o',
    // then "40". As 37 and 6 share no factor, every length meets every form within 222 rounds.
    std::string content(static_cast<size_t>(1 + i % 37), static_cast<char>('a' + i % 26));
    content += std::to_string(i);
    switch (i % 6) {
      // Only this form has neither escapes nor brackets, so what was written is exactly what the
      // token must hold.
      case 0: body += "\"" + content + "\"\n"; plain.push_back(content); break;
      case 1: body += "\"" + content + " [x[1] + f(\"" + content + " q\", 2)] y\"\n"; break;
      case 2: body += "\"" + content + "\\\"q\\n\" "; break;
      case 3: body += "{\"" + content + "\"z\n w\"} "; break;
      case 4: body += "\"\xc3\xa9" + content + "\t#\"\n"; break;
      default: body += "\"" + content + "\\\n   more\" "; break;
    }
  }
  vorntest::TempDir dir;
  // Each leading blank moves all texts by one byte against the edges of the read buffer, so an
  // edge falls on different bytes of a text in each round.
  for (int shift = 0; shift < 9; shift++) {
    SCOPED_TRACE(shift);
    const std::string src = std::string(static_cast<size_t>(shift), ' ') + body;
    auto texts = [](RecordingLexer& lx, std::vector<std::string>* plainTexts) {
      std::string all;
      for (int n = 0;; n++) {
        QZToken t = lx.ScanToken();
        // Every form makes exactly one token, so token n comes from round n, and n % 6 == 0 picks
        // the plain texts.
        if (plainTexts && t.kind == strsy && n % 6 == 0) plainTexts->push_back(t.text);
        // The line number is part of the string, so a line end lost or counted twice at a buffer
        // edge shows up as well.
        all += vorntest::RenderToken(lx, t) + "@" + std::to_string(lx.GetLine()) + " ";
        // The kind is noted before Free, and the text was copied above, so nothing is read from
        // the token once it is released.
        const bool end = t.kind == kEof;
        t.Free();
        if (end) return all;
      }
    };
    RecordingLexer fromFile;
    const std::string path = dir.Write("texts" + std::to_string(shift) + ".qz", src);
    ASSERT_TRUE(fromFile.OpenFile(path.c_str()));
    std::vector<std::string> read;
    const std::string fileTexts = texts(fromFile, &read);
    RecordingLexer fromText;
    fromText.PushBuffer(src.c_str(), true, false, 1, 0);
    EXPECT_EQ(fileTexts, texts(fromText, nullptr));
    EXPECT_EQ(fromFile.err, fromText.err);
    // Comparing the two readings would miss a mistake that both make; this compares the plain
    // texts with what was written.
    EXPECT_EQ(read, plain);
  }
}

TEST(QZTexts, DeferredBodyReadCharacterByCharacter) {
  RecordingLexer lx;
  lx.PushText("{\"a\"b\n\\\"} x \"q\" {\"z");
  // The call answers the former setting: true here, then false when reading is switched back on
  // below.
  EXPECT_TRUE(lx.SetTextReading(false));
  QZToken t = lx.ScanToken();
  EXPECT_FALSE(lx.SetTextReading(true));
  EXPECT_EQ(t.kind, strsy);
  EXPECT_EQ(t.value, 0);
  EXPECT_EQ(t.text, nullptr);
  // The token carries no text; the depth of 1 tells that a document body is waiting, which ends at
  // a quote followed by a brace and not at a single quote.
  EXPECT_EQ(lx.textDocDepth, 1);
  std::string body;
  while (int c = lx.ReadTextChar()) body += static_cast<char>(c);
  EXPECT_EQ(body, "a\"b\n\\");  // no escapes, no line-end processing
  EXPECT_EQ(lx.textDocDepth, 0);
  // Reading the body to its end leaves the lexer just behind the closing brace, so ordinary
  // scanning can resume.
  EXPECT_EQ(vorntest::RenderToken(lx, lx.ScanToken()), "wrdsy:79:x");

  lx.SetTextReading(false);
  t = lx.ScanToken();  // a plain text: the body ends at its quote
  EXPECT_EQ(lx.textDocDepth, 0);
  body.clear();
  while (int c = lx.ReadTextChar()) body += static_cast<char>(c);
  EXPECT_EQ(body, "q");
  t = lx.ScanToken();
  EXPECT_EQ(lx.textDocDepth, 1);
  body.clear();
  while (int c = lx.ReadTextChar()) body += static_cast<char>(c);
  EXPECT_EQ(body, "z");
  EXPECT_EQ(lx.textDocDepth, 0);
  // Only the last document is unclosed, and its depth still returns to 0. The line is given as 1
  // although the first body held a line end, since reading a body raw does not count lines.
  EXPECT_EQ(lx.err, ":1:error: unterminated text string\n");
}

TEST(QZTexts, MarkupBlockUnterminated) {
  RecordingLexer lx;
  lx.PushText("<p>never closed</q>");
  QZToken t = lx.ScanToken();
  // ReadTagBlock picks up after the '<' has been scanned, so the test stops here if that token is
  // missing. The closing tag names q, not p, and so does not end the block.
  ASSERT_EQ(t.value, qzw::kLess);
  EXPECT_EQ(lx.ReadTagBlock().kind, kEof);
}

struct ArgCase {
  const char* name;
  const char* input;  // what follows the macro's name
  int count;
  std::vector<std::string> args;
  const char* errors;
  int next;  // the current character afterwards
};

// A count of -1 means that no '(' followed, while 0 is a list with nothing in it. Blanks before an
// argument are dropped and those behind it kept, quotes stay part of the argument, and a comma
// just before the ')' adds no empty one. After an unclosed list the arguments read so far are
// still handed over. A next of -1 is the end of the input.
const ArgCase kArgCases[] = {
  {"two", "(a, b)x", 2, {"a", "b"}, "", 'x'},
  {"line ends before '('", "  \n (x)", 1, {"x"}, "", -1},
  {"no list: whitespace stays consumed", " \n  y", -1, {}, "", 'y'},
  {"empty list", "( )", 0, {}, "", -1},
  {"trailing comma", "(a,)", 1, {"a"}, "", -1},
  {"trailing blanks kept", "(a  , b)", 2, {"a  ", "b"}, "", -1},
  {"nesting and quotes", "((1,2), \"x,y\", 'p,q', {\"d,\"e\"}, z)", 5,
   {"(1,2)", "\"x,y\"", "'p,q'", "{\"d,\"e\"}", "z"}, "", -1},
  {"document then comma", "({\"a\"},b)", 2, {"{\"a\"}", "b"}, "", -1},
  {"empty braces", "({},b)", 2, {"{}", "b"}, "", -1},
  {"braces without a document", "({a})", 1, {"{a}"},
   ":0:error: unterminated text doc (expecting \"})\n", -1},
  {"backslash line end", "(a\\\nb)", 1, {"a\nb"}, "", -1},
  {"escaped comma", "(a\\,b)", 1, {"a\\,b"}, "", -1},
  {"backslash blanks in a text", "(\"a\\ \n  b\")", 1, {"\"ab\""}, "", -1},
  {"line end in a text", "(\"ab\ncd)", 1, {"\"ab"},
   ":0:error: unterminated text (expecting \")\n:0:error: missing \" in macro call\n"
   ":0:error: missing ) in macro call\n",
   '\n'},
  {"end inside a file name", "('ab", 1, {"'ab"},
   ":0:error: missing ' in macro call\n:0:error: missing ) in macro call\n", -1},
  {"line end in a file name", "('a\nb')", 1, {"'a"},
   ":0:error: unterminated text (expecting ')\n:0:error: missing ' in macro call\n"
   ":0:error: missing ) in macro call\n",
   '\n'},
  {"end inside a document", "({\"ab", 1, {"{\"ab"},
   ":0:error: unterminated text doc (expecting \"})\n:0:error: missing ) in macro call\n", -1},
  {"line end ends an argument", "(a\n, b)", 1, {"a"}, ":0:error: missing ) in macro call\n",
   '\n'},
};

TEST(QZMacroArguments, Cases) {
  for (const ArgCase& c : kArgCases) {
    SCOPED_TRACE(c.name);
    RecordingLexer lx;
    lx.PushTextAt(c.input, 0, 0);
    char* args[20] = {};
    // The odd starting value shows up if the count is not written. With -1 the loop below does not
    // run, so no argument is touched or freed.
    int16_t n = 99;
    lx.ScanMacroArguments(args, &n, 20);
    EXPECT_EQ(n, c.count);
    std::vector<std::string> got;
    for (int i = 0; i < n; i++) {
      got.push_back(args[i]);
      free(args[i]);
    }
    EXPECT_EQ(got, c.args);
    EXPECT_EQ(lx.err, c.errors);
    EXPECT_EQ(lx.curChar, c.next);
  }
}

TEST(QZMacroArguments, AtMostTheMaximum) {
  auto list = [](int n) {
    std::string s = "(";
    for (int i = 1; i <= n; i++) s += (i > 1 ? "," : "") + std::to_string(i);
    return s + ")";
  };
  // The array has 20 slots: 20 arguments just fill it, 21 is the first count over, and 22 shows
  // where the scan gives up. In all three the first 20 are kept and must be freed.
  for (int n : {20, 21, 22}) {
    SCOPED_TRACE(n);
    std::string input = list(n) + "x";
    RecordingLexer lx;
    lx.PushTextAt(input.c_str(), 0, 0);
    char* args[20] = {};
    int16_t count = 0;
    lx.ScanMacroArguments(args, &count, 20);
    EXPECT_EQ(count, 20);
    EXPECT_STREQ(args[19], "20");
    for (int i = 0; i < count; i++) free(args[i]);
    if (n == 20) {
      EXPECT_EQ(lx.err, "");
      EXPECT_EQ(lx.curChar, 'x');
    } else if (n == 21) {  // the 21st is read and dropped, the ')' consumed
      EXPECT_EQ(lx.err, ":0:error: exceeded maximum number of macro arguments (20)\n\n");
      EXPECT_EQ(lx.curChar, 'x');
    } else {  // the scan stops at the comma after the 21st
      EXPECT_EQ(lx.err,
                ":0:error: exceeded maximum number of macro arguments (20)\n\n"
                ":0:error: missing ) in macro call\n");
      EXPECT_EQ(lx.curChar, ',');
    }
  }
}

}  // namespace
