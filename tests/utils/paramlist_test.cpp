/*
 * Checks a list of name and value pairs parsed from query, semicolon or cookie text, its lookups
 * and edits, and its conversion back to query text, then the HTML entity decoder and the text
 * encoders. Expected pairs are compared in order, since duplicates and empty names are kept. Some
 * results are allocated and must be freed by the caller, while the static variants return shared
 * buffers that a later call to the same function may overwrite.
 */
#include "libvorn/utils/paramlist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs PairsOf(const ParamList& list) {
  Pairs pairs;
  for (int i = 0; i < list.count; ++i) pairs.emplace_back(list.names[i], list.values[i]);
  return pairs;
}

// Takes ownership of an allocated result and frees it. Null becomes "(null)", so it cannot pass
// for an empty string.
std::string Take(char* text) {
  std::string s = text ? text : "(null)";
  free(text);
  return s;
}

// Mode 0 splits at & and ; and keeps a space after the separator. Mode 1 splits at ; only, skips
// blanks after it and keeps quotes. Mode 2 also strips literal quotes, but quotes written as %22
// survive. An encoded CR LF pair becomes a single newline.
TEST(ParamListTest, ParseModes) {
  struct Case {
    int mode;
    const char* text;
    Pairs pairs;
  } cases[] = {
      {0, "a=1&b=2;c", {{"a", "1"}, {"b", "2"}, {"c", ""}}},
      {0, "x=%41+b", {{"x", "A b"}}},
      {0, "a&b", {{"a", ""}, {"b", ""}}},
      {0, "n%26m=v%3bw&k", {{"n&m", "v;w"}, {"k", ""}}},
      {0, "t=line%0D%0Anext", {{"t", "line\nnext"}}},
      {0, "a=1;;b=", {{"a", "1"}, {"", ""}, {"b", ""}}},
      {0, "q=a=b; c", {{"q", "a=b"}, {" c", ""}}},
      {0, "", {}},
      {0, nullptr, {}},
      {1, "a=1&b=2; c=3", {{"a", "1&b=2"}, {"c", "3"}}},
      {1, "a=\"q\";  \tb", {{"a", "\"q\""}, {"b", ""}}},
      {2, "id=\"abc\"; lang=en", {{"id", "abc"}, {"lang", "en"}}},
      {2, "s=a&b; t=%22x%22", {{"s", "a&b"}, {"t", "\"x\""}}},
  };
  for (const Case& c : cases) {
    ParamList list;
    int added = list.Parse(c.text, c.mode);
    EXPECT_EQ(static_cast<int>(c.pairs.size()), added) << c.text;
    EXPECT_EQ(c.pairs, PairsOf(list)) << (c.text ? c.text : "null") << " mode " << c.mode;
  }

  // Parsing appends; the wrappers pick the modes.
  ParamList list;
  // A trailing separator adds no empty pair, hence 1.
  EXPECT_EQ(1, list.ParseUrlParams("a=1&"));
  EXPECT_EQ(1, list.ParseSemicolonParams("b=2&3"));
  EXPECT_EQ(1, list.ParseCookieParams("c=\"4\""));
  EXPECT_EQ((Pairs{{"a", "1"}, {"b", "2&3"}, {"c", "4"}}), PairsOf(list));
}

