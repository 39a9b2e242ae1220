/*
 * Feeds markup to a recording reader and compares the log of printer calls with the expected text.
 * Print reads a text and closes what it opened, while ParseText and Parse leave elements open, so
 * tests of errors and of carried state use those. Most tests are tables run on a fresh reader per
 * row; the later ones look at what one reader keeps between texts, at the cost of many style rules
 * and at the limit on open elements. Events are joined by single blanks, and control characters
 * inside them are written as escapes.
 */
#include "libvorn/utils/htmlparser.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/testlib/recording_printer.h"

namespace {

// Markup -> events, each text printed on a fresh reader in line mode 1 and closed at the end.
struct EventCase {
  const char* markup;
  // The whole log must match, so an extra, missing or reordered call fails the row.
  const char* events;
};

void RunEvents(const EventCase* cases, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    // Built anew for each row, so that open elements, styles or spacing left by one markup cannot
    // alter the next.
    RecordingHtmlParser parser;
    parser.Print(cases[i].markup);
    EXPECT_EQ(cases[i].events, parser.events.Take()) << cases[i].markup;
  }
}

TEST(HtmlParserTest, WhiteSpaceAndBreaks) {
  // Outside a block, line mode 1 keeps newlines and repeated blanks; inside P a run of them
  // becomes one space. The sentence rule looks at the punctuation and not the word, so "Mr." also
  // gets two blanks, while ACRONYM turns this off for "U.S.". In PRE the text goes out in one
  // piece, newline included.
  const EventCase cases[] = {
      {"a\nb", "Start[BODY] Puts[a] Puts[\\n] Puts[b] End[BODY]"},
      {"a  b", "Start[BODY] Puts[a] PutSpace[ ] PutSpace[ ] Puts[b] End[BODY]"},
      {"a\tb", "Start[BODY] Puts[a] PutSpace[\\t] PutSpace[ ] Puts[b] End[BODY]"},
      {"a\n   b\r\n", "Start[BODY] Puts[a] Puts[\\n] Puts[b] PutSpace[ ] Puts[\\n] End[BODY]"},
      {"  a", "Start[BODY] Puts[a] End[BODY]"},
      // Inside a block white space collapses; a sentence end gets two blanks.
      {"<p>a \n  b</p>", "Start[BODY] Start[P] Puts[a] PutSpace[ ] Puts[b] End[P] PutSpace[\\n\\n] End[BODY]"},
      {"<p>Mr. Smith</p>", "Start[BODY] Start[P] Puts[Mr.] PutSpace[  ] Puts[Smith] End[P] PutSpace[\\n\\n] End[BODY]"},
      {"<p>Why? No</p>", "Start[BODY] Start[P] Puts[Why?] PutSpace[  ] Puts[No] End[P] PutSpace[\\n\\n] End[BODY]"},
      {"<p><acronym>U.S. army</acronym></p>",
       "Start[BODY] Start[P] Start[ACRONYM] Puts[U.S.] PutSpace[ ] Puts[army] End[ACRONYM] End[P] "
       "PutSpace[\\n\\n] End[BODY]"},
      // Two paragraphs: nothing before the first, one break between, two at the end.
      {"<p>a</p><p>b</p>",
       "Start[BODY] Start[P] Puts[a] End[P] PutSpace[\\n] Start[P] Puts[b] End[P] PutSpace[\\n\\n] End[BODY]"},
      // A P inside a P closes the first.
      {"<p>a<p>b", "Start[BODY] Start[P] Puts[a] End[P] PutSpace[\\n] Start[P] Puts[b] End[P] End[BODY]"},
      {"a<br>b", "Start[BODY] Puts[a] PutSpace[\\n] Start[BR] End[BR] Puts[b] End[BODY]"},
      {"<br>b", "Start[BODY] Start[BR] End[BR] Puts[b] End[BODY]"},
      {"a<br><br>b", "Start[BODY] Puts[a] PutSpace[\\n] Start[BR] End[BR] PutSpace[\\n] Start[BR] End[BR] Puts[b] End[BODY]"},
      {"a<br>", "Start[BODY] Puts[a] PutSpace[\\n] Start[BR] End[BR] End[BODY]"},
      {"a<hr>b", "Start[BODY] Puts[a] PutSpace[\\n\\n] Start[HR] End[HR] Puts[b] End[BODY]"},
      {"<table><tr><td>a<td>b</table>",
       "Start[BODY] Start[TABLE] Start[TR] PutSpace[\\t] Start[TD] PutSpace[ ] Puts[a] PutSpace[\\t] "
       "Start[TD] PutSpace[ ] Puts[b] End[TD] End[TD] End[TR] End[TABLE] PutSpace[\\n\\n] End[BODY]"},
      {"<pre>a  b\n c</pre>", "Start[BODY] SetFont[monospace] Start[PRE] Puts[a  b\\n c] End[PRE] ResetFont[(null)] End[BODY]"},
  };
  RunEvents(cases, std::size(cases));
}

