// Stored-text codes: what every macro, embed and escape compiles to, with every message of the
// compiler, what stored text decodes to, and who owns the text that comes back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "libvorn/builder/textmacros.h"
#include "tests/testlib/recording_debugio.h"

namespace {

// One code: the mark byte and the code byte.
std::string F(int code) { return std::string{static_cast<char>(0xFF), static_cast<char>(code)}; }

// Makes stored text readable in failure messages: F(23) + "x" prints as <FF><23>x. A code byte in
// the printable range shows as its character, so F(42) prints as <FF>*. The loop variable is
// unsigned because a signed char would never equal 0xFF.
std::string Printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == 0xFF) out += "<FF>";
    else if (c < 32 || c > 126) out += "<" + std::to_string(c) + ">";
    else out += static_cast<char>(c);
  }
  return out;
}

// Holds copies of both texts, so it stays valid after Compile has freed the buffers they came
// from.
struct Compiled {
  std::string text;
  std::string error;   // "" for none
};

// Runs one source through CompileTextMacros with copy off, which lets the compiler write over its
// input. That is why the source is duplicated into a writable heap buffer first.
Compiled Compile(const std::string& source, bool embeds = true) {
  char* buffer = strdup(source.c_str());
  char* result = nullptr;
  char* error = nullptr;
  bool copy = false;
  CompileTextMacros(buffer, &result, &error, embeds, &copy);
  // A null error means success and becomes "", so the table rows can compare plain strings.
  Compiled c{result, error ? error : ""};
  // The result may be the input buffer itself, and freeing it unconditionally would then free the
  // same block twice.
  if (result != buffer) free(result);
  free(buffer);
  free(error);
  return c;
}

// "\t" is a tab in this literal, so the expected message holds a tab followed by "h" and not a
// backslash. Doubling the backslashes would make the \th rows fail.
const char* const kThError = "The macro \th must follow a substituted expression (like []\th)";

}  // namespace

