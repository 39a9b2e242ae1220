#include "libvorn/utils/telnetprn.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/testlib/testlib.h"

namespace {

const std::string kReset = "\33[37;40m\33[J";

std::string Blanks(int n) { return std::string(static_cast<size_t>(n), ' '); }

std::string Printed(const std::string& markup) {
  TelnetTextPrinter printer;
  printer.Print(markup.c_str());
  return printer.GetText();
}

TEST(TelnetTextPrinterTest, GoldenBytes) {
  const std::string a79(79, 'a'), a80(80, 'a'), w100(100, 'w'), a69(69, 'a');
  struct Case {
    std::string markup;
    std::string bytes;
  } cases[] = {
      {"plain words", "plain words"},
      {"<font color=red>x</font>", kReset + "\33[31mx\33[37m"},
      {"<b>b</b>", "\33[1mb\33[22m"},
      {"<i>i</i><u>u</u><blink>k</blink><s>s</s>", "\33[1mi\33[22m\33[4mu\33[24mk\33[5ms\33[25m"},
      {"<font color=#ff8000>x</font>", kReset + "\33[31mx\33[37m"},
      {"<font color=olive>x</font>", kReset + "\33[33mx\33[37m"},
      {"<font color=green>x</font>", kReset + "\33[32mx\33[37m"},
      {"<font color=teal>x</font>", kReset + "\33[36mx\33[37m"},
      {"<font color=purple>x</font>", kReset + "\33[35mx\33[37m"},
      {"<font color=black>x</font>", kReset + "\33[30mx\33[37m"},
      {"<font color=silver>x</font>", "x"},
      {"<font bgcolor=blue>x</font>", kReset + "\33[44mx\33[40m"},
      {"<style>BODY { background-color: navy }</style>x", kReset + "\33[44m\33[J" + "x"},
      // Wrap: the blank before a moved word stays; a blank past the width ends the line; a word
      // longer than the line is not broken.
      {a79 + " bcd", a79 + " \nbcd"},
      {a80 + " b", a80 + "\nb"},
      {"x " + w100 + " y", "x " + w100 + "\ny"},
      {"a\nb\n", "a\nb\n"},
      {"<pre>a\n  b</pre>", "a\n  b"},
      {"<center>abc</center>", Blanks(38) + "abc\n\n"},
      {"<p align=right>abc</p>", Blanks(75) + "abc\n\n"},
      {"<p style='margin-left: 24pt'>x</p>", "  x\n\n"},
      {"<p style='margin-right: 120pt'>" + a69 + " bb</p>", a69 + " \nbb\n\n"},
      {"<p style='text-indent: 36pt; margin-left: 12pt'>one two</p>", "    one two\n\n"},
      // Margins stay inside the line however large the sheet makes them.
      {"<p style='margin-left: 1000000000pt'>x</p>", Blanks(79) + "x\n\n"},
      {"<p style=\"margin-left:1e9pt\">x</p>", "x\n\n"},
      {"<p style='margin-left: -1000000000pt; text-indent: 1000000000pt'>x</p>", Blanks(79) + "x\n\n"},
      {"<p style='margin-right: 1000000000pt'>ab</p>", "ab\n"},
      // Links.
      {"<a href='http://x.org/a'>site</a>", "\33[4msite\33[24m [http://x.org/a]"},
      {"x.org/a: <a href='http://x.org/a'>site</a>", "x.org/a: \33[4msite\33[24m"},
      {"see http://x.org/a.", "see \33[4mhttp://x.org/a\33[24m."},
      {"<a href='?cmd'>go</a>", "\33[4mgo\33[24m"},
      {"<a href='#top'>go</a>", "\33[4mgo\33[24m"},
      {"<a href='qorva://#x'>go</a>", "\33[4mgo\33[24m"},
      {"<a href='qorva://?x'>go</a>", "\33[4mgo\33[24m"},
      {"<a href='qorva://w.example:5000'>w</a>", "\33[4mw\33[24m [qorva://w.example:5000]"},
      {"<a href='http://x/\33[2J'>s</a>", "\33[4ms\33[24m [http://x/[2J]"},
      {"<img src=a.png alt=x>", "[x]"},
      {"<img src=a.png>", ""},
      {"<beep>a<hr>b", "\7a\n\n---------b"},
      // Content control bytes never reach the terminal; 0xFF is a letter.
      {"a\33[2Jb\7", "a[2Jb"},
      {"a\x7f\x9b\x01\x08z\tq", "az\t q"},
      {"&yuml;", "\xFF"},
      {"caf&#233; &#8364;", "caf\xE9 "},
  };
  for (const Case& c : cases) EXPECT_EQ(c.bytes, Printed(c.markup)) << c.markup;
}

TEST(TelnetTextPrinterTest, AnsiColours) {
  struct Case {
    int r, g, b, c;
  } cases[] = {
      {255, 128, 0, 1}, {128, 128, 0, 3}, {0, 192, 0, 2}, {0, 128, 128, 6}, {128, 0, 128, 5},
      {0, 0, 0, 0},     {0, 0, 255, 4},   {192, 192, 192, 7}, {255, 0, 255, 5}, {0, 0, 1, 4},
  };
  for (const Case& c : cases) EXPECT_EQ(c.c, AnsiColorOf(c.r, c.g, c.b)) << c.r << "," << c.g << "," << c.b;
}

TEST(TelnetTextPrinterTest, StateAcrossMessages) {
  TelnetTextPrinter printer;
  printer.Print("<font color=red>x</font>");
  printer.ClearOutput();
  printer.Print("<font color=red>y</font>");
  EXPECT_EQ("\33[31my\33[37m", std::string(printer.GetText()));
  printer.ClearOutput();
  // A colour element that leaves the colour as it is sends nothing.
  printer.Print("<font color=red>a<font color=red>b</font></font>");
  EXPECT_EQ("\33[31mab\33[37m", std::string(printer.GetText()));
  printer.ClearOutput();
  // Styles carry over a CONTINUED text.
  printer.Print("<b>x<continued>");
  printer.Print("y");
  EXPECT_EQ("\33[1mxy\33[22m", std::string(printer.GetText()));
}

TEST(TelnetTextPrinterTest, WidthAndMargins) {
  TelnetTextPrinter printer;
  printer.SetMargins(0, 0, 120, 0, 0);
  EXPECT_EQ(70, printer.wrapWidth);
  printer.SetWidth(40);
  EXPECT_EQ(40, printer.width);
  EXPECT_EQ(30, printer.wrapWidth);
  EXPECT_EQ(10, printer.rightMargin);
  printer.SetWidth(0);
  EXPECT_EQ(80, printer.width);
  EXPECT_EQ(70, printer.wrapWidth);
  // Points become columns rounded away from zero.
  printer.SetMargins(13, 1, 1, 0, 0);
  EXPECT_EQ(2, printer.indent);
  EXPECT_EQ(1, printer.leftMargin);
  EXPECT_EQ(1, printer.rightMargin);
  // A line that holds text is finished by a margin change.
  printer.SetMargins(0, 0, 0, 0, 0);
  printer.Puts("abc");
  printer.SetMargins(0, 24, 0, 0, 0);
  printer.Puts("d");
  printer.PutSpace("\n");
  EXPECT_EQ("abc\n  d\n", std::string(printer.GetText()));
  // Narrow lines wrap at the new width.
  printer.ClearOutput();
  printer.SetMargins(0, 0, 0, 0, 0);
  printer.SetWidth(10);
  printer.Print("aaaa bbbb cccc");
  EXPECT_EQ("aaaa bbbb \ncccc", std::string(printer.GetText()));
}

// Hostile markup: output and work stay bounded.
TEST(TelnetTextPrinterTest, HostileMarkup) {
  std::string deep = "<style>B B { color: red }</style>";
  for (int i = 0; i < 100000; ++i) deep += "<b>";
  deep += "x";
  TelnetTextPrinter printer;
  printer.Print(deep.c_str());
  std::string out = printer.GetText();
  EXPECT_NE(std::string::npos, out.find("x"));
  EXPECT_LT(out.size(), 200u);

  // Huge margins on every paragraph of a long text: each line's blanks stay within the width.
  std::string big;
  while (big.size() < vorntest::ScaledSize(1u << 20))
    big += "<p style='margin-left: 1000000000pt'>word <b>w</b> http://x.org/a.</p> ";
  TelnetTextPrinter wide;
  wide.Print(big.c_str());
  EXPECT_LT(std::string(wide.GetText()).size(), 4u * big.size());
}

}  // namespace
