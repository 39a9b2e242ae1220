/*
 * Checks how text with format codes becomes markup, and which calls a printer makes while it shows
 * markup. The recording printer turns each call into a word of a string, and Take hands over that
 * string and empties it, so every comparison covers only what happened since the last one. Later
 * tests keep one printer over several prints to check what survives between them: open elements,
 * style rules and parse errors. Nesting and default sheets also depend on global state shared by
 * all printers.
 */
#include "libvorn/utils/txtprn.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "libvorn/builder/textmacros.h"
#include "tests/testlib/recording_printer.h"

namespace {

// A text-macro code.
std::string F(int code) { return std::string("\xFF") + static_cast<char>(code); }

std::string Markup(const std::string& text) {
  char* m = MarkupFromText(text.c_str());
  std::string out = m ? m : "(null)";
  free(m);
  return out;
}

TEST(MarkupFromTextTest, CodesTable) {
  // Markup characters and a long line without any code stay as they are.
  const std::string noCodes = "a <b>&amp; c:\n\tlong " + std::string(300, 'x');
  // Colour numbers are read as in C and clamped to 0..255: 0x10 gives 10, octal 010 gives 08, 300
  // gives FF and -5 gives 00. A new colour closes the one before it, and a blank right after the
  // arguments is dropped. Styles still open at the end are closed in the order B, I, U, S,
  // whatever the nesting.
  struct Case {
    std::string text;
    const char* markup;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {noCodes, noCodes.c_str()},
      {F(kFmtBold) + "bold" + F(kFmtBold) + " plain", "<B>bold</B> plain"},
      {"x" + F(kFmtBold) + F(kFmtItalic) + F(kFmtUnderline) + F(kFmtStrike) + "y",
       "x<B><I><U><S>y</B></I></U></S>"},
      {F(kFmtColorOpen) + "(255,0,10) word", "<FONT COLOR='#FF000A'>word</FONT>"},
      {F(kFmtColorOpen) + "(0x10,010,1)a" + F(kFmtColorOpen) + "(1,2,3)b",
       "<FONT COLOR='#100801'>a</FONT><FONT COLOR='#010203'>b</FONT>"},
      {F(kFmtColorOpen) + "(300,-5,0)x", "<FONT COLOR='#FF0000'>x</FONT>"},
      {F(kFmtRed) + "a" + F(kFmtGreen) + "b" + F(kFmtColorClose) + "c",
       "<FONT COLOR='#FF0000'>a</FONT><FONT COLOR='#00FF00'>b</FONT>c"},
      {F(kFmtBlue) + F(kFmtBlack) + F(kFmtWhite) + F(kFmtYellow) + F(kFmtCyan) + F(kFmtMagenta),
       "<FONT COLOR='#0000FF'></FONT><FONT COLOR='#000000'></FONT><FONT COLOR='#FFFFFF'></FONT>"
       "<FONT COLOR='#FFFF00'></FONT><FONT COLOR='#00FFFF'></FONT><FONT COLOR='#FF00FF'></FONT>"},
      {F(kFmtFontClose) + "x", "</FONT>x"},
      {F(kFmtFontOpen) + "(serif) x", "<FONT FACE='serif'>x</FONT>"},
      {F(kFmtLinkOpen) + "(http://a/?q='x'&y<z>) go" + F(kFmtLinkClose) + ".",
       "<A HREF='http://a/?q=&#39;x&#39;&amp;y&lt;z&gt;'>go</A>."},
      {F(kFmtBeep) + "!", "<BEEP>!"},
      // Malformed arguments.
      {F(kFmtFontOpen) + "xab", "ab"},
      {F(kFmtColorOpen) + "xab", "ab"},
      {F(kFmtLinkOpen) + "xab", "ab</A>"},
      {F(kFmtFontOpen) + "(abc", "bc"},
      {F(kFmtLinkOpen) + "(a", "</A>"},
      {F(kFmtLinkOpen) + "(", "</A>"},
      {F(kFmtColorOpen) + "(1,2;3)x", "3)x"},
      {F(kFmtColorOpen) + "(1,2,3", ""},
      // Codes that are not formatting are dropped; a mark at the end ends the text.
      {"a" + F(kFmtEmbed) + "b" + F(kFmtProper) + F(kFmtEmbedRoman) + "c", "abc"},
      {"x\xFF", "x"},
  };
  // The expected text is compared by content, since one side is a std::string.
  for (const Case& c : cases) EXPECT_EQ(c.markup, Markup(c.text)) << c.text;
  EXPECT_EQ(nullptr, MarkupFromText(nullptr));
}

// The calls expected for the text, in order and separated by blanks; line ends inside an argument
// are written as a backslash and n.
struct PrintCase {
  std::string text;
  const char* ops;
};

TEST(QZTextPrinterTest, OperationsTable) {
  // Image lists height before width, and its last number is iconframe less one, so 3 gives 2.
  // LinkStart ends in two colours, both blue by default: A:visited sets the first, and the second
  // too unless A:active gives its own. A link left open is still ended, and an unknown alignment
  // acts like the default.
  const PrintCase cases[] = {
      {"plain words", "Puts[plain] PutSpace[ ] Puts[words]"},
      {F(kFmtColorOpen) + "(255,0,10) word", "SetColor(255,0,10) Puts[word] ResetColor(0,0,0)"},
      {F(kFmtFontClose) + "x", "Puts[x]"},
      {F(kFmtBold) + "b" + F(kFmtBold) + " n", "SetBold(1) Puts[b] SetBold(0) PutSpace[ ] Puts[n]"},
      {"<img src=a.png alt=x iconstate=s icondir=NorthEast iconframe=3 width=5 height=4 align=middle>",
       "Image(a.png,4,5,x,1,s,6,2)"},
      {"<img src=b icondir=up iconframe=1>", "Image(b,0,0,,2,,-1,0)"},
      {"<img src=c align=top>", "Image(c,0,0,,0,,0,0)"},
      {"<img alt=x>", ""},
      {"<a href=x>y</a>", "LinkStart(x,null,0,0,255,0,0,255) Puts[y] LinkEnd"},
      {"<a href=x title=t>y", "LinkStart(x,t,0,0,255,0,0,255) Puts[y] LinkEnd"},
      {"<style>A:visited { color: lime } A:active { color: red }</style><a href=x>y</a>",
       "LinkStart(x,null,0,255,0,255,0,0) Puts[y] LinkEnd"},
      {"<style>A:visited { color: lime }</style><a href=x>y</a>", "LinkStart(x,null,0,255,0,0,255,0) Puts[y] LinkEnd"},
      {"<a name=x>y</a>", "Puts[y]"},
      {"</a>y", "Puts[y]"},
      {F(kFmtLinkOpen) + "(?cmd) go" + F(kFmtLinkClose), "LinkStart(?cmd,null,0,0,255,0,0,255) Puts[go] LinkEnd"},
      {"<beep>a<hr>b", "Beep Puts[a] PutSpace[\\n\\n] HLine Puts[b]"},
      {"<title>t</title>", "SetSize(24) SetBold(1) TitleStart Puts[t] TitleEnd SetBold(0) ResetSize(12) PutSpace[\\n\\n]"},
      {"<span style='color: red'>a</span><font color=olive>b</font>",
       "SetColor(255,0,0) Puts[a] ResetColor(0,0,0) SetColor(128,128,0) Puts[b] ResetColor(0,0,0)"},
      {"<p align=justify>x</p><p align=bogus>y</p>",
       "SetAlignment(3) Puts[x] SetAlignment(0) PutSpace[\\n] Puts[y] PutSpace[\\n\\n]"},
      {"<b>1 &lt; 2</b>", "SetBold(1) Puts[1] PutSpace[ ] Puts[<] PutSpace[ ] Puts[2] SetBold(0)"},
  };
  for (const PrintCase& c : cases) {
    // A new printer for each row, so no style rule or error reaches the next.
    RecordingTextPrinter printer;
    printer.Print(c.text.c_str());
    EXPECT_EQ(c.ops, printer.events.Take()) << c.text;
  }
}

TEST(QZTextPrinterTest, NestedPrintShowsMarkup) {
  RecordingTextPrinter printer;
  // Prints from inside a call of the outer print. The inner text is not parsed: its bold code
  // becomes B tags and the whole, with the i tag, arrives in one Puts. The expected calls show the
  // hook running for the first Puts only.
  printer.onPuts = [](RecordingTextPrinter* p) { p->Print((F(kFmtBold) + "<i>x").c_str()); };
  printer.Print("a <u>b</u>");
  EXPECT_EQ("Puts[a] Puts[<B><i>x</B>] PutSpace[ ] SetUnderline(1) Puts[b] SetUnderline(0)",
            printer.events.Take());
  // If the flag stayed up, every later print would be taken for a nested one and show its tags.
  EXPECT_FALSE(TextPrinterGlobals().printing);
  // The outer print's error survives a nested print.
  printer.onPuts = [](RecordingTextPrinter* p) { p->Print("fine"); };
  // The lone < is an error of the outer text; the inner print has none and must not clear it.
  printer.Print("a < 3");
  EXPECT_TRUE(printer.GetParseError(nullptr, nullptr));
}

TEST(QZTextPrinterTest, ContinuedKeepsElementsOpen) {
  RecordingTextPrinter printer;
  // The bold element stays open, so no SetBold(0) comes until the next print, which has no
  // CONTINUED, ends.
  printer.Print("<b>x<continued>");
  EXPECT_EQ("SetBold(1) Puts[x]", printer.events.Take());
  printer.Print("y");
  EXPECT_EQ("Puts[y] SetBold(0)", printer.events.Take());
  // A tag started after CONTINUED cancels it.
  printer.Print("<b>x<continued><i>z");
  EXPECT_EQ("SetBold(1) Puts[x] SetItalic(1) Puts[z] SetItalic(0) SetBold(0)", printer.events.Take());
}

TEST(QZTextPrinterTest, StyleSheetsAndDefaults) {
  RecordingTextPrinter printer;
  char sheet[] = "BODY { background-color: teal } P { color: red }";
  EXPECT_EQ(1, printer.LoadStyleSheet(sheet));
  // The BODY background takes effect while the sheet loads, before anything is printed.
  EXPECT_EQ("SetCanvasColor(0,128,128)", printer.events.Take());
  printer.Print("<p>x</p>");
  EXPECT_EQ("SetColor(255,0,0) Puts[x] ResetColor(0,0,0) PutSpace[\\n\\n]", printer.events.Take());
  EXPECT_TRUE(printer.HasStyleSelector(const_cast<char*>("p")));
  ValueInfo info;
  ASSERT_TRUE(printer.GetStyleValue(const_cast<char*>("p"), "color", &info));
  EXPECT_TRUE(info.hasColor);
  EXPECT_EQ(255, info.r);
  char** list;
  int count;
  printer.ListStyleSelectors(&list, &count);
  ASSERT_EQ(2, count);
  // Names come back in lower case, with the later rule first.
  EXPECT_STREQ("p", list[0]);
  EXPECT_STREQ("body", list[1]);
  // The caller owns each string as well as the array.
  for (int i = 0; i < count; ++i) free(list[i]);
  free(list);
  printer.ListStyleProperties(&list, &count, const_cast<char*>("body"));
  ASSERT_EQ(1, count);
  EXPECT_STREQ("background-color", list[0]);
  free(list[0]);
  free(list);

  // A failed sheet keeps the rules before the error and reports through the style parser.
  char broken[] = "B { color: lime } I { colr: red }";
  // The bad property name makes the load fail, yet the new sheet has already replaced the old: the
  // B rule works below and the P rule is gone.
  EXPECT_EQ(0, printer.LoadStyleSheet(broken));
  EXPECT_FALSE(printer.GetParseError(nullptr, nullptr));
  EXPECT_TRUE(printer.parser->style->GetError(nullptr, nullptr));
  // Drops whatever the load raised, so the next comparison sees the print alone.
  printer.events.Take();
  printer.Print("<b>x</b>");
  EXPECT_EQ("SetColor(0,255,0) SetBold(1) Puts[x] SetBold(0) ResetColor(0,0,0)", printer.events.Take());
  EXPECT_FALSE(printer.HasStyleSelector(const_cast<char*>("p")));

  printer.ResetParser();
  EXPECT_FALSE(printer.HasStyleSelector(const_cast<char*>("b")));

  // Defaults raise nothing and are what closing returns to.
  RecordingTextPrinter defaults;
  defaults.SetDefaultColor(1, 2, 3);
  defaults.SetDefaultBackground(4, 5, 6);
  EXPECT_EQ("", defaults.events.Take());
  defaults.Print("<font color=red>x</font>");
  // Closing the element returns to the default colour set above and not to black.
  EXPECT_EQ("SetColor(255,0,0) Puts[x] ResetColor(1,2,3)", defaults.events.Take());
  defaults.SetPreformatted(true);
  defaults.Print("a  b\n");
  // Preformatted text keeps both blanks and the line end, all in one Puts.
  EXPECT_EQ("Puts[a  b\\n]", defaults.events.Take());

  // While a default sheet loads, a STYLE element of a text replaces it.
  RecordingTextPrinter loading;
  TextPrinterGlobals().defaultSheetLoading++;
  TextPrinterGlobals().keepTextStyles++;
  loading.Print("<style>B { color: red }</style>");
  // Both counters are shared by all printers, so they are put back at once or they would change
  // how later tests treat STYLE elements.
  TextPrinterGlobals().Reset();
  EXPECT_EQ("SheetChanged[B { color: red }]", loading.events.Take());
  EXPECT_TRUE(loading.HasStyleSelector(const_cast<char*>("b")));
}

TEST(QZTextPrinterTest, ParseErrors) {
  RecordingTextPrinter printer;
  printer.Print("a < 3");
  const char* message;
  int position;
  // The message is read next and is set only when there is an error, so the test stops here
  // without one.
  ASSERT_TRUE(printer.GetParseError(&message, &position));
  EXPECT_STREQ("Bad tag.", message);
  // The < stands at offset 2; the position reported lies past it.
  EXPECT_EQ(4, position);
  // Each outer print starts without an error, so a good text clears the last one.
  printer.Print("ok");
  EXPECT_FALSE(printer.GetParseError(&message, &position));
}

}  // namespace
