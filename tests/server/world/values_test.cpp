/*
 * Checks the reference counts behind Values: who is counted, what happens when a count reaches
 * zero, and how references are found and nulled when a thing is deleted outright. The tests create
 * things in a MiniWorld, move their counts with IncRefCount, DecRefCount or the assigning helpers,
 * and then look at the stored counts, the recorded proc calls and the debug messages. A new thing
 * starts with one reference owned by its creator, and storing that Value in a field without
 * counting again hands the reference over. Mob keys, savefile buffers and live proc states are
 * covered as further holders.
 */
#include "libvorn/server/world/values.h"

#include <gtest/gtest.h>

#include "libvorn/server/savefile/sfile.h"

#include "libvorn/builder/predef.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/refobject.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/wtables.h"
#include "tests/testlib/miniworld.h"
#include "tests/testlib/recording_debugio.h"

namespace {

Value V(uint8_t code, uint32_t data) { return Value{code, {0, 0, 0}, data}; }

// One live thing of every counted kind; each code's Value names the thing of its kind.
struct Things {
  explicit Things(MiniWorld& w)
      : obj(w.NewObj()), mob(w.NewMob()), area(w.NewArea()), datum(w.NewDatum()), image(w.NewImage()),
        list(AllocateList(0)), text(w.Text("counted text")), client(w.clients.Connect("player")) {
    // The extra count is held by this struct; without it, the first matching decrement would bring
    // the text to zero and free it.
    IncStringRef(text);
    heap = InitRefObject();
  }
  ~Things() {
    if (heap) RefObjectRelease(heap);
  }
  // The count the code's Value is counted on, or -1 for codes counted on nothing.
  int32_t CountFor(ValueCountedOn on) {
    // Each holder keeps its count in its own record, so the test can watch all kinds at once and
    // notice a change on the wrong one.
    switch (on) {
      case kCountedObj: return GetObj(obj)->refs;
      case kCountedMob: return GetMob(mob)->refs;
      case kCountedArea: return GetArea(area)->refs;
      case kCountedDatum: return GetDatum(datum)->refs;
      case kCountedImage: return GetImage(image)->refs;
      case kCountedList: return GetList(list)->refs;
      case kCountedString: return GetString(text)->count;
      case kCountedClient: return GetLink(client)->refs;
      case kCountedHeapObject: return heap->count;
      default: return -1;
    }
  }
  // Heap objects are named by their handle, not by a pointer. For codes counted on nothing any
  // number will do, as no holder is involved.
  uint32_t DataFor(ValueCountedOn on) {
    switch (on) {
      case kCountedObj: return obj;
      case kCountedMob: return mob;
      case kCountedArea: return area;
      case kCountedDatum: return datum;
      case kCountedImage: return image;
      case kCountedList: return list;
      case kCountedString: return text;
      case kCountedClient: return client;
      case kCountedHeapObject: return heap->handle;
      default: return 3;
    }
  }
  uint32_t obj, mob, area, datum, image, list, text;
  uint16_t client;
  RefObject* heap;
};

TEST(ValuesTest, EveryCodeCountsOnItsHolderOrOnNothing) {
  MiniWorld world;
  // Declared after the world and so destroyed before it, which lets the heap object be released
  // while the world is still there.
  Things things(world);
  RecordingDebugIO io;
  int32_t before[16];
  for (unsigned code = 0; code < kValueTypeCount; ++code) {
    ValueCountedOn on = ValueCountedOnOf((uint8_t)code);
    // Things holds nothing of these three kinds, so there is no count to compare.
    if (on == kCountedSavefile || on == kCountedSavefileBuffer || on == kCountedAppearance) continue;
    Value v = V((uint8_t)code, things.DataFor(on));
    for (int k = 0; k < 16; ++k) before[k] = things.CountFor((ValueCountedOn)k);
    IncRefCount(v);
    for (int k = 0; k < 16; ++k) {
      // One holder may rise by one and all others must stay as they were. For kCountedNone
      // CountFor answers -1 before and after, so nothing is added to the expectation.
      int32_t want = before[k] + (k == on && on != kCountedNone ? 1 : 0);
      EXPECT_EQ(want, things.CountFor((ValueCountedOn)k)) << "code " << code << " holder " << k;
    }
    DecRefCount(v);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(before[k], things.CountFor((ValueCountedOn)k)) << "code " << code;
  }
  EXPECT_EQ(0, io.BugCount()) << io.Joined();
  // No count may reach zero along the way, or a Del call would have been recorded.
  EXPECT_TRUE(world.procs.calls.empty());
}

TEST(ValuesTest, DeadIdsAreReportedOnceAndChangeNothing) {
  MiniWorld world;
  RecordingDebugIO io;
  IncRefCount(V(kValObj, 77));
  DecRefCount(V(kValDatum, 5));
  IncRefCount(V(kValMob, 0xFFFF));   // 0xFFFF passes silently for mobs
  DecRefCount(V(kValList, 0xFFFF));
  // The code is printed in hex and the id in decimal, so obj 77 reads 2:77. The 0xFFFF list is
  // passed over silently, like the mob.
  EXPECT_EQ("BUG: Bad ref (2:77) in IncRefCount\nBUG: Bad ref (21:5) in DecRefCount\n", io.Joined());
}

TEST(ValuesTest, ADatumAtZeroGetsOneDelUnderTheMarker) {
  MiniWorld world;
  uint32_t d = world.NewDatum();
  int dels = 0;
  world.procs.byName[kPredefDel] = [&](const ProcHooks::Call& c) {
    ++dels;
    // While Del runs, the count holds the marker instead of 0. Taking and dropping a reference
    // then returns to the marker and not to zero, so Del is not started again.
    EXPECT_EQ(kDeletionMarker, GetDatum(d)->refs);
    EXPECT_EQ(0x16, c.flags);
    EXPECT_TRUE(ValuesEqual(V(kValDatum, d), c.src));
    // A reference taken and dropped inside Del starts no second Del.
    IncRefCount(c.src);
    DecRefCount(c.src);
    return kNullValue;
  };
  DecRefCount(V(kValDatum, d));
  EXPECT_EQ(1, dels);
}

TEST(ValuesTest, KeyedMobsListZeroAndNoWorld) {
  MiniWorld world;
  RecordingDebugIO io;
  uint32_t keyed = world.NewMob();
  AssignStringId(&GetMob(keyed)->key, world.Text("someone"));
  // This drops the mob's only reference. A mob with a key survives that, and no Del is called.
  DecMobRef(keyed);
  EXPECT_NE(nullptr, GetMob(keyed));
  EXPECT_TRUE(world.procs.CallsOf(kPredefDel).empty());

  // The first list asked for makes the temporary list 0 first; it is never list 0 itself.
  uint32_t first = AllocateList(0);
  EXPECT_NE(0u, first);
  ASSERT_NE(nullptr, GetList(0));
  // The creation reference was the only one, so an ordinary list goes away here. Dropping list 0
  // the same way only gives a message, and the list stays.
  DecRefCount(V(kValList, first));
  EXPECT_EQ(nullptr, GetList(first));
  DecRefCount(V(kValList, 0));
  EXPECT_EQ("Temp list dropped!\n", io.Joined());
  EXPECT_NE(nullptr, GetList(0));

  uint32_t obj = world.NewObj();
  uint32_t list = AllocateList(1);
  // With no world loaded, counting does nothing: no Del for the obj, no freeing of the list, and
  // no message even for the dead id 999.
  world.SetLoaded(false);
  // The recorder still holds the earlier message, which would spoil the check for silence.
  io.Clear();
  DecObjRef(obj);
  DecRefCount(V(kValList, list));
  IncRefCount(V(kValObj, 999));
  EXPECT_TRUE(world.procs.calls.empty());
  EXPECT_NE(nullptr, GetList(list));
  EXPECT_EQ("", io.Joined());
}

TEST(ValuesTest, AssigningAFieldItsOwnValueKeepsTheThing) {
  MiniWorld world;
  uint32_t d = world.NewDatum();
  Value field = V(kValDatum, d);   // holds the only reference
  // The new reference has to be taken before the old one is dropped. The other way round, the
  // count would go from 1 to 0 and the datum would be deleted before it was stored again.
  AssignValue(&field, field);
  EXPECT_EQ(1, GetDatum(d)->refs);
  EXPECT_TRUE(world.procs.calls.empty());
  ClearValue(&field);
  EXPECT_TRUE(IsNullValue(field));
  EXPECT_EQ(1u, world.procs.CallsOf(kPredefDel).size());
}

TEST(ValuesTest, TheVarsOfADatumKeepItAlive) {
  MiniWorld world;
  uint32_t d = world.NewDatum();
  Value vars = V(kValDatumVars, d);
  // The vars value counts on the datum itself, so the count goes 1, 2, 1 and finally 0, and Del
  // runs at the last step only.
  IncRefCount(vars);
  DecRefCount(V(kValDatum, d));   // the datum's own reference goes
  EXPECT_TRUE(world.procs.CallsOf(kPredefDel).empty());
  DecRefCount(vars);
  EXPECT_EQ(1u, world.procs.CallsOf(kPredefDel).size());
}

TEST(ValuesTest, ArrayHelpersWorkLastFirst) {
  MiniWorld world;
  uint32_t a = world.NewDatum(), b = world.NewDatum();
  std::vector<uint32_t> order;
  world.procs.byName[kPredefDel] = [&](const ProcHooks::Call& c) {
    order.push_back(c.src.data);
    return kNullValue;
  };
  Value values[2] = {V(kValDatum, a), V(kValDatum, b)};
  // Both values are copied but, with 1 as the last argument, only the first gains a reference.
  // That is why copy[0] alone is given back below before the array is freed.
  Value* copy = CopyValuesWithRefs(values, 2, 1);
  EXPECT_EQ(2, GetDatum(a)->refs);
  EXPECT_EQ(1, GetDatum(b)->refs);
  DecRefCount(copy[0]);
  free(copy);
  // Each datum is at one reference here, so both are deleted, and the order in which Del is called
  // shows the direction: b before a.
  ReleaseValues(values, 2);
  EXPECT_EQ((std::vector<uint32_t>{b, a}), order);
  EXPECT_TRUE(IsNullValue(values[0]) && IsNullValue(values[1]));
  // Zero values give a null pointer, not an empty array.
  EXPECT_EQ(nullptr, CopyValuesWithRefs(values, 0, 0));
}

TEST(ValuesTest, NestedListsAreDeletedWithoutRecursion) {
  MiniWorld world;
  ASSERT_NE(nullptr, TemporaryList());
  // 200,000 lists, each the only item of the one before.
  uint32_t outer = AllocateList(1);
  uint32_t cur = outer;
  for (int i = 0; i < 200000; ++i) {
    uint32_t inner = AllocateList(1);
    ASSERT_NE(0xFFFFu, inner);
    GetList(cur)->items[0] = V(kValList, inner);   // the creation reference passes to the item
    cur = inner;
  }
  uint32_t text = world.Text("deepest");
  // Unlike the list items above, the text is counted by this call, so it is freed only if the
  // deletion gets to the innermost list.
  AssignValue(&GetList(cur)->items[0], V(kValText, text));
  // Dropping one reference sets off 200,001 deletions. Handling each nested list in a further call
  // would need a stack that deep.
  DecRefCount(V(kValList, outer));
  EXPECT_EQ(nullptr, GetList(outer));
  EXPECT_EQ(nullptr, GetList(cur));
  EXPECT_FALSE(IsLiveString(text));
}

TEST(ValuesTest, DeletingAReferencedListErasesItsReferences) {
  MiniWorld world;
  RecordingDebugIO io;
  uint32_t holder = AllocateList(1);
  uint32_t list = AllocateList(0);
  GetList(holder)->items[0] = V(kValList, list);   // one reference held by holder
  IncRefCount(V(kValList, list));                  // and one nobody can find
  // The list has two references. The search finds the one in holder, nulls it and leaves a count
  // of 1, which is the number in the message.
  DeleteList(list);
  EXPECT_EQ(nullptr, GetList(list));
  EXPECT_TRUE(IsNullValue(GetList(holder)->items[0]));
  EXPECT_TRUE(io.Saw("BUG: Finished erasure with refcount=1 (ref=f:")) << io.Joined();
}

// The three bindings of a key: a connected player moved to another mob, a mob whose player is
// connected under another key, and a key whose player is not connected.
TEST(ValuesTest, AssignMobKeyMovesPlayers) {
  MiniWorld world;
  uint16_t c = world.clients.Connect("Alice");
  uint32_t key = world.Text("Alice");
  uint32_t ckey = CanonicalKeyString(key);
  uint32_t oldMob = world.NewMob(), newMob = world.NewMob();
  // Alice is already connected, so setting the key also binds her client to the mob and calls
  // Login.
  ASSERT_TRUE(AssignMobKey(oldMob, key, ckey));
  EXPECT_EQ(c, GetMob(oldMob)->clientIndex);
  EXPECT_EQ(oldMob, FindMobByCkey(ckey));
  EXPECT_EQ(1u, world.procs.CallsOf(kPredefLogin).size());
  world.procs.calls.clear();

  // Moving the player: the old mob loses key and client (Logout), the new one gains them (Login).
  ASSERT_TRUE(AssignMobKeyText(newMob, key));
  EXPECT_EQ(0xFFFFu, GetMob(oldMob)->key);
  EXPECT_EQ(0xFFFFu, GetMob(oldMob)->ckey);
  EXPECT_EQ(0xFFFF, GetMob(oldMob)->clientIndex);
  EXPECT_EQ(key, GetMob(newMob)->key);
  EXPECT_EQ(c, GetMob(newMob)->clientIndex);
  EXPECT_EQ(newMob, FindMobByCkey(ckey));   // the lookup follows the key
  ASSERT_EQ(2u, world.procs.calls.size());
  EXPECT_EQ((uint32_t)kPredefLogout, world.procs.calls[0].proc);
  EXPECT_EQ(oldMob, world.procs.calls[0].src.data);
  EXPECT_EQ((uint32_t)kPredefLogin, world.procs.calls[1].proc);
  EXPECT_EQ(newMob, world.procs.calls[1].src.data);
  EXPECT_TRUE(world.clients.kicks.empty());

  // Another key on the connected player's mob: that player is removed with reason 0.
  world.procs.calls.clear();
  uint32_t other = world.Text("Bob");
  // Alice's client is tied to her key, so it can't stay on a mob that now belongs to Bob. Her key
  // no longer finds a mob, and Bob's does.
  ASSERT_TRUE(AssignMobKeyText(newMob, other));
  ASSERT_EQ(1u, world.clients.kicks.size());
  EXPECT_EQ(c, world.clients.kicks[0].first);
  EXPECT_EQ(0, world.clients.kicks[0].second);
  EXPECT_EQ(other, GetMob(newMob)->key);
  EXPECT_EQ(0xFFFF, GetMob(newMob)->clientIndex);
  EXPECT_EQ(0xFFFFu, FindMobByCkey(ckey));
  EXPECT_EQ(newMob, FindMobByCkey(CanonicalKeyString(other)));
  EXPECT_TRUE(world.procs.calls.empty());   // Bob is not connected

  // A key whose player is not connected: stored, no Logout, no Login.
  uint32_t third = world.NewMob();
  ASSERT_TRUE(AssignMobKeyText(third, world.Text("Carol")));
  // Asking for the same text again gives the same string id, so ids can be compared directly.
  EXPECT_EQ(world.Text("Carol"), GetMob(third)->key);
  EXPECT_TRUE(world.procs.calls.empty());
  EXPECT_EQ(1u, world.clients.kicks.size());
}

TEST(ValuesTest, SavefileBuffersShareOnePerPairAndReleaseTheirPath) {
  MiniWorld world;
  RecordingDebugIO io;
  // Savefile buffers hold references on real savefile ids.
  while (AllocateSavefile() < 4) {
  }
  uint32_t path = world.Text("save.qzs");
  uint32_t a = AllocateSavefileBuf(3, path);
  // The savefile id and the path together identify a buffer. The same pair gives the same buffer,
  // and another savefile with the same path gives a new one.
  EXPECT_EQ(a, AllocateSavefileBuf(3, path));
  EXPECT_NE(a, AllocateSavefileBuf(4, path));
  Value v = V(kValSavefileBuffer, a);
  IncRefCount(v);
  // Two buffers name this path, yet its count is 1: allocating a buffer counts nothing, and only
  // the one that is referenced holds its path.
  EXPECT_EQ(1, GetString(path)->count);
  // This was the buffer's only reference, so the buffer goes and releases its path, whose text is
  // freed with it.
  DecRefCount(v);
  EXPECT_EQ(nullptr, GetSavefileBuf(a));
  EXPECT_FALSE(IsLiveString(path));
  DeallocateSavefileBuf(a);   // a free slot does nothing
  EXPECT_EQ("", io.Joined());
  FreeAllSavefiles();
}

}  // namespace

