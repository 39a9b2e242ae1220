/*
 * Tests the style-sheet parser end to end: each test builds a parser, feeds it sheets or inline
 * declarations, then checks the rule that a lookup finds, the fields of that rule or the recorded
 * error. Find turns a text chain into elements with Element and hands them to FindRule, and Rgb
 * makes the result comparable with the tables. Elements have to be interned in the same parser
 * that answers the lookup, because classes, ids and pseudo-classes are compared as word codes.
 * FullScan restates the cascade without the index and serves as the yardstick for the random
 * sheets. Level numbers in the expectations depend on the order of the calls before them.
 */
#include "libvorn/utils/cssparser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/testlib/recording_debugio.h"

namespace {

// An element written as TAG, TAG.class, TAG#id or TAG:pseudo (one of each at most).
std::unique_ptr<HtmlTag> Element(StyleParser& parser, const std::string& text) {
  auto tag = std::make_unique<HtmlTag>();
  // Only the first mark splits the text. P.X gives tag P and class X, but P.A.B would give the
  // single class "A.B", so a test that needs more parts adds them to the tag by hand.
  size_t mark = text.find_first_of(".#:");
  // Without a mark, find_first_of returns npos and substr(0, npos) takes the whole text as the tag
  // name.
  tag->code = HtmlKeywordCode(text.substr(0, mark).c_str());
  if (mark != std::string::npos) {
    std::string rest = text.substr(mark + 1);
    // Intern tells upper and lower case apart, and the parser holds the class and id names of a
    // sheet in upper case. A chain therefore has to say P.X to meet .x in a sheet, while
    // pseudo-class names such as visited are written in lower case.
    if (text[mark] == '.') tag->classes.push_back(parser.Intern(rest.c_str()));
    if (text[mark] == '#') tag->id = parser.Intern(rest.c_str());
    if (text[mark] == ':') tag->pseudo = parser.Intern(rest.c_str());
  }
  return tag;
}

// The rule found for the last element of a blank-separated chain inside the ones before it.
const StyleRule* Find(StyleParser& parser, const std::string& chain, int property) {
  // Owns the elements of the latest call. The next call clears them, so no element pointer may be
  // kept across calls; the returned rule belongs to the parser and isn't affected.
  static std::vector<std::unique_ptr<HtmlTag>> tags;
  tags.clear();
  size_t at = 0;
  // The bound is <= so that the step past the last element ends the loop and an empty chain still
  // yields one element, which tags.back() needs. "DIV B P" has 7 characters: at goes 0, 4, 6 and
  // then 8.
  while (at <= chain.size()) {
    size_t stop = chain.find(' ', at);
    if (stop == std::string::npos) stop = chain.size();
    tags.push_back(Element(parser, chain.substr(at, stop - at)));
    at = stop + 1;
  }
  // The open elements run from the outermost to the nearest one, and the last element of the chain
  // is left out because it is the one being styled.
  std::vector<const HtmlTag*> open;
  for (size_t i = 0; i + 1 < tags.size(); ++i) open.push_back(tags[i].get());
  return parser.FindRule(*tags.back(), open.data(), static_cast<int>(open.size()), property);
}

std::string Rgb(const StyleRule* r) {
  // A missing rule and a rule of the wrong kind get texts of their own, so a failed comparison
  // shows which of the two happened.
  if (!r) return "none";
  if (r->kind != kValueColor) return "kind " + std::to_string(r->kind);
  return std::to_string(r->rgb[0]) + "," + std::to_string(r->rgb[1]) + "," + std::to_string(r->rgb[2]);
}

TEST(StyleParserTest, CascadeTable) {
  // Some rows pin down less obvious behaviour. An unknown tag such as FOO matches any element. A
  // selector part holds one class, so .a.b means .b inside .a and fails for a lone SPAN.B. Among
  // equal rules the later one wins, and an important one beats higher specificity. In rgb(),
  // commas may be left out, 300 is cut to 255 and -4 to 0, and 50% of 255 is 127.5, which is
  // truncated to 127.
  struct Case {
    const char* sheet;
    const char* chain;
    const char* color;
  } cases[] = {
      {"P { color: red }", "P", "255,0,0"},
      {"P { color: red; }", "P", "255,0,0"},
      {"P { color: red }", "DIV", "none"},
      {"DIV P { color: blue }", "DIV P", "0,0,255"},
      {"DIV P { color: blue }", "DIV B P", "0,0,255"},
      {"DIV P { color: blue }", "DIV", "none"},
      {"DIV P { color: blue }", "P DIV", "none"},
      {"FOO { color: red }", "B", "255,0,0"},
      {"P { color: red } .x { color: blue }", "P.X", "0,0,255"},
      {"P { color: red ! important } .x { color: blue }", "P.X", "255,0,0"},
      {"P { color: red } P { color: lime }", "P", "0,255,0"},
      {"#top { color: red } .x.y { color: lime }", "DIV#TOP", "255,0,0"},
      {".a.b { color: lime }", "DIV.A SPAN.B", "0,255,0"},
      {".a.b { color: lime }", "SPAN.B", "none"},
      {"A:visited { color: navy }", "A:visited", "0,0,128"},
      {"A:visited { color: navy }", "A:link", "none"},
      {"P, DIV { color: rgb(255, 0, 10) }", "DIV", "255,0,10"},
      {"P { color: rgb(100%, 0%, 50%) }", "P", "255,0,127"},
      {"P { color: rgb(300 -4 7) }", "P", "255,0,7"},
      {"P { color: #0f0 }", "P", "0,255,0"},
      {"P { background: Teal }", "P", "none"},
  };
  for (const Case& c : cases) {
    // A new parser for each row keeps the rules of earlier rows out of the cascade.
    HtmlStyleParser parser(nullptr);
    ASSERT_TRUE(parser.AddSheet(c.sheet, nullptr)) << c.sheet;
    EXPECT_EQ(c.color, Rgb(Find(parser, c.chain, styleword::color))) << c.sheet << " / " << c.chain;
  }
}

TEST(StyleParserTest, BlocksAndLevels) {
  HtmlStyleParser parser(nullptr);
  EXPECT_TRUE(parser.AddSheet("P { color: red; }", nullptr));
  EXPECT_EQ(1u, parser.rules.size());
  EXPECT_TRUE(parser.AddSheet("P {}", nullptr));
  EXPECT_EQ(1u, parser.rules.size());
  // The empty block added no rule, yet its sheet still opened a level, so two sheets give level 2.
  EXPECT_EQ(2, parser.level);

  // A page rule beats a default-sheet rule of higher specificity.
  HtmlStyleParser sheets(nullptr);
  // Passing 0 puts the rules in the default-sheet level, whereas AddSheet opens a new level above
  // it.
  ASSERT_TRUE(sheets.ParseSheet("P#y.x { color: red }", nullptr, 0));
  ASSERT_TRUE(sheets.AddSheet("P { color: blue }", nullptr));
  auto tag = Element(sheets, "P.X");
  // The id is set separately because Element reads just one mark. With it the tag satisfies P#y.x,
  // so both rules match and only the level decides.
  tag->id = sheets.Intern("Y");
  EXPECT_EQ("0,0,255", Rgb(sheets.FindRule(*tag, nullptr, 0, styleword::color)));
  // Dropping the page level leaves the default sheet.
  sheets.PopToLevel(0);
  EXPECT_EQ(0, sheets.level);
  EXPECT_EQ("255,0,0", Rgb(sheets.FindRule(*tag, nullptr, 0, styleword::color)));
  // Replacing level 0 puts the new rules behind the ones that remain.
  ASSERT_TRUE(sheets.AddSheet("B { color: lime }", nullptr));
  ASSERT_TRUE(sheets.ParseSheet("B { color: navy }", nullptr, 0));
  // Filling level 0 again opens no new level, so the page sheet with the lime rule stays the
  // newest, at level 1.
  EXPECT_EQ(1, sheets.level);
  EXPECT_EQ("0,255,0", Rgb(Find(sheets, "B", styleword::color)));
  EXPECT_EQ("none", Rgb(Find(sheets, "P.X", styleword::color)));
  sheets.PopToLevel(0);
  // With the page level gone, the navy rule that was parsed last but placed oldest comes into
  // view.
  EXPECT_EQ("0,0,128", Rgb(Find(sheets, "B", styleword::color)));
  // Level 0 is an ordinary level to PopToLevel, so it takes -1 to drop the default sheet as well.
  sheets.PopToLevel(-1);
  EXPECT_TRUE(sheets.rules.empty());
  EXPECT_EQ(-1, sheets.level);

  // Inline declarations match any element and go with their level.
  HtmlStyleParser inline_(nullptr);
  // The declarations come without selector or braces, and the call opens a level of its own, which
  // PopLevel below takes away again.
  ASSERT_TRUE(inline_.ParseInline("color: red; margin-left: 3em", nullptr));
  EXPECT_EQ("255,0,0", Rgb(Find(inline_, "TD", styleword::color)));
  const StyleRule* m = Find(inline_, "P", styleword::margin_left);
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(kValueEm, m->kind);
  EXPECT_FLOAT_EQ(3, m->number);
  inline_.PopLevel();
  EXPECT_TRUE(inline_.rules.empty());
  EXPECT_EQ(0, inline_.level);
}

// The cascade read over every rule, as a start tag would without the index.
const StyleRule* FullScan(const StyleParser& parser, const HtmlTag& tag, const HtmlTag* const* open,
                          int openCount, int property) {
  // A field of -1 in a selector part sets no condition. An element may carry several classes, and
  // one that equals the part's class is enough.
  auto matches = [](const SimpleSelector& s, const HtmlTag& t) {
    return (s.tag == -1 || s.tag == t.code) && (s.id == -1 || s.id == t.id) &&
           (s.pseudo == -1 || s.pseudo == t.pseudo) &&
           (s.cls == -1 || std::find(t.classes.begin(), t.classes.end(), s.cls) != t.classes.end());
  };
  const StyleRule* best = nullptr;
  // Newest rules come first, so on a full tie the rule already held is the later one and is kept.
  for (auto it = parser.rules.rbegin(); it != parser.rules.rend(); ++it) {
    const StyleRule& r = *it;
    if (r.property != property) continue;
    // An empty selector belongs to an inline declaration and matches without any test.
    if (!r.selector.empty()) {
      // Part 0 describes the element itself; the parts after it describe its ancestors, going
      // outwards.
      if (!matches(r.selector[0], tag)) continue;
      // Each ancestor part takes the nearest open element that fits, and the search for the next
      // part goes on outside it. Taking the nearest leaves the most elements for the remaining
      // parts, so no backtracking is needed. For .x .y on an element with class Y, part 1 asks for
      // X and the walk starts at the parent.
      int at = openCount - 1;
      bool ok = true;
      for (size_t i = 1; i < r.selector.size() && ok; ++i) {
        while (at >= 0 && !matches(r.selector[i], *open[at])) --at;
        ok = at >= 0;
        --at;
      }
      if (!ok) continue;
    }
    // Importance is compared first, then level, then specificity, and a later key counts only when
    // the earlier ones are equal. With neither important, a held P rule of level 1 beats P#y.x of
    // level 0, because 1 > 0 settles it before specificity is read. The >= lets the newer rule win
    // a tie.
    if (best && (best->important != r.important ? best->important
                 : best->level != r.level        ? best->level > r.level
                                                 : best->specificity >= r.specificity))
      continue;
    best = &r;
  }
  return best;
}

// Rules looked up through their index give what a scan of all rules gives, for sheets of every
// kind of selector, while levels are added and dropped at the newest end, below it, and replaced.
TEST(StyleParserTest, IndexedLookupAgreesWithAFullScan) {
  const char* const selectors[] = {"P", "B", "DIV P", ".x", ".y", "P.x", "#a", "B#a.y", "SPAN .y",
                                   "A:visited", ".x .y", "DIV", "FOO"};
  const char* const values[] = {"red", "blue", "lime", "navy", "teal"};
  // The fixed seed makes a failing run repeatable.
  uint32_t seed = 12345;
  auto next = [&](uint32_t n) {
    // Unsigned arithmetic wraps at 32 bits by definition, which the generator relies on. The low
    // bits of such a sequence repeat quickly, so the shift drops 8 of them before the remainder
    // gives a number from 0 to n - 1.
    seed = seed * 1664525 + 1013904223;
    return (seed >> 8) % n;
  };
  auto sheet = [&](int rules) {
    std::string text;
    for (int i = 0; i < rules; ++i) {
      // 13 and 5 are the sizes of the two arrays above and have to change with them. Every block
      // declares both properties that compare asks for, and about one colour in seven is
      // important.
      text += std::string(selectors[next(13)]) + " { color: " + values[next(5)] +
              (next(7) == 0 ? " ! important" : "") + "; margin-left: " + std::to_string(next(9)) +
              "px }\n";
    }
    return text;
  };
  HtmlStyleParser parser(nullptr);
  std::vector<std::unique_ptr<HtmlTag>> elements;
  for (const char* e : {"P", "P.X", "B#A", "DIV", "A:visited", "SPAN.Y", "B.Y", "TD"})
    elements.push_back(Element(parser, e));
  // Element 5 is SPAN.Y, so it now falls under the .x rules as well as the .y ones.
  elements[5]->classes.push_back(parser.Intern("X"));  // two classes
  // Looks up both properties for all 8 elements inside 8 pairs of open ones, 128 lookups a call. A
  // failed ASSERT leaves only this lambda, so the test goes on to its next step.
  auto compare = [&](const char* when) {
    for (size_t i = 0; i < elements.size(); ++i) {
      for (size_t j = 0; j < elements.size(); ++j) {
        // The second entry is the nearer ancestor. Taking it three places on gives each pair two
        // different elements.
        const HtmlTag* open[2] = {elements[j].get(), elements[(j + 3) % elements.size()].get()};
        for (int property : {int(styleword::color), int(styleword::margin_left)}) {
          // The pointers are compared, so an equal value from another rule doesn't pass.
          ASSERT_EQ(FullScan(parser, *elements[i], open, 2, property),
                    parser.FindRule(*elements[i], open, 2, property))
              << when << ": element " << i << " inside " << j;
        }
      }
    }
  };
  ASSERT_TRUE(parser.ParseSheet(sheet(40).c_str(), nullptr, 0));
  compare("default sheet");
  ASSERT_TRUE(parser.AddSheet(sheet(30).c_str(), nullptr));
  compare("a page sheet");
  // Inline levels of equal size, one after another: the rules at the newest end change while
  // their count stays.
  ASSERT_TRUE(parser.ParseInline("color: red", nullptr));
  compare("inline");
  parser.PopLevel();
  ASSERT_TRUE(parser.ParseInline("margin-left: 4px", nullptr));
  compare("another inline");
  parser.PopLevel();
  ASSERT_TRUE(parser.AddSheet(sheet(20).c_str(), nullptr));
  // The default sheet is level 0 and the first page sheet level 1, and both inline levels are
  // gone, so this removes the 30-block sheet and leaves the 20-block one above the gap.
  parser.RemoveLevel(1);  // a level below the newest
  compare("a middle level removed");
  ASSERT_TRUE(parser.ParseSheet(sheet(25).c_str(), nullptr, 0));  // replaced, placed oldest
  compare("the default sheet replaced");
  parser.PopToLevel(0);
  compare("popped to the default sheet");
  // Every rule dropped and lookups made meanwhile: the index that still holds them catches up
  // with the next sheet.
  parser.PopToLevel(-1);
  compare("no rules");
  ASSERT_TRUE(parser.AddSheet(sheet(40).c_str(), nullptr));
  compare("a sheet after none");
}

TEST(StyleParserTest, ValuesTable) {
  // The font shorthand sets all four properties and gives defaults to those left out: style
  // normal, weight 400, size 3 and no family. A missing left margin takes the right one, so 1 2 3
  // gives 2. Absolute lengths are stored in points: 2cm is 2 * 72 / 2.54, or 56.69, and 2pc is 2 *
  // 12. Several decorations are combined in one number. A relative url is joined to the base with
  // a slash, while one with a scheme is kept as it is.
  struct Case {
    const char* declaration;
    int property;
    int kind;
    float number;
    const char* word;   // for word and url kinds
  } cases[] = {
      {"font: bold 14pt monospace", styleword::font_style, kValueWord, 0, "normal"},
      {"font: bold 14pt monospace", styleword::font_weight, kValueNumber, 700, nullptr},
      {"font: bold 14pt monospace", styleword::font_size, kValuePt, 14, nullptr},
      {"font: bold 14pt monospace", styleword::font_family, kValueWord, 0, "monospace"},
      {"font: oblique larger", styleword::font_style, kValueWord, 0, "italic"},
      {"font: oblique larger", styleword::font_weight, kValueNumber, 400, nullptr},
      {"font: oblique larger", styleword::font_size, kValueStep, 1, nullptr},
      {"font: oblique larger", styleword::font_family, kValueWord, 0, nullptr},
      {"font: 12px", styleword::font_size, kValuePx, 12, nullptr},
      {"font: italic", styleword::font_size, kValueNumber, 3, nullptr},
      {"margin: 1px 2px", styleword::margin_top, kValuePx, 1, nullptr},
      {"margin: 1px 2px", styleword::margin_right, kValuePx, 2, nullptr},
      {"margin: 1px 2px", styleword::margin_bottom, kValuePx, 1, nullptr},
      {"margin: 1px 2px", styleword::margin_left, kValuePx, 2, nullptr},
      {"margin: 1 2 3", styleword::margin_left, kValueNumber, 2, nullptr},
      {"margin: 1 2 3 4", styleword::margin_left, kValueNumber, 4, nullptr},
      {"margin: 5", styleword::margin_left, kValueNumber, 5, nullptr},
      {"width: 2cm", styleword::width, kValuePt, 56.692914f, nullptr},
      {"width: 1in", styleword::width, kValuePt, 72, nullptr},
      {"height: 2pc", styleword::height, kValuePt, 24, nullptr},
      {"height: 10mm", styleword::height, kValuePt, 28.346457f, nullptr},
      {"height: auto", styleword::height, kValueNumber, 0, nullptr},
      {"text-indent: 50%", styleword::text_indent, kValuePercent, 50, nullptr},
      {"margin-right: 1.5ex", styleword::margin_right, kValueEx, 1.5f, nullptr},
      {"font-weight: bolder", styleword::font_weight, kValuePercent, 150, nullptr},
      {"font-weight: 600", styleword::font_weight, kValueNumber, 600, nullptr},
      {"font-size: x-large", styleword::font_size, kValueNumber, 6, nullptr},
      {"font-size: xx_small", styleword::font_size, kValueNumber, 1, nullptr},
      {"font-size: smaller", styleword::font_size, kValueStep, -1, nullptr},
      {"font-size: 150%", styleword::font_size, kValuePercent, 150, nullptr},
      {"font-family: Courier, 'Lucida Console', serif", styleword::font_family, kValueWord, 0,
       "Courier,Lucida Console,serif"},
      {"font-style: oblique", styleword::font_style, kValueWord, 0, "italic"},
      {"text-decoration: underline line-through", styleword::text_decoration, kValueNumber, 5, nullptr},
      {"text-decoration: none", styleword::text_decoration, kValueNumber, 0, nullptr},
      {"text-align: justify", styleword::text_align, kValueNumber, 3, nullptr},
      {"vertical-align: middle", styleword::vertical_align, kValueNumber, 5, nullptr},
      {"background-image: url('pics/a.png')", styleword::background_image, kValueUrl, 0,
       "http://h/base/pics/a.png"},
      {"background-image: plain", styleword::background_image, kValueUrl, 0, "http://h/base/plain"},
      {"background-image: url(\"file:x\")", styleword::background_image, kValueUrl, 0, "file:x"},
  };
  for (const Case& c : cases) {
    HtmlStyleParser parser(nullptr);
    std::string sheet = std::string("P { ") + c.declaration + " }";
    ASSERT_TRUE(parser.AddSheet(sheet.c_str(), "http://h/base")) << sheet;
    const StyleRule* r = Find(parser, "P", c.property);
    ASSERT_NE(nullptr, r) << sheet << " property " << c.property;
    EXPECT_EQ(c.kind, r->kind) << sheet;
    // Only one of the expected fields applies to a kind. A null expected word passes only if Word
    // returns null too, which is how a font without a family shows.
    if (c.kind == kValueWord || c.kind == kValueUrl) {
      EXPECT_STREQ(c.word, parser.Word(r->word)) << sheet;
    } else {
      // Converted lengths are rounded floats, so they are compared with a tolerance.
      EXPECT_NEAR(c.number, r->number, 1e-4) << sheet;
    }
  }
}

TEST(StyleParserTest, ErrorTexts) {
  // The return value and the message are checked separately, because a bad number or length is
  // recorded while parsing still succeeds. The text after "near" is that of the current token:
  // empty for punctuation, EOF at the end of the sheet and ERROR when the text can't be split into
  // tokens. A null message means that no error may be recorded.
  struct Case {
    const char* sheet;
    bool ok;
    const char* message;
  } cases[] = {
      {"P { colr: red }", false, "near red: unrecognized property 'colr'"},
      {"P { color red }", false, "near red: expected ':' after color"},
      {"P { color: nocolor }", false, "near nocolor: invalid color value"},
      {"P { color: rgb 1 }", false, "near 1: expected rgb() arguments"},
      {"P { color: rgb(1, 2, x) }", false, "near x: invalid rgb value"},
      {"P { color: rgb(1, 2, 3 }", false, "near : expected end of rgb() arguments"},
      {"P { color: red ! foo }", false, "near foo: expected 'important'"},
      {"P { color: red", false, "near EOF: unterminated rule block or invalid property definition"},
      {"P }", false, "near : missing rule block or invalid selector"},
      {"P. { }", false, "near : expected class name"},
      {"P: { }", false, "near : expected pseudo-class name"},
      {"P { width: 3zz }", true, "near 3zz: invalid number: '3zz'"},
      {"P { color: red } @", false, "near ERROR: unexpected character '@'"},
      {"/* open", false, "near ERROR: unterminated comment"},
      {"P { font-family: 'open }", false, "near ERROR: quoted value incorrectly terminated"},
      {"P { font-family: 3 }", false, "near 3: invalid font family"},
      {"P { font-style: bold }", false, "near bold: invalid font style"},
      {"P { font-weight: heavy }", false, "near heavy: invalid font weight"},
      {"P { font-size: huge }", false, "near huge: invalid font size"},
      {"P { text-decoration: wavy }", false, "near wavy: invalid decoration"},
      {"P { text-align: top }", false, "near top: invalid alignment"},
      {"P { vertical-align: left }", false, "near left: invalid vertical alignment"},
      // Length errors are reported and the declarations go on.
      {"P { margin-left: x; color: red }", true, "near x: invalid margin length"},
      {"P { text-indent: x }", true, "near x: invalid indent length"},
      {"P { width: x }", true, "near x: invalid size"},
      {"P /* a comment */ { color: red }", true, nullptr},
  };
  for (const Case& c : cases) {
    HtmlStyleParser parser(nullptr);
    EXPECT_EQ(c.ok, parser.AddSheet(c.sheet, nullptr)) << c.sheet;
    const char* message = nullptr;
    int position = -1;
    EXPECT_EQ(c.message != nullptr, parser.GetError(&message, &position)) << c.sheet;
    if (c.message) {
      EXPECT_STREQ(c.message, message) << c.sheet;
    }
  }
  // The position is just after the token that failed; the rules before the error stay.
  HtmlStyleParser parser(nullptr);
  EXPECT_FALSE(parser.AddSheet("B { color: red } P { colr: red }", nullptr));
  const char* message;
  int position;
  ASSERT_TRUE(parser.GetError(&message, &position));
  // The second red fills offsets 27 to 29 of the sheet, so the position just after it is 30.
  EXPECT_EQ(30, position);
  EXPECT_EQ("255,0,0", Rgb(Find(parser, "B", styleword::color)));
  // Only the first error is kept until it is cleared.
  EXPECT_FALSE(parser.AddSheet("P { color: nocolor }", nullptr));
  // A caller that doesn't want the position may pass null for it.
  parser.GetError(&message, nullptr);
  EXPECT_STREQ("near red: unrecognized property 'colr'", message);
  parser.ClearError();
  EXPECT_FALSE(parser.GetError(&message, &position));
  // A failed length keeps its rule at 0.
  HtmlStyleParser lengths(nullptr);
  lengths.AddSheet("P { margin-left: x; color: red }", nullptr);
  const StyleRule* m = Find(lengths, "P", styleword::margin_left);
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(kValueNumber, m->kind);
  EXPECT_EQ(0, m->number);
  EXPECT_EQ("255,0,0", Rgb(Find(lengths, "P", styleword::color)));
}

// url() values are offered for validation; a refusal with a message is the error, and the value
// is kept all the same.
class RefusingStyleParser : public StyleParser {
public:
  // The message is a string literal, so it stays valid after the call returns.
  bool ValidateResourceFile(const char* name, const char** message) override {
    asked = name;
    *message = "no such file";
    return false;
  }
  // Holds the name from the latest call, to show what the parser passed on.
  std::string asked;
};

TEST(StyleParserTest, UrlValidation) {
  RefusingStyleParser parser;
  EXPECT_TRUE(parser.AddSheet("BODY { background-image: url('x.png') }", "cache/"));
  // The name is joined to the base before it is offered, and a base that already ends in a slash
  // doesn't get a second one.
  EXPECT_EQ("cache/x.png", parser.asked);
  const char* message;
  ASSERT_TRUE(parser.GetError(&message, nullptr));
  EXPECT_STREQ("near : no such file", message);
  const StyleRule* r = Find(parser, "BODY", styleword::background_image);
  ASSERT_NE(nullptr, r);
  EXPECT_STREQ("cache/x.png", parser.Word(r->word));
}

TEST(StyleParserTest, WordsAndQueries) {
  HtmlStyleParser parser(nullptr);
  // Built-in words have fixed codes equal to the styleword constants. Codes 0 to 55 are taken in a
  // new parser, so the first unknown word gets 56 and gets it again when repeated; a new built-in
  // word would shift the numbers expected here.
  EXPECT_EQ(styleword::bottom, parser.Intern("bottom"));
  EXPECT_EQ(56, parser.Intern("Bottom"));
  EXPECT_EQ(56, parser.Intern("Bottom"));
  // Null is interned as the empty word and takes the next code, 57. That makes 58 the first code
  // out of range, for which Word returns null, as it does for -1.
  EXPECT_EQ(57, parser.Intern(nullptr));
  EXPECT_STREQ("", parser.Word(57));
  EXPECT_STREQ("link", parser.Word(0));
  EXPECT_EQ(nullptr, parser.Word(-1));
  EXPECT_EQ(nullptr, parser.Word(58));

  ASSERT_TRUE(parser.ParseSheet(
      "P { color: red; margin-left: 12pt } p { font-size: 3 } A.note:visited, #Main { color: blue } "
      "DIV B { font-weight: bold }",
      nullptr, 0));
  ASSERT_TRUE(parser.AddSheet("SPAN { color: red }", nullptr));
  int count = 0;
  // The caller owns the array and each string in it, and has to release both with free, the
  // strings first.
  char** list = parser.ListSelectors(0, &count);
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    names.push_back(list[i]);
    free(list[i]);
  }
  free(list);
  // Names come newest first, in lower case and once each, although P has two blocks. DIV B is
  // listed by its last part alone, and SPAN is missing because it lies in level 1.
  EXPECT_EQ((std::vector<std::string>{"b", "#main", "a.note:visited", "p"}), names);

