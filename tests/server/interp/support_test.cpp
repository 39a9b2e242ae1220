// The interpreter's support routines: type tests, associations, procs by name, file trees.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "libvorn/builder/records.h"
#include "libvorn/server/builtins/valuetree.h"
#include "libvorn/server/interp/support.h"
#include "libvorn/server/world/world_services.h"
#include "tests/testlib/interpworld.h"
#include "libvorn/server/worldflags.h"
#include "tests/testlib/testlib.h"

namespace {

class SupportTest : public ::testing::Test {
protected:
  InterpWorld world;
};

TEST_F(SupportTest, IsOfTypeFollowsTheParentChain) {
  uint16_t a = world.AddType("/mob/a", vorntest::kTypeMob);
  uint16_t b = world.AddType("/mob/b", vorntest::kTypeMob);
  uint16_t ab = world.AddType("/mob/a/b", a);
  World().mobTypes.push_back(MobTypeRecord{});
  World().mobTypes.back().objectType = ab;
  uint32_t mobId = world.NewMob(ab);
  GetMob(mobId)->mobType = (uint16_t)(World().mobTypes.size() - 1);
  Value mob = MakeValue(mobId, kValMob);
  uint16_t thing = world.AddType("/obj/thing", vorntest::kTypeObj);
  uint16_t rock = world.AddType("/obj/thing/rock", thing);
  Value obj = MakeValue(world.NewObj(rock), kValObj);
  struct Row {
    Value v, t;
    int is;
  } rows[] = {
      {mob, MakeValue(a, kValObjType), 1},   {mob, MakeValue(b, kValObjType), 0},
      {mob, MakeValue(ab, kValObjType), 1},  {obj, MakeValue(thing, kValObjType), 1},
      {obj, MakeValue(a, kValObjType), 0},   {MakeFloatValue(2), MakeFloatValue(2), 1},
      {MakeFloatValue(2), MakeFloatValue(3), 0},
  };
  for (const Row& row : rows) EXPECT_EQ(row.is, IsOfType(row.v, row.t)) << row.v.type << ":" << row.t.data;
}

TEST_F(SupportTest, AssociationsAreReadWithoutCopies) {
  AllocateList(0);
  uint32_t id = AllocateList(0);
  Value list = MakeValue(id, kValList), key = MakeFloatValue(7);
  bool found = true;
  EXPECT_TRUE(IsNullValue(ListAssocFind(list, key, &found)));
  EXPECT_FALSE(found);
  EXPECT_FALSE(ListHasAssoc(list));
  ValueTreeNode* node = ValueTreeFindOrAdd(&GetList(id)->assoc, key);
  ASSERT_NE(nullptr, node);
  node->value = MakeFloatValue(9);
  EXPECT_TRUE(ValuesEqual(MakeFloatValue(9), ListAssocFind(list, key, &found)));
  EXPECT_TRUE(found);
  EXPECT_TRUE(ListHasAssoc(list));
  EXPECT_TRUE(IsNullValue(ListAssocGet(MakeFloatValue(1), key)));
}

TEST_F(SupportTest, ProcsByNameCountDepthAndFallBackToThePathSegment) {
  uint16_t p1 = InstallProc({0}, AsmProc{"/mob/proc/walk", "walk", 0, 0, 0});
  uint16_t p2 = InstallProc({0}, AsmProc{"/mob/a/proc/walk", "walk", 0, 0, 0});
  uint16_t p3 = InstallProc({0}, AsmProc{"/mob/proc/step_away", "away", 0, 0, 0});
  uint32_t words[3] = {p1, p2, p3};
  uint32_t array = InternIdWords(words, 3);
  uint32_t walk = AddString("walk"), stepAway = AddString("step_away");
  uint32_t depth = 0;
  EXPECT_EQ(p1, FindProcInIdArray(array, walk, &depth, true));
  depth = 1;
  EXPECT_EQ(p2, FindProcInIdArray(array, walk, &depth, true));
  depth = 2;
  EXPECT_EQ(0xFFFF, FindProcInIdArray(array, walk, &depth, true));
  depth = 0;
  EXPECT_EQ(0xFFFF, FindProcInIdArray(array, stepAway, &depth, true));
  depth = 0;
  EXPECT_EQ(p3, FindProcInIdArray(array, stepAway, &depth, false));
  EXPECT_EQ(0xFFFF, FindProcInIdArray(0xFFFF, walk, &depth, false));
}

std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(SupportTest, AFileTreeCopiesAroundUnreadableFilesAndNeverThroughLinks) {
  vorntest::TempDir from, to, outside;
  from.Write("a.txt", "alpha");
  from.Write("sub/b.txt", std::string(1000, 'b'));
  from.Write("sub/deeper/c.txt", "gamma");
  std::string secret = from.Write("secret.txt", "hidden");
  outside.Write("private.txt", "not to be copied");
  ASSERT_EQ(0, symlink(outside.path().c_str(), from.Sub("linked").c_str()));
  ASSERT_EQ(0, chmod(secret.c_str(), 0));
  bool unreadable = access(secret.c_str(), R_OK) != 0;   // root reads everything
  EXPECT_EQ(0, CopyFileTree(from.path().c_str(), to.path().c_str()));
  EXPECT_EQ("alpha", Read(to.Sub("a.txt")));
  EXPECT_EQ(std::string(1000, 'b'), Read(to.Sub("sub/b.txt")));
  EXPECT_EQ("gamma", Read(to.Sub("sub/deeper/c.txt")));
  struct stat st;
  EXPECT_NE(0, lstat(to.Sub("linked").c_str(), &st)) << "the link is neither followed nor copied";
  std::string log = world.TakeLog();
  std::string linkLine = "Failed to copy '" + from.Sub("linked") + "' to '" + to.Sub("linked") + "'\n";
  EXPECT_NE(std::string::npos, log.find(linkLine)) << log;
  if (unreadable) {
    EXPECT_NE(std::string::npos, log.find("Failed to copy '" + secret + "'")) << log;
  }
  chmod(secret.c_str(), 0644);
  // Copying into an existing tree replaces what the files held.
  from.Write("a.txt", "new");
  unlink(from.Sub("linked").c_str());
  EXPECT_EQ(1, CopyFileTree(from.path().c_str(), to.path().c_str())) << world.TakeLog();
  EXPECT_EQ("new", Read(to.Sub("a.txt")));
}

}  // namespace

namespace {

TEST_F(SupportTest, TheProfilerCountsCallsWhileItIsOn) {
  QzAsm a;
  a.Op("end");
  uint16_t proc = InstallProc(a.Code());
  world.Run(proc);
  ProcProfile* p = GetProcProfile(proc);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(0u, p->counters[0]);
  WorldFlags |= kWorldProfiler;
  world.Run(proc);
  world.Run(proc);
  EXPECT_EQ(2u, GetProcProfile(proc)->counters[0]);
  WorldFlags &= ~kWorldProfiler;
}

}  // namespace
