// The C-string helpers: null-tolerant comparisons, growing copies and buffers, URL decoding,
// line and column layout, and the ASCII classes.
#include "libvorn/utils/cstr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctype.h>
#include <string>

namespace {

std::string Take(char* s) {
  std::string out = s ? s : "(null)";
  free(s);
  return out;
}

int VFormat(char** buf, int offset, int* size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = VFormatRealloc(buf, offset, size, format, ap);
  va_end(ap);
  return n;
}

TEST(CStr, AsciiClassesMatchTheCLocaleAndIgnoreHighBytes) {
  for (int c = 0; c < 128; ++c) {
    EXPECT_EQ(AsciiIsSpace(c), isspace(c) != 0) << c;
    EXPECT_EQ(AsciiIsDigit(c), isdigit(c) != 0) << c;
    EXPECT_EQ(AsciiIsAlpha(c), isalpha(c) != 0) << c;
    EXPECT_EQ(AsciiIsAlnum(c), isalnum(c) != 0) << c;
    EXPECT_EQ(AsciiIsXDigit(c), isxdigit(c) != 0) << c;
    EXPECT_EQ(AsciiIsPunct(c), ispunct(c) != 0) << c;
    EXPECT_EQ(AsciiIsPrint(c), isprint(c) != 0) << c;
    EXPECT_EQ(AsciiIsCntrl(c), iscntrl(c) != 0) << c;
    EXPECT_EQ(AsciiToUpper(c), toupper(c)) << c;
    EXPECT_EQ(AsciiToLower(c), tolower(c)) << c;
  }
  for (int c : {-1, -23, -128, 0xE9, 0xFF}) {
    EXPECT_FALSE(AsciiIsSpace(c) || AsciiIsAlnum(c) || AsciiIsPunct(c) || AsciiIsPrint(c)) << c;
    EXPECT_EQ(AsciiToUpper(c), c);
    EXPECT_EQ(AsciiHexValue(c), -1);
  }
  EXPECT_EQ(AsciiHexValue('b'), 11);
  EXPECT_EQ(AsciiHexValue('F'), 15);
}

TEST(CStr, ComparisonsOrderNullFirstAndIgnoreCase) {
  const char* same = "same";
  struct Case {
    const char* a;
    const char* b;
    int n;          // -1: StrCaseCmpNull, else StrNCaseCmpNull over n
    int expected;
  };
  const Case cases[] = {
      {"abc", "ABD", -1, -1},
      {"abc", "ab", -1, 1},
      {"ab", "abc", -1, -1},
      {nullptr, "", -1, -1},
      {"", nullptr, -1, 1},
      {nullptr, nullptr, -1, 0},
      {same, same, -1, 0},
      {"Hello", "hELLO", -1, 0},
      {"a\xE9", "a", -1, 1},        // a longer string is larger even with a high byte
      {"\xE9", "a", -1, -1},        // high bytes compare as negative chars
      {"abcX", "ABCy", 3, 0},
      {"abcX", "ABCy", 4, -1},
      {"ab", "ABc", 2, 0},
      {"ab", "ABc", 3, -1},
      {"x", "y", 0, 0},
  };
  for (const Case& c : cases) {
    int got = c.n < 0 ? StrCaseCmpNull(c.a, c.b) : StrNCaseCmpNull(c.a, c.b, c.n);
    EXPECT_EQ(got, c.expected) << (c.a ? c.a : "null") << " / " << (c.b ? c.b : "null") << " n=" << c.n;
  }
  EXPECT_LT(StrCmpNull(nullptr, "a"), 0);
  EXPECT_GT(StrCmpNull("a", nullptr), 0);
  EXPECT_EQ(StrCmpNull(nullptr, nullptr), 0);
  EXPECT_LT(StrCmpNull("a", "b"), 0);

  // A count past 16 bits compares the whole length instead of a wrapped few bytes.
  std::string a(70000, 'k'), b(70000, 'k');
  b[69999] = 'z';
  EXPECT_NE(StrNCaseCmpNull(a.c_str(), b.c_str(), 70000), 0);
}

TEST(CStr, PrefixSuffixAndTableLookups) {
  int pos = 0;
  EXPECT_TRUE(StrStartsWith("key=value", "key", &pos));
  EXPECT_EQ(pos, 3);
  EXPECT_TRUE(StrStartsWith("key=value", "=v", &pos));
  EXPECT_EQ(pos, 5);
  EXPECT_FALSE(StrStartsWith("key=value", "x", &pos));
  EXPECT_EQ(pos, 5);
  pos = 50;   // beyond the text
  EXPECT_FALSE(StrStartsWith("short", "", &pos));
  EXPECT_TRUE(StrStartsWith("abc", "ab"));
  EXPECT_FALSE(StrStartsWith(nullptr, "a"));

  EXPECT_TRUE(StrEndsWith("world.qzb", ".qzb"));
  EXPECT_FALSE(StrEndsWith("world.qzb", ".QZB"));
  EXPECT_FALSE(StrEndsWith("b", "ab"));
  EXPECT_FALSE(StrEndsWith(nullptr, ""));

  const char* table[] = {"alpha", nullptr, "Beta", "beta"};
  EXPECT_EQ(FindStringIndex("beta", table, 4), 3);
  EXPECT_EQ(FindStringNoCase("BETA", table, 4), 2);
  EXPECT_EQ(FindStringIndex("gamma", table, 4), -1);
  EXPECT_EQ(FindStringNoCase(nullptr, table, 4), -1);
  EXPECT_EQ(FindStringNoCase(table[0], table, 4), 0);
}

TEST(CStr, CopiesJoinsAndPointerArrays) {
  EXPECT_EQ(StrDup(nullptr), nullptr);
  EXPECT_EQ(Take(StrNDup("abcdef", 3)), "abc");
  EXPECT_EQ(Take(StrNDup("ab", 5)), "ab");
  EXPECT_EQ(Take(StrPrepend("pre-", StrDup("fix"))), "pre-fix");
  EXPECT_EQ(Take(StrPrepend(nullptr, nullptr)), "");
  char* s = StrAppendRealloc(nullptr, "one");
  s = StrAppendRealloc(s, ",two");
  s = StrAppendRealloc(s, nullptr);
  EXPECT_EQ(Take(s), "one,two");

  void** array = nullptr;
  int count = 0;
  static int items[40];
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(PushPointer(&array, &count, &items[i]));
  ASSERT_EQ(count, 40);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(array[i], &items[i]);
  free(array);

  char** texts = nullptr;
  int n = 0;
  AppendToStringArray(&texts, &n, const_cast<char*>("x"));
  EXPECT_EQ(n, 1);
  EXPECT_STREQ(texts[0], "x");
  free(texts);
}

TEST(CStr, TrimmingAndCounting) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"  a b \t\r\n", "a b"}, {"\v\f", ""}, {"", ""}, {"x", "x"}, {"\xA0y\xA0", "\xA0y\xA0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Take(TrimCopy(c.in)), c.out);
    std::string buf = c.in;
    TrimInPlace(buf.data());
    EXPECT_STREQ(buf.c_str(), c.out);
  }
  TrimInPlace(nullptr);
  EXPECT_EQ(CountLines("a\nb\n\n"), 3);
  EXPECT_EQ(CountLines(nullptr), 0);
}

