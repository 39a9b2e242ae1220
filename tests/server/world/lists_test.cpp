// Lists, id arrays, the world tables' accessors and the thing accessors.
#include "libvorn/server/world/lists.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/wtables.h"
#include "tests/testlib/miniworld.h"
#include "tests/testlib/recording_debugio.h"

namespace {

Value V(uint8_t code, uint32_t data) { return Value{code, {0, 0, 0}, data}; }

// An id without a record gives an empty vector, so a comparison with expected words fails cleanly
// instead of reading through null.
std::vector<uint32_t> Words(uint32_t id) {
  IdArrayRecord* r = GetIdArray(id);
  if (!r) return {};
  return std::vector<uint32_t>(r->elements, r->elements + r->count);
}

TEST(ListsTest, NewListsHoldNullItemsAndOneReference) {
  MiniWorld world;
  uint32_t empty = AllocateList(0), three = AllocateList(3);
  EXPECT_EQ(nullptr, GetList(empty)->items);
  EXPECT_EQ(0u, GetList(empty)->count);
  EXPECT_EQ(1, GetList(empty)->refs);
  ASSERT_EQ(3u, GetList(three)->count);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(IsNullValue(GetList(three)->items[i]));
  EXPECT_GT(three, empty);   // the highest free slot after growth
  // The id is that of a live list, yet the obj code gives none: the value's code decides, not the
  // id alone.
  EXPECT_EQ(nullptr, GetListValues(kValObj, three));
  EXPECT_EQ(nullptr, CopyValueArray(nullptr, 0));
}

// A shrink keeps the buffer while enough of it stays in use. With a capacity of 100 a quarter is
// 25, so 30 items keep the buffer and its capacity, while 20 items bring the capacity down to 20.
// A size of 0 drops the buffer altogether.
TEST(ListsTest, ResizeKeepsTheBufferWithinAQuarter) {
  ListRecord* l = NewListRecord();
  ResizeList(l, 100);
  Value* buffer = l->items;
  ResizeList(l, 30);
  EXPECT_EQ(buffer, l->items);
  EXPECT_EQ(100u, l->capacity);
  EXPECT_EQ(30u, l->count);
  ResizeList(l, 20);
  EXPECT_EQ(20u, l->capacity);
  EXPECT_EQ(20u, l->count);
  ResizeList(l, 0);
  EXPECT_EQ(nullptr, l->items);
  EXPECT_EQ(0u, l->capacity);
  delete l;
}

TEST(IdArraysTest, DerivedArraysIntern) {
  MiniWorld world;
  // 0xFFFF stands for the empty array as well as for none, so prepending to it gives a one-element
  // array.
  uint32_t seven = IdArrayPrepend(0xFFFF, 7);
  EXPECT_EQ((std::vector<uint32_t>{7}), Words(seven));
  uint32_t twice = IdArrayPrepend(seven, 7);
  EXPECT_EQ((std::vector<uint32_t>{7, 7}), Words(twice));
  uint32_t b = InternIdWords(std::vector<uint32_t>{5, 6, 5}.data(), 3);
  // From {5, 6, 5} the last 5 goes here and the first 5 in the next check. Both calls start from
  // the same id, which shows that removal derives another array and leaves b as it was.
  EXPECT_EQ((std::vector<uint32_t>{5, 6}), Words(IdArrayRemoveLast(b, 5)));
  EXPECT_EQ((std::vector<uint32_t>{6, 5}), Words(IdArrayRemoveFirst(b, 5)));
  // When the element is absent, the answer is the id that was passed in, not a copy under another
  // id.
  EXPECT_EQ(b, IdArrayRemoveLast(b, 9));
  EXPECT_EQ(b, IdArrayRemoveFirst(b, 9));
  // Taking out the only element leads back to 0xFFFF, the id of the empty array, and removing from
  // that id is allowed too.
  EXPECT_EQ(0xFFFFu, IdArrayRemoveLast(seven, 7));
  EXPECT_EQ(0xFFFFu, IdArrayRemoveFirst(seven, 7));
  EXPECT_EQ(0xFFFFu, IdArrayRemoveLast(0xFFFF, 7));
  uint32_t ab = InternIdWords(std::vector<uint32_t>{1, 2}.data(), 2);
  uint32_t ba = InternIdWords(std::vector<uint32_t>{2, 1}.data(), 2);
  // Interning compares contents in order: {1, 2} and {2, 1} are different arrays, while a second
  // {1, 2} gets the id of the first.
  EXPECT_NE(ab, ba);
  EXPECT_EQ(ab, InternIdWords(std::vector<uint32_t>{1, 2}.data(), 2));
  IdArrayRecord* withIds = GetIdArrayIds(ab);
  ASSERT_NE(nullptr, withIds);
  EXPECT_EQ(2, withIds->ids[1]);
  EXPECT_EQ(nullptr, GetIdArrayIds(0xFFFF));
}

TEST(IdArraysTest, LoadedArraysAreFoundAndNeverFreed) {
  MiniWorld world;
  auto* loaded = new IdArrayRecord{};
  loaded->count = 2;
  // Room for two 32-bit elements, matching the count of 2.
  loaded->elements = (uint32_t*)malloc(8);
  loaded->elements[0] = 3;
  loaded->elements[1] = 4;
  ASSERT_TRUE(LoadCompiledIdArrays(&loaded, 1));
  uint32_t id = InternIdWords(std::vector<uint32_t>{3, 4}.data(), 2);
  // The loaded array took slot 0, and interning the same words finds it there instead of adding a
  // run-time copy.
  EXPECT_EQ(0u, id);
  // Two releases without one added reference would be too many for a run-time array, but a loaded
  // one stays in its slot.
  ReleaseIdArray(id);
  ReleaseIdArray(id);
  EXPECT_NE(nullptr, GetIdArray(id));
  // A run-time array goes with its last reference; its contents can be interned again.
  uint32_t rt = InternIdWords(std::vector<uint32_t>{8}.data(), 1);
  // The fresh array has no holder yet, so this is its first reference and the release on the next
  // line is its last.
  AddIdArrayRef(rt);
  ReleaseIdArray(rt);
  EXPECT_EQ(nullptr, GetIdArray(rt));
  EXPECT_NE(0xFFFFu, InternIdWords(std::vector<uint32_t>{8}.data(), 1));
}

TEST(IdArraysTest, AFullTableGivesId0x10000AndCountsStopAt65535) {
  MiniWorld world;
  // With 0xFFFF slots in use the next id would be 0xFFFF, which callers read as none. That id is
  // passed over and the array gets 0x10000.
  SetIdArraySlotCountForTest(0xFFFF);
  EXPECT_EQ(0x10000u, InternIdWords(std::vector<uint32_t>{1}.data(), 1));
  // 65535 elements is the largest count that works. One more would make 65536, so the prepend
  // below answers 0xFFFF and leaves the big array at its old length.
  std::vector<uint32_t> full(65535, 9);
  uint32_t big = InternIdWords(full.data(), (uint32_t)full.size());
  // The next check expects 0xFFFF as a failure, which would mean little if the big array itself
  // had failed with the same id.
  ASSERT_NE(0xFFFFu, big);
  EXPECT_EQ(0xFFFFu, IdArrayPrepend(big, 9));
  EXPECT_EQ(65535u, Words(big).size());
}

// Every accessor answers none for a bad id, including the id equal to the count.
TEST(AccessorsTest, BadIdsGiveNone) {
  MiniWorld world;
  world.NewObj();
  world.NewMob();
  WorldTables& w = World();
  uint32_t objs = w.objs.Count(), mobs = w.mobs.Count(), types = (uint32_t)w.objectTypes.size();
  // The ids cover the first one past the end, the one after it, the 16-bit none id and one wider
  // than 16 bits.
  for (uint32_t id : {objs, objs + 1, 0xFFFFu, 0xFFFFFFu}) {
    EXPECT_EQ(nullptr, GetObj(id));
    EXPECT_EQ(0xFFFFu, NextObj(id));
    EXPECT_EQ(nullptr, ObjNextLink(id));
    EXPECT_EQ(0xFFFFu, ObjAppearance(id));
    EXPECT_TRUE(IsNullValue(GetObjLoc(id)));
    EXPECT_EQ(32, GetBoundVar(kValObj, id, 228));   // W for a dead obj
    EXPECT_EQ(32, GetBoundVar(kValObj, id, 229));
    EXPECT_EQ(0, GetBoundVar(kValObj, id, 226));
  }
  for (uint32_t id : {mobs, 0xFFFFu}) {
    EXPECT_EQ(nullptr, GetMob(id));
    EXPECT_EQ(0xFFFFu, NextMob(id));
    EXPECT_EQ(nullptr, MobNextLink(id));
    EXPECT_EQ(0xFFFFu, MobAppearance(id));
    // Mob 0 is alive here, so the false answer comes from the bad second id.
    EXPECT_FALSE(MobInGroup(V(kValMob, 0), id));
  }
  // Both sides of the boundary: the last type is found, and the id one higher is not.
  EXPECT_NE(nullptr, GetObjectType(types - 1));
  EXPECT_EQ(nullptr, GetObjectType(types));
  EXPECT_EQ(nullptr, GetMobType(0));
  EXPECT_EQ(nullptr, GetProc(0));
  EXPECT_EQ(nullptr, GetMapPop(0));
  EXPECT_EQ(nullptr, GetIdArray(0));
  EXPECT_EQ(nullptr, GetArea(w.areas.Count()));
  EXPECT_EQ(0xFFFFu, AreaAppearance(0));
  EXPECT_EQ(nullptr, GetDatum(0));
  EXPECT_EQ(nullptr, GetList(0));
  EXPECT_EQ(nullptr, GetImage(0));
  EXPECT_EQ(nullptr, GetSavefileBuf(0));
  // A live mob exists, but a search with the none id as its key must not match it.
  EXPECT_EQ(0xFFFFu, FindMobByCkey(0xFFFF));
  EXPECT_EQ(0xFFFFu, FindAreaByType(vorntest::kTypeArea));
  EXPECT_EQ(0, GetRefCount(kValObj, objs));
  EXPECT_EQ(0, DatumFlagsByte(kValDatum, 0));
}

// A list view such as contents or verbs carries its owner's id, so the mapping only changes the
// code. No obj 7 or image 9 is created here: the ids are not looked up. Client verbs are the
// exception, as their data 0x10003 is cut to the low 16 bits and gives client 3. Turf data is not
// cut: 70000 comes back whole.
TEST(AccessorsTest, TrueLocMapsListViewsToTheirOwners) {
  MiniWorld world;
  RecordingDebugIO io;
  struct Case {
    uint8_t code;
    uint32_t data;
    uint8_t owner;
    uint32_t ownerData;
  } cases[] = {
      {kValObjOverlays, 7, kValObj, 7},      {kValObjContents, 7, kValObj, 7},   {kValMobVerbs, 4, kValMob, 4},
      {kValMobUnderlays, 4, kValMob, 4},     {kValTurfContents, 70000, kValTurf, 70000},
      {kValAreaVerbs, 2, kValArea, 2},       {kValImageVerbs, 9, kValImage, 9},  {kValClientVerbs, 0x10003, kValClient, 3},
      {kValClient, 3, kValClient, 3},        {kValTurf, 5, kValTurf, 5},         {kValImage, 1, kValImage, 1},
  };
  for (const Case& c : cases) {
    Value v = GetTrueLoc(c.code, c.data);
    EXPECT_EQ(c.owner, v.type) << (int)c.code;
    EXPECT_EQ(c.ownerData, v.data) << (int)c.code;
  }
  // No report so far, so the message expected below can only come from the world contents value.
  EXPECT_EQ("", io.Joined());
  Value world26 = GetTrueLoc(kValWorldContents, 0);
  // A code the mapping does not know is reported but still handed back with its own type, so the
  // caller gets a value and not null.
  EXPECT_EQ(kValWorldContents, world26.type);
  EXPECT_EQ("BUG: Unexpected type in GetTrueLoc() (26)\n", io.Joined());
}

TEST(AccessorsTest, MapGeometry) {
  // 10 x 8 x 2 gives 160 cells, so 159 is the last valid turf index. Coordinates count from 0,
  // which makes x = 10 and z = 2 the first ones outside.
  MiniWorld world(10, 8, 2);
  EXPECT_EQ(0u, TurfAt(0, 0, 0).data);
  EXPECT_EQ(kValTurf, TurfAt(0, 0, 0).type);
  EXPECT_TRUE(IsNullValue(TurfAt(10, 0, 0)));
  EXPECT_TRUE(IsNullValue(TurfAt(0, 0, 2)));
  EXPECT_TRUE(IsNullValue(TurfAt(0xFFFF, 0, 0)));
  Value t = TurfAt(3, 4, 1);
  // x runs fastest, then y, then z: 3 + 10 * (4 + 8 * 1) = 123.
  EXPECT_EQ(3u + 10u * (4u + 8u * 1u), t.data);
  int x, y, z;
  ASSERT_TRUE(TurfCoords(t, &x, &y, &z));
  EXPECT_EQ(3, x);
  EXPECT_EQ(4, y);
  EXPECT_EQ(1, z);
  EXPECT_FALSE(TurfCoords(V(kValObj, 0), &x, &y, &z));
  // The variables held 3, 4 and 1 from the call before, so a sum of 0 shows that a failed lookup
  // resets them.
  EXPECT_EQ(0, x + y + z);
  EXPECT_EQ(-1, TurfX(MakeTurfValue(160)));
  EXPECT_FALSE(TurfIndexValid(MakeTurfValue(160)));
  // The range check concerns turfs only; a value of another type passes whatever its data is.
  EXPECT_TRUE(TurfIndexValid(V(kValObj, 99999)));
}

TEST(AccessorsTest, ThingAccessors) {
  MiniWorld world;
  uint32_t o1 = world.NewObj(), o2 = world.NewObj(), m = world.NewMob();
  // Links o1 to o2 by hand, so that the chain starting at o1 has two objs.
  GetObj(o1)->next = o2;
  EXPECT_EQ(2u, CountObjChain(o1));
  EXPECT_EQ(1u, CountMobChain(m));
  EXPECT_EQ(0u, CountObjChain(0xFFFF));
  struct Case {
    uint32_t n;
    uint8_t code;
    uint32_t id;
  } cases[] = {{0, kValObj, o1}, {1, kValObj, o2}, {2, kValMob, m}, {3, kValNull, 0}};
  for (const Case& c : cases) {
    // The index runs through the obj chain and then on into the mob chain: 0 and 1 are the two
    // objs, 2 is the mob, and 3 is past the end and gives null.
    Value v = NthContentsItem(o1, m, c.n);
    EXPECT_EQ(c.code, v.type) << c.n;
    EXPECT_EQ(c.id, v.data) << c.n;
  }
  // Default bounds have a short form with the size alone. An offset or another size switches to
  // the long form tested below.
  EXPECT_STREQ("32,32", GetStringText(BoundsText(kValObj, o1).data));
  ObjRecord* r = GetObj(o2);
  r->boundX = 4;
  r->boundWidth = 24;
  // The text counts pixels from 1 and includes both ends: x runs from 4 + 1 = 5 to 4 + 24 = 28,
  // and the untouched y from 1 to 32.
  EXPECT_STREQ("5,1 to 28,32", GetStringText(BoundsText(kValObj, o2).data));
  EXPECT_TRUE(AtomHasCustomBounds(kValObj, o2));
  EXPECT_FALSE(AtomHasCustomBounds(kValObj, o1));
  EXPECT_TRUE(IsNullValue(BoundsText(kValDatum, 0)));

  // The low eight bits start set, so that a cleared 0x40 below can be told from one that was never
  // there.
  MapFlags = 0xFF;
  // A step size of 0 reads back as the default 32. It leaves bit 0x40 alone and causes no verb
  // update, whereas the 12 set below does both.
  SetStepSize(V(kValObj, o1), 0);
  EXPECT_EQ(32, GetStepSize(V(kValObj, o1)));
  EXPECT_TRUE(MapFlags & 0x40);
  EXPECT_EQ(0, world.clients.verbUpdates);
  SetStepSize(V(kValObj, o1), 12);
  EXPECT_FALSE(MapFlags & 0x40);
  EXPECT_EQ(1, world.clients.verbUpdates);

  struct Persistent {
    uint8_t code;
    uint32_t id;
    bool want;
  } persistent[] = {{kValTurf, 0, true}, {kValArea, 0, true}, {kValClient, 0, true}, {kValWorld, 0, true},
                    {kValMob, m, false}, {kValDatum, 0, false}, {kValObj, o1, false}, {kValList, 0, false}};
  for (const Persistent& p : persistent) EXPECT_EQ(p.want, IsPersistentThing(p.code, p.id)) << (int)p.code;
  // The mob was not persistent without a key; the key alone changes the answer.
  AssignStringId(&GetMob(m)->key, world.Text("keyed"));
  EXPECT_TRUE(IsPersistentThing(kValMob, m));
}

TEST(AccessorsTest, DefaultBoundsAndMobDefaults) {
  MiniWorld world;
  // Before the world counts as loaded, a new mob keeps 0 for its bounds and step size. Once loaded
  // is 1 it starts with 32 for them.
  world.context->loaded = 0;
  MobRecord early;
  InitMobRecord(&early);
  EXPECT_EQ(0, early.boundWidth);
  EXPECT_EQ(0, early.stepSize);
  world.context->loaded = 1;
  MobRecord later;
  InitMobRecord(&later);
  EXPECT_EQ(32, later.boundWidth);
  EXPECT_EQ(32, later.boundHeight);
  EXPECT_EQ(32, later.stepSize);
  EXPECT_EQ(2, later.dir);
  EXPECT_EQ(0xFFFF, later.clientIndex);
  EXPECT_EQ(1, later.refs);
  // The serial grows by one for each mob record initialised, even though neither record here
  // entered the mob table.
  EXPECT_EQ(early.serial + 1, later.serial);
  uint32_t o = world.NewObj();
  // Imitates an obj made before the world was loaded. FillDefaultBounds has to turn such zeros
  // into the defaults afterwards.
  GetObj(o)->boundWidth = 0;
  GetObj(o)->stepSize = 0;
  FillDefaultBounds();
  EXPECT_EQ(32, GetObj(o)->boundWidth);
  EXPECT_EQ(32, GetObj(o)->stepSize);
}

TEST(AccessorsTest, IdAndIntLists) {
  IdListNode* list;
  // The head pointer is uninitialised until this call, so it must come before any other use of the
  // list.
  IdListInit(&list);
  EXPECT_TRUE(IdListAtEnd(list));
  ASSERT_TRUE(IntListPrepend(&list, 3));
  ASSERT_TRUE(IntListPrepend(&list, 5));
  ASSERT_TRUE(IntListPrepend(&list, 3));
  // Prepending 3, 5 and 3 gives the order 3, 5, 3, so index 1 holds the 5 and index 3 is past the
  // end, which answers 0xFFFF.
  EXPECT_EQ(3u, IntListCount(list));
  EXPECT_EQ(5u, IntListAt(list, 1));
  EXPECT_EQ(0xFFFFu, IntListAt(list, 3));
  // Only the first match goes: 3, 5, 3 becomes 5, 3, so the head is now 5 and a 3 is still
  // contained.
  EXPECT_TRUE(IntListRemove(&list, 3));
  EXPECT_EQ(5u, IdListItem(list));
  EXPECT_TRUE(IntListContains(list, 3));
  EXPECT_FALSE(IntListRemove(&list, 9));
  IdListPop(&list);
  EXPECT_EQ(3u, IdListItem(list));
  IdListFree(&list);
  EXPECT_EQ(nullptr, list);
}

TEST(AccessorsTest, GameStateNotifiesOnChange) {
  MiniWorld world;
  SetGameState(0, false);
  SetGameState(3, true);
  // 3 and 1 both count as a state that is on, so this call changes nothing and sends no second
  // notice.
  SetGameState(1, true);
  ASSERT_EQ(1u, world.clients.gameStates.size());
  EXPECT_TRUE(world.clients.gameStates[0].first);
  EXPECT_TRUE(world.clients.gameStates[0].second);
}

}  // namespace

