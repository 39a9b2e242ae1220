// The lexer object: its word table, input stack, file table, positions, marks, error reports and
// token helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "libvorn/utils/debugio.h"
#include "libvorn/utils/paths.h"
#include "tests/builder/qzlexer_testhelp.h"
#include "tests/testlib/testlib.h"

using vorntest::RecordingLexer;
using vorntest::TempDir;

namespace {

class CaptureSink : public DebugIO {
public:
  void DebugIO_Event(const char* text) override { lines += text; }
  std::string lines;
};

// Runs in a directory and changes back at the end, whatever the test did meanwhile.
class InDirectory {
public:
  explicit InDirectory(const std::string& dir) : saved_(CurrentDirectory()) {
    ChangeDirectory(dir.c_str());
  }
  ~InDirectory() {
    ChangeDirectory(saved_);
    free(saved_);
  }

private:
  char* saved_;
};

std::string Cwd() {
  char* d = GetCwd();
  std::string s = d ? d : "";
  free(d);
  return s;
}

std::string Chars(QZLexer& lx) {
  std::string s;
  while (lx.curChar != -1) {
    s += static_cast<char>(lx.curChar);
    lx.NextChar();
  }
  return s;
}

TEST(QZWords, BuiltinIdsAreFixed) {
  CaptureSink sink;
  RecordingLexer lx;
  EXPECT_EQ(sink.lines, "");  // no "invalid keyword list."
  struct Id {
    uint16_t id;
    const char* text;
  };
  const Id ids[] = {
    {1, "."},        {2, "\\"},        {4, "#"},         {7, "FILE_DIR"},   {12, "__FILE__"},
    {15, "QZ_VERSION"}, {16, "world"},  {40, "obj"},      {72, "parent_type"}, {73, ".."},
    {100, "mob"},    {107, "turf"},     {108, "area"},    {143, "+"},        {155, "/"},
    {158, "="},      {172, "!="},       {175, ".call"},   {189, ".post++"},  {191, ".index"},
    {192, "text"},   {225, "_qzs_prepare"}, {233, "cKey"}, {251, "list"},    {255, "arglist"},
    {324, "findText"}, {346, "prob"},   {362, "if"},      {370, "var"},      {373, "verb"},
    {374, "proc"},   {405, "New"},      {441, ".arg"},    {455, "num"},      {457, "null"},
    {463, "_block"}, {466, "public"},
  };
  for (const Id& i : ids) {
    SCOPED_TRACE(i.id);
    ASSERT_NE(lx.GetWord(i.id), nullptr);
    EXPECT_STREQ(lx.GetWord(i.id), i.text);
    EXPECT_EQ(lx.AddWord(i.text), i.id);
  }
  EXPECT_EQ(qzw::kWorld, 16);
  EXPECT_EQ(qzw::kProc, 374);
  EXPECT_EQ(qzw::kNewProc, 405);
  EXPECT_EQ(lx.GetWord(0), nullptr);
  // The preprocessor's own version macro takes the first id after the list.
  EXPECT_STREQ(lx.GetWord(467), "VORN_VERSION");
  EXPECT_EQ(lx.GetWord(468), nullptr);
  EXPECT_NE(lx.GetWord(464), nullptr);
  EXPECT_STRNE(lx.GetWord(464), lx.GetWord(465));
}

// The built-in table comes made: every word must be found at its id by each way in (the short-word
// probe, the general lookup, the scanner), before and after a Reset and after the index grew.
TEST(QZWords, EveryBuiltinWordIsFoundAtItsId) {
  RecordingLexer lx;
  auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    for (uint16_t id = 1; id <= kQZBuiltinWordCount; id++) {
      const char* text = kQZBuiltinWords[id - 1];
      ASSERT_STREQ(lx.GetWord(id), text) << id;
      ASSERT_EQ(lx.AddWord(text), id) << text;
      // As the scanner passes it: by length, a byte after it, whole units readable.
      const size_t n = strlen(text);
      std::vector<char> bytes(n + 16, '_');
      memcpy(bytes.data(), text, n);
      EXPECT_EQ(lx.AddWordBytes(bytes.data(), static_cast<uint32_t>(n)), id) << text;
    }
  };
  check("new");
  lx.Reset();
  check("after Reset");
  for (int i = 0; i < 3000; i++) lx.AddWord(("grown" + std::to_string(i)).c_str());
  check("after growth");
  EXPECT_EQ(lx.err, "");
}

