// Completion of typed words: duplicates, common parts, dot indexes, free input, files in a
// temporary tree; verb-argument texts and file-argument tokens.
#include "libvorn/client/ccomplete.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "libvorn/client/cmdparser.h"
#include "libvorn/client/ctick.h"
#include "libvorn/utils/cmdwords.h"
#include "tests/testlib/headless_frontend.h"
#include "tests/testlib/testlib.h"

namespace {

class CompleteTest : public ::testing::Test {
protected:
  void SetUp() override { fe = new vorntest::HeadlessFrontEnd; }
  void TearDown() override {
    ClientFreeCompletionBuffers();
    FrontEndCompletionCount = 0;
    delete fe;
    ClientEngineReset();
  }
  static std::string Or(const char* s) { return s ? s : "<null>"; }
  std::string Complete(const char* word, std::vector<const char*> names, int dot = 0) {
    uint32_t n = (uint32_t)names.size();
    return Or(CompleteWord(word, names.data(), &n, dot));
  }
  vorntest::HeadlessFrontEnd* fe = nullptr;
};

TEST_F(CompleteTest, WordsAmongNames) {
  struct Case {
    const char* word;
    std::vector<const char*> names;
    int dot;
    const char* expected;
  };
  const Case cases[] = {
      {"no", {"north", "North", "nod"}, 0, "<null>"},
      {"t", {"take", "talk"}, 0, "ta"},
      {"lo", {"look"}, 0, "look "},
      {"coin.2", {"coin", "coin", "coin"}, 2, "coin.2 "},
      {"coin.2", {"coin", "coin"}, 2, "<null>"},
      {"ta", {"talk", "take", "ta"}, 0, "ta "},   // a whole match wins
      {"x", {}, 0, "<null>"},
      {"pi", {"pick up"}, 0, "pick-up "},
      {"", {"'"}, 0, "'"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, Complete(c.word, c.names, c.dot)) << c.word;
  std::vector<const char*> names = {"north", "North", "nod"};
  uint32_t n = 3;
  fe->ClearCalls();
  CompleteWord("no", names.data(), &n, 0);
  EXPECT_EQ(2u, n) << "North went as a duplicate of north";
  EXPECT_EQ(1u, fe->Ops({"ListCompletions"}).size());
  FrontEndCompletionCount = 1;
  EXPECT_EQ("<null>", Complete("lo", {"look"}));
  EXPECT_EQ(1u, fe->Ops({"CompletionChoices"}).size()) << "the front end completes itself";
}

TEST_F(CompleteTest, ArgumentsAndFreeInput) {
  const ClientValue freeText[] = {FreeTextValueRef()};
  EXPECT_EQ(nullptr, CompleteArgument("", freeText, 1, 0));
  EXPECT_STREQ("hello ", CompleteArgument("hello", freeText, 1, 0));
  const ClientValue anyText[] = {MakeClientValue(29, 0)};
  EXPECT_STREQ(" ", CompleteArgument("", anyText, 1, 0));
  const ClientValue consoleWords[] = {MakeClientValue(kCvArgMask, 3), ConsoleCommandValueRef(12),
                                      ConsoleCommandValueRef(0xFFFF)};
  EXPECT_STREQ(".north ", CompleteArgumentWord(".no", consoleWords, 3)) << "masks and none skipped";
  EXPECT_STREQ(".northeast ", CompleteFromNames(".northe", (const char* const[]){".north", ".northeast"}, 2));
  EXPECT_EQ(nullptr, CompleteFromNames("nor", (const char* const[]){".north", ".northeast"}, 2))
      << "'.' names only for a '.' word";
  EXPECT_STREQ("look", CompleteToName("lo", (const char* const[]){"look", "say"}, 2));
}

TEST_F(CompleteTest, FilesInATemporaryTree) {
  vorntest::TempDir dir;
  dir.Write("icons/bat.png", "x");
  dir.Write("icons/bag.qzi", "x");
  dir.Write("icons/ball.ogg", "x");
  dir.Write("icons/bad.qzb", "x");
  dir.Write("icons/bags/inner.png", "x");
  char before[PATH_MAX];
  ASSERT_NE(nullptr, getcwd(before, sizeof before));
  dir.Write("icons/bank.ttf", "x");
  std::string word = "'" + dir.Sub("icons/ba");
  const ClientValue images[] = {MakeClientValue(8, 0x200)};
  const ClientValue files[] = {MakeClientValue(8, 0x210)};
  fe->ClearCalls();
  EXPECT_EQ(nullptr, CompleteArgument(word.c_str(), images, 1, 0)) << "bat, bag and bags share nothing after ba";
  EXPECT_EQ(std::vector<std::string>{"3"}, fe->Last("ListCompletions")) << "the directory and the two images";
  CompleteArgument(word.c_str(), files, 1, 0);
  EXPECT_EQ(std::vector<std::string>{"5"}, fe->Last("ListCompletions")) << "bit 0x10 admits sounds and plain files, no font";
  std::string one = "'" + dir.Sub("icons/bat");
  EXPECT_EQ("'" + dir.Sub("icons/bat.png'"), std::string(CompleteArgument(one.c_str(), images, 1, 0)));
  std::string none = "'" + dir.Sub("icons/zz");
  EXPECT_EQ(nullptr, CompleteArgument(none.c_str(), images, 1, 0));
  char after[PATH_MAX];
  ASSERT_NE(nullptr, getcwd(after, sizeof after));
  EXPECT_STREQ(before, after) << "the working directory never changes";
  // An empty word lists the working directory: an empty one completes nothing.
  vorntest::TempDir empty;
  ASSERT_EQ(0, chdir(empty.path().c_str()));
  const char* quote = CompleteArgument("", images, 1, 0);
  EXPECT_STREQ("'", quote ? quote : "<null>") << "an empty word";
  ASSERT_EQ(0, chdir(before));
}

TEST_F(CompleteTest, ArgumentTypeTexts) {
  struct Case {
    uint32_t bits;
    uint8_t kind;
    const char* text;
  };
  const Case cases[] = {
      {0x83, 0, " [mob|obj]"},
      {0, 0, " word"},
      {0x1000, 64, " parameter"},
      {0x10080, 0, " [command]"},
      {0x10001, 0, " mob"},
      {0x2123, 128, " mob|obj|turf|area"},
      {0x8, 0, " number"},
      {0x4, 16, " \"text\" in world"},
      {0x90, 0, " ['file']"},
  };
  for (const Case& c : cases) {
    char* buffer = nullptr;
    uint16_t capacity = 0, length = 0;
    VerbArgTypeText(c.bits, c.kind, &buffer, &capacity, &length, nullptr);
    EXPECT_STREQ(c.text, buffer ? buffer : "") << std::hex << c.bits;
    free(buffer);
  }
  char* buffer = nullptr;
  uint16_t capacity = 0, length = 0;
  const char* labels = "who, where)";
  VerbArgTypeText(1, 0, &buffer, &capacity, &length, &labels);
  EXPECT_STREQ(" who", buffer);
  EXPECT_STREQ(" where)", labels);
  free(buffer);
}

TEST_F(CompleteTest, FileArgumentTokens) {
  vorntest::TempDir dir;
  std::string png = dir.Write("a.png", "x"), sound = dir.Write("a.ogg", "x");
  auto tokens = [](const std::string& word, uint32_t bits, bool pattern) {
    InlineArray<ClientValue> list;
    ClientFileArgTokens(pattern ? MatchCommandPatternTail : FindCommandPattern, word.c_str(), bits, &list, '\'');
    std::vector<std::pair<int, uint32_t>> out;
    for (uint32_t i = 0; i < list.size; i++) out.emplace_back(list[i].type, list[i].datum);
    list.Release();
    return out;
  };
  using Tokens = std::vector<std::pair<int, uint32_t>>;
  EXPECT_EQ((Tokens{{8, 0x610}}), tokens("'" + png + "'", 0x200, false)) << "a PNG fits an icon argument";
  EXPECT_EQ((Tokens{{8, 0x200}, {8, 0x200}}), tokens("'" + sound, 0x200, false)) << "a sound does not";
  EXPECT_EQ(Tokens{}, tokens("'" + sound, 0x200, true));
  EXPECT_EQ((Tokens{{kCvQuote, '\''}}), tokens("", 0x10, false));
  EXPECT_EQ(Tokens{}, tokens("", 0x10, true));
  EXPECT_EQ((Tokens{{kCvQuote, '\''}}), tokens("'", 0x10, true));
}

TEST_F(CompleteTest, ParserWordAndInsertion) {
  // The parser's word runs up to its end; its listed words are the candidates; the completion goes
  // to the front end at the mark.
  CmdParser p;
  p.SetLine("get co now");
  p.cur = p.mark = p.line + 4;
  p.tokens.Push(p.WordToken("coin"));
  p.tokens.Push(p.WordToken("coins"));
  p.tokens.Push(MakeClientValue(kCvArgMask, 3));
  fe->ClearCalls();
  const char* text = CompleteParserArgument(&p);
  EXPECT_STREQ("coin", text ? text : "<null>");
  ClientInsertCompletion(&p, text);
  EXPECT_EQ((std::vector<std::string>{"4", "coin"}), fe->Last("InsertCompletion"));
  fe->ClearCalls();
  ClientInsertCompletion(&p, nullptr);
  EXPECT_EQ(0, fe->Count("InsertCompletion")) << "no text, nothing inserted";

  p.frontEndCompletion = 1;
  EXPECT_EQ(nullptr, CompleteParserArgument(&p));
  EXPECT_EQ(std::vector<std::string>{"2"}, fe->Last("CompletionChoices")) << "the front end gets the words";
  EXPECT_EQ(0, FrontEndCompletionCount) << "the counter is back";

  CmdParser dotted;
  dotted.SetLine("coin.2");
  for (int i = 0; i < 3; i++) dotted.tokens.Push(dotted.WordToken("coin"));
  text = CompleteParserArgument(&dotted);
  EXPECT_STREQ("coin.2 ", text ? text : "<null>") << "the line's dot index";
}

}  // namespace