// Checks bytes and message together, because an error does not always stop the output: "\him"
// alone gives both F(16) and a complaint. Of two errors only the last is kept, as in "\him \zap".
// Blanks next to a macro can belong to it: in "\bold word \bold" the opening code takes the blank
// after it and the closing code the one before it, which leaves F(23), "word", F(23).
TEST(TextMacros, CompileTable) {
  struct Row {
    const char* source;
    // The embed code depends on what precedes it. In "Done. []! 'x' []" the first follows a full
    // stop and becomes F(2), while the second has the letter x between it and the "!" and becomes
    // F(1). After an article the embed is F(3), and the blank between the two is gone.
    std::string bytes;
    const char* error;
    // With embeds off, a bare '[' is ordinary text. With them on, a '[' not followed by ']' ends
    // the output there, so "ok \red [x] \blue" keeps only "ok " and F(31). "\[" is turned into '['
    // in both modes.
    bool embeds = true;
  } rows[] = {
      // Embeds: sentence start, mid-sentence, after articles and the pending macros.
      {"[] hits", F(2) + " hits", ""},
      {"Hello, [] hits", "Hello, " + F(1) + " hits", ""},
      {"Hello, \"[]\"", "Hello, \"" + F(1) + "\"", ""},
      {"Done. []! 'x' []", "Done. " + F(2) + "! 'x' " + F(1), ""},
      {"Why?\n\t[]", "Why?\n\t" + F(2), ""},
      {"<b>[]</b> and <i>x</i>[]", "<b>" + F(2) + "</b> and <i>x</i>" + F(1), ""},
      {"x>[]", "x>" + F(2), ""},
      {"\\the [] falls", F(8) + F(3) + " falls", ""},
      {"\\The [] is here", F(9) + F(3) + " is here", ""},
      {"\\a [] and []", F(6) + F(3) + " and " + F(1), ""},
      {"\\an [] sees \\An []", F(6) + F(3) + " sees " + F(7) + F(3), ""},
      {"\\A []", F(7) + F(3), ""},
      {"\\ref[] \\icon[] \\roman[] \\Roman[] []", F(42) + " " + F(43) + " " + F(44) + " " + F(45) + " " + F(1), ""},
      {"\\ref\\ref[][]", F(42) + F(42), ""},
      {"\\the \\icon[]", F(8) + F(3), ""},
      {"[]\\th", F(5), ""},
      {"x []\\th place", "x " + F(5) + " place", ""},
      {"[] dog\\s", F(2) + " dog" + F(20), ""},
      // Styles, colours, fonts, links.
      {"\\bold word \\bold", F(23) + "word" + F(23), ""},
      {"\\b x \\b \\i y \\i \\u z \\u \\o w \\o", F(23) + "x" + F(23) + " " + F(24) + "y" + F(24) + " " + F(25) + "z" + F(25) + " " + F(26) + "w" + F(26), ""},
      {"\\italic a\\underline b \\overstrike", F(24) + "a" + F(25) + "b " + F(26), ""},
      {"\\red a \\blue b \\blue c", F(31) + "a" + F(33) + " b" + F(30) + " c", ""},
      {"\\green x \\black\\white\\yellow\\cyan\\magenta y",
       F(32) + "x" + F(34) + F(35) + F(36) + F(37) + F(38) + " y", ""},
      {"\\green\\green", F(32) + F(30), ""},   // the colour's code byte 32 is no blank to drop
      {"\\color(255,0,10)x\\color()", F(28) + "(255,0,10)x" + F(30), ""},
      {"\\red x \\color y", F(31) + "x " + F(30) + " y", ""},
      {"\\red x\\c", F(31) + "x" + F(30), ""},
      {"\\color", F(28), ""},
      {"\\color(1,2", "(1,2", "missing end parenthesis"},
      {"\\color x", " x", "expected rgb values (example: \"\\color(255,0,10)\")"},
      {"\\link(qorva://a)x \\link", F(40) + "(qorva://a)x" + F(41), ""},
      {"\\l(b)c\\l", F(40) + "(b)c" + F(41), ""},
      {"\\link", F(40), ""},
      {"\\link x", F(40) + " x", "expected link address (example: \"\\link(qorva://tessik)\")"},
      {"\\link(x", F(40) + "(x", "expected link address (example: \"\\link(qorva://tessik)\")"},
      {"\\font(Arial)x \\font", F(27) + "(Arial)x" + F(29), ""},
      {"\\f(Arial)x \\f()y", F(27) + "(Arial)x" + F(29) + "y", ""},
      {"\\font", F(27), ""},
      {"x \\font", "x" + F(29), ""},
      {"\\font(Arial", "(Arial", "missing end parenthesis"},
      {"\\beep hi", F(39) + "hi", ""},
      {"\\proper name", F(21) + "name", ""},
      {"\\improper name", F(22) + "name", ""},
      {"x\\proper", "x" + F(21), "\\proper must be at beginning of word"},
      {"x\\improper", "x" + F(22), "\\improper must be at beginning of word"},
      {"wait\\...", "wait" + F(18), ""},
      // Pronouns: each needs an embed before it; the code is written all the same.
      {"[] \\him", F(2) + " " + F(16), ""},
      {"\\him", F(16), "macro \\him requires preceeding expression"},
      {"\\he", F(10), "macro \\he requires preceeding expression"},
      {"\\she", F(10), "macro \\he requires preceeding expression"},
      {"\\He", F(11), "macro \\He requires preceeding expression"},
      {"\\She", F(11), "macro \\He requires preceeding expression"},
      {"\\his", F(12), "macro \\his requires preceeding expression"},
      {"\\His", F(13), "macro \\His requires preceeding expression"},
      {"\\hers", F(14), "macro \\hers requires preceeding expression"},
      {"\\Hers", F(15), "macro \\Hers requires preceeding expression"},
      {"\\himself", F(17), "macro \\himself requires preceeding expression"},
      {"\\herself.", F(17) + ".", "macro \\himself requires preceeding expression"},
      {"\\s", F(20), "macro \\s requires preceeding expression"},
      {"\\her", "", "\\her is ambiguous; use \\his or \\him instead"},
      {"[] \\Her!", F(2) + " !", "\\her is ambiguous; use \\his or \\him instead"},
      {"\\th", "", kThError},
      {"x\\th", "x", kThError},
      {"\\the []\\th", F(8) + F(3), kThError},
      // Escapes, unknown macros, the last error, and '['.
      {"a\\nb\\tc\\ d", "a\nb\tcd", ""},
      {"\\\"\\'\\[\\\\\\]", "\"'[\\]", ""},
      {"\\&\\<\\>", "&amp;&lt;&gt;", ""},
      {"\\thing", "\thing", ""},
      {"\\zap it", "\\zap it", "undefined text macro or escape sequence: \\zap"},
      {"end\\", "end\\", "undefined text macro or escape sequence: \\"},
      {"\\him \\zap", F(16) + " \\zap", "undefined text macro or escape sequence: \\zap"},
      {"[x]", "", "'[' should be escaped (\\[) or followed by ']'"},
      {"ok \\red [x] \\blue", "ok " + F(31), "'[' should be escaped (\\[) or followed by ']'"},
      {"[x] \\red", "[x] " + F(31), "", false},
      {"\\[] [] x", "[] [] x", "", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.source);
    Compiled c = Compile(r.source, r.embeds);
    // Both sides go through Printable so that a mismatch shows the codes by number instead of raw
    // bytes.
    EXPECT_EQ(Printable(c.text), Printable(r.bytes));
    EXPECT_EQ(c.error, r.error);
  }
}

