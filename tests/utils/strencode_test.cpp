#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "libvorn/utils/streditor.h"
#include "tests/testlib/testlib.h"

namespace {

// Every encoder appends: it runs behind a prefix that must come through untouched.
const std::string kPrefix = "pre\\\"|";

std::string Appended(const std::function<void(StringEditor&)>& fill) {
  StringEditor ed;
  ed.Append(kPrefix.c_str());
  fill(ed);
  std::string all = ed.buffer ? std::string(ed.buffer, static_cast<size_t>(ed.length)) : "";
  EXPECT_EQ(0u, all.rfind(kPrefix, 0)) << "the text before the append changed";
  return all.substr(all.size() < kPrefix.size() ? all.size() : kPrefix.size());
}

struct Case {
  const char* name;
  std::function<void(StringEditor&)> fill;
  std::string expect;
};

void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(c.expect, Appended(c.fill)) << c.name;
}

TEST(StrEncodeTest, SimpleAppends) {
  Check({
      {"lower", [](StringEditor& e) { e.AppendLower("MiXeD 1\xc3\x89"); }, "mixed 1\xc3\x89"},
      {"upper", [](StringEditor& e) { e.AppendUpper("MiXeD z\xe9"); }, "MIXED Z\xe9"},
      {"lower null", [](StringEditor& e) { e.AppendLower(nullptr); }, ""},
      {"long", [](StringEditor& e) { e.AppendLong(INT32_MIN).AppendLong(7); }, "-21474836487"},
      {"ulong", [](StringEditor& e) { e.AppendULong(UINT32_MAX); }, "4294967295"},
      {"float", [](StringEditor& e) { e.AppendFloat(0.5).AppendFloat(1e20); }, "0.51e+20"},
      {"tabs", [](StringEditor& e) { e.AppendTabs(3); e.AppendTabs(-2); }, "\t\t\t"},
      {"slashes", [](StringEditor& e) { e.AppendForwardSlashes("a\\b\\\\c/d"); }, "a/b//c/d"},
      {"char", [](StringEditor& e) { e.AppendChar('x'); e.AppendChar('\0'); }, "x"},
      {"hex digits", [](StringEditor& e) { e.AppendHexDigit(9); e.AppendHexDigit(11); }, "9b"},
      {"hex byte", [](StringEditor& e) { e.AppendHexByte(0xC3); e.AppendHexByte(0x0A); }, "c30a"},
      {"prefixed", [](StringEditor& e) { e.AppendPrefixed("a\nb\n", "\n", "\r"); }, "a\r\nb\r\n"},
      {"prefix none", [](StringEditor& e) { e.AppendPrefixed("a\nb", "\n", nullptr); }, "a\nb"},
      {"full path", [](StringEditor& e) { e.AppendFullPath("/abs/p"); }, "/abs/p"},
      {"full path null", [](StringEditor& e) { e.AppendFullPath(nullptr); }, ""},
  });
  char cwd[4096];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
  EXPECT_EQ(std::string(cwd) + "/rel/x", Appended([](StringEditor& e) { e.AppendFullPath("rel/x"); }));
}