TEST(CStr, StaticBuffersForEscapesAndBlanks) {
  EXPECT_STREQ(HtmlEscapeNumericStatic("<a&b>"), "&#60;a&#38;b&#62;");
  std::string many(100, '<');
  std::string expected;
  for (int i = 0; i < 100; ++i) expected += "&#60;";
  EXPECT_EQ(std::string(HtmlEscapeNumericStatic(many.c_str())), expected);
  EXPECT_STREQ(HtmlEscapeNumericStatic(""), "");
  EXPECT_EQ(HtmlEscapeNumericStatic(nullptr), nullptr);

  for (int n : {0, 3, 6, 7, 200}) EXPECT_EQ(std::string(SpaceString(n)), std::string(n, ' ')) << n;
  EXPECT_EQ(std::string(SpaceString(65536 + 2)), "  ");   // a 16-bit count
}

TEST(CStr, VFormatReallocGrowsExactly) {
  char* buf = nullptr;
  int size = 0;
  // Room for the format first, then exactly the formatted length + 1.
  EXPECT_EQ(VFormat(&buf, 0, &size, "%s", "hello world"), 11);
  EXPECT_EQ(size, 12);
  EXPECT_STREQ(buf, "hello world");
  // Appending at an offset reformats the same arguments after growing.
  EXPECT_EQ(VFormat(&buf, 11, &size, "-%d-%s", 12345, "tail"), 11);
  EXPECT_EQ(size, 23);
  EXPECT_STREQ(buf, "hello world-12345-tail");
  // A short text fits without growth.
  EXPECT_EQ(VFormat(&buf, 0, &size, "%c", 'z'), 1);
  EXPECT_EQ(size, 23);
  EXPECT_EQ(VFormat(&buf, 0, &size, nullptr), -1);
  EXPECT_EQ(VFormat(&buf, 30, &size, "x"), -1);   // offset past the buffer
  free(buf);
}