#include "libvorn/server/interp/procstate.h"

namespace {

TEST(ProcStateTest, ErasureNullsWhatLiveStatesHold) {
  MiniWorld world;
  RecordingDebugIO io;
  AllocateList(0);
  uint32_t list = AllocateList(0);
  Value v{kValList, {0, 0, 0}, list};
  {
    HardCodedProcState outer;
    // The copies in held are made without IncRefCount. The list's count is still the 1 from its
    // creation, and that is the number reported after both copies are nulled.
    outer.held[0] = v;
    {
      HardCodedProcState inner;
      inner.held[1] = v;
      // States link themselves in on construction and out on destruction, and LiveProcStates gives
      // the newest. The inner scope thus has to end before the outer state is on top again.
      EXPECT_EQ(&inner, LiveProcStates());
      DeleteList(list);   // one reference nobody else holds: reported, and both holders nulled
      EXPECT_TRUE(IsNullValue(inner.held[1]));
    }
    EXPECT_TRUE(IsNullValue(outer.held[0]));
    EXPECT_EQ(&outer, LiveProcStates());
  }
  EXPECT_EQ(nullptr, LiveProcStates());
  EXPECT_EQ(nullptr, GetList(list));
  EXPECT_TRUE(io.Saw("Finished erasure with refcount=1"));
}

}  // namespace