TEST(StrEncodeTest, Escapers) {
  Check({
      {"escaped", [](StringEditor& e) { e.AppendEscaped("a b.c\n"); }, "a\\ b.c\\n"},
      {"escaped kept set", [](StringEditor& e) { e.AppendEscaped("A_z./9"); }, "A_z./9"},
      {"escaped others", [](StringEditor& e) { e.AppendEscaped("\"$\x01\xe9"); },
       "\\\"\\$\\\x01\\\xe9"},
      {"qz no flags", [](StringEditor& e) { e.AppendQZEscaped("\"[]\\\n\r"); },
       "\\\"\\[\\]\\\\\\n\r"},
      {"qz both flags", [](StringEditor& e) { e.AppendQZEscaped("x\n\ry", true, true); }, "x\ny"},
      {"qz strip only", [](StringEditor& e) { e.AppendQZEscaped("\r\"\r\n", false, true); },
       "\\\"\\n"},
      {"qz null", [](StringEditor& e) { e.AppendQZEscaped(nullptr); }, ""},
      {"js", [](StringEditor& e) { e.AppendJsEscaped("a\n'\\\"\r&", false); },
       "a\\n\\'\\\\\\\"\r&"},
      {"js html quotes", [](StringEditor& e) { e.AppendJsEscaped("say \"hi\"", true); },
       "say &quot;hi&quot;"},
      {"unquoted", [](StringEditor& e) { e.AppendUnquoted("'it\\'s' rest"); }, "it's"},
      {"unquoted double", [](StringEditor& e) { e.AppendUnquoted("\"a'b\\n\""); }, "a'bn"},
      {"unquoted open", [](StringEditor& e) { e.AppendUnquoted("\"abc\\"); }, "abc"},
      {"unquoted none", [](StringEditor& e) { e.AppendUnquoted("plain"); }, ""},
  });

  // The answer points at the closing quote, the end, or the unquoted text itself.
  StringEditor ed;
  const char* quoted = "'it\\'s' rest";
  EXPECT_EQ(quoted + 6, ed.AppendUnquoted(quoted));
  const char* open = "\"abc";
  EXPECT_EQ(open + 4, ed.AppendUnquoted(open));
  const char* plain = "plain";
  EXPECT_EQ(plain, ed.AppendUnquoted(plain));
  EXPECT_EQ(nullptr, ed.AppendUnquoted(nullptr));

  // The in-place rewrite also works on a range in the middle of the text.
  StringEditor mid;
  mid.Append("[a b][c\"d]");
  mid.EscapeRange(1, 4);
  mid.EscapeQZRange(8, 11, false, false);
  EXPECT_EQ("[a\\ b][c\\\"d\\]", std::string(mid.buffer, static_cast<size_t>(mid.length)));
}

TEST(StrEncodeTest, HtmlEscaping) {
  auto html = [](const char* text, int limit) {
    return [=](StringEditor& e) { e.AppendHtmlEscaped(text, limit); };
  };
  Check({
      {"tags", html("<a href='x'>", -1), "&lt;a href=&#39;x&#39;&gt;"},
      {"limit 2", html("<a href='x'>", 2), "&lt;a"},
      {"limit 0", html("<a>", 0), ""},
      {"quote amp", html("\"a&b\"", -1), "&#34;a&amp;b&#34;"},
      {"link kept", html("see http://h.x/p?a=1&b=2 now", -1), "see http://h.x/p?a=1&b=2 now"},
      {"link port", html("go to http://h:80/p&q<b>", -1), "go to http://h:80/p&q&lt;b&gt;"},
      {"link trailing amp", html("x http://h/p&", -1), "x http://h/p&amp;"},
      {"link trailing stops at slash", html("x://a/&&", -1), "x://a/&amp;&amp;"},
      {"link ends at quote", html("u://a'b", -1), "u://a&#39;b"},
      {"colon at start", html("://a&b", -1), "://a&amp;b"},
      {"colon after space", html("a ://b&c", -1), "a ://b&amp;c"},
      {"plain colon", html("a:b&", -1), "a:b&amp;"},
      {"link cut by limit", html("ab://cdef", 5), "ab://"},
      {"null", html(nullptr, -1), ""},
  });
}

// The XML escaper has no link rule: a web address is escaped like any other text.
TEST(StrEncodeTest, XmlEscaping) {
  auto xml = [](const char* text) { return [=](StringEditor& e) { e.AppendXmlEscaped(text); }; };
  Check({
      {"all five", xml("<a href='x'>\"&"), "&lt;a href=&#39;x&#39;&gt;&#34;&amp;"},
      {"link escaped", xml("http://x/?a=1&b=2"), "http://x/?a=1&amp;b=2"},
      {"bytes kept", xml("\xe9\t\n"), "\xe9\t\n"},
      {"null", xml(nullptr), ""},
  });
}