TEST(QZWords, NewWordsGetTheNextIdsAndResetReusesThem) {
  RecordingLexer lx;
  EXPECT_EQ(lx.AddWord("World"), 468);  // case-sensitive: not "world"
  EXPECT_EQ(lx.AddWord("zeta"), 469);
  EXPECT_EQ(lx.AddWord("World"), 468);
  lx.Reset();
  EXPECT_EQ(lx.GetWord(468), nullptr);
  EXPECT_EQ(lx.AddWord("zeta"), 468);
  EXPECT_EQ(lx.AddWord("+="), 159);
}

TEST(QZWords, GrowthKeepsIdsAndTheTableRefusesToWrap) {
  RecordingLexer lx;
  std::vector<std::string> names;
  uint32_t x = 12345;
  for (int i = 468; i <= 0xFFFF; i++) {
    x = x * 1103515245u + 12345u;
    names.push_back("w" + std::to_string(x) + "_" + std::to_string(i));
    ASSERT_EQ(lx.AddWord(names.back().c_str()), i);
  }
  for (size_t i = 0; i < names.size(); i += 997) EXPECT_STREQ(lx.GetWord(468 + i), names[i].c_str());
  EXPECT_STREQ(lx.GetWord(16), "world");
  EXPECT_EQ(lx.AddWord("one_too_many"), 0);
  EXPECT_EQ(lx.err, ":0:error: too many different words (at most 65535)\n");
  EXPECT_EQ(lx.AddWord(names.front().c_str()), 468);  // lookups still work
}

// Words of every size share chunks or get one of their own; each keeps its text and id, also
// after a reset reuses the table.
TEST(QZWords, ShortAndLongWordsKeepTheirTexts) {
  const size_t lengths[] = {20000, 1, 7, 8, 9, 4080, 4081, 4089, 5000, 3, 16376, 16384, 30, 65535};
  RecordingLexer lx;
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    std::vector<std::string> words;
    const uint16_t first = lx.wordCount + 1;
    for (size_t i = 0; i < sizeof lengths / sizeof lengths[0]; i++) {
      std::string w(lengths[i], static_cast<char>('a' + i));
      for (size_t k = 0; k < w.size(); k += 7) w[k] = static_cast<char>('A' + (k + i) % 26);
      words.push_back(w);
      EXPECT_EQ(lx.AddWord(w.c_str()), first + i);
    }
    for (size_t i = 0; i < words.size(); i++) {
      EXPECT_EQ(lx.AddWord(words[i].c_str()), first + i);
      EXPECT_EQ(lx.GetWord(static_cast<uint16_t>(first + i)), words[i]);
    }
    EXPECT_STREQ(lx.GetWord(16), "world");
    lx.Reset();
  }
  EXPECT_EQ(lx.err, "");
}

TEST(QZWords, MatchingBracket) {
  EXPECT_EQ(QZLexer::MatchingBracket(kLBrace), kRBrace);
  EXPECT_EQ(QZLexer::MatchingBracket(kRParen), kLParen);
  EXPECT_EQ(QZLexer::MatchingBracket(kLBracket), kRBracket);
  EXPECT_EQ(QZLexer::MatchingBracket(kEnd), kEnd);
}

TEST(QZInputs, CarriageReturnsAndLineNumbers) {
  RecordingLexer lx;
  lx.PushTextAt("a\r\nb", 1, 0);
  EXPECT_EQ(lx.curChar, 'a');
  EXPECT_EQ(lx.GetLine(), 1u);
  lx.NextChar();
  EXPECT_EQ(lx.curChar, '\n');
  EXPECT_EQ(lx.GetLine(), 1u);
  lx.NextChar();
  EXPECT_EQ(lx.curChar, 'b');
  EXPECT_EQ(lx.GetLine(), 2u);
}

TEST(QZInputs, PushedTextIsReadBeforeTheCharacterItInterrupted) {
  RecordingLexer lx;
  lx.PushTextAt("x;y", 7, 3);
  lx.NextChar();
  ASSERT_EQ(lx.curChar, ';');
  lx.PushBuffer("abc", true, false, 40, 9);
  EXPECT_EQ(lx.GetLine(), 40u);
  EXPECT_EQ(Chars(lx).substr(0, 4), "abc;");  // stops at the plain text's end
  EXPECT_EQ(lx.rememberedLine, 40u);
  EXPECT_EQ(lx.rememberedFileId, 9);
}

