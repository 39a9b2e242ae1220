// Token streams of the QZ tokeniser: each case is a source snippet, the entry point, the number
// mode and the expected tokens and error output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "tests/builder/qzlexer_testhelp.h"
#include "tests/testlib/testlib.h"

using vorntest::Entry;
using vorntest::RecordingLexer;
using vorntest::TokensOf;

namespace {

constexpr int kFloats = 1;  // float numbers on
constexpr int kMap = 2;     // map mode: '#' is a token

struct StreamCase {
  const char* name;
  const char* source;
  Entry entry;
  int modes;
  const char* tokens;
  const char* errors;
};

const StreamCase kStreams[] = {
  {"punctuation", ", . ( ) [ ] : ;", Entry::Scan, 0, ", . ( ) [ ] : eof", ""},
  {"statement ends", "a;b\nc", Entry::Get, 0, "wrdsy:a ; wrdsy:b ;nl wrdsy:c eof", ""},
  {"operators",
   "+ += ++ - -= -- * *= ** / /= % %= & && &= | || |= ^ ^= < <= << <<= > >= >> >>= = == ! != "
   "? ~ <>",
   Entry::Scan, 0,
   "wrdsy:143 wrdsy:159 wrdsy:187 wrdsy:183 wrdsy:160 wrdsy:188 wrdsy:154 wrdsy:162 wrdsy:157 "
   "wrdsy:155 wrdsy:163 wrdsy:156 wrdsy:161 wrdsy:149 wrdsy:150 wrdsy:164 wrdsy:151 wrdsy:152 "
   "wrdsy:165 wrdsy:153 wrdsy:166 wrdsy:170 wrdsy:173 wrdsy:144 wrdsy:168 wrdsy:171 wrdsy:174 "
   "wrdsy:145 wrdsy:167 wrdsy:158 wrdsy:169 wrdsy:186 wrdsy:172 wrdsy:184 wrdsy:185 wrdsy:172 eof",
   ""},
  {"greedy operators without blanks", "a+=b<<=c!d", Entry::Scan, 0,
   "wrdsy:a wrdsy:159 wrdsy:b wrdsy:168 wrdsy:c wrdsy:186 wrdsy:d eof", ""},
  {"words and built-in ids", "world obj World _x1 \\n", Entry::Scan, 0,
   "wrdsy:16:world wrdsy:40:obj wrdsy:World wrdsy:_x1 wrdsy:\\n eof", ""},
  {"integers", "12 0x1F 010 1.5 2e3 x-1 x - 1", Entry::Scan, 0,
   "intsy:12 intsy:0x1F intsy:010 intsy:1 . intsy:5 intsy:2 wrdsy:e3 wrdsy:79:x intsy:-1 wrdsy:79:x "
   "wrdsy:183 intsy:1 eof",
   ""},
  {"floats", "1.5 2e3 -0.5e-2 0e5 1.#INF 1.#INFX 3#IND 1.2.3 0x1e5", Entry::Scan, kFloats,
   "floatsy:1.5 floatsy:2e3 floatsy:-0.5e-2 floatsy:0e5 floatsy:1.#INF floatsy:1.#INF wrdsy:X "
   "floatsy:3#IND floatsy:1.2 . intsy:3 intsy:0x1e5 eof",
   ""},
  {"comments nest", "a // x */\nb /* c /* d */ e */ f", Entry::Get, 0,
   "wrdsy:a ;nl wrdsy:b wrdsy:f eof", ""},
  {"line comment continued by a backslash", "a // x \\\n y\nb", Entry::Get, 0,
   "wrdsy:a ;nl wrdsy:b eof", ""},
  {"texts", "\"ab\\\"c\" 'a\\'b' {\"x\"y\n\"} \"[f(\"q\",\n1)]z\"", Entry::Scan, 0,
   "strsy:ab\\\"c chrsy:a'b strsy:x\"y\\n strsy:[f(\"q\",\\n1)]z eof", ""},
  {"texts with embedded expressions", "\"a [b[\"c\"]d] e\" \"\" \"x]y\" \"t\tz\" \"[\"]x\" \"[a[b]\"c\"]\"", Entry::Get, 0,
   "strsy:a [b[\"c\"]d] e strsy: strsy:x]y strsy:t\\tz strsy:[\"]x strsy:[a[b]\"c\"] eof", ""},
  {"text continued by a backslash", "\"ab\\\n     cd\"", Entry::Scan, 0, "strsy:abcd eof", ""},
  {"unterminated text stops at the line end", "\"ab\nc", Entry::Get, 0,
   "strsy:ab ;nl wrdsy:c eof", ":1:error: unterminated text (expecting \")\n"},
  {"markup block", "<B>x</b  < /B>y", Entry::Script, 0,
   "wrdsy:170 markup:<B>x</b  < /B> wrdsy:80:y eof", ""},
  {"indentation by tabs", "a\n\tb\n\tc\nd\n", Entry::Scan, 0,
   "wrdsy:a { wrdsy:b wrdsy:c } wrdsy:d eof", ""},
  {"indentation by tabs, statement level", "a\n\tb\n\tc\nd\n", Entry::Get, 0,
   "wrdsy:a { wrdsy:b ;nl wrdsy:c } wrdsy:d eof", ""},
  {"blank and comment lines inside blocks",
   "a\n    b\n\n  \n    // note\n        c\n\n    /* x\n  y */\n    d\ne", Entry::Get, 0,
   "wrdsy:a { wrdsy:b { wrdsy:c } wrdsy:d } wrdsy:e eof", ""},
  {"a comment line at column 0 keeps the block open", "a\n  b\n// c\n  d\n", Entry::Scan, 0,
   "wrdsy:a { wrdsy:b wrdsy:d } eof", ""},
  {"three-level dedent", "a\n b\n  c\n   d\ne", Entry::Scan, 0,
   "wrdsy:a { wrdsy:b { wrdsy:c { wrdsy:d } } } wrdsy:e eof", ""},
  {"end of input at level 2", "a\n  b\n    c", Entry::Scan, 0,
   "wrdsy:a { wrdsy:b { wrdsy:c } } eof", ""},
  {"a path line starting with a slash", "a\n  /b\n", Entry::Scan, 0,
   "wrdsy:a { wrdsy:155 wrdsy:b } eof", ""},
  {"unit of 4 and a line of 6", "a\n    b\n      c\n", Entry::Scan, 0,
   "wrdsy:a { wrdsy:b wrdsy:c } eof", ":3:error: inconsistent indentation\n"},
  {"two levels at once", "a\n  b\n      c\n", Entry::Scan, 0,
   "wrdsy:a { wrdsy:b wrdsy:c } eof", ":3:error: inconsistent indentation\n"},
  {"braces with indented lines", "a {\n  b\n}\nc", Entry::Scan, 0,
   "wrdsy:a { wrdsy:b } wrdsy:c eof", ""},
  {"brace block without indentation", "a {\nb\n}\n", Entry::Scan, 0,
   "wrdsy:a { wrdsy:b } eof", ":2:error: inconsistent indentation\n"},
  {"'}' one level up closes the brace block", "a\n x {\n  y\n }\nb", Entry::Scan, 0,
   "wrdsy:a { wrdsy:79:x { wrdsy:80:y } } wrdsy:b eof", ""},
  {"'}' closing an indentation block", "a\n b }\nc", Entry::Scan, 0,
   "wrdsy:a { wrdsy:b } wrdsy:c eof", ":2:error: inconsistent indentation or extra '}'\n"},
  {"dedent over a brace block", "a {\n b\n  c\nd", Entry::Scan, 0,
   "wrdsy:a { wrdsy:b { wrdsy:c } } wrdsy:d eof",
   ":4:error: inconsistent indentation or missing '}'\n"},
  {"an extra '}' at top level is not reported", "}\na\n", Entry::Scan, 0,
   "} wrdsy:a eof", ""},
  {"lines inside parentheses", "f(a,\n      b)\nc", Entry::Get, 0,
   "wrdsy:f ( wrdsy:a , ;nl wrdsy:b ) ;nl wrdsy:c eof", ""},
  {"lines inside parentheses, scanned", "f(a,\n      b)\nc", Entry::Scan, 0,
   "wrdsy:f ( wrdsy:a , wrdsy:b ) wrdsy:c eof", ""},
  {"backslash line continuation", "a \\\n        b\nc", Entry::Get, 0,
   "wrdsy:a wrdsy:b ;nl wrdsy:c eof", ""},
  {"blanks", "a \tb", Entry::Blanks, 0, "wrdsy:a blank blank wrdsy:b eof", ""},
  // A carriage return is never delivered, also inside a token.
  {"carriage returns inside tokens", "a\rb 1\r2 +\r= <<\r= -\r1 3\r\n\r\r4", Entry::Get, 0,
   "wrdsy:ab intsy:12 wrdsy:159 wrdsy:168 intsy:-1 intsy:3 ;nl intsy:4 eof", ""},
  {"carriage returns inside tokens, floats", "1\r.5 2\r\n", Entry::Scan, kFloats,
   "floatsy:1.5 intsy:2 eof", ""},
  {"unexpected characters", "a $ \x01 \xe9 b", Entry::Scan, 0, "wrdsy:a wrdsy:b eof",
   ":1:error: unexpected character '$' (ascii 36)\n:1:error: unexpected character (ascii 1)\n"
   ":1:error: unexpected character (ascii -23)\n"},
  {"macro arguments", "#define F(a,b) [a|b]\nF(1, (2,\n 3))\nF\nx", Entry::Scan, 0,
   "[ intsy:1 wrdsy:151 ( intsy:2 , intsy:3 ) ] wrdsy:F wrdsy:79:x eof", ""},
  {"macro argument continued by a backslash", "#define S(a) #a\nS(x\\\ny)", Entry::Scan, 0,
   "strsy:x\\ny eof", ""},
  {"map mode", "a # b", Entry::Scan, kMap, "wrdsy:a # wrdsy:b eof", ""},
  // Each call allows 1000 replacements; the 2000th open input stops them.
  {"replacement budget exhausted", "#define A A\nA", Entry::Scan, 0,
   "pushed pushed wrdsy:A eof",
   ":2:error: macro recursion level too deep\n:2:error: macro recursion level too deep\n"
   ":2:error: infinitely recursive macro suspected\n"},
  {"macro call cut at the line end", "#define S(a) #a\nS(x\ny)", Entry::Scan, 0,
   "strsy:x wrdsy:80:y ) eof", ":2:error: missing ) in macro call\n"},
};

TEST(QZTokenStream, Cases) {
  vorntest::TempDir dir;
  for (const StreamCase& c : kStreams) {
    SCOPED_TRACE(c.name);
    RecordingLexer lx;
    lx.AllowFloats(c.modes & kFloats);
    lx.SetMapMode(c.modes & kMap);
    EXPECT_EQ(TokensOf(lx, c.source, c.entry), c.tokens);
    EXPECT_EQ(lx.err, c.errors);
    EXPECT_EQ(lx.errorCount, lx.errFlags);
    // The same source read from a file, whose tokens are mostly taken from its read buffer.
    RecordingLexer fromFile;
    fromFile.AllowFloats(c.modes & kFloats);
    fromFile.SetMapMode(c.modes & kMap);
    const std::string path = dir.Write("case.qz", c.source);
    ASSERT_TRUE(fromFile.OpenFile(path.c_str()));
    EXPECT_EQ(vorntest::Tokens(fromFile, c.entry), c.tokens);
    EXPECT_EQ(fromFile.errorCount, lx.errorCount);
  }
}

// A file's tokens are taken from its read buffer a run at a time; a memory text goes the general
// way. Sources bigger than the buffer, with tokens of every kind at every position against its
// edges (escapes, line ends, carriage returns inside tokens, indentation changes, comments among
// them), must give the same tokens, texts, lines and errors both ways, through each entry point,
// with and without float numbers.
TEST(QZTokenStream, FileAndMemoryTextsGiveTheSameTokens) {
  std::string body;
  for (int i = 0; body.size() < 140000; i++) {
    const int length = 1 + i % 23;
    body += std::string(static_cast<size_t>(length), static_cast<char>('a' + i % 26));
    body += std::to_string(i % 7);
    switch (i % 17) {
      case 0: body += "\n\tq "; break;
      case 1: body += "\\\n  x "; break;
      case 2: body += "\r\n\t"; break;
      case 3: body += "(0x1F, 2.5, -07, 123456789012345678901, 1e5, 3.)\n"; break;
      case 4: body += " // note\n"; break;
      case 5: body += "/* c */"; break;
      case 6: body += "_" + std::to_string(i) + "\n"; break;
      case 7: body += "\\t "; break;
      case 8: body += "\n\t\t+= -\r=1 a\rb 1\r2 3\r\n\t\t<<\r= ;; x;y"; break;
      case 9: body += "\n \t  \n\n\t\t\tdeep\n\t\tmid\n\tone\nzero\n"; break;
      case 10: body += "(a,\n\n  b)\n"; break;
      case 11: body += "<<=>>=!=<>**%=&&||^=~?:[x].y-1--z "; break;
      case 12: body += "\n\t\tf(x)\n\tg\n  h\n"; break;
      case 13: body += "\"text " + std::to_string(i) + " [a[\"b\"]c] \xc3\xa9]\" "; break;
      case 14: body += "\"esc\\\"aped\" \"\\[x]\" \"t\tab\" \"c\rr\" \"[a\nb]\" \"\" "; break;
      case 15: body += "\"open x\n"; break;
      default: body += ' ';
    }
  }
  vorntest::TempDir dir;
  for (int shift = 0; shift < 9; shift++) {
    SCOPED_TRACE(shift);
    const std::string src = std::string(static_cast<size_t>(shift), ' ') + body;
    const int entry = shift % 3;
    auto stream = [entry](RecordingLexer& lx) {
      std::string all;
      for (;;) {
        QZToken t = entry == 0 ? lx.GetToken() : entry == 1 ? lx.ScanToken() : lx.GetTokenWithBlanks();
        all += vorntest::RenderToken(lx, t) + "#" + std::to_string(t.value) + "@" + std::to_string(lx.GetLine()) + " ";
        const bool end = t.kind == kEof;
        t.Free();
        if (end) return all;
      }
    };
    RecordingLexer fromFile;
    fromFile.AllowFloats(shift % 2 == 1);
    const std::string path = dir.Write("big" + std::to_string(shift) + ".qz", src);
    ASSERT_TRUE(fromFile.OpenFile(path.c_str()));
    const std::string fileTokens = stream(fromFile);
    RecordingLexer fromText;
    fromText.AllowFloats(shift % 2 == 1);
    fromText.PushBuffer(src.c_str(), true, false, 1, 0);
    EXPECT_EQ(fileTokens, stream(fromText));
    // The reports name the file; a memory text has no name.
    std::string fileErrors = fromFile.err;
    const std::string name = fromFile.GetFileNameById(0);
    for (size_t at; !name.empty() && (at = fileErrors.find(name)) != std::string::npos;)
      fileErrors.erase(at, name.size());
    EXPECT_EQ(fileErrors, fromText.err);
    EXPECT_EQ(fromFile.wordCount, fromText.wordCount);
    EXPECT_EQ(fromFile.lineReports, fromText.lineReports);
    // A padded memory text is read by the window scanners, as a file's buffer is; the same
    // tokens as the text pushed plainly.
    const std::string padded = '\0' + src + std::string(16, '\0');
    RecordingLexer plain, fromPadded;
    plain.AllowFloats(shift % 2 == 1);
    fromPadded.AllowFloats(shift % 2 == 1);
    plain.PushTextPlain(src.c_str());
    fromPadded.PushPaddedText(padded.c_str() + 1);
    EXPECT_EQ(stream(plain), stream(fromPadded));
    EXPECT_EQ(plain.err, fromPadded.err);
    EXPECT_EQ(fromFile.wordCount, fromPadded.wordCount);
    EXPECT_EQ(plain.lineReports, fromPadded.lineReports);
  }
}

// The window scanners' line ends and words against the full scanner's: indentation by tabs and
// by spaces of several widths, mixed and inconsistent indentation, dedents of one to six levels
// at once (and of seventy), a dedent onto a '}', words up to 17 bytes that end at every kind of
// byte, macros among them, CRLF and lone CR line ends, all of it at every position against the
// end of the first 64 KiB. A file and a padded text are read by the window scanners, a plain
// text by the full scanner only: the same tokens, lines, indentation and errors every way.
TEST(QZTokenStream, WindowLineEndsAndWordsReadAsTheFullScanner) {
  auto block = [](const std::string& unit, int levels) {
    std::string s = "obj/d" + std::to_string(levels) + "\n";
    for (int k = 0; k <= levels; k++) {
      std::string pad;
      for (int i = 0; i < k + 1; i++) pad += unit;
      s += pad + "if (x" + std::to_string(k) + ")\n";
    }
    std::string deepest;
    for (int i = 0; i < levels + 2; i++) deepest += unit;
    return s + deepest + "return abcdefgh + abcdefghi\n";
  };
  std::string part;
  const char* const units[] = {"\t", "  ", "    ", "   ", "        ", "         ", "\t "};
  for (const char* unit : units)
    for (int levels = 1; levels <= 6; levels++) part += block(unit, levels);
  part += block("\t", 70);
  // Inconsistent indentation, a dedent onto a '}', comment and directive lines among blocks.
  part += "obj/m\n\tvar/a\n        var/b\n\t  var/c\n\t\t\tvar/d\n  \tvar/e\n";
  part += "obj/n\n\tproc/f()\n\t\tif (1)\n\t\t\treturn 1\n}\n\t\t// note\n\n#define Q 3\n\tvar/q = Q\n";
  part += "obj/p {\n\tif (1)\n\t\tif (2)\n\t\t\treturn 2\n}\n";
  // Words of every length to 17 ending at every kind of byte, macros among them.
  part += "#define abcd 4\n#define __w8__ x\n";
  const char* const stops[] = {" ", "\t", "\n", "\r\n", "\r", "(", "\\\n", "\\t", ".", "\"s\"", "/**/", "//c\n"};
  for (int n = 1; n <= 17; n++)
    for (const char* stop : stops) part += std::string("abcdefghijklmnopq").substr(0, static_cast<size_t>(n)) + stop;
  part += " __w8__ abcd __LINE__ 12345678 1234567 0x1F\n";
  std::string crlf;
  for (char c : part) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::string body = part + crlf;

  auto stream = [](RecordingLexer& lx, int entry) {
    std::string all;
    for (;;) {
      QZToken t = entry == 0 ? lx.GetToken() : entry == 1 ? lx.ScanToken() : lx.GetTokenWithBlanks();
      all += vorntest::RenderToken(lx, t) + "#" + std::to_string(t.value) + "@" + std::to_string(lx.GetLine()) + "/" +
             std::to_string(lx.lastIndent) + " ";
      const bool end = t.kind == kEof;
      t.Free();
      if (end) return all;
    }
  };
  vorntest::TempDir dir;
  // The edge of the first 64 KiB falls at each byte of a stretch of the body.
  const size_t lead = 65536 - 40;
  for (size_t shift = 0; shift < body.size(); shift += shift < 128 ? 1 : 331) {
    SCOPED_TRACE(shift);
    const std::string src = "//" + std::string(lead - shift - 3, 'c') + "\n" + body;
    const int entry = static_cast<int>(shift % 3);
    // A memory text read from line 1, as the file is.
    RecordingLexer fromText;
    fromText.PushBuffer(src.c_str(), true, false, 1, 0);
    RecordingLexer fromFile;
    const std::string path = dir.Write("w.qz", src);
    ASSERT_TRUE(fromFile.OpenFile(path.c_str()));
    EXPECT_EQ(stream(fromFile, entry), stream(fromText, entry));
    std::string fileErrors = fromFile.err;
    const std::string name = fromFile.GetFileNameById(0);
    for (size_t at; !name.empty() && (at = fileErrors.find(name)) != std::string::npos;) fileErrors.erase(at, name.size());
    EXPECT_EQ(fileErrors, fromText.err);
    EXPECT_EQ(fromFile.wordCount, fromText.wordCount);
    // A padded text against the same text pushed plainly (both from the line of no input).
    const std::string padded = '\0' + src + std::string(16, '\0');
    RecordingLexer plain, fromPadded;
    plain.PushTextPlain(src.c_str());
    fromPadded.PushPaddedText(padded.c_str() + 1);
    EXPECT_EQ(stream(fromPadded, entry), stream(plain, entry));
    EXPECT_EQ(fromPadded.err, plain.err);
    EXPECT_EQ(fromPadded.wordCount, plain.wordCount);
  }
}

// Texts are taken from a file's read buffer whole when they lie in it on one line; one that
// the buffer's end cuts, at any byte, is read as from memory.
TEST(QZTokenStream, TextsCutByTheReadBufferReadAsFromMemory) {
  const char* const texts[] = {
    "\"Thing [label] counts [t[\"q\"]] after [n].\"",
    "\"esc\\\"aped [x\\]y] z\"",
    "\"cr\r\nx\"",
    "\"[a\nb] c\"",
    "\"[a[b]\"c\"] d\"",
  };
  vorntest::TempDir dir;
  for (const char* text : texts) {
    const size_t length = strlen(text);
    for (size_t k = 0; k <= length + 2; k++) {
      SCOPED_TRACE(std::string(text) + " cut after " + std::to_string(k));
      // The text's opening quote is k bytes before the end of the first 64 KiB.
      const size_t quoteAt = 65536 - k;
      std::string src = "//" + std::string(quoteAt - 4 - 3, 'c') + "\n";
      src += std::string("a = ") + text + " b\n\"tail\"\n";
      ASSERT_EQ(src.find('"'), quoteAt);
      auto stream = [](RecordingLexer& lx) {
        std::string all;
        for (;;) {
          QZToken t = lx.GetToken();
          all += vorntest::RenderToken(lx, t) + "#" + std::to_string(t.value) + "@" + std::to_string(lx.GetLine()) + " ";
          const bool end = t.kind == kEof;
          t.Free();
          if (end) return all;
        }
      };
      RecordingLexer fromFile;
      const std::string path = dir.Write("edge.qz", src);
      ASSERT_TRUE(fromFile.OpenFile(path.c_str()));
      RecordingLexer fromText;
      fromText.PushBuffer(src.c_str(), true, false, 1, 0);
      EXPECT_EQ(stream(fromFile), stream(fromText));
      EXPECT_EQ(fromFile.errorCount, fromText.errorCount);
    }
  }
}

TEST(QZTokenStream, UnterminatedBlockCommentReportsWhereItBegan) {
  vorntest::TempDir dir;
  std::string path = dir.Write("c.qz", "a\n  b /* one\n /* two */\n");
  RecordingLexer lx;
  ASSERT_TRUE(lx.OpenFile(path.c_str()));
  EXPECT_EQ(vorntest::Tokens(lx), "wrdsy:a { wrdsy:b } eof");
  // The report names the place the unclosed comment began, by base name and line.
  std::string name = lx.GetFileNameById(0);
  EXPECT_EQ(lx.err, name + ":4:error: end of file reached inside of comment\nc.qz:2: beginning of comment\n");
  EXPECT_EQ(lx.errorCount, 1);
}

TEST(QZTokenStream, DeepCommentNestingIsCounted) {
  std::string src = "a ";
  for (int i = 0; i < 200000; i++) src += "/*";
  for (int i = 0; i < 200000; i++) src += "*/";
  src += " b";
  RecordingLexer lx;
  EXPECT_EQ(TokensOf(lx, src), "wrdsy:a wrdsy:b eof");
  EXPECT_EQ(lx.err, "");
}

TEST(QZTokenStream, ManyBlankLinesDoNotRecurse) {
  std::string src = "a\n  b";
  src += std::string(300000, '\n');
  src += "  c\n";
  RecordingLexer lx;
  EXPECT_EQ(TokensOf(lx, src), "wrdsy:a { wrdsy:b wrdsy:c } eof");
}

TEST(QZNumbers, Low16Bits) {
  EXPECT_EQ(Low16Bits(31), 31);
  EXPECT_EQ(Low16Bits(65536 + 7), 7);
  EXPECT_EQ(Low16Bits(-5), 65531);
  EXPECT_EQ(Low16Bits(1e300), 0xFFFF);
  EXPECT_EQ(Low16Bits(-1e300), 0);
  EXPECT_EQ(Low16Bits(NAN), 0);
}

TEST(QZNumbers, ParseNumberAndInteger) {
  struct Case {
    const char* text;
    double number;   // ParseNumber
    int numberBad;
    double integer;  // ParseInteger
    int integerBad;
  };
  const Case cases[] = {
    {"0x1F", 31, 0, 31, 0},   {"010", 8, 0, 8, 0},      {"09", 0, 1, 0, 1},
    {"12", 12, 0, 12, 0},     {"-3", -3, 0, -3, 0},     {"1.5", 1.5, 0, 1, 1},
    {"0e5", 0, 1, 0, 1},      {"1.#IND", 0, 0, 1, 1},   {"1.#INX", 1, 1, 1, 1},
    {"0.25", 0.25, 0, 0, 1},  {"2e3", 2000, 0, 2, 1},
    // Decimal integers at the edges of the direct reading and past them.
    {"0", 0, 0, 0, 0},        {"7", 7, 0, 7, 0},        {"-7", -7, 0, -7, 0},
    {"123456789012345678", 123456789012345678.0, 0, 123456789012345678.0, 0},
    {"-123456789012345678", -123456789012345678.0, 0, -123456789012345678.0, 0},
    {"9223372036854775807", 9223372036854775807.0, 0, 9223372036854775807.0, 0},
    {"99999999999999999999", 1e20, 0, 9223372036854775807.0, 0},
    {"-0", 0, 0, 0, 0},       {"+5", 5, 0, 5, 0},       {"5x", 5, 1, 5, 1},
    {"-", 0, 1, 0, 1},        {"12 ", 12, 1, 12, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int bad = 0;
    EXPECT_EQ(QZLexer::ParseNumber(c.text, &bad), c.number);
    EXPECT_EQ(bad, c.numberBad);
    bad = 0;
    EXPECT_EQ(QZLexer::ParseInteger(c.text, &bad), c.integer);
    EXPECT_EQ(bad, c.integerBad);
  }
  EXPECT_EQ(QZLexer::ParseNumber("1.#INF"), HUGE_VAL);
  EXPECT_EQ(QZLexer::ParseNumber("-1.#INF"), -HUGE_VAL);
  EXPECT_EQ(QZLexer::ParseNumber("bad"), 0);  // no flag: nothing is written
}

TEST(QZTokenStream, MacroRecursionIsBounded) {
  struct Case {
    const char* source;
    const char* message;
  };
  const Case cases[] = {
    {"#define A A\nA", "macro recursion level too deep"},
    {"#define A(x) A(x)\nA(1)", "macro recursion level too deep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    RecordingLexer lx;
    lx.PushBuffer(c.source, true, false, 1, 0);
    for (int i = 0; i < 5000; i++) {
      QZToken t = lx.ScanToken();
      if (t.kind == kEof) break;
    }
    EXPECT_NE(lx.err.find(c.message), std::string::npos) << lx.err;
  }
}

TEST(QZTokenStream, InputDepthLimitStopsExpansion) {
  // Each replacement leaves one more input open until the depth limit turns the word back into
  // a word.
  RecordingLexer lx;
  lx.PushBuffer("#define A A x\nA", true, false, 1, 0);
  std::string err;
  int words = 0;
  for (int i = 0; i < 20000; i++) {
    QZToken t = lx.ScanToken();
    if (t.kind == kEof) break;
    if (t.kind == wrdsy) words++;
  }
  EXPECT_NE(lx.err.find("infinitely recursive macro suspected"), std::string::npos);
  EXPECT_GT(words, 1000);
}

TEST(QZTokenStream, ExpansionLimit) {
  RecordingLexer lx;
  lx.SetExpansionLimit(3);
  EXPECT_EQ(TokensOf(lx, "#define A 1\nA A A A A"),
            "intsy:1 intsy:1 intsy:1 wrdsy:A wrdsy:A eof");
  EXPECT_EQ(lx.err, ":2:error: too many macro expansions (at most 3)\n");

  RecordingLexer bx;
  bx.SetExpansionLimit(0, 10);
  EXPECT_EQ(TokensOf(bx, "#define A 1\nA A A A A"), "intsy:1 intsy:1 intsy:1 wrdsy:A wrdsy:A eof");
  EXPECT_EQ(bx.err, ":2:error: macro expansions too long in total (at most 10 bytes)\n");
}

}  // namespace