TEST(StrEncodeTest, UrlAndFormEncoding) {
  auto url = [](const char* t) { return [=](StringEditor& e) { e.AppendUrlEncoded(t); }; };
  auto form = [](const char* t) { return [=](StringEditor& e) { e.AppendFormEncoded(t); }; };
  auto decode = [](const char* t) { return [=](StringEditor& e) { e.AppendUrlDecoded(t); }; };
  Check({
      {"url", url("a b/c?d=1&e"), "a%20b/c?d=1&e"},
      {"url kept set", url("_.-/:@;?&+!*~=%"), "_.-/:@;?&+!*~=%"},
      {"url others", url("\xc3<#\""), "%c3%3c%23%22"},
      {"form", form("a b/c?d=1&e"), "a+b%2fc%3fd%3d1%26e"},
      {"form newline", form("\n"), "%0d%0a"},
      {"form cr", form("\r_.-"), "%0d_.-"},
      {"decode crlf", decode("%0d%0a"), "\n"},
      {"decode crlf upper", decode("a%0D%0Ab"), "a\nb"},
      {"decode cr apart", decode("%0dx%0a"), "\rx\n"},
      {"decode lone cr", decode("%0d"), "\r"},
      {"decode cr cr lf", decode("%0d%0d%0a"), "\r\n"},
      {"decode short", decode("%41%2"), "A%2"},
      {"decode zero", decode("%00"), "%00"},
      {"decode plus", decode("a+b"), "a b"},
      {"decode not hex", decode("%zz%"), "%zz%"},
      {"decode strtol forms", decode("% 1%-1"), "\x01\xff"},
      {"decode half hex", decode("%4g"), "%4g"},
  });
}

TEST(StrEncodeTest, Base64BothWays) {
  auto b64 = [](const char* bytes, int n) {
    return [=](StringEditor& e) { e.AppendBase64(reinterpret_cast<const uint8_t*>(bytes), n); };
  };
  Check({
      {"three", b64("abc", 3), "YWJj"},
      {"two", b64("ab", 2), "YWI="},
      {"one", b64("a", 1), "YQ=="},
      {"none", b64("", 0), ""},
      {"high bytes", b64("\xff\xfe", 2), "//4="},
  });

  struct Decode {
    const char* text;
    int capacity;
    bool ok;
    std::string bytes;
  } decodes[] = {
      {"YWJj", 3, true, "abc"},
      {"YQ==", 3, true, "a"},
      {"YQ==anything at all", 3, true, "a"},
      {"YWI=", 3, true, "ab"},
      {"YWJj\n", 3, false, "abc"},
      {" YWJj", 3, true, "abc"},
      {"YWJj YWJj", 6, true, "abcabc"},
      {"YWJj", 2, false, ""},
      {"YWJjYQ==", 5, false, "abc"},
      {"YW Jj", 6, false, ""},
      {"=WJj", 6, false, ""},
      {"Y===", 6, false, ""},
      {"YW=j", 6, false, ""},
      {"YWJ", 6, false, ""},
      {"YW*j", 6, false, ""},
      {"", 6, true, ""},
  };
  for (const Decode& d : decodes) {
    uint8_t out[16] = {};
    int n = -1;
    EXPECT_EQ(d.ok, Base64Decode(d.text, out, d.capacity, &n)) << d.text;
    EXPECT_EQ(d.bytes, std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n))) << d.text;
  }
  int n = -1;
  uint8_t out[4];
  EXPECT_FALSE(Base64Decode(nullptr, out, 4, &n));
  EXPECT_EQ(0, n);

  // Every byte value survives the round trip.
  uint8_t all[256];
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  StringEditor ed;
  ed.AppendBase64(all, 256);
  ed.Terminate();
  uint8_t back[258];
  ASSERT_TRUE(Base64Decode(ed.buffer, back, sizeof back, &n));
  ASSERT_EQ(256, n);
  EXPECT_EQ(0, memcmp(all, back, 256));
}