// Decoding keeps track of what is open. F(23) alternates between an opening "\bold " and a closing
// " \bold", so three in a row open, close and open again. F(30) is spelled with the name of the
// colour it ends, " \red" after F(31), and as " \color" when no colour is open.
TEST(TextMacros, DecodeTable) {
  struct Row {
    std::string bytes;
    // The quote the text will stand in: only that kind is escaped. With 0 both kinds are.
    char quote;
    const char* text;
    // A code outside the table is left out of the text and reported by number, while a lone mark
    // byte at the end is dropped without a report.
    const char* bug;   // "" for no report
  } rows[] = {
      {F(16), 0, "\\him", ""},
      {F(17), 0, "\\himself", ""},
      {F(2) + " " + F(1) + F(3) + F(4), 0, "[] [][][]", ""},
      {F(5) + F(42) + F(43) + F(44) + F(45), 0, "[]\\th\\ref[]\\icon[]\\roman[]\\Roman[]", ""},
      {F(6) + F(7) + F(8) + F(9), 0, "\\a\\A\\the\\The", ""},
      {F(10) + F(11) + F(12) + F(13) + F(14) + F(15) + F(18) + F(19) + F(20), 0,
       "\\he\\He\\his\\His\\hers\\Hers\\...\\n\\s", ""},
      {F(21) + "x" + F(22) + F(39), 0, "\\proper x\\improper \\beep ", ""},
      {F(23) + "w" + F(23) + F(23), 0, "\\bold w \\bold\\bold ", ""},
      {F(24) + F(25) + F(26) + "x" + F(26) + F(25) + F(24), 0, "\\italic \\underline \\strike x \\strike \\underline \\italic", ""},
      {F(31) + "x" + F(30) + F(38) + F(30), 0, "\\red x \\red\\magenta  \\magenta", ""},
      {F(28) + "(1,2,3)x" + F(30), 0, "\\color(1,2,3)x \\color", ""},
      {F(30), 0, " \\color", ""},
      {F(27) + "(Arial)" + F(29) + F(40) + "(u)" + F(41), 0, "\\font(Arial) \\font\\link(u) \\link", ""},
      {"a" + F(46) + "b" + F(255) + "c", 0, "abc", "BUG: Unexpected FMT code 46\nBUG: Unexpected FMT code 255\n"},
      {"a\xFF", 0, "a", ""},
      {"a\tb\nc[d]\\e", 0, "a\\tb\\nc\\[d]\\\\e", ""},
      {"say \"hi\" 'x'", 0, "say \\\"hi\\\" \\'x\\'", ""},
      {"say \"hi\" 'x'", '"', "say \\\"hi\\\" 'x'", ""},
      {"say \"hi\" 'x'", '\'', "say \"hi\" \\'x\\'", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(Printable(r.bytes));
    // A new log for each row, so a report from one row cannot show up in the next.
    RecordingDebugIO log;
    const char* text = DecompileTextMacros(r.bytes.c_str(), r.quote);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), r.text);
    EXPECT_EQ(log.Joined(), r.bug);
  }
  EXPECT_EQ(DecompileTextMacros(nullptr, 0), nullptr);
  EXPECT_STREQ(TextMacrosToSource(F(16).c_str(), 0), "\\him");

  // Macro sources in their decoded spelling compile back to the same bytes.
  for (const char* source : {"\\bold x \\bold", "\\red x \\red", "[] sees []\\th", "\\font(A)b \\font"}) {
    // The comparison is between compiled bytes, not spellings, since decoding does not keep every
    // distinction: F(1), F(2) and F(3) all read back as "[]", and compiling again works out the
    // position anew.
    Compiled c = Compile(source);
    EXPECT_EQ(Compile(DecompileTextMacros(c.text.c_str(), 0)).text, c.text) << source;
  }
}