namespace {

// The mask is a power of two less one, so that it can be applied to a cell number with a bitwise
// and. It doubles at 4096, 12288 and 28672 cells; the gaps between these limits double as well
// (8192, then 16384). It reaches 65535 for the largest map tested.
TEST(TurfTablesTest, MasksFollowTheMapSize) {
  struct Case {
    uint64_t cells;
    uint32_t mask;
  } cases[] = {{0, 1023}, {4095, 1023}, {4096, 2047}, {10000, 2047}, {12287, 2047}, {12288, 4095},
               {28671, 4095}, {28672, 8191}, {1ull << 31, 65535}};
  for (const Case& c : cases) EXPECT_EQ(c.mask, TurfTableMask(c.cells)) << c.cells;
}

TEST(TurfTablesTest, NodesOnlyForCellsOfTheMapAndRecycled) {
  MiniWorld world(4, 4, 1);
  EXPECT_EQ(nullptr, MobChainHeadOf(kValTurf, 16));   // outside the map: no node
  // The turf and its contents view share one node, so a mob linked through the contents code is
  // found through the turf code below.
  uint32_t* head = MobChainHeadOf(kValTurfContents, 5);
  ASSERT_NE(nullptr, head);
  EXPECT_EQ(0xFFFFu, *head);
  TurfNode* node = FindTurfNode(5);
  ASSERT_NE(nullptr, node);
  uint32_t m = world.NewMob();
  *head = m;
  EXPECT_EQ(m, FirstMobInside(kValTurf, 5));
  EXPECT_EQ(0xFFFFu, FirstObjInside(kValTurf, 5));
  EXPECT_EQ(0xFFFFu, FirstMobInside(kValTurf, 6));
  // The release is only a request: a node that still heads a chain stays, and its address remains
  // valid.
  ReleaseTurfNodeIfEmpty(5);
  EXPECT_EQ(node, FindTurfNode(5));   // still holds a mob
  // Emptying the chain by hand makes the node free to go with the second request.
  node->firstMob = 0xFFFF;
  ReleaseTurfNodeIfEmpty(5);
  EXPECT_EQ(nullptr, FindTurfNode(5));
  EXPECT_EQ(node, TurfNodeOf(9));   // the next node comes from the free list
  Value* items;
  uint32_t count;
  EXPECT_FALSE(GetTurfExtraContents(9, &items, &count));
  EXPECT_TRUE(IsNullValue(TurfExtraContentsItem(9, 0)));
  EXPECT_EQ(nullptr, MobChainHeadOf(kValDatum, 0));
}

TEST(TurfTablesTest, TurfValuesAreVisitedVarsFirst) {
  MiniWorld world(4, 4, 1);
  // Static, so that the lambda below can reach it without a capture. It therefore outlives a run
  // of the test and has to be cleared first.
  static std::vector<Value> seen;
  seen.clear();
  VarNode** vars = TurfVarsOf(3, true);
  ASSERT_NE(nullptr, vars);
  *vars = new VarNode{0, MakeFloatValue(1.0f), nullptr};
  uint32_t o = world.NewObj();
  TurfNodeOf(3)->firstObj = o;
  CurrentValueVisitor = [](Value* v) { seen.push_back(*v); };
  // With 0 only the turf's vars are visited, which gives one value. With 1 the obj chain follows
  // them, which gives two.
  VisitTurfValues(0);
  EXPECT_EQ(1u, seen.size());
  seen.clear();
  VisitTurfValues(1);
  CurrentValueVisitor = nullptr;
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ(kValNumber, seen[0].type);
  EXPECT_EQ(kValObj, seen[1].type);
  EXPECT_EQ(o, seen[1].data);
  // The obj was linked to the turf by hand, so the link is taken away by hand before the world
  // goes.
  TurfNodeOf(3)->firstObj = 0xFFFF;
}

TEST(WorldTablesTest, ProtoMemAndProcTables) {
  MiniWorld world;
  RecordingDebugIO io;
  // 8 bytes hold the first allocation of 6 and leave 2, so the second one of 6 cannot fit.
  ASSERT_TRUE(ProtoMemInit(8));
  char* a = (char*)ProtoMemAlloc(6);
  char* b = (char*)ProtoMemAlloc(6);   // does not fit: heap memory and a report
  EXPECT_EQ("BUG: Proto mem not large enough\n", io.Joined());
  ProtoMemFree(a);   // inside the block: kept
  ProtoMemFree(b);
  // Only the allocation inside the block counts, and freeing it does not lower the number.
  EXPECT_EQ(6u, ProtoMemUsed());

  for (uint32_t name : {world.Text("Move"), world.Text("Bump"), world.Text("Move")}) {
    auto* p = new ProcRecord;
    InitProcRecord(p);
    p->name = name;
    World().procs.push_back(p);
  }
  TypeProcTable* t = GetTypeProcTable(vorntest::kTypeObj);
  ASSERT_NE(nullptr, t);
  // Procs are grouped by name: ids 0 and 2 are both "Move" and share the first entry in the order
  // they were added, while id 1, "Bump", gets the second. Three procs thus make two entries.
  for (uint16_t p = 0; p < 3; ++p) ASSERT_TRUE(TypeProcTableAdd(t, p));
  ASSERT_EQ(2u, t->entries.size());
  EXPECT_EQ((std::vector<uint16_t>{0, 2}), t->entries[0].procs);
  EXPECT_EQ(nullptr, GetTypeProcTable((uint32_t)World().objectTypes.size()));
}

TEST(WorldTablesTest, CallDelMarksAndCallsOnce) {
  MiniWorld world;
  world.procs.byName[kPredefDel] = [](const ProcHooks::Call&) { return kNullValue; };   // a Del that deletes nothing
  uint32_t d = world.NewDatum();
  // Stands for the loss of the last reference, the state in which Del is called.
  GetDatum(d)->refs = 0;
  CallDatumDel(d);
  // The hook deletes nothing, so the datum is still there to show the marker. The marker in turn
  // keeps the second call from running Del again.
  EXPECT_EQ(kDeletionMarker, GetDatum(d)->refs);
  CallDatumDel(d);   // under the marker: nothing
  EXPECT_EQ(1u, world.procs.CallsOf(4).size());
  CallDel(kNullValue, MakeTurfValue(2));   // other things: Del called directly
  EXPECT_EQ(2u, world.procs.CallsOf(4).size());
  CallAreaNew(world.NewArea());
  EXPECT_EQ(1u, world.procs.CallsOf(3).size());
}

TEST(WorldTablesTest, AtomBounds) {
  MiniWorld world;
  uint32_t o = world.NewObj();
  ObjRecord* r = GetObj(o);
  r->stepX = 3;
  r->boundX = 4;
  int x, y, w, h, step;
  GetAtomBounds(kValObj, o, &x, &y, &w, &h, &step);
  EXPECT_EQ(0, x);   // off a turf: no offsets
  EXPECT_EQ(32, w);
  // Being on a turf is what brings the offsets in: the same obj now has x = 3 (step) + 4 (bound) =
  // 7 instead of 0.
  r->loc = MakeTurfValue(0);
  GetAtomBounds(kValObj, o, &x, &y, &w, &h, &step);
  EXPECT_EQ(7, x);
  EXPECT_TRUE(ObjHasCustomBounds(r));
  GetAtomBounds(kValTurf, 0, &x, &y, &w, &h, &step);
  EXPECT_EQ(32, h);
  EXPECT_EQ(0, step);
  GetAtomBounds(kValDatum, 0, &x, &y, &w, &h, &step);
  EXPECT_EQ(0, w);
  // The loc was set directly, without linking the obj into the turf's chain, so it is cleared
  // again before the world is torn down.
  r->loc = kNullValue;
}

}  // namespace