TEST(StrEncodeTest, RomanNumerals) {
  auto roman = [](int n) { return [=](StringEditor& e) { e.AppendRoman(n); }; };
  Check({
      {"1994", roman(1994), "MCMXCIV"},
      {"-4", roman(-4), "-IV"},
      {"0", roman(0), ""},
      {"4", roman(4), "IV"},
      {"9", roman(9), "IX"},
      {"40", roman(40), "XL"},
      {"90", roman(90), "XC"},
      {"400", roman(400), "CD"},
      {"900", roman(900), "CM"},
      {"3999", roman(3999), "MMMCMXCIX"},
      {"4000", roman(4000), "MMMM"},
      {"49", roman(49), "XLIX"},
      {"lower 14", [](StringEditor& e) { e.AppendRomanLower(14); }, "xiv"},
  });
  // The most negative int has no positive counterpart in an int. (Room is reserved first: two
  // million exact one-byte growths would only measure the allocator.)
  StringEditor minimum;
  minimum.Reserve(2147483 + 16);
  minimum.AppendRoman(INT_MIN);
  EXPECT_EQ("-" + std::string(2147483, 'M') + "DCXLVIII",
            std::string(minimum.buffer, static_cast<size_t>(minimum.length)));
}

TEST(StrEncodeTest, TimeStamps) {
  vorntest::EnvGuard env;
  env.Set("TZ", "XYZ-2");   // two hours ahead of UTC, so local and UTC forms differ
  tzset();
  auto stamp = [](time_t t, const char* pattern) {
    return [=](StringEditor& e) { e.FormatTimeText(t, pattern); };
  };
  Check({
      {"iso gmt", stamp(0, "YYYY-MM-DD hh:mm:ss GMT"), "1970-01-01 00:00:00 GMT"},
      {"local", stamp(0, "YYYY-MM-DD hh:mm:ss"), "1970-01-01 02:00:00"},
      {"greedy MMM", stamp(0, "MMMM GMT"), "JanM GMT"},
      {"web date", stamp(1234567890, "DDD, DD MMM YYYY hh:mm:ss GMT"),
       "Fri, 13 Feb 2009 23:31:30 GMT"},
      {"long names", stamp(1234567890, "Day Month YY GMT"), "Friday February 09 GMT"},
      {"other bytes", stamp(0, "[x] d m GMT"), "[x] d m GMT"},
      {"ctime", stamp(0, nullptr), "Thu Jan  1 02:00:00 1970"},
      {"ctime empty", stamp(0, ""), "Thu Jan  1 02:00:00 1970"},
  });
  StringEditor byFunction;
  FormatTimeText(byFunction, 0, "YY GMT");
  EXPECT_EQ("70 GMT", std::string(byFunction.buffer, static_cast<size_t>(byFunction.length)));
  env.Set("TZ", nullptr);
  tzset();
}

TEST(StrEncodeTest, IdentifierForms) {
  Check({
      {"canonical key", [](StringEditor& e) { e.AppendCanonicalKey("Some-Key@Home 2"); },
       "somekey@home2"},
      {"key chars", [](StringEditor& e) { e.AppendKeyChars("Some-Key@Home 2"); },
       "Some-Key@Home2"},
      {"dotted", [](StringEditor& e) { e.AppendCanonicalDotted("Some.Key@Home 2"); },
       "some.keyhome2"},
      {"file name", [](StringEditor& e) { e.AppendFileNameChars("my file-1.txt_(\xe9)"); },
       "myfile-1.txt_"},
      {"null", [](StringEditor& e) { e.AppendCanonicalKey(nullptr); }, ""},
  });
}

}  // namespace
