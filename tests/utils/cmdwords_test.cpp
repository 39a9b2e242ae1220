#include "libvorn/utils/cmdwords.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libvorn/utils/debugio.h"

namespace {

// Collects report lines so that tests can see what was reported.
class LineSink : public DebugIO {
public:
  void DebugIO_Event(const char* text) override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

// A (buffer, capacity, length) triple that frees itself.
struct GrowBuf {
  char* buffer = nullptr;
  uint16_t capacity = 0;
  uint16_t length = 0;
  ~GrowBuf() { free(buffer); }
  std::string Text() const { return buffer ? std::string(buffer, length) : std::string(); }
};

std::string Shown(const char* s) { return s ? "'" + std::string(s) + "'" : "(null)"; }

// Offset of p in s, -1 for null.
long At(const char* s, const char* p) { return p ? static_cast<long>(p - s) : -1; }

TEST(CmdWords, TokenBoundaries) {
  struct Case {
    const char* text;
    long end;
    bool complete;
    long next;
  };
  const Case cases[] = {
      {"abc def", 3, true, 4},
      {"'abc def' more", 9, true, 10},
      {"'abc", 4, false, 4},
      {"abc", 3, false, 3},
      {"abc ", 3, true, 4},
      {"'abc'", 5, true, 5},
      {"'a'b c'", 7, false, 7},            // the quote before b opens a level never closed
      {"'say 'hi' now'", 14, true, 14},    // nested: the token runs to the last quote mark
      {"one   two", 3, true, 6},
      {"a\\ b c", 4, true, 5},             // an escaped space stays inside the token
      {"a\\", 2, false, 2},                // a lone backslash at the end ends the text
      {"'it\\'s' x", 7, true, 8},
      {"\"a 'b' c\" d", 9, true, 10},      // the other quote character is ordinary
      {"\"x\\", 3, false, 3},
      {"a\vb\fc d", 5, true, 6},           // vertical tab and form feed do not end a word
      {"x\ty", 1, true, 2},
      {"x\ry", 1, true, 2},
      {"x\ny", 1, true, 2},
      {"\"\"", 2, true, 2},
      {"'' \t\n x", 2, true, 6},
      {"'a' \v", 3, true, 5},               // any C white space closes a quote level
      {" x", 0, true, 1},
      {"", 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Shown(c.text));
    EXPECT_EQ(c.end, At(c.text, TokenEnd(c.text)));
    bool complete = !c.complete;
    EXPECT_EQ(c.end, At(c.text, ScanToken(c.text, &complete)));
    EXPECT_EQ(c.complete, complete);
    EXPECT_EQ(c.complete, IsWordComplete(c.text));
    EXPECT_EQ(c.next, At(c.text, NextWord(c.text)));
    char* first = CopyFirstWord(c.text);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(std::string(c.text, c.end), first);
    free(first);
  }
  bool complete = true;
  EXPECT_EQ(nullptr, ScanToken(nullptr, &complete));
  EXPECT_FALSE(complete);
  EXPECT_EQ(nullptr, TokenEnd(nullptr));
  EXPECT_FALSE(IsWordComplete(nullptr));
  EXPECT_EQ(nullptr, CopyFirstWord(nullptr));
  EXPECT_EQ(nullptr, NextWord(nullptr));
}

TEST(CmdWords, WordStartsAlwaysAdvance) {
  // Walking a text by NextWord must reach its end whatever the bytes; a walk that stalls would
  // hang every search over word starts.
  const char* texts[] = {"a\\", "'", "\"\\", " \t ", "'a'b'c", "\\\\\\", "x\v\f y", "'' ''"};
  for (const char* t : texts) {
    int words = 0;
    for (const char* w = t; *w; w = NextWord(w)) {
      ASSERT_GT(NextWord(w), w) << Shown(t);
      ASSERT_LT(++words, 100) << Shown(t);
    }
  }
}

TEST(CmdWords, UnquoteAndDotIndex) {
  const struct {
    const char* text;
    const char* unquoted;
  } unquote[] = {
      {"'it\\'s'", "it's"},  {"'ab'cd", "ab"},   {"plain", "plain"}, {"\"a\\\\b\" x", "a\\b"},
      {"'abc", "abc"},       {"'ab\\", "ab"},    {"\"\"", ""},       {" 'x'", " 'x'"},
      {"\"it's\"", "it's"},  {"", ""},
  };
  for (const auto& c : unquote) {
    char* u = UnquoteWord(c.text);
    ASSERT_NE(nullptr, u) << Shown(c.text);
    EXPECT_STREQ(c.unquoted, u) << Shown(c.text);
    free(u);
  }
  EXPECT_EQ(nullptr, UnquoteWord(nullptr));

  const struct {
    const char* text;
    int n;
  } dots[] = {
      {"sword.2", 2},      {"sword.2 red", 2},        {"sword", 0},        {"a.b.3", 3},
      {"sword.x", 0},      {"sword.010", 8},          {"'sword.2'", 0},    {"sword.0x1f", 31},
      {"sword\\.2", 0},    {"sword\\.2.3", 3},        {"sword 1.2", 0},    {"sword.2x", 0},
      {"sword.2\t", 0},    {"sword\\", 0},            {"sword.-2", 0},     {".5", 5},
      {"sword.09", 0},     {"sword.99999999999999999999", INT_MAX},      {"", 0},
  };
  for (const auto& c : dots) EXPECT_EQ(c.n, ParseDotIndex(c.text)) << Shown(c.text);
  EXPECT_EQ(0, ParseDotIndex(nullptr));
}

TEST(CmdWords, MatchCommandPattern) {
  struct Case {
    const char* typed;
    const char* name;
    long end;  // offset in name where the match ended, -1 for no match
  };
  const Case cases[] = {
      {"red-ball", "red ball", 8},
      {"red-ball", "red-ball", 8},
      {"red ball", "red", 3},         // typed words past the name's end are not matched
      {"red-ball", "red", -1},
      {"sword.2", "sword", 5},        // the ordinal picks a match and is not matched itself
      {"sword.2 red", "sword", 5},
      {"sword.0x1F", "sword", 5},
      {"SWORD", "sword", 5},
      {"sw", "sword", 2},
      {"sword", "sw", -1},
      {"re-ba", "red ball", -1},
      {"red-ball", "redxball", -1},   // '-' stands for a space or '-' only
      {"a-b", "a.b", -1},
      {"a.b", "a.b.c", 3},
      {"a.b", "a b", -1},
      {"sword.x", "sword", -1},
      {"sword.x", "sword.xl", 7},
      {"x\\ty", "x\ty", 3},
      {"x\\ny", "x\ny", 3},
      {"x\\ry", "x\ry", 3},
      {"x\\.2", "x.2", 3},
      {"x\\", "xyz", 1},
      {"abc\\", "abc", 3},
      {"x\\q", "xy", -1},
      {"x\\Q", "xq", -1},             // an escape names the exact byte
      {"x\\-y", "x-y", 3},
      {"x\\-y", "x y", -1},
      {"red\tb", "red\tball", 5},
      {"red\tb", "red ball", -1},
      {"red b", "red\tball", -1},
      {"sword", "\xFF\x16sword", 7},  // the improper mark before the first letter is skipped
      {"swo", "\xFF\x16sword", 5},
      {"long sword", "long \xFF\x01sword", 12},
      {"xsword", "x\xFF\x16sword", 8},
      {"ab", "a\xFF", -1},
      {"a", "\xFF\x16", -1},
      {"", "abc", 0},
      {"", "", 0},
      {"a", "", -1},
      {nullptr, "abc", -1},
      {"abc", nullptr, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Shown(c.typed) + " against " + Shown(c.name));
    EXPECT_EQ(c.end, At(c.name, MatchCommandPattern(c.typed, c.name)));
    bool whole = c.end >= 0 && c.name[c.end] == 0 && (c.typed[0] || !c.name[0]);
    EXPECT_EQ(whole, MatchWholeCommandPattern(c.typed, c.name));
  }
}

TEST(CmdWords, OverlongSegmentNeverMatches) {
  // A segment longer than 65535 bytes would be compared on its first few bytes if its length
  // wrapped to 16 bits; it must be a plain mismatch.
  std::string typed = "abc" + std::string(65536, 'x');
  EXPECT_EQ(nullptr, MatchCommandPattern(typed.c_str(), "abc"));
  EXPECT_EQ(nullptr, MatchCommandPattern(typed.c_str(), "abcd"));
  EXPECT_FALSE(FindCommandPattern(typed.c_str(), "red abc"));
  EXPECT_FALSE(MatchCommandPatternTail(typed.c_str(), "abc"));
  // The same text typed in full still matches itself.
  EXPECT_TRUE(MatchWholeCommandPattern(typed.c_str(), typed.c_str()));
  // Long texts made of short segments match normally.
  std::string words;
  for (int i = 0; i < 20000; i++) words += "abcd-";
  words += "e";
  std::string name = words;
  for (char& ch : name)
    if (ch == '-') ch = ' ';
  EXPECT_TRUE(MatchWholeCommandPattern(words.c_str(), name.c_str()));
}

TEST(CmdWords, SearchesOverWordStarts) {
  struct Case {
    const char* typed;
    const char* name;
    long start, end;
    bool find, atWord, tail;
  };
  const Case cases[] = {
      {"ball", "red ball", 4, 8, true, true, true},
      {"red", "red ball", 0, 3, true, true, false},
      {"ball", "red  ball", 5, 9, true, true, true},
      {"", "red ball", 0, 0, true, false, false},
      {"", "", -1, -1, false, true, false},
      {"blue", "red ball", -1, -1, false, false, false},
      {"x", "", -1, -1, false, false, false},
      {"b", "'big ball' box", 11, 12, true, true, false},  // a quoted part is one word
      {"box", "'big ball' box", 11, 14, true, true, true},
      {"sw", "long sword sword", 5, 7, true, true, false},
      {"sword", "sword sword", 0, 5, true, true, true},  // any word start may end the name
      {"ball.2", "red ball", 4, 8, true, true, true},
      {nullptr, "red", -1, -1, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Shown(c.typed) + " in " + Shown(c.name));
    const char* end = c.name;  // must be overwritten
    EXPECT_EQ(c.start, At(c.name, FindCommandPatternStart(c.typed, c.name, &end)));
    EXPECT_EQ(c.end, At(c.name, end));
    EXPECT_EQ(c.start, At(c.name, FindCommandPatternStart(c.typed, c.name, nullptr)));
    EXPECT_EQ(c.end, At(c.name, FindCommandPatternEnd(c.typed, c.name)));
    EXPECT_EQ(c.find, FindCommandPattern(c.typed, c.name));
    EXPECT_EQ(c.atWord, MatchCommandPatternAtWord(c.typed, c.name));
    EXPECT_EQ(c.tail, MatchCommandPatternTail(c.typed, c.name));
  }
  EXPECT_EQ(nullptr, FindCommandPatternStart("a", nullptr, nullptr));
  EXPECT_FALSE(FindCommandPattern("a", nullptr));
  EXPECT_FALSE(MatchCommandPatternAtWord("", nullptr));
  EXPECT_FALSE(MatchCommandPatternTail("a", nullptr));
}

TEST(CmdWords, CompareCommandPatterns) {
  const struct {
    const char* typed;
    const char* a;
    const char* b;
    int result;
  } cases[] = {
      {"sw", "sword", "long sword", -1},
      {"sw", "long sword", "sword", 1},
      {"sword", "sword", "swordfish", -1},        // to the end beats partial
      {"sword", "swordfish", "long sword", 1},    // ... even at a later word
      {"x", "sword", "long sword", 0},
      {"sw", "sword", "swine", 0},
      {"ball", "red ball", "blue ball", 0},
      {"sw", "", "sword", 1},
      {"sw", "sword", nullptr, -1},
      {"sw", nullptr, nullptr, 0},
      {nullptr, "sword", "sword", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.result, CompareCommandPatterns(c.typed, c.a, c.b))
        << Shown(c.typed) << ": " << Shown(c.a) << " / " << Shown(c.b);
}

TEST(CmdWords, AppendCommandWordReadsBackAsOneWord) {
  struct Case {
    const char* word;
    const char* escaped;
    const char* raw;
  };
  const Case cases[] = {
      {"look at", "look-at", "look-at"},
      {"item.2", "item\\.2", "item\\.2"},
      {"it's", "it\\'s", "it\\'s"},
      {"a\\b", "a\\\\b", "a\\b"},
      {"end\\", "end\\\\", "end\\"},
      {"tab\there", "tab\\there", "tab\\there"},
      {"l1\nl2\r", "l1\\nl2\\r", "l1\\nl2\\r"},
      {"say \"hi\"", "say-\\\"hi\\\"", "say-\\\"hi\\\""},
      {"\"quoted text\"", "\\\"quoted-text\\\"", "\"quoted text\""},
      {"'single'", "\\'single\\'", "'single'"},
      {"v1.5x", "v1.5x", "v1.5x"},
      {"1.5 2", "1\\.5-2", "1\\.5-2"},
      {"v.0x1f", "v\\.0x1f", "v\\.0x1f"},
      {"a.b", "a.b", "a.b"},
      {".5", "\\.5", "\\.5"},
      {"a\vb", "a\vb", "a\vb"},
      {"x\xFF\x16y", "x\xFF\x16y", "x\xFF\x16y"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Shown(c.word));
    GrowBuf plain, raw;
    GrowBufAppend(&plain.buffer, &plain.capacity, &plain.length, "get ");
    AppendCommandWord(&plain.buffer, &plain.capacity, &plain.length, c.word);
    EXPECT_EQ(std::string("get ") + c.escaped, plain.Text());
    EXPECT_EQ(strlen(plain.buffer), plain.length);
    AppendCommandWordRaw(&raw.buffer, &raw.capacity, &raw.length, c.word);
    EXPECT_EQ(c.raw, raw.Text());

    // The escaped form is one complete token, and typed back it selects the word.
    const char* word = plain.buffer + 4;
    EXPECT_EQ(word + strlen(word), TokenEnd(word));
    EXPECT_TRUE(MatchWholeCommandPattern(word, c.word));
    EXPECT_EQ(0, ParseDotIndex(word));
  }
  GrowBuf none;
  AppendCommandWord(&none.buffer, &none.capacity, &none.length, nullptr);
  EXPECT_EQ(0, none.length);
}

TEST(CmdWords, EscapeCommandWordSharesOneBuffer) {
  const char* first = EscapeCommandWord("a\tb");
  EXPECT_STREQ("a\\tb", first);
  const char* second = EscapeCommandWord("x y");
  EXPECT_STREQ("x-y", second);
  EXPECT_STREQ("x-y", first);  // the second call overwrote the first result
  EXPECT_STREQ("", EscapeCommandWord(nullptr));
  ResetEscapeCommandWordBuffer();
  EXPECT_STREQ("it\\'s", EscapeCommandWord("it's"));
  ResetEscapeCommandWordBuffer();
}

TEST(CmdWords, GrowBufGrowthAndInsert) {
  GrowBuf b;
  const struct {
    const char* text;
    uint16_t capacity, length;
  } steps[] = {
      {"abc", 13, 3},      // from nothing: the length + 10
      {"defghij", 13, 10}, // fits: no growth
      {"k", 13, 11},
      {"l", 24, 12},       // length + added + 1 reached the capacity: grow by added + 10
      {nullptr, 24, 12},   // null appends nothing
      {"", 24, 12},
  };
  for (const auto& s : steps) {
    GrowBufAppend(&b.buffer, &b.capacity, &b.length, s.text);
    EXPECT_EQ(s.capacity, b.capacity) << Shown(s.text);
    EXPECT_EQ(s.length, b.length) << Shown(s.text);
  }
  EXPECT_STREQ("abcdefghijkl", b.buffer);

  GrowBufAppendBytes(&b.buffer, &b.capacity, &b.length, "x\0y", 3);
  EXPECT_EQ(15, b.length);
  EXPECT_EQ(0, memcmp(b.buffer + 12, "x\0y", 4));

  GrowBuf t;
  GrowBufAppend(&t.buffer, &t.capacity, &t.length, "hello world");
  uint16_t pos = 5;
  EXPECT_EQ(1, GrowBufInsert(&t.buffer, &t.capacity, &pos, ","));
  EXPECT_EQ(6, pos);
  EXPECT_STREQ("hello, world", t.buffer);
  EXPECT_EQ(11, t.length);  // the caller's length is left to the caller
  pos = 12;
  EXPECT_EQ(30, GrowBufInsert(&t.buffer, &t.capacity, &pos, "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!"));
  EXPECT_EQ(42, pos);
  EXPECT_EQ(std::string("hello, world") + std::string(30, '!'), t.buffer);
  EXPECT_GE(t.capacity, 43);
  pos = 0;
  EXPECT_EQ(0, GrowBufInsert(&t.buffer, &t.capacity, &pos, ""));
  EXPECT_EQ(0, pos);

  GrowBuf empty;
  pos = 0;
  EXPECT_EQ(2, GrowBufInsert(&empty.buffer, &empty.capacity, &pos, "ab"));
  EXPECT_STREQ("ab", empty.buffer);

  LineSink sink;
  pos = 99;
  EXPECT_EQ(0, GrowBufInsert(&t.buffer, &t.capacity, &pos, "x"));
  EXPECT_EQ(99, pos);
  ASSERT_EQ(1u, sink.lines.size());
  EXPECT_EQ(0u, sink.lines[0].rfind("BUG: ", 0));
}

TEST(CmdWords, GrowBufRefusesToPassSixteenBits) {
  LineSink sink;
  GrowBuf b;
  std::string big(65000, 'a');
  GrowBufAppend(&b.buffer, &b.capacity, &b.length, big.c_str());
  ASSERT_EQ(65000, b.length);
  EXPECT_TRUE(sink.lines.empty());

  // Past 65534 bytes of text the 16-bit counts would wrap: nothing is appended.
  std::string more(600, 'b');
  GrowBufAppend(&b.buffer, &b.capacity, &b.length, more.c_str());
  EXPECT_EQ(65000, b.length);
  EXPECT_EQ(big, b.buffer);
  ASSERT_EQ(1u, sink.lines.size());
  EXPECT_EQ("BUG: Out of memory!\n", sink.lines[0]);

  // Up to the limit is fine.
  std::string rest(534, 'c');
  GrowBufAppend(&b.buffer, &b.capacity, &b.length, rest.c_str());
  EXPECT_EQ(65534, b.length);
  EXPECT_EQ(65535, b.capacity);
  GrowBufAppend(&b.buffer, &b.capacity, &b.length, "x");
  EXPECT_EQ(65534, b.length);
  EXPECT_EQ(0, b.buffer[65534]);

  // A word whose escapes no longer fit is taken back whole, not left half escaped.
  GrowBuf w;
  std::string base(65528, 'w');
  GrowBufAppend(&w.buffer, &w.capacity, &w.length, base.c_str());
  sink.lines.clear();
  AppendCommandWord(&w.buffer, &w.capacity, &w.length, "\"\"\"\"");
  EXPECT_EQ(65528, w.length);
  EXPECT_EQ(base, w.buffer);
  EXPECT_EQ(1u, sink.lines.size());
  AppendCommandWord(&w.buffer, &w.capacity, &w.length, "\"\"\"");  // 6 bytes escaped: fits
  EXPECT_EQ(65534, w.length);
  EXPECT_EQ(base + "\\\"\\\"\\\"", w.buffer);
}

TEST(CmdWords, SmallTextFunctions) {
  char abc[] = "abc";
  EXPECT_EQ(3, ChopEnd(abc, 5));
  EXPECT_STREQ("abc", abc);
  EXPECT_EQ(2, ChopEnd(abc, 1));
  EXPECT_STREQ("ab", abc);
  EXPECT_EQ(0, ChopEnd(abc, 2));
  EXPECT_STREQ("", abc);
  EXPECT_EQ(0, ChopEnd(nullptr, 1));

  char words[] = "go north now";
  char* space = CutAtSpace(words);
  EXPECT_EQ(words + 2, space);
  EXPECT_STREQ("go", words);
  char one[] = "alone";
  EXPECT_EQ(nullptr, CutAtSpace(one));
  EXPECT_STREQ("alone", one);

  EXPECT_TRUE(StringsEqual("a", "a"));
  EXPECT_FALSE(StringsEqual("a", "A"));
  EXPECT_FALSE(StringsEqual("a", nullptr));
  EXPECT_TRUE(StringsEqual(nullptr, nullptr));

  int16_t count = 3;
  char** array = static_cast<char**>(malloc(3 * sizeof(char*)));
  array[0] = strdup("a");
  array[1] = strdup("b");
  array[2] = strdup("c");
  FreeStringArray(&array, &count);  // the sanitizer build checks that nothing leaks
  EXPECT_EQ(nullptr, array);
  EXPECT_EQ(0, count);
  FreeStringArray(&array, &count);  // freeing an empty array again is harmless
}

}  // namespace