TEST(QZInputs, PlainTextStaysUntilPoppedByPointer) {
  RecordingLexer lx;
  const char* below = "below";
  lx.PushTextAt(below, 12, 0);
  const char* text = "ab";
  lx.PushTextAt(text, 5, 2);
  lx.PushText("zz");  // above it, popped with it
  EXPECT_EQ(Chars(lx), "zzab");
  EXPECT_EQ(lx.curChar, -1);
  EXPECT_EQ(lx.inputDepth, 2);
  lx.PopInputsTo(text);
  EXPECT_EQ(lx.inputDepth, 1);
  EXPECT_EQ(lx.curChar, 'b');  // "below" was at 'b' when "ab" was pushed
  lx.PopInputsTo(below);
  EXPECT_EQ(lx.inputDepth, 0);
  // Without input, positions are the remembered ones of the last popped input.
  lx.Error("late %s", "report");
  EXPECT_EQ(lx.err, ":12:error: late report\n");
}

// The line and file id follow the top input through pushes, pops (the storage of a popped text
// is reused by the next push), line advances and a reset; with no input they are the last popped
// input's, and SetLine moves them.
TEST(QZInputs, LineAndFileIdFollowTheTopInput) {
  RecordingLexer lx;
  auto at = [&lx](uint32_t line, uint16_t id) {
    return lx.GetLine() == line && lx.GetFileId() == id;
  };
  EXPECT_TRUE(at(0, 0));
  const char* low = "a\nb";
  lx.PushTextAt(low, 7, 3);
  EXPECT_TRUE(at(7, 3));
  const char* high = "cd";
  lx.PushTextAt(high, 40, 9);
  EXPECT_TRUE(at(40, 9));
  lx.PopInputsTo(high);
  EXPECT_TRUE(at(7, 3));
  lx.PushText("x");  // reuses the popped text's storage; takes the line and file below
  EXPECT_TRUE(at(7, 3));
  lx.SetLine(20);
  EXPECT_TRUE(at(20, 3));
  lx.NextChar();  // the end of "x": popped, back to "a\nb"
  EXPECT_EQ(lx.curChar, 'a');
  EXPECT_TRUE(at(7, 3));
  lx.NextChar();
  lx.NextChar();
  EXPECT_EQ(lx.curChar, 'b');
  EXPECT_TRUE(at(8, 3));
  lx.PopInputsTo(low);
  EXPECT_EQ(lx.inputs, nullptr);
  EXPECT_TRUE(at(8, 3));  // the last popped input's
  lx.SetLine(30);
  EXPECT_TRUE(at(30, 3));
  lx.PushTextAt("y", 5, 2);
  lx.Reset();  // the input is popped and every count cleared
  EXPECT_TRUE(at(0, 0));
  lx.PushTextAt("z", 11, 4);
  EXPECT_TRUE(at(11, 4));
  lx.ClearInputs();
  EXPECT_TRUE(at(11, 4));
}

TEST(QZInputs, FileReadOnceHeldFileEveryTime) {
  TempDir dir;
  std::string path = dir.Write("once.qz", "xy");
  RecordingLexer lx;
  lx.PushTextPlain("z");
  ASSERT_TRUE(lx.OpenFile(path.c_str()));
  EXPECT_EQ(lx.curChar, 'x');
  EXPECT_TRUE(lx.InMainFile());
  EXPECT_EQ(Chars(lx), "xyz");
  ASSERT_TRUE(lx.OpenFile(path.c_str()));  // already read: nothing is pushed
  EXPECT_EQ(lx.curChar, -1);
  EXPECT_EQ(lx.inputDepth, 1);
  ASSERT_TRUE(lx.OpenFileHeld(path.c_str()));
  EXPECT_EQ(lx.curChar, 'x');
  EXPECT_EQ(lx.GetFileId(), 0);  // the same file id
  EXPECT_EQ(Chars(lx), "xy");
  EXPECT_EQ(lx.inputDepth, 2);  // held: not popped at its end
  lx.PopInputsToFile(path.c_str());
  EXPECT_EQ(lx.inputDepth, 1);
  EXPECT_FALSE(lx.OpenFile((dir.path() + "/missing.qz").c_str()));
  EXPECT_FALSE(lx.OpenFile(""));
  EXPECT_FALSE(lx.OpenFile(nullptr));
}