TEST(HtmlParserTest, LinksEntitiesAndTags) {
  const EventCase cases[] = {
      {"see http://x.org/a. ok",
       "Start[BODY] Puts[see] PutSpace[ ] Start[A] Puts[http://x.org/a] End[A] Puts[.] PutSpace[ ] Puts[ok] End[BODY]"},
      {"(qorva://w.example:5000/)",
       "Start[BODY] Puts[(] Start[A] Puts[qorva://w.example:5000/] End[A] Puts[)] End[BODY]"},
      {"irc:chat!", "Start[BODY] Start[A] Puts[irc:chat] End[A] Puts[!] End[BODY]"},
      {"HTTP://x.org", "Start[BODY] Puts[HTTP://x.org] End[BODY]"},
      {"xhttp://x.org", "Start[BODY] Puts[xhttp://x.org] End[BODY]"},
      {"http:x", "Start[BODY] Puts[http:x] End[BODY]"},
      {"<a href=q>http://x.org</a>", "Start[BODY] Start[A] Puts[http://x.org] End[A] End[BODY]"},
      {"a&amp;b", "Start[BODY] Puts[a] Puts[&] Puts[b] End[BODY]"},
      {"a & b", "Start[BODY] Puts[a] PutSpace[ ] Puts[&] PutSpace[ ] Puts[b] End[BODY]"},
      {"&nosuch;x", "Start[BODY] Puts[x] End[BODY]"},
      {"&#8364;5", "Start[BODY] PutUnicode(8364) Puts[5] End[BODY]"},
      {"&lt;b&gt;", "Start[BODY] Puts[<] Puts[b] Puts[>] End[BODY]"},
      {"<i>a<b>b</i>c",
       "Start[BODY] SetItalic(1) Start[I] Puts[a] SetBold(1) Start[B] Puts[b] End[B] SetBold(0) End[I] "
       "SetItalic(0) Puts[c] End[BODY]"},
      {"</i>a", "Start[BODY] Puts[a] End[BODY]"},
      {"<b><b>x</b></b>", "Start[BODY] SetBold(1) Start[B] Start[B] Puts[x] End[B] End[B] SetBold(0) End[BODY]"},
      {"<foo bar=1>x</foo>", "Start[BODY] Start[?] Puts[x] End[?] End[BODY]"},
      {"<!-- note -->x", "Start[BODY] Puts[x] End[BODY]"},
      {"<xmp><b>x</b> &amp;</xmp>y",
       "Start[BODY] SetFont[monospace] Start[XMP] Puts[<b>x</b> &amp;] Puts[y] End[XMP] ResetFont[(null)] End[BODY]"},
      {"<xmp>a<xmp>b</xmp>c</XMP >d",
       "Start[BODY] SetFont[monospace] Start[XMP] Puts[a<xmp>b</xmp>c] Puts[d] End[XMP] ResetFont[(null)] End[BODY]"},
      {"<font face='a&amp;b'>x", "Start[BODY] SetFont[a&b] Start[FONT] Puts[x] End[FONT] ResetFont[(null)] End[BODY]"},
  };
  RunEvents(cases, std::size(cases));
}