// Names match regardless of case and the first match wins. Numbers may be hex or have trailing
// text: "12abc" gives 12 and a bare "0x" gives 0, while "abc" has no number and yields the
// default.
TEST(ParamListTest, Lookups) {
  ParamList list;
  list.ParseUrlParams("a=first&A=second&hex=0x1F&num=12abc&word=abc&bare=0x&neg=-7"
                      "&n=0x10&n=42&n=junk&f=0x10&f=3&f=010");
  EXPECT_STREQ("first", list.Get("A", "def"));
  EXPECT_STREQ("def", list.Get("missing", "def"));
  EXPECT_EQ(nullptr, list.Get(nullptr, nullptr));

  struct IntCase {
    const char* name;
    int expect;
  } ints[] = {{"hex", 31}, {"num", 12}, {"word", -1}, {"bare", 0}, {"neg", -7}, {"missing", -1}};
  for (const IntCase& c : ints) EXPECT_EQ(c.expect, list.GetInt(c.name, -1)) << c.name;

  unsigned long n = 99;
  list.ScanNumber("hex", &n);
  EXPECT_EQ(31ul, n);
  list.ScanNumber("num", &n);
  EXPECT_EQ(12ul, n);
  // Neither an absent name nor a value without a number touches the variable, so 99 survives both
  // calls.
  n = 99;
  list.ScanNumber("missing", &n);
  list.ScanNumber("word", &n);
  EXPECT_EQ(99ul, n);

  // Zero ends the list, but "junk" also reads as 0, so a loop that stops at the first zero stops
  // there.
  unsigned long* numbers = list.GetNumberList("N");
  ASSERT_NE(nullptr, numbers);
  EXPECT_EQ(16ul, numbers[0]);
  EXPECT_EQ(42ul, numbers[1]);
  EXPECT_EQ(0ul, numbers[2]);
  EXPECT_EQ(0ul, numbers[3]);
  free(numbers);
  EXPECT_EQ(nullptr, list.GetNumberList("missing"));

  // The array is the caller's to free, but its entries point at the list's own strings and must
  // not be freed.
  const char** texts = list.GetValueList("a");
  ASSERT_NE(nullptr, texts);
  EXPECT_EQ(list.values[0], texts[0]);
  EXPECT_STREQ("second", texts[1]);
  EXPECT_EQ(nullptr, texts[2]);
  free(texts);
  EXPECT_EQ(nullptr, list.GetValueList("missing"));

  // The default is or-ed in when values exist too: 0x100 | 0x10 | 3 | 8 is 283, with "010" read as
  // octal.
  EXPECT_EQ(0x100 | 0x10 | 3 | 8, list.GetOrFlags("f", 0x100));
  EXPECT_EQ(5, list.GetOrFlags("missing", 5));
}

TEST(ParamListTest, ChangesAndQueryText) {
  ParamList list;
  list.Set("a", "x y");
  list.Set("b", "");
  EXPECT_EQ("a=x+y&b", Take(list.ToQueryText()));

  // A shorter value is written over the old one; a longer one replaces it.
  char* before = list.values[0];
  list.Set("A", "z");
  EXPECT_EQ(before, list.values[0]);
  list.Set("a", "a much longer value");
  EXPECT_STREQ("a much longer value", list.Get("a", nullptr));
  list.SetInt("big", 4294967295ul);
  EXPECT_STREQ("4294967295", list.Get("big", nullptr));

  // Many pairs: the arrays keep growing by eight.
  for (int i = 0; i < 20; ++i) list.Set(("k" + std::to_string(i)).c_str(), "v");
  EXPECT_EQ(23, list.count);
  // Parsing appends a second k3, making 24 pairs. Remove drops both, and setting b to null removes
  // it, leaving 21: a, big, k0, k1, k2, k4 and so on.
  list.ParseUrlParams("k3=again");
  list.Remove("K3");
  list.Set("b", nullptr);
  list.Remove(nullptr);
  EXPECT_EQ(21, list.count);
  EXPECT_STREQ("k2", list.names[4]);
  EXPECT_STREQ("k4", list.names[5]);
  EXPECT_EQ(nullptr, list.Get("k3", nullptr));

  // What ToQueryText writes reads back as the same pairs.
  ParamList odd;
  // The newline is written as %0d%0a and folded back when parsed, so the round trip holds.
  odd.Set("na me", "v&l=u;e\nx%");
  odd.Set("e", "");
  odd.Set("\xe9", "+");
  std::string query = Take(odd.ToQueryText());
  EXPECT_EQ("na+me=v%26l%3du%3be%0d%0ax%25&e&%e9=%2b", query);
  ParamList back;
  back.ParseUrlParams(query.c_str());
  EXPECT_EQ(PairsOf(odd), PairsOf(back));

  list.Clear();
  EXPECT_EQ(0, list.count);
  EXPECT_EQ("", Take(list.ToQueryText()));
}

