// Erasure of deleted things from runs, waits, built-in proc states and the world's values, and the
// release of every run at shutdown.
#include <gtest/gtest.h>

#include <algorithm>

#include "libvorn/builder/opcodes.h"
#include "libvorn/builder/parsetypes.h"
#include "libvorn/server/interp/erasure.h"
#include "libvorn/server/interp/procstate.h"
#include "libvorn/server/interp/sleepqueue.h"
#include "libvorn/server/interp/waits.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/world/valuetree.h"
#include "libvorn/server/preparedrsc.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/world/appearance.h"
#include "libvorn/server/world/deletion.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/worldrsc.h"
#include "tests/server/interp/interp_testvalues.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/recording_debugio.h"
#include "tests/testlib/testlib.h"

namespace vorntest {
namespace {

class ErasureTest : public ::testing::Test {
protected:
  void SetUp() override { WorldGlobals.assign(2, kNullValue); }
  // A run of src that sleeps, then stores 5 in global 0.
  void StartSleeper(Value src) {
    QzAsm a;
    a.Op("push_number", {100}).Op("sleep").Op("push_number", {5}).Op("assign", {qzref::kGlobal, 0}).Op("end");
    DecRefCount(world.Run(InstallProc(a.Code()), {}, kNullValue, src));
  }
  InterpWorld world;
};

TEST_F(ErasureTest, DeletingASleepersSrcWakesItAndItEnds) {
  RecordingDebugIO io;
  uint32_t obj = world.NewObj();
  StartSleeper(MakeValue(obj, kValObj));
  ASSERT_EQ(1u, SleepQueueSize());
  DecObjRef(obj);   // the test's own reference: only the sleeper holds the obj now
  ASSERT_NE(nullptr, GetObj(obj));
  DelObj(obj);
  EXPECT_EQ(nullptr, GetObj(obj));
  RunSleepingProcs();
  EXPECT_EQ(0u, SleepQueueSize());
  EXPECT_TRUE(IsNullValue(WorldGlobals[0]));
  EXPECT_EQ(0, io.BugCount());
}

// The walk over every held value reaches what a sleeping run holds beside its src: its usr, an
// argument or a local reads null when it wakes (the run's other arguments make the number of
// words it keeps odd or even).
TEST_F(ErasureTest, ASleepersUsrArgumentsAndLocalsAreNulled) {
  struct Row {
    bool asUsrAndArgument;
    uint16_t args;
  } rows[] = {{true, 1}, {false, 1}, {false, 2}};
  for (const Row& row : rows) {
    RecordingDebugIO io;
    uint32_t obj = world.NewObj();
    Value thing = MakeValue(obj, kValObj);
    // local 0 = global 1 (the obj, or null); global 1 = null; sleep; global 0 = local 0
    QzAsm a;
    a.Op("push_var", {qzref::kGlobal, 1}).Op("assign", {qzref::kLocal, 0});
    a.Constant(kNullValue).Op("assign", {qzref::kGlobal, 1});
    a.Op("push_number", {100}).Op("sleep");
    a.Op("push_var", {qzref::kLocal, 0}).Op("assign", {qzref::kGlobal, 0});
    a.Op("push_var", {qzref::kArgument, 0}).Op("assign", {qzref::kGlobal, 1}).Op("end");
    AsmProc shape;
    shape.args = row.args;
    shape.locals = 1;
    std::vector<Value> args(row.args, Num(7));
    if (row.asUsrAndArgument) args[0] = thing;
    else AssignValue(&WorldGlobals[1], thing);
    DecRefCount(world.Run(InstallProc(a.Code(), shape), args, row.asUsrAndArgument ? thing : kNullValue));
    ASSERT_EQ(1u, SleepQueueSize());
    // A walk that changes nothing, then the erasure's.
    uint32_t pending = CountPendingProcs();
    ASSERT_NE(nullptr, GetList(pending));
    EXPECT_EQ(1u, GetList(pending)->count);
    DecRefCount(MakeValue(pending, kValList));
    DecObjRef(obj);   // the test's own reference: only the sleeper holds the obj now
    ASSERT_NE(nullptr, GetObj(obj));
    DelObj(obj);
    EXPECT_EQ(nullptr, GetObj(obj));
    WorldGlobals[0] = WorldGlobals[1] = Num(9);
    CountDownSleepers(100);
    EXPECT_EQ(0u, SleepQueueSize());
    EXPECT_TRUE(IsNullValue(WorldGlobals[0])) << row.args;
    EXPECT_EQ(row.asUsrAndArgument, IsNullValue(WorldGlobals[1])) << row.args;
    EXPECT_EQ(0, io.BugCount()) << io.Joined();
  }
}

TEST_F(ErasureTest, ArgumentsOfABuiltInAreNulledAndCounted) {
  RecordingDebugIO io;
  uint32_t obj = world.NewObj();
  Value args[2] = {Num(1), MakeValue(obj, kValObj)};
  {
    HardCodedProcWithArgs state(kNullValue, kNullValue, args, 2);
    DelObj(obj);
  }
  EXPECT_TRUE(IsNullValue(args[1]));
  EXPECT_EQ(1.0f, ValueNumber(args[0]));
  EXPECT_EQ(0, io.BugCount());
}

TEST_F(ErasureTest, ACountAboveWhatIsFoundIsReported) {
  RecordingDebugIO io;
  uint32_t obj = world.NewObj();
  WorldGlobals[1] = MakeValue(obj, kValObj);
  EraseObject(MakeValue(obj, kValObj), 3);
  EXPECT_TRUE(IsNullValue(WorldGlobals[1]));
  EXPECT_TRUE(io.Saw("BUG: Finished erasure with refcount=2 (ref=2:" + std::to_string(obj) + ")"));
}

// A state whose erasure deletes another thing first: the inner erasure runs inside the outer.
class NestingState : public HardCodedProcState {
public:
  void EraseRef(Value erased) override {
    if (inner != 0xFFFF && erased.type == kValObj && erased.data != inner) {
      uint32_t id = inner;
      inner = 0xFFFF;
      EraseObject(MakeValue(id, kValObj), 1);
    }
    HardCodedProcState::EraseRef(erased);
  }
  uint32_t inner = 0xFFFF;
};

TEST_F(ErasureTest, ANestedErasureLeavesTheOuterIntact) {
  RecordingDebugIO io;
  uint32_t outer = world.NewObj(), inner = world.NewObj();
  WorldGlobals[0] = MakeValue(outer, kValObj);
  WorldGlobals[1] = MakeValue(inner, kValObj);
  {
    NestingState state;
    state.inner = inner;
    EraseObject(MakeValue(outer, kValObj), 1);
  }
  EXPECT_TRUE(IsNullValue(WorldGlobals[0]));
  EXPECT_TRUE(IsNullValue(WorldGlobals[1]));
  EXPECT_EQ(0, io.BugCount());
}

// A run of src that asks usr (the client) and stores the answer in global 0.
uint16_t PromptingProc(uint16_t listMode, Value choices) {
  QzAsm a;
  if (listMode == 0x40) a.Constant(choices);
  a.Op("push_var", {qzref::kUsr}).Constant(Text("q")).Constant(kNullValue).Constant(kNullValue);
  a.Op("prompt", {kParseText, 0, listMode}).Op("assign", {qzref::kGlobal, 0}).Op("end");
  return InstallProc(a.Code());
}

TEST_F(ErasureTest, WaitsLoseDeletedChoicesAndRunsWhoseSrcIsDeleted) {
  RecordingDebugIO io;
  uint16_t client = world.links.Connect("alice");
  Value usr = MakeValue(client, kValClient);
  // The choices list of a pending input is deleted: the wait keeps waiting without it.
  uint32_t temporary = AllocateList(0);
  uint32_t list = AllocateList(0);
  DecRefCount(world.Run(PromptingProc(0x40, MakeValue(list, kValList)), {}, usr));
  ASSERT_EQ(1u, WaitEntryCount());
  DecRefCount(MakeValue(list, kValList));   // the wait holds the last reference
  DeleteList(list);
  EXPECT_TRUE(IsNullValue(GetWaitEntry(0)->heldA));
  EXPECT_NE(nullptr, GetWaitEntry(0)->waiter);
  ReleaseWaitEntry(0);
  RunSleepingProcs();
  // The waiter's src is deleted: the prompt is withdrawn, the run resumes with null and ends.
  uint32_t mob = world.NewMob();
  world.links.sentTo.clear();
  DecRefCount(world.Run(PromptingProc(0, kNullValue), {}, usr, MakeValue(mob, kValMob)));
  ASSERT_EQ(1u, world.links.sentTo.size());
  DecMobRef(mob);
  DelMob(mob);
  EXPECT_EQ(2u, world.links.sentTo.size());
  EXPECT_EQ(1u, SleepQueueSize());
  WorldGlobals[0] = Num(9);
  RunSleepingProcs();
  EXPECT_EQ(9.0f, ValueNumber(WorldGlobals[0]));
  EXPECT_EQ(0u, SleepQueueSize());
  EXPECT_EQ(0, io.BugCount());
  (void)temporary;
}

TEST_F(ErasureTest, ShutdownReleasesEveryRunAndWait) {
  RecordingDebugIO io;
  uint16_t client = world.links.Connect("alice");
  uint32_t datum = world.NewDatum();
  StartSleeper(MakeValue(datum, kValDatum));
  DecRefCount(world.Run(PromptingProc(0, kNullValue), {}, MakeValue(client, kValClient)));
  DecRefCount(MakeValue(datum, kValDatum));   // the sleeper holds the last reference
  ASSERT_EQ(1u, SleepQueueSize());
  ReleaseAllProcs();
  EXPECT_EQ(0u, SleepQueueSize());
  EXPECT_EQ(0u, WaitEntryCount());
  EXPECT_EQ(nullptr, GetDatum(datum));
  EXPECT_EQ(0, io.BugCount());
}

TEST_F(ErasureTest, TagsStatObjectsAssociationKeysAndANewClientsMobAreErased) {
  RecordingDebugIO io;
  uint32_t obj = world.NewObj();
  Value thing = MakeValue(obj, kValObj);
  SetObjectTag(thing, Text("lamp"));
  uint16_t client = world.links.Connect("alice");
  uint32_t mob = world.NewMob();
  Link* link = GetLink(client);
  AssignValue(&link->mob, MakeValue(mob, kValMob));
  SetClientStatObj(client, thing);
  // L[obj] = M: the association leaves the tree, and M goes when the erasure ends.
  uint32_t list = AllocateList(0), inner = AllocateList(1);
  ListSetAssoc(MakeValue(list, kValList), thing, MakeValue(inner, kValList));
  DecRefCount(thing);   // the test's own: the tag, the stat object and the list item remain
  DelObj(obj);
  EXPECT_EQ(0, io.BugCount());
  EXPECT_TRUE(IsNullValue(LocateByText(Text("lamp"))));
  EXPECT_EQ(nullptr, WorldCtx()->tags.tags.First());   // the entry went, not only its object
  EXPECT_TRUE(ValuesEqual(MakeValue(mob, kValMob), GetLink(client)->statObj));   // back to its mob
  ListRecord* l = GetList(list);
  ASSERT_EQ(1u, l->count);
  EXPECT_TRUE(IsNullValue(l->items[0]));
  EXPECT_EQ(nullptr, ValueTreeFind(l->assoc, thing));
  EXPECT_EQ(nullptr, GetList(inner));
  DecRefCount(MakeValue(list, kValList));

  // A client's New holding the mob it made sees it erased, counted.
  uint32_t made = world.NewMob();
  {
    ClientNewProc state(MakeValue(made, kValMob));
    DelMob(made);
    EXPECT_TRUE(IsNullValue(state.held[0]));
    EXPECT_TRUE(IsNullValue(state.Take()));
  }
  EXPECT_EQ(nullptr, GetMob(made));
  EXPECT_EQ(0, io.BugCount());
}

TEST_F(ErasureTest, AnErasedObjLeavesTheClientsViewItems) {
  RecordingDebugIO io;
  uint32_t obj = world.NewObj(), other = world.NewObj();
  uint16_t client = world.links.Connect("alice");
  Link* link = GetLink(client);
  auto show = [](Bag& bag, uint32_t key) {
    MapObjectUpdate u{};
    u.key = key;
    u.appearance = 0xFFFF;
    ASSERT_NE(0, UpdateMapObject(bag, u));
  };
  show(link->mapObjects, obj);
  show(link->mapObjects, other);
  show(link->mobView, obj);   // a mob of the same id is another thing
  link->refreshMapView = 0;
  WorldGlobals[1] = MakeValue(obj, kValObj);   // a holder only the full scan finds
  DelObj(obj);
  EXPECT_EQ(0, io.BugCount());
  EXPECT_TRUE(IsNullValue(WorldGlobals[1]));
  EXPECT_EQ(nullptr, FindMapObject(link->mapObjects, obj));
  EXPECT_NE(nullptr, FindMapObject(link->mapObjects, other));
  EXPECT_NE(nullptr, FindMapObject(link->mobView, obj));
  EXPECT_EQ(1, link->refreshMapView);
}

Value SeenLoc = kNullValue;
void NoteLoc(Value* v) {
  if (v->type == kValMob) SeenLoc = *v;
}

TEST_F(ErasureTest, TheViewItemsLocationsAreWalkedOnlyWhenAsked) {
  uint16_t client = world.links.Connect("alice");
  MapObjectUpdate u{};
  u.key = 7;
  u.appearance = 0xFFFF;
  u.loc = MakeValue(12345, kValMob);   // no mob holds this id: only the view item names it
  ASSERT_NE(0, UpdateMapObject(GetLink(client)->mapObjects, u));
  SeenLoc = kNullValue;
  WalkAllValues(NoteLoc, nullptr, 0);
  EXPECT_TRUE(IsNullValue(SeenLoc));
  WalkAllValues(NoteLoc, nullptr, kWalkViewItems);
  EXPECT_TRUE(ValuesEqual(u.loc, SeenLoc));
}

std::vector<uint32_t> SeenAppearances;
uint32_t DroppedAppearance = 0xFFFF;
void NoteAppearance(Value* v) {
  if (v->type != kValAppearance) return;
  SeenAppearances.push_back(v->data);
  if (v->data == DroppedAppearance) *v = kNullValue;
}

// Appearance references are walked only when asked: the fields of things, images and clients
// keep what the visitor leaves, the interned appearances' own references are only seen.
TEST_F(ErasureTest, AppearanceReferencesAreWalkedOnlyWhenAsked) {
  Appearance plain, over, with;
  plain.pixelX = 1;
  over.pixelX = 2;
  uint32_t a = InternAppearance(&plain), b = InternAppearance(&over);
  uint32_t words[] = {b};
  with.pixelX = 3;
  with.overlays = InternIdWords(words, 1);
  uint32_t c = InternAppearance(&with);
  uint32_t obj = world.NewObj(), image = world.NewImage();
  GetObj(obj)->appearance = c;
  World().images.Get(image)->appearance = a;
  uint16_t client = world.links.Connect("alice");
  GetLink(client)->appearance = a;

  SeenAppearances.clear();
  WalkAllValues(NoteAppearance, nullptr, 0);
  EXPECT_TRUE(SeenAppearances.empty());

  DroppedAppearance = a;
  WalkAllValues(NoteAppearance, nullptr, kWalkAppearances);
  DroppedAppearance = 0xFFFF;
  auto seen = [](uint32_t id) { return std::count(SeenAppearances.begin(), SeenAppearances.end(), id); };
  EXPECT_EQ(2, seen(a));   // the image's and the client's
  EXPECT_EQ(1, seen(b));   // in c's overlays
  EXPECT_EQ(1, seen(c));
  EXPECT_EQ(0xFFFFu, World().images.Get(image)->appearance);
  EXPECT_EQ(0xFFFFu, GetLink(client)->appearance);
  EXPECT_EQ(c, GetObj(obj)->appearance);
  EXPECT_EQ(with.overlays, GetAppearanceById(c)->overlays);
}

TEST(MarkResourcesInUse, WorldValuesAppearanceIconsTheRecordsFilesAndPreparedFormsAreMarked) {
  QorvaHome home;
  TempDir dir;
  InterpWorld world;
  WorldResources* rs = EnsureWorldResources();
  ASSERT_TRUE(rs->OpenMainCache(dir.Sub("world.rsc").c_str(), 0));
  auto add = [&](const char* name) {
    std::string path = dir.Write(name, std::string("bytes of ") + name);
    FILE* in = fopen(path.c_str(), "rb");
    uint32_t index = rs->AddFile(name, in);
    fclose(in);
    return index;
  };
  uint32_t held = add("held.txt"), script = add("script.qzs"), skin = add("skin.qzi"), idle = add("idle.txt"),
           prepared = add("prepared.txt"), worn = add("worn.qzi");
  WorldGlobals.assign(1, MakeValue(held, kValResource));
  // An obj's icon is held by its appearance alone.
  Appearance look;
  look.icon = worn;
  GetObj(world.NewObj())->appearance = InternAppearance(&look);
  rs->scriptFile = (uint16_t)script;
  rs->skinFile = (uint16_t)skin;
  uint32_t preparedId = rs->ItemAndCacheAt(prepared, nullptr)->id;
  CRCMap item(12345, preparedId);
  PreparedResourceMap().Insert(&item);
  MarkResourcesInUse();
  auto inUse = [&](uint32_t index) { return (rs->EntryAt(index)->state & kEntryInUse) != 0; };
  EXPECT_TRUE(inUse(held));
  EXPECT_TRUE(inUse(script));
  EXPECT_TRUE(inUse(skin));
  EXPECT_TRUE(inUse(prepared));
  EXPECT_TRUE(inUse(worn));
  EXPECT_FALSE(inUse(idle));
  PreparedResourceMap().Clear();
  WorldGlobals.clear();
}

}  // namespace
}  // namespace vorntest