TEST(HtmlParserTest, ErrorsTable) {
  struct Case {
    const char* markup;
    const char* message;
    // Byte offset from the start of the whole text, even for an error inside a STYLE element. In
    // "a < 3" it is 4, the character that cannot begin a tag name; for unterminated input it is
    // the length of the text.
    int position;
    // Null skips the comparison, while an empty string demands that nothing was logged, not even
    // the start of BODY.
    const char* events;
  } cases[] = {
      {"a < 3", "Bad tag.", 4, "Start[BODY] Puts[a] PutSpace[ ] Puts[< 3] End[BODY]"},
      {"a < b", "Unterminated tag.", 5, "Start[BODY] Puts[a] PutSpace[ ] End[BODY]"},
      {"<b 3>x", "Bad attribute.", 3, "Start[BODY] Puts[<b 3>x] End[BODY]"},
      {"<b x=\"1>y", "Unterminated value.", 9, ""},
      {"<b x=1", "Unterminated value.", 6, ""},
      {"x<!-- y", "Unterminated comment.", 7, "Start[BODY] Puts[x] End[BODY]"},
      {"x</xmp>", "Unexpected end tag.", 7, "Start[BODY] Puts[x] End[BODY]"},
      {"<xmp>abc", "Unterminated tag.", 8, "Start[BODY] SetFont[monospace] Start[XMP] End[XMP] ResetFont[(null)] End[BODY]"},
      {"<b>1</b> < 2 <<i>x", "Bad tag.", 11, nullptr},
      {"<style>P { colr: red }</style>x", "near red: unrecognized property 'colr'", 20, nullptr},
  };
  for (const Case& c : cases) {
    RecordingHtmlParser parser;
    // Parse gets a writable buffer, so it must work on a copy and not on the string literal.
    std::string copy = c.markup;
    EXPECT_FALSE(parser.Parse(copy.data(), nullptr)) << c.markup;
    // Run before the events are taken, so that the expected logs include the closing End events.
    parser.FlushTags();
    const char* message = nullptr;
    int position = -1;
    // Stops the test here if no error is set, since message would still be null.
    ASSERT_TRUE(parser.GetError(&message, &position)) << c.markup;
    EXPECT_STREQ(c.message, message) << c.markup;
    EXPECT_EQ(c.position, position) << c.markup;
    if (c.events) {
      EXPECT_EQ(c.events, parser.events.Take()) << c.markup;
    }
    EXPECT_EQ(copy, c.markup) << "the text is given back as it was";
    parser.ClearError();
    EXPECT_FALSE(parser.GetError(&message, &position));
  }
}

// Element styles: events of the style groups only (tag events dropped).
std::string StyleEvents(const std::string& markup, int r = 192, int g = 192, int b = 192) {
  RecordingHtmlParser parser;
  // The starting color is also what ResetColor reports, hence the 192,192,192 in the table below.
  parser.current.color[0] = r;
  parser.current.color[1] = g;
  parser.current.color[2] = b;
  parser.Print(markup);
  std::string log = parser.events.Take(), out;
  size_t at = 0;
  while (at < log.size()) {
    // Tokens end at blanks, so the markup given here must not print any: "PutSpace[ ]" would split
    // and leave a stray "]" in the result.
    size_t stop = log.find(' ', at);
    if (stop == std::string::npos) stop = log.size();
    std::string token = log.substr(at, stop - at);
    // rfind with position 0 matches only at the front of the token, which makes it a prefix test.
    if (token.rfind("Start[", 0) != 0 && token.rfind("End[", 0) != 0 && token.rfind("Puts[", 0) != 0 &&
        token.rfind("PutSpace[", 0) != 0) {
      if (!out.empty()) out += ' ';
      out += token;
    }
    // After the last token this is one past the size, which ends the loop.
    at = stop + 1;
  }
  return out;
}