// Follows the copy flag in both directions. Going in, true forbids writing over the input. Coming
// out, false may mean a new heap text or the input itself, so a caller has to compare the pointers
// as well before freeing, as Compile does.
TEST(TextMacros, WhoOwnsTheResult) {
  char* result;
  char* error;

  // No macro: the text itself, not a copy, whatever the copy flag.
  char plain[] = "plain [text]";
  bool copy = true;
  CompileTextMacros(plain, &result, &error, false, &copy);
  EXPECT_EQ(result, plain);
  EXPECT_EQ(error, nullptr);
  EXPECT_TRUE(copy);
  char bracket[] = "plain [text]";
  copy = false;
  CompileTextMacros(bracket, &result, &error, true, &copy);   // '[' without ']' is compiled
  EXPECT_STREQ(result, "plain ");
  // The message is heap text that belongs to the caller. The result is not freed, because the
  // shortened text needs no new buffer.
  free(error);

  // Not longer and not a copy: written over the input.
  char shorter[] = "\\bold x \\bold";
  copy = false;
  CompileTextMacros(shorter, &result, &error, true, &copy);
  // 13 characters shrink to 5 bytes, so the result fits where the source was.
  EXPECT_EQ(result, shorter);
  EXPECT_EQ(std::string(result), F(23) + "x" + F(23));

  // Longer, or a copy asked for: a new heap text, and the flag cleared.
  char longer[] = "\\&";
  copy = false;
  CompileTextMacros(longer, &result, &error, true, &copy);
  EXPECT_NE(result, longer);
  EXPECT_STREQ(result, "&amp;");
  EXPECT_STREQ(longer, "\\&");
  EXPECT_FALSE(copy);
  free(result);
  // A literal may not be written to, so this goes through the Copy variant, which needs no flag
  // set beforehand: copy is still false from the call above.
  const char* constant = "\\b x";
  CompileTextMacrosCopy(constant, &result, &error, true, &copy);
  EXPECT_NE(result, constant);
  EXPECT_FALSE(copy);
  EXPECT_STREQ(constant, "\\b x");
  free(result);
  // constant + 2 is " x", which has no macro. The pointer comes back as it went in and the flag is
  // now true, telling the caller that the text is not its own to free.
  CompileTextMacrosCopy(constant + 2, &result, &error, true, &copy);
  EXPECT_EQ(result, constant + 2);
  EXPECT_TRUE(copy);

  // The wrappers replace a text they made anew, freeing the old one only when it was owned.
  StringRecord owned;
  InitStringRecord(&owned);
  // Four characters become six, so the wrapper has to replace the text. With copy false the record
  // owns the old one, and the wrapper frees it.
  owned.text = strdup("x\\<y");
  copy = false;
  EXPECT_EQ(CompileStringMacros(&owned, &copy), nullptr);
  EXPECT_STREQ(owned.text, "x&lt;y");
  FreeStringText(&owned, nullptr);
  char borrowedText[] = "\\him";
  StringRecord borrowed;
  InitStringRecord(&borrowed);
  borrowed.text = borrowedText;
  // True marks the text as borrowed. The wrapper must not free it, as it is an array on the stack,
  // and it leaves the caller's flag true, where CompileTextMacros itself would clear it.
  copy = true;
  char* message = CompileStringMacros(&borrowed, &copy);
  EXPECT_STREQ(message, "macro \\him requires preceeding expression");
  free(message);
  EXPECT_NE(borrowed.text, borrowedText);
  EXPECT_TRUE(copy);
  EXPECT_STREQ(borrowedText, "\\him");
  // The code is written even though the call returned a message, just as in the pronoun rows of
  // the compile table.
  EXPECT_EQ(std::string(borrowed.text), F(kFmtHim));

  // The wrapper takes the address of the pointer because it may exchange the text. Afterwards bare
  // is the one pointer to free, whether or not that happened.
  char* bare = strdup("[]\\th and \\&");
  copy = false;
  EXPECT_EQ(CompileTextMacrosOwned(&bare, &copy), nullptr);
  EXPECT_EQ(std::string(bare), F(5) + " and &amp;");
  free(bare);
}

// A word matches only where it ends. Letters continue it, so "bolder" is not "bold", and so do
// bytes above ASCII, as in the last row, while '_', '.' and '[' end it. A word that itself ends in
// a blank, such as "a ", needs that blank in the text and takes it along, leaving "x" of "a x".
TEST(TextMacros, MatchMacroWord) {
  struct Row {
    const char* text;
    const char* word;
    bool matches;
    const char* rest;
  } rows[] = {
      {"bold", "bold", true, ""},         {"bold x", "bold", true, " x"},   {"bold\tx", "bold", true, "\tx"},
      {"bold.", "bold", true, "."},       {"bold[]", "bold", true, "[]"},  {"bolder", "bold", false, "bolder"},
      {"bol", "bold", false, "bol"},      {"a x", "a ", true, "x"},        {"ax", "a ", false, "ax"},
      {"b_x", "b", true, "_x"},           {"b\xC3\xA9", "b", false, "b\xC3\xA9"},
  };
  for (const Row& r : rows) {
    // The cursor moves past the word on a match and stays where it was otherwise, so a caller can
    // try one word after another from the same place.
    const char* cursor = r.text;
    EXPECT_EQ(MatchMacroWord(&cursor, r.word), r.matches) << r.text << " / " << r.word;
    EXPECT_STREQ(cursor, r.rest);
  }
}
