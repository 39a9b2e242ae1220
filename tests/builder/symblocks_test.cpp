// Public-symbol blocks read back through the compiler's lexer, and path texts turned into ids.
#include "libvorn/builder/symblocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "libvorn/builder/objtree.h"
#include "libvorn/builder/symfile.h"
#include "libvorn/builder/words.h"
#include "tests/testlib/test_builder.h"
#include "tests/testlib/testlib.h"

using namespace vorntest;

namespace {

// Record is a free function with no link to the fixture, so it reaches the running test's vector
// through this pointer. SetUp points it at the registered member and TearDown makes it null again.
std::vector<std::pair<std::string, uint16_t>>* gRegistered = nullptr;

// Takes the place of AddSym as the sink while a test runs. The path text is copied into a string
// at once, so later work on the tree cannot alter what was recorded.
void Record(ObjTreeNode* node, uint16_t id) {
  gRegistered->emplace_back(ObjTreeNode::PathText(node), id);
}

// The position in this array is also the position of the inner vector in SymbolFile's argument:
// lines given as element 4 land under "procs".
const char* const kBlockNames[6] = {"objs", "mobs", "turfs", "areas", "procs",
                                    "user defined types"};

// The file exactly as the compiler writes it: a comment line, "{", "path id" lines, "}".
std::string SymbolFile(const std::vector<std::vector<std::string>>& blocks) {
  std::string s;
  for (size_t i = 0; i < 6; i++) {
    s += std::string("//public ") + kBlockNames[i] + "\n{\n";
    // Blocks left out of the argument still get their comment line and braces, since ReadAll makes
    // six reads. SymbolFile({}) therefore gives six empty blocks.
    if (i < blocks.size())
      for (const std::string& line : blocks[i]) s += line + "\n";
    s += "}\n";
  }
  return s;
}

class SymbolBlocks : public ::testing::Test {
protected:
  void SetUp() override {
    ResetTreeAndPaths();
    // Set before the sink is switched, because Record dereferences the pointer without testing it.
    gRegistered = &registered;
    SymbolBlockSink = Record;
    player = GlobalLexer->AddWord("player");
    door = GlobalLexer->AddWord("door");
    hit = GlobalLexer->AddWord("Hit");
    // /obj/door, /mob/player/proc/Hit, a nameless node /obj/.1, a user type /datum/door
    ObjTreeNode* obj = EnsureChild(&ObjTreeRoot, qzw::kObj);
    nodes.push_back(EnsureChild(obj, door));
    // nodes[1] has no word of its own. Its path text is expected to be "/obj.1", and that text
    // must lead the reader back to this same node.
    nodes.push_back(ObjTreeNode::AddNewChild(obj));
    ObjTreeNode* mob = EnsureChild(&ObjTreeRoot, qzw::kMob);
    ObjTreeNode* proc = EnsureChild(EnsureChild(mob, player), qzw::kProc);
    nodes.push_back(EnsureChild(proc, hit));
    nodes.push_back(EnsureChild(EnsureChild(&ObjTreeRoot, qzw::kDatum), door));
  }
  void TearDown() override {
    // The sink outlives the fixture. Left on Record, it would write through a null pointer when a
    // later test reads a block.
    SymbolBlockSink = AddSym;
    gRegistered = nullptr;
    ResetTreeAndPaths();
  }

  // Reads a whole symbol file as the back end does; false when it could not be opened.
  bool ReadAll(const std::string& content) {
    std::string path = dir.Write("world.sym", content);
    if (!BeginSymbolFile(path.c_str())) return false;
    // One call reads one block. EndSymbolFile is reached only when BeginSymbolFile succeeded.
    for (int i = 0; i < 6; i++) ReadSymbolBlock();
    EndSymbolFile(path.c_str());
    return true;
  }