TEST(HtmlParserTest, ElementStyles) {
  // A call is logged only when a value really changes: size 3 is already 12, so it logs nothing.
  // Sizes stop at 8 and 72: from 12, five BIGs give 18, 24, 36, 48 and 72, and the sixth is
  // silent. Relative font sizes count from 3, so +1 is size 4, or 18. Lengths follow the font
  // size: 2em is 24 and a 50% indent is 6. Changes are undone in reverse order, innermost first.
  const EventCase cases[] = {
      {"<big>x</big>", "SetSize(18) ResetSize(12)"},
      {"<big><big><big><big><big><big>x", "SetSize(18) SetSize(24) SetSize(36) SetSize(48) SetSize(72) "
                                          "ResetSize(48) ResetSize(36) ResetSize(24) ResetSize(18) ResetSize(12)"},
      {"<small>x", "SetSize(10) ResetSize(12)"},
      {"<font size=1><small>x", "SetSize(8) ResetSize(12)"},
      {"<h1>x</h1>", "SetSize(24) SetBold(1) SetBold(0) ResetSize(12)"},
      {"<h2>x</h2>", "SetSize(18) SetBold(1) SetBold(0) ResetSize(12)"},
      {"<font size=3>x", ""},
      {"<font size=0>x", "SetSize(8) ResetSize(12)"},
      {"<font size=9>x", "SetSize(72) ResetSize(12)"},
      {"<font size=+1>x", "SetSize(18) ResetSize(12)"},
      {"<font size=-5>x", "SetSize(8) ResetSize(12)"},
      {"<font size=+9>x", "SetSize(72) ResetSize(12)"},
      {"<font size=+99999999999999>x", "SetSize(72) ResetSize(12)"},
      {"<font color=nocolor>x", "SetColor(0,0,0) ResetColor(192,192,192)"},
      {"<font color=#ff0000 bgcolor=navy>x",
       "SetColor(255,0,0) SetBgColor(0,0,128) ResetBgColor(0,0,0) ResetColor(192,192,192)"},
      {"<font face=serif>x", "SetFont[serif] ResetFont[(null)]"},
      {"<p align=right>x</p>", "SetAlignment(2) SetAlignment(0)"},
      {"<center>x</center>", "SetAlignment(1) SetAlignment(0)"},
      {"<u><s><strike><tt>x", "SetUnderline(1) SetStrike(1) SetFont[monospace] ResetFont[(null)] "
                             "SetStrike(0) SetUnderline(0)"},
      {"<span style='font-size: 150%'>x</span>", ""},
      {"<big><span style='font-size: 150%'>x</span></big>", "SetSize(18) SetSize(12) ResetSize(18) ResetSize(12)"},
      {"<p style='margin-left: 2em'>x</p>", "SetMargins(0,24,0) SetMargins(0,0,0)"},
      {"<p style='text-indent: 50%'>x</p>", "SetMargins(6,0,0) SetMargins(0,0,0)"},
      {"<p style='margin-left: 1000000000pt'>x</p>", "SetMargins(0,1000000000,0) SetMargins(0,0,0)"},
      {"<span style='text-decoration: underline line-through'>x",
       "SetStrike(1) SetUnderline(1) SetUnderline(0) SetStrike(0)"},
      {"<span style='font-weight: bold; font-style: oblique; color: red'>x",
       "SetColor(255,0,0) SetItalic(1) SetBold(1) SetBold(0) SetItalic(0) ResetColor(192,192,192)"},
      {"<span style='font-weight: lighter'>x", ""},
      {"<span style='font-size: 4'>x", "SetSize(18) ResetSize(12)"},
      {"<span style='font-size: larger'>x", "SetSize(18) ResetSize(12)"},
      {"<span style='font-size: 30px'>x", "SetSize(30) ResetSize(12)"},
      {"<a href=x>y</a>", ""},
      {"<style>a { color: red } a:visited { color: lime }</style><a href=x>y</a><a>z</a>",
       "SetColor(255,0,0) ResetColor(192,192,192) SetColor(255,0,0) ResetColor(192,192,192)"},
      // The canvas stays when its element closes.
      {"<style>BODY { background-color: teal }</style>x", "SetCanvasColor(0,128,128)"},
      {"<style>P { background-color: teal }</style><p>x</p>", "SetBgColor(0,128,128) ResetBgColor(0,0,0)"},
  };
  for (const EventCase& c : cases) EXPECT_EQ(c.events, StyleEvents(c.markup)) << c.markup;
}