// A value of 0 has two meanings: with bytes consumed, a well-formed but unknown name; with none,
// no entity at all. Names are mostly exact in case, so &AMP; is unknown, though &Eth; is accepted
// beside &ETH;.
TEST(HtmlEntityTest, DecodeOne) {
  struct Case {
    const char* text;
    int value;
    int advance;   // bytes consumed; 0 means the end stays at the start
  } cases[] = {
      {"&amp;x", 38, 5},   {"&lt;", 60, 4},      {"&nbsp;", 32, 6},     {"&copy;", 169, 6},
      {"&#65;", 65, 5},    {"&#160;", 160, 6},   {"&#8364;", 8364, 7},  {"&#0065;", 65, 7},
      {"&#31;", 0, 0},     {"&#127;", 0, 0},     {"&#65", 0, 0},        {"&#;", 0, 0},
      {"&#x41;", 0, 0},    {"&#99999999999;", 0, 0},
      {"&sup2;", 178, 6},  {"&frac12;", 189, 8}, {"&ETH;", 208, 5},     {"&Eth;", 208, 5},
      {"&eth;", 240, 5},   {"&euro;", 128, 6},   {"&apos;", 39, 6},     {"&yuml;", 255, 6},
      {"&AMP;", 0, 5},     {"&bogus;", 0, 7},    {"&;", 0, 2},          {"&amp", 0, 0},
      {"&a b;", 0, 0},     {"x", 0, 0},          {"", 0, 0},
  };
  for (const Case& c : cases) {
    const char* end = nullptr;
    EXPECT_EQ(c.value, DecodeHtmlEntity(c.text, &end)) << c.text;
    EXPECT_EQ(c.text + c.advance, end) << c.text;
  }
  // Starts non-null to show that null input overwrites the end pointer.
  const char* end = "unset";
  EXPECT_EQ(0, DecodeHtmlEntity(nullptr, &end));
  EXPECT_EQ(nullptr, end);
}

TEST(HtmlEntityTest, DecodeAllAndStaticEncoders) {
  // 8364 does not fit in one byte, so that entity stays as text, as does an unknown one.
  std::string decoded = Take(DecodeHtmlEntities("a&lt;b &#65; &#8364; &aelig; &bogus; &"));
  EXPECT_EQ("a<b A &#8364; \xe6 &bogus; &", decoded);
  EXPECT_EQ("&&amp &#1;x<", Take(DecodeHtmlEntities("&&amp &#1;x&lt;")));
  EXPECT_EQ(nullptr, DecodeHtmlEntities(nullptr));

  const char* first = DecodeHtmlEntitiesStatic("&quot;q&quot;");
  EXPECT_STREQ("\"q\"", first);
  EXPECT_STREQ("&", HtmlDecode("&amp;"));

  // Each encoder keeps its own buffer: one call does not disturb another's result.
  const char* html = HtmlEscapeStatic("<a href='x'>", 2);
  const char* form = FormEncodeStatic("a b&c");
  const char* js = JsEscapeStatic("say \"hi\"\n", true);
  // Read only after all three calls, so a shared buffer would show. The length 2 limits the input
  // to "<a", and the true flag writes quotes as &quot; instead of a backslash and a quote.
  EXPECT_STREQ("&lt;a", html);
  EXPECT_STREQ("a+b%26c", form);
  EXPECT_STREQ("say &quot;hi&quot;\\n", js);
  EXPECT_STREQ("&lt;b&gt;", HtmlEscapeStatic("<b>", -1));
  EXPECT_STREQ("\\\"", JsEscapeStatic("\"", false));
  EXPECT_STREQ("", FormEncodeStatic(nullptr));
}

}  // namespace