TEST(QZInputs, FilesInOtherDirectoriesChangeTheDirectoryWhileRead) {
  TempDir dir;
  dir.Write("sub/inc.qz", "i");
  dir.Write("main.qz", "m");
  InDirectory in(dir.path());
  std::string top = Cwd();
  {
    RecordingLexer lx;
    ASSERT_TRUE(lx.OpenFile("main.qz"));
    EXPECT_EQ(Cwd(), top);  // no directory part: no change
    ASSERT_TRUE(lx.OpenFile("sub/inc.qz"));
    EXPECT_EQ(Cwd(), top + "/sub");
    EXPECT_FALSE(lx.InMainFile());
    EXPECT_EQ(Chars(lx), "im");
    EXPECT_EQ(Cwd(), top);
    ASSERT_TRUE(lx.OpenFileHeld("sub/inc.qz"));
    EXPECT_EQ(Cwd(), top + "/sub");
  }  // the destructor pops the open input and changes back
  EXPECT_EQ(Cwd(), top);
}

TEST(QZInputs, MessagesNameFilesRelativeToTheProjectDirectory) {
  TempDir dir;
  dir.Write("main.qz", "m\n");
  dir.Write("obj/thing.qz", std::string(11, '\n') + "t");
  TempDir elsewhere;
  std::string other = elsewhere.Write("far.qz", "f");
  InDirectory in(dir.path());
  RecordingLexer lx;
  ASSERT_TRUE(lx.OpenFile("main.qz"));
  EXPECT_STREQ(lx.GetSourceName(), "main.qz");
  ASSERT_TRUE(lx.OpenFile("obj/thing.qz"));
  while (lx.curChar != 't') lx.NextChar();
  lx.Error("bad %d", 1);
  EXPECT_EQ(lx.err, "obj/thing.qz:12:error: bad 1\n");
  EXPECT_STREQ(lx.GetFileBaseName(1), "thing.qz");
  EXPECT_EQ(lx.FindFileId(RealPath("thing.qz")), 1);  // read from inside obj/
  EXPECT_EQ(lx.FindFileId("/no/such"), 0xFFFF);
  ASSERT_TRUE(lx.OpenFile(other.c_str()));
  EXPECT_STREQ(lx.GetSourceName(), lx.GetFileName());  // outside the project: absolute
  EXPECT_EQ(lx.GetSourceName()[0], '/');
  EXPECT_STREQ(lx.GetFileNameById(77), "");
  EXPECT_STREQ(lx.GetFileBaseName(77), "");
  lx.SetLine(99);
  EXPECT_EQ(lx.GetLine(), 99u);
}

TEST(QZInputs, LineCountIsReportedEveryHundredLines) {
  ResetLexerProcessState();
  RecordingLexer lx;
  std::string text(250, '\n');
  lx.PushText(text.c_str());
  Chars(lx);
  EXPECT_EQ(lx.lineReports, (std::vector<uint32_t>{100, 200}));
  EXPECT_EQ(lx.totalLines, 250u);  // reading the end of input completes the last line
}

TEST(QZMarks, MemoryAndFileCaptures) {
  RecordingLexer lx;
  const char* text = "abcdef";
  lx.PushTextAt(text, 1, 0);
  lx.NextChar();  // 'b'
  lx.MarkText();
  EXPECT_EQ(lx.GetMarkPosition(), 2);
  lx.NextChar();
  lx.NextChar();  // 'd'
  char* s = lx.GetTextSinceMark(0, "(");
  EXPECT_STREQ(s, "(bc");  // from the character current at the mark, before the current one
  delete[] s;
  s = lx.GetTextSinceMark(2, "p");  // an end equal to the mark: only the prefix
  EXPECT_STREQ(s, "p");
  delete[] s;
  s = lx.GetTextSinceMark(100, nullptr);  // beyond the current position: up to it
  EXPECT_STREQ(s, "bc");
  delete[] s;
  EXPECT_EQ(lx.GetTextSinceMark(1, nullptr), nullptr);  // before the mark: reversed
  lx.PopFinishedInput();
  EXPECT_EQ(lx.GetTextSinceMark(0, nullptr), nullptr);  // the mark is gone
  EXPECT_EQ(lx.inputDepth, 1);  // not at the end: nothing popped

  TempDir dir;
  std::string path = dir.Write("m.qz", "abcdef");
  RecordingLexer fx;
  ASSERT_TRUE(fx.OpenFile(path.c_str()));
  fx.NextChar();  // 'b'
  fx.MarkText();
  while (fx.curChar != -1) fx.NextChar();  // the mark keeps the file open at its end
  EXPECT_EQ(fx.inputDepth, 1);
  s = fx.GetTextSinceMark(0, "");
  EXPECT_STREQ(s, "cdef");  // a file position is the offset after the current character
  delete[] s;
  fx.PopFinishedInput();
  EXPECT_EQ(fx.inputDepth, 0);
}

