// The interpreter's support routines: type tests, associations, procs by name, file trees.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "libvorn/builder/records.h"
#include "libvorn/server/world/valuetree.h"
#include "libvorn/server/interp/support.h"
#include "libvorn/server/world/appearance.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/refobject.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/tags.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/server/world/world_services.h"
#include "tests/testlib/interpworld.h"
#include "libvorn/builder/worldflags.h"
#include "tests/testlib/testlib.h"

namespace {

// Checks interpreter helpers by calling them directly from C++ and comparing the returned values,
// records, files or log text. gtest builds a new fixture for each test, so the types, objects and
// lists a test adds through its InterpWorld are its own setup. Helpers such as GetMob, AddString
// and InstallProc take no world argument and work on shared state, which is why the world member
// must exist before a test body runs. Tests that receive a counted value release it with
// DecRefCount once they have looked at it.
class SupportTest : public ::testing::Test {
protected:
  InterpWorld world;
};

TEST_F(SupportTest, IsOfTypeFollowsTheParentChain) {
  uint16_t a = world.AddType("/mob/a", vorntest::kTypeMob);
  uint16_t b = world.AddType("/mob/b", vorntest::kTypeMob);
  uint16_t ab = world.AddType("/mob/a/b", a);
  // A mob reaches its object type through a record in mobTypes, so the test appends one for
  // /mob/a/b and stores its index in the mob. With that link /mob/a matches as the parent, and its
  // sibling /mob/b does not.
  World().mobTypes.push_back(MobTypeRecord{});
  World().mobTypes.back().objectType = ab;
  uint32_t mobId = world.NewMob(ab);
  GetMob(mobId)->mobType = (uint16_t)(World().mobTypes.size() - 1);
  Value mob = MakeValue(mobId, kValMob);
  uint16_t thing = world.AddType("/obj/thing", vorntest::kTypeObj);
  uint16_t rock = world.AddType("/obj/thing/rock", thing);
  Value obj = MakeValue(world.NewObj(rock), kValObj);
  // Rows with a plain number in place of a type expect equality: 2 against 2 gives 1, and 2
  // against 3 gives 0.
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
  // Uses up the first list id, which the world keeps as its temporary list, so the list under test
  // gets an id of its own.
  AllocateList(0);
  uint32_t id = AllocateList(0);
  Value list = MakeValue(id, kValList), key = MakeFloatValue(7);
  // Starts as true so that the false expected after the failed lookup must have been written by
  // ListAssocFind.
  bool found = true;
  EXPECT_TRUE(IsNullValue(ListAssocFind(list, key, &found)));
  EXPECT_FALSE(found);
  EXPECT_FALSE(ListHasAssoc(list));
  // Puts the key straight into the list's tree, with no list items involved. That one node is
  // enough to turn ListHasAssoc true.
  ValueTreeNode* node = ValueTreeFindOrAdd(&GetList(id)->assoc, key);
  ASSERT_NE(nullptr, node);
  node->value = MakeFloatValue(9);
  EXPECT_TRUE(ValuesEqual(MakeFloatValue(9), ListAssocFind(list, key, &found)));
  EXPECT_TRUE(found);
  EXPECT_TRUE(ListHasAssoc(list));
  // A number in place of the list reads as null rather than failing.
  EXPECT_TRUE(IsNullValue(ListAssocGet(MakeFloatValue(1), key)));
}

TEST_F(SupportTest, ProcsByNameCountDepthAndFallBackToThePathSegment) {
  uint16_t p1 = InstallProc({0}, AsmProc{"/mob/proc/walk", "walk", 0, 0, 0});
  uint16_t p2 = InstallProc({0}, AsmProc{"/mob/a/proc/walk", "walk", 0, 0, 0});
  // The name and the last path segment differ here on purpose: "step_away" can match this proc
  // only by its path.
  uint16_t p3 = InstallProc({0}, AsmProc{"/mob/proc/step_away", "away", 0, 0, 0});
  uint32_t words[3] = {p1, p2, p3};
  uint32_t array = InternIdWords(words, 3);
  uint32_t walk = AddString("walk"), stepAway = AddString("step_away");
  // Depth says how many matches to pass over: for "walk", 0 gives p1, 1 gives p2, and 2 runs out
  // and gives 0xFFFF. It goes in by address, so it is set again before each lookup in the real
  // array.
  uint32_t depth = 0;
  EXPECT_EQ(p1, FindProcInIdArray(array, walk, &depth, true));
  depth = 1;
  EXPECT_EQ(p2, FindProcInIdArray(array, walk, &depth, true));
  depth = 2;
  EXPECT_EQ(0xFFFF, FindProcInIdArray(array, walk, &depth, true));
  depth = 0;
  // With the last argument true only names are compared, so "step_away" is not found; with false
  // the path segment counts too and the same search gives p3.
  EXPECT_EQ(0xFFFF, FindProcInIdArray(array, stepAway, &depth, true));
  depth = 0;
  EXPECT_EQ(p3, FindProcInIdArray(array, stepAway, &depth, false));
  EXPECT_EQ(0xFFFF, FindProcInIdArray(0xFFFF, walk, &depth, false));
}

// A file that cannot be opened reads as an empty string, so a missing copy fails the comparisons
// below against non-empty text.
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
  // The link alone makes the result 0, even for root, who can read the secret file. The checks
  // that follow show that a failure does not stop the remaining files from being copied.
  EXPECT_EQ(0, CopyFileTree(from.path().c_str(), to.path().c_str()));
  EXPECT_EQ("alpha", Read(to.Sub("a.txt")));
  EXPECT_EQ(std::string(1000, 'b'), Read(to.Sub("sub/b.txt")));
  EXPECT_EQ("gamma", Read(to.Sub("sub/deeper/c.txt")));
  struct stat st;
  // lstat looks at the entry itself, so even a dangling link at the destination would be noticed;
  // stat would miss that.
  EXPECT_NE(0, lstat(to.Sub("linked").c_str(), &st)) << "the link is neither followed nor copied";
  // Held in a variable because two separate checks search the same log text.
  std::string log = world.TakeLog();
  std::string linkLine = "Failed to copy '" + from.Sub("linked") + "' to '" + to.Sub("linked") + "'\n";
  EXPECT_NE(std::string::npos, log.find(linkLine)) << log;
  if (unreadable) {
    EXPECT_NE(std::string::npos, log.find("Failed to copy '" + secret + "'")) << log;
  }
  // Readable again, and with the link removed below, nothing is left to fail, so the second copy
  // must return 1.
  chmod(secret.c_str(), 0644);
  // Copying into an existing tree replaces what the files held.
  from.Write("a.txt", "new");
  unlink(from.Sub("linked").c_str());
  EXPECT_EQ(1, CopyFileTree(from.path().c_str(), to.path().c_str())) << world.TakeLog();
  // The new text is shorter than the old one: without truncation "new" written over "alpha" would
  // read "newha".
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
  // The profile record exists before profiling is switched on; the earlier run simply left its
  // counter at 0.
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(0u, p->counters[0]);
  WorldFlags |= kWorldProfiler;
  world.Run(proc);
  world.Run(proc);
  EXPECT_EQ(2u, GetProcProfile(proc)->counters[0]);
  // Clears just the profiler bit and leaves the other world flags as they were.
  WorldFlags &= ~kWorldProfiler;
}

}  // namespace