TEST(HtmlParserTest, StateAcrossTexts) {
  // STYLE rules of a text apply to that text only.
  RecordingHtmlParser parser;
  // Print closes the text at its end, and that is where its rules are dropped.
  parser.Print("<style>B { color: red }</style><b>x</b>");
  EXPECT_NE(std::string::npos, parser.events.Take().find("SetColor(255,0,0)"));
  parser.Print("<b>x</b>");
  EXPECT_EQ(std::string::npos, parser.events.Take().find("SetColor"));
  EXPECT_TRUE(parser.style->rules.empty());
  // While styles are kept, they stay.
  TextPrinterGlobals().keepTextStyles++;
  // This text prints nothing in B, so the color found below can only come from the second one.
  parser.Print("<style>B { color: red }</style>");
  parser.Print("<b>x</b>");
  // The counter is global: left raised, it would make later tests keep their rules too. No ASSERT
  // may come between the two changes, as it would return early and skip this line.
  TextPrinterGlobals().keepTextStyles--;
  EXPECT_NE(std::string::npos, parser.events.Take().find("SetColor(255,0,0)"));
  // Reset drops the rules and open elements and starts in line mode 0; the style stays.
  parser.current.size = 18;
  // ParseText leaves the B open, which gives Reset something to drop.
  parser.ParseText("<b>x");
  parser.Reset();
  EXPECT_TRUE(parser.open.empty());
  EXPECT_TRUE(parser.style->rules.empty());
  EXPECT_EQ(0, parser.lineMode);
  EXPECT_EQ(18, parser.current.size);
  // Throws away the events of the text before, so the next comparison sees only the new one.
  parser.events.Take();
  parser.ParseText("a\nb");
  // In line mode 0 the newline becomes a space, where mode 1 would give Puts[\n]. There is no
  // End[BODY] because ParseText does not close the text.
  EXPECT_EQ("Start[BODY] Puts[a] PutSpace[ ] Puts[b]", parser.events.Take());
}

// A text of 30,000 STYLE rules and 30,000 tags: each tag looks only at the rules that can apply
// to it, so the text reads well within the deadline (a scan of every rule for every property of
// every tag takes half a minute).
TEST(HtmlParserTest, ManyStyleRulesCostEachTagOnlyItsCandidates) {
  std::string markup = "<style>";
  // Every rule names the same element, so B alone does not narrow the search; only the class tells
  // the rules apart.
  for (int i = 0; i < 30000; ++i)
    markup += "B.c" + std::to_string(i) + " { color: red; font-weight: bold }\n";
  markup += "</style>";
  // 7 and 30000 share no factor, so each class is used exactly once, but not in the order of the
  // rules: i = 4286 gives 30002 % 30000 = 2.
  for (int i = 0; i < 30000; ++i) markup += "<b class=c" + std::to_string(i * 7 % 30000) + ">x</b>";
  // The body runs in a child process, so the alarm ends only that process. Death by signal is not
  // an exit with code 0, and a slow run therefore fails the test without stopping the others. The
  // child also checks that the rules took effect, so skipping them would not pass as speed.
  EXPECT_EXIT(
      {
        alarm(15);
        RecordingHtmlParser parser;
        parser.ParseText(markup);
        std::string log = parser.events.Take();
        exit(log.find("SetColor(255,0,0)") != std::string::npos ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(HtmlParserTest, OpenElementsAreBounded) {
  // The rule needs a SPAN within a SPAN, so the first one stays plain and the second turns red.
  // The deeper ones match too but are red already, which is why a single SetColor is expected.
  std::string markup = "<style>SPAN SPAN { color: red }</style>";
  for (int i = 0; i < 300; ++i) markup += "<span>";
  markup += "x";
  for (int i = 0; i < 300; ++i) markup += "</span>";
  markup += "y";
  RecordingHtmlParser parser;
  parser.ParseText(markup);
  std::string log = parser.events.Take();
  auto count = [&](const std::string& what) {
    size_t n = 0;
    // Moves on by one character after each hit, so the search always advances and ends at npos.
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  // The BODY and the STYLE element are open as well.
  EXPECT_EQ(254u, count("Start[SPAN]"));
  // With those two, 254 makes 256 open elements. The other 46 start tags are ignored, and so are
  // the 46 end tags left without a partner.
  EXPECT_EQ(254u, count("End[SPAN]"));
  EXPECT_EQ(1u, count("SetColor(255,0,0)"));
  // Going over the limit is not an error. Both pointers may be null when only the answer matters.
  EXPECT_FALSE(parser.GetError(nullptr, nullptr));
  ASSERT_EQ(2u, parser.open.size());
}

}  // namespace