  TestBuilder builder;
  TempDir dir;
  std::vector<std::pair<std::string, uint16_t>> registered;
  std::vector<ObjTreeNode*> nodes;
  uint16_t player = 0, door = 0, hit = 0;
};

TEST_F(SymbolBlocks, AFileAsTheCompilerWritesItReadsBackCleanly) {
  std::string objs = std::string(ObjTreeNode::PathText(nodes[0])) + " 3";
  std::string nameless = std::string(ObjTreeNode::PathText(nodes[1])) + " 4";
  std::string proc = std::string(ObjTreeNode::PathText(nodes[2])) + " 12";
  // 65535 is the largest uint16_t and passes here as an ordinary id, without a message.
  std::string user = std::string(ObjTreeNode::PathText(nodes[3])) + " 65535";
  EXPECT_EQ(nameless, "/obj.1 4");
  ASSERT_TRUE(ReadAll(SymbolFile({{objs, nameless}, {}, {}, {}, {proc}, {user}})));
  EXPECT_EQ(builder.err, "");
  EXPECT_FALSE(builder.errFlag);
  const std::vector<std::pair<std::string, uint16_t>> expected = {
      {"/obj/door", 3}, {"/obj.1", 4}, {"/mob/player/proc/Hit", 12}, {"/datum/door", 65535}};
  EXPECT_EQ(registered, expected);

  // The lexer is as it was: no open input, no map mode, no open block.
  EXPECT_EQ(GlobalLexer->inputs, nullptr);
  EXPECT_FALSE(GlobalLexer->mapMode);
  EXPECT_EQ(GlobalLexer->parenDepth, 0);
  EXPECT_EQ(GlobalLexer->blockLength, 0);
}

TEST_F(SymbolBlocks, BadEntriesAreReportedAndReadingGoesOn) {
  // Puts the file name and line in front of each message, which the exact comparison below relies
  // on.
  FrontEnd.positionPrefixes = true;
  ASSERT_TRUE(ReadAll(SymbolFile({{"/obj/gone 3", "/obj/door", "/mob/player/proc/Hit 7"},
                                  {"/obj/door 70000"}})));
  // /obj/gone is dropped along with its id 3. /obj/door without a number is still handed on, with
  // 0xFFFF as its id. 70000 is cut to 16 bits without a message: 70000 - 65536 = 4464.
  const std::vector<std::pair<std::string, uint16_t>> expected = {
      {"/obj/door", 0xFFFF}, {"/mob/player/proc/Hit", 7}, {"/obj/door", 70000 & 0xFFFF}};
  EXPECT_EQ(registered, expected);
  std::string file = GlobalLexer->GetFileNameById(0);
  // Each message is given once the entry's id has been read, so at the next entry's line.
  EXPECT_EQ(builder.err, file + ":4:error: /obj/gone undefinied\n\n" +
                             file + ":5:error: expected id\n\n");
  EXPECT_TRUE(builder.errFlag);
  EXPECT_EQ(FrontEnd.errorCount, 2);
}

TEST_F(SymbolBlocks, SixEmptyBlocksAndAMissingFileRegisterNothing) {
  ASSERT_TRUE(ReadAll(SymbolFile({})));
  EXPECT_TRUE(registered.empty());
  EXPECT_EQ(builder.err, "");
  EXPECT_FALSE(builder.errFlag);

  // A file that cannot be opened gives false and no message, and no input is left behind, so
  // EndSymbolFile is not called.
  EXPECT_FALSE(BeginSymbolFile(dir.Sub("none.sym").c_str()));
  EXPECT_EQ(builder.err, "");
  EXPECT_EQ(GlobalLexer->inputs, nullptr);
}

TEST_F(SymbolBlocks, BrokenBlockStructure) {
  struct Case {
    const char* content;
    const char* errors;
    size_t registered;
  };
  // A missing "{" costs a message but not the entry after it. A missing "}" ends the block at the
  // end of the input, and the next read then reports both braces. The last case holds two whole
  // blocks on one line, so its messages belong to the third read, which finds nothing left.
  const Case cases[] = {
      {"/obj/door 1\n}\n", "error: expected {\n", 1},
      {"{\n/obj/door 1\n", "error: expected }\nerror: expected {\nerror: expected }\n", 1},
      {"{\n/obj/door 1\n+ 2\n}\n", "error: expected }\n", 1},
      {"{ /obj/door 1 } { /datum/door 2 }", "error: expected {\nerror: expected }\n", 2},
  };
  for (const Case& c : cases) {
    builder.ClearCapture();
    registered.clear();
    std::string path = dir.Write("bad.sym", c.content);
    ASSERT_TRUE(BeginSymbolFile(path.c_str()));
    for (int i = 0; i < 3; i++) ReadSymbolBlock();
    EndSymbolFile(path.c_str());
    // Only the start is compared, because three reads are made whatever the content holds and
    // those past the end add messages of their own.
    EXPECT_EQ(builder.err.substr(0, strlen(c.errors)), c.errors) << c.content;
    EXPECT_EQ(registered.size(), c.registered) << c.content;
    EXPECT_EQ(GlobalLexer->inputs, nullptr);
    EXPECT_EQ(GlobalLexer->parenDepth, 0);
  }
}

TEST_F(SymbolBlocks, PathTextsGiveTheIdsOfTheirPaths) {
  // The expected path is built by hand as a separator followed by one word, and interning it must
  // give the id that the text gave.
  TypePath datum;
  datum.Append(kPathSeparator);
  datum.Append(qzw::kDatum);
  uint16_t id = ParsePathText("/datum");
  EXPECT_EQ(id, InternPath(&datum));
  EXPECT_STREQ(PathTextById(ParsePathText("/atom/movable")), "/atom/movable");
  // Without a leading '/' the path holds the word alone, so its count is 1 and no separator comes
  // first.
  const TypePath* p = GetPathById(ParsePathText("parent_type"));
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->count, 1);
  EXPECT_EQ(p->At(0), qzw::kParentType);
  EXPECT_EQ(ParsePathText(nullptr), 0);
  // Mid proc body a '/' after a word would be a division; a path text is always a path.
  FrontEnd.insideProc = true;
  EXPECT_STREQ(PathTextById(ParsePathText("atom/movable")), "atom/movable");
  EXPECT_TRUE(FrontEnd.insideProc);
  FrontEnd.insideProc = false;
  EXPECT_EQ(builder.err, "");
}