TEST_F(SupportTest, LocateInWorldFindsTheFirstOfATypeOrATag) {
  uint16_t thing = world.AddType("/obj/thing", vorntest::kTypeObj);
  uint16_t rock = world.AddType("/obj/thing/rock", thing);
  uint16_t other = world.AddType("/obj/other", vorntest::kTypeObj);
  // Creation order matters: the search has to pass over this unrelated obj and then prefer the
  // earlier of the two rocks.
  world.NewObj(other);
  uint32_t first = world.NewObj(rock);
  world.NewObj(rock);
  uint16_t cave = world.AddType("/area/cave", vorntest::kTypeArea);
  uint16_t hall = world.AddType("/area/hall", vorntest::kTypeArea);
  uint32_t caveArea = world.NewArea(cave);
  uint32_t tag = AddString("the-rock");
  ASSERT_TRUE(AddTag(&world.context->tags, MakeValue(first, kValObj), tag));
  struct Row {
    Value type;
    Value found;
  } rows[] = {
      {MakeValue(thing, kValObjType), MakeValue(first, kValObj)},   // a derived type counts
      {MakeValue(cave, kValAreaType), MakeValue(caveArea, kValArea)},
      {MakeValue(tag, kValText), MakeValue(first, kValObj)},
      {MakeValue(AddString("nobody"), kValText), kNullValue},
      {MakeFloatValue(3), kNullValue},
  };
  for (const Row& row : rows) EXPECT_TRUE(ValuesEqual(row.found, LocateInWorld(row.type))) << row.type.type;
  // An area type without an area gets a new one.
  Value made = LocateInWorld(MakeValue(hall, kValAreaType));
  ASSERT_EQ(kValArea, made.type);
  EXPECT_EQ(hall, GetArea(made.data)->type);
  // Asking again must return the area just made, not create another one.
  EXPECT_TRUE(ValuesEqual(made, LocateInWorld(MakeValue(hall, kValAreaType))));
}

