/*
 * Checks English word helpers against tables of input and expected text: pronouns by gender,
 * articles by name, ordinals, plural endings and the length of a shared prefix. Each test walks
 * its own rows, and the two name marks serve only the article rows. Many rows sit at the edges:
 * null pointers, gender codes out of range, bytes above 127 and both ends of int.
 */
#include "libvorn/utils/grammar.h"

#include <climits>
#include <string>

#include <gtest/gtest.h>

namespace {

// Two leading bytes that make a name take articles even when it is capitalized. The mark is joined
// to the name at run time because a hex escape takes in every hex digit after it: written as one
// literal, the E of "Excalibur" would become part of the escape.
const std::string kImproper = "\xFF\x16";
// The opposite mark: the name takes no article even though it begins in lower case, as with
// "apple" below.
const std::string kProper = "\xFF\x15";

TEST(Grammar, PronounTableByGender) {
  using Fn = const char* (*)(int);
  struct Row {
    Fn fn;
    // Indexed by gender code: 0 neuter, 1 male, 2 female, 3 plural.
    const char* forms[4];
  };
  const Row rows[] = {
      {PronounHe, {"it", "he", "she", "they"}},
      {PronounHeCap, {"It", "He", "She", "They"}},
      {PronounHim, {"it", "him", "her", "them"}},
      {PronounHis, {"its", "his", "her", "their"}},
      {PronounHisCap, {"Its", "His", "Her", "Their"}},
      {PronounHers, {"its", "his", "hers", "theirs"}},
      {PronounHersCap, {"Its", "His", "Hers", "Theirs"}},
      {PronounHimself, {"itself", "himself", "herself", "themselves"}},
  };
  for (const Row& row : rows) {
    for (int g = 0; g < 4; g++) {
      EXPECT_STREQ(row.forms[g], row.fn(g)) << "gender " << g;
      // Only the low byte names the gender.
      EXPECT_STREQ(row.forms[g], row.fn(g + 0x100)) << "gender " << g + 0x100;
    }
    // Codes outside the four read as neuter instead of reaching past the table.
    EXPECT_STREQ(row.forms[0], row.fn(7));
    // The low byte of -1 is 0xFF, so masking alone does not bring it into 0 to 3.
    EXPECT_STREQ(row.forms[0], row.fn(-1));
  }
}

TEST(Grammar, Articles) {
  struct Case {
    std::string name;
    // Asks for a null pointer, which a std::string cannot hold.
    bool null;
    int gender;
    const char* def;
    const char* defLower;
    const char* indef;
    const char* indefCap;
  };
  // Without a mark the first byte decides: a lower-case letter gives articles, anything else gives
  // none. "an" follows the letter and not the sound, so "hour" gets "a ". Gender 3 outranks the
  // vowel: "apple" with 3 + 0x100 gets "some ".
  const Case cases[] = {
      {"sword", false, 0, "The ", "the ", "a ", "A "},
      {"Excalibur", false, 0, "", "", "", ""},
      {kImproper + "Excalibur", false, 0, "The ", "the ", "an ", "An "},
      {kImproper + "Apple", false, 0, "The ", "the ", "an ", "An "},
      {"Apple", false, 0, "", "", "", ""},
      {kProper + "apple", false, 0, "", "", "", ""},
      {"apple", false, 0, "The ", "the ", "an ", "An "},
      {"sheep", false, 3, "The ", "the ", "some ", "Some "},
      {"apple", false, 3 + 0x100, "The ", "the ", "some ", "Some "},
      {"hour", false, 1, "The ", "the ", "a ", "A "},
      {"umbrella", false, 2, "The ", "the ", "an ", "An "},
      {"3 coins", false, 0, "", "", "", ""},
      {"\xE9t\xE9", false, 0, "", "", "", ""},  // bytes above 127 are not lower case
      {"", false, 0, "", "", "", ""},
      {kImproper, false, 0, "The ", "the ", "a ", "A "},  // the mark alone: no letter to read
      {"\xFF", false, 0, "", "", "", ""},                 // half a mark is not the mark
      {"", true, 0, "", "", "", ""},
  };
  for (const Case& c : cases) {
    const char* name = c.null ? nullptr : c.name.c_str();
    SCOPED_TRACE(c.null ? std::string("(null)") : c.name);
    EXPECT_STREQ(c.def, DefiniteArticle(name));
    EXPECT_STREQ(c.defLower, DefiniteArticleLower(name));
    EXPECT_STREQ(c.indef, IndefiniteArticle(name, c.gender));
    EXPECT_STREQ(c.indefCap, IndefiniteArticleCap(name, c.gender));
  }
}

TEST(Grammar, OrdinalText) {
  // The last two digits come before the last one: 101 gives "101st" but 111 gives "111th".
  // Negative numbers take "th" whatever their digits, and only INT_MAX itself turns into a word.
  const struct {
    int n;
    const char* text;
  } cases[] = {
      {1, "1st"},     {2, "2nd"},     {3, "3rd"},     {4, "4th"},      {11, "11th"},
      {12, "12th"},   {13, "13th"},   {21, "21st"},   {22, "22nd"},    {101, "101st"},
      {111, "111th"}, {112, "112th"}, {0, "0th"},     {-1, "-1th"},    {-22, "-22th"},
      {1013, "1013th"}, {INT_MAX, "umpteenth"}, {INT_MAX - 1, "2147483646th"},
      {INT_MIN, "-2147483648th"},
  };
  for (const auto& c : cases) EXPECT_STREQ(c.text, OrdinalText(c.n)) << c.n;
  // One shared buffer: a kept result must be copied before the next call.
  const char* first = OrdinalText(5);
  OrdinalText(6);
  EXPECT_STREQ("6th", first);
}

TEST(Grammar, PluralSuffixAndCommonPrefix) {
  EXPECT_STREQ("s", PluralSuffix(0));
  EXPECT_STREQ("", PluralSuffix(1));
  EXPECT_STREQ("s", PluralSuffix(2));
  EXPECT_STREQ("s", PluralSuffix(-1));
  EXPECT_STREQ("", PluralSuffix(1.0f));
  // The fraction must survive the call: cut to an int, 1.5 would be 1 and lose its "s".
  EXPECT_STREQ("s", PluralSuffix(1.5f));
  EXPECT_STREQ("s", PluralSuffix(0.0f));

  const struct {
    const char* a;
    const char* b;
    int n;
  } cases[] = {
      {"abc", "abd", 2}, {"abc", "ab", 2}, {"abc", "Abc", 0}, {"abc", "abc", 3},
      {"", "abc", 0},    {"abc", "", 0},   {nullptr, "a", 0}, {"a", nullptr, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.n, CommonPrefixLength(c.a, c.b)) << (c.a ? c.a : "(null)") << " / "
                                                  << (c.b ? c.b : "(null)");
  // A common prefix past the 16-bit range saturates instead of wrapping to a small count.
  std::string big(70000, 'x');
  // Wrapped to 16 bits, 70000 would come out as 70000 - 65536 = 4464.
  EXPECT_EQ(0xFFFF, CommonPrefixLength(big.c_str(), big.c_str()));
}

}  // namespace