TEST(QZTokens, GetTokStr) {
  CaptureSink sink;
  RecordingLexer lx;
  char a[] = "a b";
  char w[] = "<b>x</b>";
  struct Case {
    QZToken token;
    const char* text;
  };
  const Case cases[] = {
    {MakeQZToken(kComma), ","},        {MakeQZToken(kLBrace), "{"},
    {MakeQZToken(kEnd, 10), ";"},      {MakeQZToken(kBlank, 32), " "},
    {MakeQZToken(kHash), "#"},         {MakeQZToken(chrsy, 3, a), "'a b'"},
    {MakeQZToken(strsy, 3, a), "\"a b\""}, {MakeQZToken(wrdsy, 16), "world"},
    {MakeQZToken(wrdsy, 0xFFFF, w), "<b>x</b>"}, {MakeQZToken(wrdsy, 5000), ""},
    {MakeQZToken(intsy, 3, a), "a b"},  {MakeQZToken(floatsy, 42), "42"},
    {MakeQZToken(kEof), "end of file"}, {MakeQZToken(kMacroPushed), "end of file"},
    {MakeQZToken(chrsy), ""},
  };
  for (const Case& c : cases) EXPECT_STREQ(lx.GetTokStr(c.token), c.text);
  EXPECT_EQ(sink.lines, "BUG: null buffer in GetTokStr(chrsy).\n");
}

TEST(QZTokens, AssignAndCopyToken) {
  RecordingLexer lx;
  lx.PushText("hello");
  QZToken cur = lx.ScanToken();
  QZToken saved = MakeQZToken(kEof);
  QZToken::Assign(&saved, &cur);
  EXPECT_TRUE(saved.owned);
  EXPECT_NE(saved.text, cur.text);
  EXPECT_STREQ(saved.text, "hello");
  lx.PushText("other");
  cur = lx.ScanToken();
  EXPECT_STREQ(cur.text, "other");
  QZToken restored = MakeQZToken(kEof);
  QZToken::Assign(&restored, &saved);  // owned: CopyToken must free it
  lx.CopyToken(&restored, &saved);
  EXPECT_FALSE(restored.owned);
  EXPECT_EQ(restored.text, lx.tokenText.buffer);
  EXPECT_STREQ(restored.text, "hello");
  EXPECT_EQ(restored.kind, wrdsy);
  lx.CopyToken(&cur, &restored);  // the source points into the token text itself
  EXPECT_STREQ(cur.text, "hello");
  saved.Free();
}

TEST(QZLexerReuse, SeveralLexersAndResets) {
  RecordingLexer a;
  RecordingLexer b;
  a.PushText("alpha");
  b.PushText("beta");
  QZToken ta = a.ScanToken();
  QZToken tb = b.ScanToken();
  EXPECT_STREQ(ta.text, "alpha");
  EXPECT_STREQ(tb.text, "beta");
  EXPECT_EQ(ta.value, 468);
  EXPECT_EQ(tb.value, 468);
  a.PushText("#define K 1\n");
  a.ScanToken();
  EXPECT_TRUE(a.IsDefined(a.AddWord("K")));
  EXPECT_FALSE(b.IsDefined(b.AddWord("K")));
  a.Reset();
  EXPECT_FALSE(a.IsDefined(a.AddWord("K")));
  EXPECT_EQ(a.errorCount, 0);
  EXPECT_STREQ(a.GetDefineValue(qzw::kQzVersion, 0), "493 ");
}

}  // namespace