TEST_F(SupportTest, ListsTextsPortsIconsAndKernels) {
  AllocateList(0);   // list 0 is the world's temporary list, kept
  // Nested lists: 2 lists of 3 nulls.
  Value sizes[2] = {MakeFloatValue(2), MakeFloatValue(3)};
  // Sizes run from the outermost list inwards, so {2, 3} gives two items that each hold a list of
  // three.
  Value outer = NewNestedList(sizes, 2);
  ASSERT_EQ(kValList, outer.type);
  ListRecord* rec = GetList(outer.data);
  ASSERT_EQ(2u, rec->count);
  for (uint32_t i = 0; i < 2; ++i) {
    ASSERT_EQ(kValList, rec->items[i].type);
    EXPECT_EQ(3u, GetList(rec->items[i].data)->count);
  }
  DecRefCount(outer);
  // No sizes at all still gives a list, an empty one, and not null.
  Value empty = NewNestedList(nullptr, 0);
  EXPECT_EQ(0u, GetList(empty.data)->count);
  DecRefCount(empty);

  EXPECT_STREQ("ab", GetStringText(ConcatStrings(AddString("a"), AddString("b"))));

  // Without a host nobody answers yes; "none" needs no question.
  struct Port {
    // The word "none" is matched without regard to case, and a null text is refused like a real
    // port.
    const char* text;
    bool allowed;
  } ports[] = {{"none", true}, {"NONE", true}, {"7777", false}, {"any", false}, {nullptr, false}};
  for (const Port& p : ports) EXPECT_EQ(p.allowed, ConfirmOpenPort(p.text)) << (p.text ? p.text : "null");

  Value kernel = NewScriptKernelValue();
  ASSERT_EQ(kValHeapObject, kernel.type);
  EXPECT_EQ(kRefScriptValue, RefObjectOfHandleChecked(kernel.data)->kind);
  EXPECT_FALSE(IsIconValue(kernel));
  EXPECT_FALSE(IsIconValue(MakeFloatValue(1)));
  EXPECT_FALSE(IsIconValue(MakeValue(5, kValResource)));   // the resource list holds no such entry
  DecRefCount(kernel);
}

TEST_F(SupportTest, AnImageWithAStateAsSecondArgumentHasNoLocation) {
  // The text in the second place is taken as the icon state where a location could stand, so the 5
  // after it becomes the layer and loc stays null.
  Value args[3] = {kNullValue, MakeValue(AddString("open"), kValText), MakeFloatValue(5)};
  Value image = ConstructImage(args, 3, 3, vorntest::kTypeImage);
  ASSERT_EQ(kValImage, image.type);
  Appearance* look = GetAppearanceById(GetImage(image.data)->appearance);
  ASSERT_TRUE(look);
  EXPECT_STREQ("open", GetStringText(look->iconState));
  EXPECT_EQ(5.0f, look->layer);
  EXPECT_TRUE(IsNullValue(GetImage(image.data)->loc));
  DecRefCount(image);
}
