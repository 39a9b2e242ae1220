// The public-symbol file: ids pinned from the file, new symbols registered during a build, the
// rewrite with its exact text, stale and unregistered entries, and entries whose ids cannot be
// pinned (missing, duplicate), which are resolved afresh and written back cleanly.
#include "libvorn/builder/symfile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "libvorn/builder/ctables.h"
#include "libvorn/builder/nodeflags.h"
#include "libvorn/builder/objtree.h"
#include "libvorn/builder/words.h"
#include "libvorn/utils/paths.h"
#include "tests/testlib/intempdir.h"
#include "tests/testlib/test_builder.h"
#include "tests/testlib/testlib.h"

using namespace vorntest;

namespace {

std::string Blocks(const std::string& objs, const std::string& procs = "") {
  return "//public objs\n{\n" + objs + "}\n//public mobs\n{\n}\n//public turfs\n{\n}\n"
         "//public areas\n{\n}\n//public procs\n{\n" + procs +
         "}\n//public user defined types\n{\n}\n";
}

class SymbolFile : public InTempDirTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(InTempDirTest::SetUp());
    ResetTreeAndPaths();
    ClearWorldTables();
    ClearSymbolLists();
    ObjTreeNode* obj = EnsureChild(&ObjTreeRoot, qzw::kObj);
    door = EnsureChild(obj, GlobalLexer->AddWord("door"));
    window = EnsureChild(obj, GlobalLexer->AddWord("window"));
  }
  void TearDown() override {
    ClearSymbolLists();
    ResetTreeAndPaths();
    ClearWorldTables();
    InTempDirTest::TearDown();
  }
  TestBuilder b;
  ObjTreeNode* door = nullptr;
  ObjTreeNode* window = nullptr;
};

TEST_F(SymbolFile, IdsArePinnedAndAnUnchangedBuildRewritesNothing) {
  ReadSymbolFile("game.sym");
  EXPECT_EQ(b.out, "");  // no file: nothing read, nothing said
  // A build finds both public: new symbols, written sorted by id.
  SetResolved(door, kNodeObjType, 7);
  SetResolved(window, kNodeObjType, 2);
  RegisterPublicSymbol(kNodeObjType, door, 7);
  RegisterPublicSymbol(kNodeObjType, window, 2);
  WriteSymbolFile("game.sym");
  EXPECT_NE(b.out.find("saving game.sym (2 new symbols)\n"), std::string::npos) << b.out;
  EXPECT_EQ(ReadFile(dir.Sub("game.sym")), Blocks("/obj/window 2\n/obj/door 7\n"));

  // The next build reads the file first: the ids are taken before anything else.
  b.ClearCapture();
  for (ObjTreeNode* n : {door, window}) n->flags &= ~kBackEndFlagMask;
  ClearWorldTables();
  ReadSymbolFile("game.sym");
  EXPECT_EQ(b.out, "reading game.sym\n");
  EXPECT_EQ(b.err, "");
  EXPECT_TRUE(IsDefined(door));
  EXPECT_EQ(NodeId(door), 7);
  EXPECT_EQ(NodeKind(door), kNodeObjType);
  EXPECT_EQ(GetCompiledObjectType(7), ObjectTypePlaceholder());
  RegisterPublicSymbol(kNodeObjType, door, 7);
  RegisterPublicSymbol(kNodeObjType, window, 2);
  EXPECT_EQ(NewSymbolCount(), 0u);
  unlink(dir.Sub("game.sym").c_str());
  WriteSymbolFile("game.sym");
  EXPECT_FALSE(FileExists(dir.Sub("game.sym")));  // nothing new: the file is not written
}

TEST_F(SymbolFile, StaleAndUnregisteredEntries) {
  dir.Write("game.sym", Blocks("/obj/gone 4\n/obj/door 5\n"));
  ReadSymbolFile("game.sym");
  EXPECT_NE(b.err.find("/obj/gone undefinied"), std::string::npos) << b.err;
  EXPECT_TRUE(b.errFlag);
  // door is no longer public; window is new.
  SetResolved(window, kNodeObjType, 1);
  RegisterPublicSymbol(kNodeObjType, window, 1);
  b.ClearCapture();
  WriteSymbolFile("game.sym");
  EXPECT_NE(b.out.find("warning: undefined public symbol /obj/door\n"), std::string::npos) << b.out;
  EXPECT_EQ(ReadFile(dir.Sub("game.sym")), Blocks("/obj/window 1\n/obj/door 5\n"));
}

TEST_F(SymbolFile, UnpinnableIdsAreResolvedAfresh) {
  struct Case {
    const char* name;
    std::string entries;
  } cases[] = {
      {"missing id", "/obj/door\n/obj/window 3\n"},
      {"duplicate id", "/obj/window 3\n/obj/door 3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (ObjTreeNode* n : {door, window}) n->flags &= ~kBackEndFlagMask;
    ClearWorldTables();
    dir.Write("game.sym", Blocks(c.entries));
    b.ClearCapture();
    ReadSymbolFile("game.sym");
    EXPECT_TRUE(IsDefined(window));
    EXPECT_EQ(NodeId(window), 3);
    EXPECT_FALSE(IsDefined(door));  // pinned nowhere
    EXPECT_EQ(GetCompiledObjectType(0xFFFE), nullptr);
    // Resolved as usual, door is a new symbol and the file comes out clean.
    SetResolved(door, kNodeObjType, 4);
    RegisterPublicSymbol(kNodeObjType, door, 4);
    RegisterPublicSymbol(kNodeObjType, window, 3);
    WriteSymbolFile("game.sym");
    EXPECT_EQ(ReadFile(dir.Sub("game.sym")), Blocks("/obj/window 3\n/obj/door 4\n"));
  }
}

TEST_F(SymbolFile, ReserveIdByKind) {
  EXPECT_TRUE(ReserveId(4, kNodeProc));
  EXPECT_FALSE(ReserveId(4, kNodeProc));       // reserved already
  EXPECT_TRUE(ReserveId(4, kNodeMobType));     // another table
  EXPECT_FALSE(ReserveId(0xFFFF, kNodeObjType));
  EXPECT_FALSE(ReserveId(1, kNodeText));
  EXPECT_NE(b.out.find("BUG: bad type in ReserveId\n"), std::string::npos);
}

TEST_F(SymbolFile, AFailedRewriteKeepsTheOldFile) {
  std::string old = Blocks("/obj/door 5\n");
  dir.Write("game.sym", old);
  ReadSymbolFile("game.sym");
  SetResolved(window, kNodeObjType, 9);
  RegisterPublicSymbol(kNodeObjType, window, 9);
  int rc = InChildWithFileLimit(20, [&] {
    WriteSymbolFile("game.sym");
    EXPECT_NE(b.out.find("cannot write to game.sym\n"), std::string::npos) << b.out;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ReadFile(dir.Sub("game.sym")), old);
  EXPECT_EQ(RunCommand("ls -A " + dir.path() + " | grep -v '^game.sym$'"), 1);  // nothing else
}

}  // namespace