  list = parser.ListProperties("P", 0, &count);
  names.clear();
  for (int i = 0; i < count; ++i) {
    names.push_back(list[i]);
    free(list[i]);
  }
  free(list);
  // The declarations of both P blocks are gathered, again from the newest to the oldest.
  EXPECT_EQ((std::vector<std::string>{"font-size", "margin-left", "color"}), names);

  EXPECT_TRUE(parser.HasSelector("a.note:visited", 0));
  EXPECT_TRUE(parser.HasSelector("DIV B", 0));
  // Here the whole chain has to agree, so B isn't found even though ListSelectors names it for DIV
  // B.
  EXPECT_FALSE(parser.HasSelector("B", 0));
  EXPECT_FALSE(parser.HasSelector("SPAN", 0));
  EXPECT_TRUE(parser.HasSelector("SPAN", 1));

  ValueInfo info;
  const StyleRule* r = parser.FindDeclaration("p", "margin-left", 0);
  ASSERT_TRUE(GetValueInfo(parser, r, &info));
  EXPECT_TRUE(info.hasNumber);
  EXPECT_EQ(12, info.number);
  EXPECT_STREQ("pt", info.unit);
  ASSERT_TRUE(GetValueInfo(parser, parser.FindDeclaration("#main", "color", 0), &info));
  EXPECT_TRUE(info.hasColor);
  EXPECT_EQ(255, info.b);
  // A property without a declaration and an unknown property name both end in a false return, so
  // the result of FindDeclaration can be passed on without a check.
  EXPECT_FALSE(GetValueInfo(parser, parser.FindDeclaration("p", "width", 0), &info));
  EXPECT_FALSE(GetValueInfo(parser, parser.FindDeclaration("p", "nonsense", 0), &info));

  // Steps, em and ex have no outside form.
  RecordingDebugIO sink;
  // Levels 0 and 1 are in use, so this sheet becomes level 2, the one queried next.
  ASSERT_TRUE(parser.AddSheet("I { font-size: larger }", nullptr));
  EXPECT_FALSE(GetValueInfo(parser, parser.FindDeclaration("I", "font-size", 2), &info));
  // The unsupported kind is reported on the debug output besides the false return, so the sink has
  // to exist before the call.
  EXPECT_TRUE(sink.Saw("BUG: Unhandled case in GetValueInfo(5)\n"));
}

}  // namespace