TEST(CStr, UrlDecodeCharUnits) {
  struct Case {
    const char* in;
    std::string out;
  };
  const Case cases[] = {
      {"a%0D%0Ab+c%zz", std::string("a\nb c%zz")},
      {"%41%4a%", "AJ%"},
      {"%0A", "\n"},                 // a newline with nothing before it
      {"x%0d%0a%0d%0ay", "x\n\ny"},
      {"%00z", std::string("\0z", 2)},
      {"%4", "%4"},
  };
  for (const Case& c : cases) {
    char out[64];
    int at = 0;
    const char* p = c.in;
    while (*p) UrlDecodeChar(&p, out, &at);
    EXPECT_EQ(std::string(out, at), c.out) << c.in;
  }
}

TEST(CStr, RemoveDuplicateLinesKeepsFirstsAndEmptyLines) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"a\nb\na\n\nb", "a\nb\n\n"},
      {"x\n\n\n", "x\n\n\n"},
      {"a\na\na\na\n", "a\n"},
      {"ab\na\nb\nab", "ab\na\nb\n"},
      {"one", "one"},
      {"a\nb\nc\nb\na\nc\nd", "a\nb\nc\nd"},
  };
  for (const Case& c : cases) {
    std::string buf = c.in;
    RemoveDuplicateLines(buf.data());
    EXPECT_STREQ(buf.c_str(), c.out) << c.in;
  }
}

TEST(CStr, FormatInColumnsLaysOutRows) {
  char a[] = "a", bb[] = "bb", ccc[] = "ccc", amp[] = "x&y";
  char* three[] = {a, bb, ccc};
  EXPECT_EQ(Take(FormatInColumns(three, 3, 12)), "a     bb\nccc   \n");
  char* two[] = {a, bb};
  EXPECT_EQ(Take(FormatInColumns(two, 2, 12)), "a    bb\n\n");   // a full last row
  EXPECT_EQ(Take(FormatInColumns(nullptr, 0, 80)), "\n");
  char* narrow[] = {amp, a};
  // Width below one column still gives one per row; escaping does not count towards padding.
  EXPECT_EQ(Take(FormatInColumns(narrow, 2, 2)), "x&#38;y\na\n\n");
  char* wide[] = {amp, a};
  EXPECT_EQ(Take(FormatInColumns(wide, 2, 6)), "x&#38;y\na\n\n");
  EXPECT_EQ(Take(FormatInColumns(wide, 2, 12)), "x&#38;y   a\n\n");
}

TEST(CStr, StripFmtCodesCompactsInPlace) {
  char text[] = {'A', '\xFF', '\x15', 'B', '\0'};
  char* end = StripFmtCodes(text);
  EXPECT_STREQ(text, "AB");
  EXPECT_EQ(end, text + 2);

  char tail[] = {'x', '\xFF', '\0'};
  EXPECT_EQ(StripFmtCodes(tail), tail + 1);
  EXPECT_STREQ(tail, "x");

  char doubled[] = {'\xFF', '\xFF', 'q', '\xFF', '\x01', '\0'};
  EXPECT_EQ(StripFmtCodes(doubled), doubled + 1);
  EXPECT_STREQ(doubled, "q");

  char plain[] = "plain";
  EXPECT_EQ(StripFmtCodes(plain), nullptr);
  EXPECT_STREQ(plain, "plain");
  EXPECT_EQ(StripFmtCodes(nullptr), nullptr);
}

TEST(CStr, CopyForLogMasksControlBytesAndCutsLongTexts) {
  struct Case {
    std::string text;
    size_t size;
    std::string logged;
  };
  const Case cases[] = {
      {"plain text", 32, "plain text"},
      {"a\nb\rc\x1b[2J\bd\x7f\te", 32, "a?b?c?[2J?d??e"},
      {"caf\xc3\xa9", 32, "caf\xc3\xa9"},   // bytes past ASCII stay
      {"exactly7", 9, "exactly7"},
      {"one byte too long", 17, "one byte too ..."},
      {"\x01\x02\x03\x04\x05\x06", 6, "??..."},
      {"", 8, ""},
      {"abc", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char out[64];
    memset(out, 'z', sizeof out);
    EXPECT_EQ(CopyForLog(out, c.size, c.text.c_str()), out);
    EXPECT_EQ(std::string(out), c.logged);
  }
  char out[4] = "zz";
  EXPECT_STREQ(CopyForLog(out, sizeof out, nullptr), "");
  EXPECT_EQ(CopyForLog(out, 0, "x"), out);
  EXPECT_STREQ(out, "");   // size 0 writes nothing
}

}  // namespace