TEST_F(SymbolBlocks, PathTextInTheMiddleOfAParseLeavesTheParserWhereItWas) {
  // Mid-line inside an indented block: the token, the next tokens and the block structure stay.
  const char* source = "obj\n\tdoor = 1\n\tname = \"x\"\n";
  GlobalLexer->PushBuffer(source, true, false, 1, 0);
  std::vector<std::string> plain;
  for (int i = 0; i < 5; i++) {
    QZToken t = GlobalLexer->ScanToken();
    plain.push_back(GlobalLexer->GetTokStr(t));
    t.Free();
  }
  // Drops the half-read buffer so that the second pass starts from the same lexer state as the
  // first.
  GlobalLexer->Reset();

  GlobalLexer->PushBuffer(source, true, false, 1, 0);
  std::vector<std::string> seen;
  for (int i = 0; i < 5; i++) {
    // The parser's current token is replaced on each round, so the old one is freed first. Keeping
    // it in FrontEnd.token lets the test see whether ParsePathText puts it back.
    FrontEnd.token.Free();
    FrontEnd.token = GlobalLexer->ScanToken();
    std::string before = GlobalLexer->GetTokStr(FrontEnd.token);
    int16_t blocks = GlobalLexer->blockLength;
    ParsePathText("/atom/movable");
    EXPECT_EQ(GlobalLexer->GetTokStr(FrontEnd.token), before);
    EXPECT_EQ(GlobalLexer->blockLength, blocks);
    EXPECT_FALSE(GlobalLexer->mapMode);
    seen.push_back(before);
  }
  // Equal lists show that the nested parses neither swallowed nor added a token in the outer
  // buffer.
  EXPECT_EQ(seen, plain);
  // FrontEnd.token still holds the fifth token and the buffer may be unfinished, so the shared
  // state is cleared for the next test.
  ResetFrontEndState();
}

}  // namespace
