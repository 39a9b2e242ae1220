// The client's world state: value encoding, the text registry, table growth and its limits,
// positions and conversions, atom extents, and the key and id lists.
#include "libvorn/client/clientworld.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "libvorn/client/clientvalue.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/clientverb.h"
#include "libvorn/client/ctick.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/screenloc.h"
#include "tests/testlib/headless_frontend.h"
#include "tests/testlib/recording_debugio.h"

namespace {

// The tables, map and id lists under test are globals, so the fixture puts the shared state back
// after each test. NewMob fills the mob table, and TearDown deletes what it finds there.
class ClientWorldTest : public ::testing::Test {
protected:
  void TearDown() override {
    // The mobs are deleted while the table still lists them, and each slot is nulled so that the
    // reset meets no dangling pointer. Deleting an empty slot's null does nothing.
    for (uint32_t i = 0; i < ClientMobTable.count; i++) {
      delete ClientMobTable[i];
      ClientMobTable.slots[i] = nullptr;
    }
    ClientEngineReset();
    // A test that simulates failed growth leaves this switch on, which would make table growth
    // fail in the tests after it.
    ClientTableGrowthFails = false;
    ResetDebugIOState();
  }
  // Slot grows the table as far as the id needs and returns the address of the entry. The table
  // then holds the only lasting pointer to the mob. Use an id whose slot is empty, since an
  // occupied one is overwritten without deleting its mob.
  ClientAtom* NewMob(uint32_t id, int x, int y) {
    ClientAtom** slot = ClientMobTable.Slot(id);
    EXPECT_NE(nullptr, slot);
    *slot = new ClientAtom;
    ClientAtomInit(*slot, id, 1);
    (*slot)->x = (int16_t)x;
    (*slot)->y = (int16_t)y;
    return *slot;
  }
};

TEST_F(ClientWorldTest, ValuesAreEightBytesWithTheirOwnNull) {
  ClientValue null = NullValueRef();
  uint8_t bytes[8];
  memcpy(bytes, &null, 8);
  // The raw bytes are compared, which pins the layout and byte order as well as the values: four
  // zero bytes, then the datum 0xFFFF with its low byte first.
  const uint8_t want[8] = {0, 0, 0, 0, 0xFF, 0xFF, 0, 0};
  EXPECT_EQ(0, memcmp(want, bytes, 8));
  EXPECT_TRUE(ClientValuesEqual(ObjValueRef(7), ObjValueRef(7)));
  EXPECT_FALSE(ClientValuesEqual(ObjValueRef(7), ClientValueRef(7))) << "the type counts";
  // Bits outside 0x123 are dropped from a mask. The packed form below does the same, as 0x1FF &
  // 0x123 = 0x123, and carries the count beside it.
  EXPECT_EQ(0x123u, ArgMaskValueRef(0xFFFF).datum);
  EXPECT_EQ(0xFFFFFFFFu, QuoteValueRef((char)0xFF).datum) << "sign-extended";
  uint32_t mask;
  uint8_t count;
  SplitArgMaskCount(ArgMaskCountValueRef(0x1FF, 3), &mask, &count);
  EXPECT_EQ(0x123u, mask);
  EXPECT_EQ(3, count);
  EXPECT_FLOAT_EQ(2.5f, ClientValueNumber(NumberValueRef(2.5f)));
  // Each accessor answers for its own type and gives 0xFFFF for the others, so a caller can try
  // them without checking the type first. The turf datum 0x20001 is x 1, y 2, with y in the upper
  // 16 bits.
  struct Case {
    ClientValue v;
    uint32_t mob, obj, turf, area, appearance;
  } cases[] = {
      {ClientValueRef(4), 4, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
      {ObjValueRef(5), 0xFFFF, 5, 0xFFFF, 0xFFFF, 0xFFFF},
      {TurfValueRef(0x20001), 0xFFFF, 0xFFFF, 0x20001, 0xFFFF, 0xFFFF},
      {AreaValueRef(6), 0xFFFF, 0xFFFF, 0xFFFF, 6, 0xFFFF},
      {AppearanceValueRef(9), 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 9},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.mob, RefMobId(c.v));
    EXPECT_EQ(c.obj, RefObjId(c.v));
    EXPECT_EQ(c.turf, RefTurfData(c.v));
    EXPECT_EQ(c.area, RefAreaId(c.v));
    EXPECT_EQ(c.appearance, RefAppearanceId(c.v));
  }
  // Here a wrong type reads as 0, not 0xFFFF, so the result alone cannot tell it from a real zero.
  EXPECT_EQ(0u, RefWholeNumber(ObjValueRef(3)));
  EXPECT_EQ(3u, RefWholeNumber(WholeNumberValueRef(3)));
}

TEST_F(ClientWorldTest, TextValuesHoldHandlesThatGoDeadWithTheirText) {
  char word[] = "north";
  ClientValue a = TextValueRef(word);
  EXPECT_EQ(kCvText, a.type);
  // A handle must be neither 0 nor 0xFFFF; the latter is the datum of the null value.
  EXPECT_NE(0u, a.datum);
  EXPECT_NE(0xFFFFu, a.datum);
  EXPECT_TRUE(ClientValuesEqual(a, TextValueRef(word))) << "one text, one handle";
  EXPECT_EQ(word, ClientValueTextPtr(a));
  // Releasing retires the handle but leaves the characters alone: word is a local array and is
  // registered again below.
  ClientTextRelease(a);
  EXPECT_EQ(nullptr, ClientValueTextPtr(a)) << "a dead handle reads as no text";
  ClientValue b = TextValueRef(word);
  EXPECT_NE(a.datum, b.datum) << "handles are not reused";
  // The datum is a live handle here, so the null result comes from the type check.
  EXPECT_EQ(nullptr, ClientValueTextPtr(ObjValueRef(b.datum)));
  EXPECT_TRUE(IsNullClientValue(TextValueRef(nullptr)));
}

TEST_F(ClientWorldTest, AppearanceTableGrowsInBlocksOf256OthersToIdPlusOne) {
  EXPECT_EQ(0u, ClientAppearanceTable.count);
  ASSERT_NE(nullptr, ClientAppearanceTable.Slot(0));
  EXPECT_EQ(256u, ClientAppearanceTable.count);
  ASSERT_NE(nullptr, ClientAppearanceTable.Slot(255));
  EXPECT_EQ(256u, ClientAppearanceTable.count);
  // Index 255 is the last slot of the first block, so 256 is the first id to need a second one.
  ASSERT_NE(nullptr, ClientAppearanceTable.Slot(256));
  EXPECT_EQ(512u, ClientAppearanceTable.count);
  NewMob(9, 0, 0);
  EXPECT_EQ(10u, ClientMobTable.count);
  EXPECT_EQ(nullptr, ClientMobByIndex(3)) << "new slots are empty";
  EXPECT_EQ(nullptr, ClientMobByIndex(10)) << "beyond the count";
  EXPECT_NE(nullptr, ClientMobByIndex(9));
}

TEST_F(ClientWorldTest, HugeIdsAreNoneAndFailedGrowthKeepsTheTable) {
  vorntest::RecordingDebugIO io;
  ClientAtom* mob = NewMob(3, 1, 1);
  // Growing to id + 1 would wrap to 0 for this id. The next one, 0xFFFFFF, is just past the
  // largest id that fits.
  EXPECT_EQ(nullptr, ClientMobTable.Slot(0xFFFFFFFF));
  EXPECT_EQ(nullptr, ClientMobTable.Slot(0xFFFFFF));
  EXPECT_EQ(nullptr, ClientMobTable.Slot(0xFFFF)) << "0xFFFF means none";
  EXPECT_EQ(1, io.BugCount()) << "reported once per table";
  EXPECT_EQ(4u, ClientMobTable.count) << "the table is not wiped";
  EXPECT_EQ(mob, ClientMobByIndex(3));
  EXPECT_NE(nullptr, ClientObjTable.Slot(0xFFFFFE)) << "the largest server id fits";

  ClientTableGrowthFails = true;
  // Id 100 lies beyond the count of 4 and needs growth, which now fails. The table must come
  // through with its count and entries intact.
  EXPECT_EQ(nullptr, ClientMobTable.Slot(100));
  EXPECT_EQ(4u, ClientMobTable.count);
  EXPECT_EQ(mob, ClientMobByIndex(3)) << "a failed growth keeps the old table";
  EXPECT_NE(nullptr, ClientMobTable.Slot(2)) << "slots inside the count need no growth";
  EXPECT_TRUE(io.Saw("Out of memory"));
}

TEST_F(ClientWorldTest, AHighIdCostsItsPageAndWalksVisitOnlyEntries) {
  // The ids are added out of order so that the ascending walk cannot merely repeat the order of
  // insertion. 1023 and 1024 are neighbours on different pages.
  const uint32_t ids[] = {0xFFFFFE, 70000, 5, 1024, 1023};
  for (uint32_t id : ids) NewMob(id, 1, 1);
  EXPECT_EQ(0xFFFFFFu, ClientMobTable.count);
  // A slot array would be 128 MB; the pages and their directory are a fraction of a megabyte.
  EXPECT_LT(ClientMobTable.AllocatedBytes(), 1u << 20);
  EXPECT_NE(nullptr, ClientMobByIndex(0xFFFFFE));
  // The probes cover empty slots on pages in use (0, 6, 0xFFFFFD), an id whose page was never made
  // (6000) and the first id past the count.
  for (uint32_t none : {0u, 6u, 6000u, 0xFFFFFDu, 0xFFFFFFu}) EXPECT_EQ(nullptr, ClientMobByIndex(none)) << none;

  const std::vector<uint32_t> ascending = {5, 1023, 1024, 70000, 0xFFFFFE};
  std::vector<uint32_t> seen;
  for (uint32_t id : ClientMobTable.Ids()) seen.push_back(id);
  EXPECT_EQ(ascending, seen);
  seen.clear();
  for (uint32_t id : ClientMobTable.IdsDescending()) seen.push_back(id);
  EXPECT_EQ(std::vector<uint32_t>(ascending.rbegin(), ascending.rend()), seen);
  // NextFrom includes the id it is given, while LastBefore excludes it. Both return kNoId when
  // nothing is left in their direction.
  EXPECT_EQ(1024u, ClientMobTable.NextFrom(1024));
  EXPECT_EQ(70000u, ClientMobTable.NextFrom(1025));
  EXPECT_EQ(1023u, ClientMobTable.LastBefore(1024));
  EXPECT_EQ(ClientPagedTableBase::kNoId, ClientMobTable.LastBefore(5));

  // A walk may empty the slot it stands on; emptied pages go, and the ids keep working.
  seen.clear();
  for (uint32_t id : ClientMobTable.Ids()) {
    seen.push_back(id);
    if (id != 5) {
      delete ClientMobTable[id];
      ClientMobTable.slots[id] = nullptr;
    }
  }
  EXPECT_EQ(ascending, seen);
  size_t before = ClientMobTable.AllocatedBytes();
  ClientMobTable.ReleaseEmptyPages();
  // The three pages are those of 1024, 70000 and 0xFFFFFE. Id 5 keeps the first page, which 1023
  // shared with it.
  EXPECT_EQ(before - 3 * ClientPagedTableBase::kPageSlots * sizeof(void*), ClientMobTable.AllocatedBytes());
  EXPECT_EQ(0xFFFFFFu, ClientMobTable.count) << "the count stays";
  EXPECT_NE(nullptr, ClientMobByIndex(5));
  EXPECT_EQ(nullptr, ClientMobByIndex(0xFFFFFE));
  // This id lies inside the unchanged count but on a page that was just released, so Slot has to
  // make the page again even though the table need not grow.
  NewMob(0xFFFFF0, 2, 2);
  seen.clear();
  for (uint32_t id : ClientMobTable.Ids()) seen.push_back(id);
  EXPECT_EQ((std::vector<uint32_t>{5, 0xFFFFF0}), seen);
  for (uint32_t id : seen) {
    delete ClientMobTable[id];
    ClientMobTable.slots[id] = nullptr;
  }
  ClientMobTable.ReleaseArray();
  EXPECT_EQ(0u, ClientMobTable.AllocatedBytes());
  EXPECT_EQ(ClientPagedTableBase::kNoId, ClientMobTable.NextFrom(0));
}

TEST_F(ClientWorldTest, PositionsAndConversions) {
  EXPECT_EQ(0xFFFFu, PackTurfPos(-1, 3));
  // A packed position is y in the upper and x in the lower 16 bits, so (2, 3) is 0x30002. A
  // negative coordinate gives 0xFFFF, meaning none.
  EXPECT_EQ(0x30002u, PackTurfPos(2, 3));
  int x, y, z;
  UnpackTurfPos(0x30002, &x, &y);
  EXPECT_EQ(2, x);
  EXPECT_EQ(3, y);
  EXPECT_EQ(0xFFFFu, ViewPosToTurfData(-1, 0));
  EXPECT_EQ(PackTurfPos(0, 1), ViewPosToTurfData(5, 6)) << "an unknown view center counts as 0,0";
  ClientMap.viewCenterX = 20;
  ClientMap.viewCenterY = 30;
  // The view center sits at view cell (5, 5), so a map position is center + view - 5. With the
  // center at (20, 30), view (0, 0) is map (15, 25).
  EXPECT_EQ(PackTurfPos(15, 25), ViewPosToTurfData(0, 0));
  int vx, vy;
  ServerToView(20, 30, &vx, &vy);
  EXPECT_EQ(5, vx);
  EXPECT_EQ(5, vy);
  ClientViewPosition(PackTurfPos(21, 29), &vx, &vy);
  EXPECT_EQ(6, vx);
  EXPECT_EQ(4, vy);

  EXPECT_FALSE(ClientValuePos(CellValueRef(5), &x, &y, &z)) << "no map size yet";
  ClientMap.mapWidth = 10;
  ClientMap.mapHeight = 4;
  // A cell index is x + width * (y + height * z), here 3 + 10 * (2 + 4 * 1) = 63. Without the map
  // size it cannot be split, hence the refusal above.
  ASSERT_TRUE(ClientValuePos(CellValueRef(3 + 10 * (2 + 4 * 1)), &x, &y, &z));
  EXPECT_EQ(3, x);
  EXPECT_EQ(2, y);
  EXPECT_EQ(1, z);
  EXPECT_EQ(CellValueRef(3 + 10 * (2 + 4 * 1)).datum, CellValueAt(3, 2, 1).datum);
  // A turf value carries no z and is taken to lie on the current level, so it matches the cell on
  // level 1.
  ClientMap.level = 1;
  EXPECT_TRUE(ClientRefsSamePlace(TurfValueRef(PackTurfPos(3, 2)), CellValueAt(3, 2, 1)));
  EXPECT_FALSE(ClientValuePos(ClientValueRef(8), &x, &y, &z)) << "missing atom";
  NewMob(8, -1, -1);
  EXPECT_FALSE(ClientValuePos(ClientValueRef(8), &x, &y, &z)) << "off the map";
  // With no eye position the call fails and sets x to 0. The view center does not depend on it and
  // is still available.
  EXPECT_FALSE(ClientEyeLoc(&x, &y));
  EXPECT_EQ(0, x);
  EXPECT_TRUE(ClientViewCenter(&x, &y));
}

TEST_F(ClientWorldTest, AtomExtentsFollowTheBoxShift) {
  // Cells are 32 pixels wide and the mob's box covers 32 from its shifted left edge. At -33 the
  // box runs from pixel 287 to 318, which is cells 8 to 9. The division must round down, or a
  // shift of -1 would stay in cell 10.
  struct Case {
    int dx;
    int first, far;
  } cases[] = {
      {0, 10, 10}, {1, 10, 11}, {32, 11, 11}, {-1, 9, 10}, {-32, 9, 9}, {-33, 8, 9}, {64, 12, 12},
  };
  ClientAtom* mob = NewMob(1, 10, 5);
  for (const Case& c : cases) {
    mob->boundX = (int16_t)c.dx;
    // Passing -1 for x and y asks for the atom's own position; the later call with 2, 2 measures
    // from that cell instead.
    int x = -1, y = -1, fx, fy;
    ASSERT_TRUE(ClientAtomCellExtent(kCvMob, 1, &x, &y, &fx, &fy));
    EXPECT_EQ(c.first, x) << c.dx;
    EXPECT_EQ(c.far, fx) << c.dx;
    EXPECT_EQ(5, y);
    EXPECT_EQ(5, fy);
  }
  mob->boundX = 0;
  mob->stepY = 40;
  mob->boundH = 64;
  // From cell 2 the box starts at pixel 2 * 32 + 40 = 104, in cell 3, and its last pixel is 104 +
  // 63 = 167, in cell 5.
  int x = 2, y = 2, fx, fy;
  ASSERT_TRUE(ClientAtomCellExtent(kCvMob, 1, &x, &y, &fx, &fy)) << "a given cell is used";
  EXPECT_EQ(2, x);
  EXPECT_EQ(3, y);
  EXPECT_EQ(5, fy) << "8 pixels into the cell above, 64 high";
  // An area has no box: the call fails and sets the outputs to -1 rather than leaving the earlier
  // values.
  EXPECT_FALSE(ClientAtomCellExtent(kCvArea, 1, &x, &y, &fx, &fy));
  EXPECT_EQ(-1, x);
  EXPECT_EQ(-1, fy);
  EXPECT_TRUE(ClientIrregularFootprint(mob));
  // Without the step, a box 64 high fills two whole cells and is regular. A width of 40 ends
  // partway through a cell and is not.
  mob->stepY = 0;
  EXPECT_FALSE(ClientIrregularFootprint(mob));
  mob->boundW = 40;
  EXPECT_TRUE(ClientIrregularFootprint(mob));
}

TEST_F(ClientWorldTest, KeyAndIdLists) {
  for (uint32_t k = 0; k < 25; k++) ClientAddKeptKey(k * 3);
  EXPECT_EQ(25u, ClientKeyListCount());
  EXPECT_TRUE(ClientKeyListed(72));
  EXPECT_FALSE(ClientKeyListed(73));
  ClientKeyListClear();
  EXPECT_FALSE(ClientKeyListed(72));

  ClientIdList& list = ClientIdLists[kIdListInventory];
  // The list's count is 16 bits wide, so 65535 entries are the most it can express; one more would
  // wrap it to 0. Ids start at 100, which puts 150 at index 50.
  for (uint32_t i = 0; i < 0xFFFF; i++) ASSERT_TRUE(list.Add(i + 100));
  EXPECT_FALSE(list.Add(5)) << "the 65,536th id is not listed";
  uint16_t at = 0;
  EXPECT_TRUE(ClientIdListFind(list, 150, &at));
  EXPECT_EQ(50, at);
  EXPECT_FALSE(ClientIdListFind(list, 5, &at));
  EXPECT_EQ(0xFFFF, at) << "the count when not found";
  ClientIdLists[kIdListEyeMobs].Add(1);
  ClientClearIdLists();
  EXPECT_EQ(0, list.count);
  EXPECT_EQ(1, ClientIdLists[kIdListEyeMobs].count) << "only the third and fourth lists";
}

TEST_F(ClientWorldTest, NameListsSortAndDropDuplicatePairs) {
  // Equal names sit in separate buffers, so a match has to come from comparing the text and not
  // the pointers.
  char a[] = "b", b[] = "a", c[] = "b", d[] = "a", e[] = "x", f[] = "y";
  char* names[] = {a, b, c, d};
  char* values[] = {e, f, e, f};
  SortNamePairs(names, values, 4);
  EXPECT_STREQ("a", names[0]);
  EXPECT_STREQ("y", values[0]);
  EXPECT_STREQ("b", names[3]);
  EXPECT_EQ(2u, RemoveDuplicatePairs(names, values, 4));
  EXPECT_STREQ("a", names[0]);
  EXPECT_STREQ("b", names[1]);
  EXPECT_STREQ("a", names[2]) << "the removed ones stay behind the kept, for their owner";
  EXPECT_STREQ("b", names[3]);
  (void)a, (void)b, (void)c, (void)d;
}

TEST_F(ClientWorldTest, LongNameListsSortStablyAndDropTheSameDuplicates) {
  // Many pairs from a few texts, every name its own buffer (so that its pointer tells where it
  // came from), values null among them: sorting keeps the order of equal pairs, and the pairs
  // dropped as duplicates are those a pairwise walk drops.
  const char* words[] = {"", "a", "B", "b", "ab"};
  const uint32_t n = 3000;
  std::vector<std::string> store;
  // names points into these strings. Without the reservation, a growing vector would move them,
  // and short strings keep their characters inside the object, so the pointers would dangle.
  store.reserve(n);
  std::vector<char*> names(n), values(n);
  uint32_t seed = 12345;
  // A fixed seed gives the same pairs on each run. The upper bits are used because the low bits of
  // such a generator repeat after short periods.
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (uint32_t i = 0; i < n; i++) {
    store.push_back(words[next() % 5]);
    names[i] = &store.back()[0];
    uint32_t v = next() % 6;
    values[i] = v == 5 ? nullptr : const_cast<char*>(words[v]);
  }
  // The reference order: names decide first and values break ties. A result of 0 marks a duplicate
  // pair.
  auto compare = [&](const char* an, const char* av, const char* bn, const char* bv) {
    int c = StrCmpNull(an, bn);
    return c ? c : StrCmpNull(av, bv);
  };
  // Each name has its own buffer, so its pointer identifies the original index even after sorting.
  std::map<const char*, uint32_t> origin;
  for (uint32_t i = 0; i < n; i++) origin[names[i]] = i;

  std::vector<char*> sn = names, sv = values;
  SortNamePairs(sn.data(), sv.data(), n);
  for (uint32_t k = 1; k < n; k++) {
    int c = compare(sn[k - 1], sv[k - 1], sn[k], sv[k]);
    ASSERT_LE(c, 0) << k;
    if (c == 0) {
      ASSERT_LT(origin[sn[k - 1]], origin[sn[k]]) << "equal pairs keep their order, " << k;
    }
  }
  for (uint32_t k = 0; k < n; k++) ASSERT_EQ(values[origin[sn[k]]], sv[k]) << "values move with their names";
  std::vector<char*> only = names;
  SortNames(only.data(), n);
  for (uint32_t k = 1; k < n; k++)
    if (StrCmpNull(only[k - 1], only[k]) == 0) {
      ASSERT_LT(origin[only[k - 1]], origin[only[k]]);
    }
  // A null name sorts ahead of a text.
  char* nullFirst[] = {names[0], nullptr};
  SortNames(nullFirst, 2);
  EXPECT_EQ(nullptr, nullFirst[0]);

  // The expected result comes from comparing each pair with those already kept. Five names and six
  // values allow at most 30 distinct pairs, so the inner loop stays short.
  std::vector<uint32_t> kept, dropped;
  for (uint32_t i = 0; i < n; i++) {
    bool seen = false;
    for (uint32_t k : kept) seen = seen || compare(names[k], values[k], names[i], values[i]) == 0;
    (seen ? dropped : kept).push_back(i);
  }
  std::vector<char*> dn = names, dv = values;
  ASSERT_EQ(kept.size(), RemoveDuplicatePairs(dn.data(), dv.data(), n));
  // The kept pairs come first and the dropped ones follow, both in their original order. No
  // pointer is lost, so the owner can still free them all.
  kept.insert(kept.end(), dropped.begin(), dropped.end());
  for (uint32_t k = 0; k < n; k++) {
    ASSERT_EQ(names[kept[k]], dn[k]) << k;
    ASSERT_EQ(values[kept[k]], dv[k]) << k;
  }
}

TEST_F(ClientWorldTest, VerbNamesAndCategories) {
  vorntest::HeadlessFrontEnd fe;
  char name[] = "look", empty[] = "", cat[] = "Actions";
  // The records cover three cases: a category of its own, an empty one that falls back to the verb
  // panel's name, and a null one that stays null.
  ClientVerb plain{3, name, nullptr, cat, 0, 0, 0, 0, {}}, panelled{4, name, nullptr, empty, 0, 0, 0, 0, {}},
      bare{5, nullptr, nullptr, nullptr, 0, 0, 0, 0, {}};
  *ClientVerbTable.Slot(3) = &plain;
  *ClientVerbTable.Slot(4) = &panelled;
  *ClientVerbTable.Slot(5) = &bare;
  CurrentClientState->verbPanelName = strdup("Commands");
  EXPECT_STREQ("look", ClientVerbName(3));
  EXPECT_STREQ("", ClientVerbName(5)) << "a verb without a name";
  EXPECT_STREQ("", ClientVerbName(9)) << "past the table";
  EXPECT_STREQ("Actions", ClientValueCategory(kCvVerb, 3));
  EXPECT_STREQ("Commands", ClientValueCategory(kCvVerb, 4)) << "an empty category is the verb panel";
  EXPECT_EQ(nullptr, ClientValueCategory(kCvVerb, 5)) << "a record without one gives none";
  EXPECT_STREQ("", ClientValueCategory(kCvVerb, 2)) << "an empty slot";
  EXPECT_STREQ("", ClientValueCategory(kCvObj, 3));
  // The verbs live on this test's stack, so the global table must let go of them before the
  // function returns.
  for (uint32_t i = 0; i < ClientVerbTable.count; i++) ClientVerbTable.slots[i] = nullptr;
}

TEST_F(ClientWorldTest, CompiledTextsAndScreenLocations) {
  vorntest::HeadlessFrontEnd fe;
  char* compiled = nullptr;
  char* error = nullptr;
  ASSERT_EQ(1, ClientCompileText("plain", &compiled, &error));
  EXPECT_STREQ("plain", compiled);
  EXPECT_EQ(nullptr, error);
  free(compiled);
  // compiled still holds the pointer freed above. The later free is valid because a failing call
  // sets the output again, to null as the third call shows.
  EXPECT_EQ(0, ClientCompileText("x \\proper y", &compiled, &error));
  ASSERT_NE(nullptr, error);
  EXPECT_STREQ("\\proper must be at beginning of word", error);
  free(compiled);
  free(error);
  fe.ClearCalls();
  // Without a place for the error, the message goes to the front end as output, with a newline
  // added.
  EXPECT_EQ(0, ClientCompileText("x \\proper y", &compiled, nullptr));
  EXPECT_EQ(nullptr, compiled);
  EXPECT_EQ((std::vector<std::string>{"\\proper must be at beginning of word\n"}), fe.Texts("OutputText"));

  ScreenLoc a, b;
  a.corner1.x = 3;
  a.corner2.flags = 1;
  a.name = strdup("map2");
  ScreenLocAssign(&b, a);
  ASSERT_NE(nullptr, b.name);
  EXPECT_NE(a.name, b.name) << "the copy has its own text";
  EXPECT_STREQ("map2", b.name);
  // Resetting a frees its text and restores the unset coordinates and zero flags. b must keep its
  // own copy, or its text would be gone here and freed a second time below.
  ScreenLocReset(&a);
  EXPECT_EQ(nullptr, a.name);
  EXPECT_EQ(kScreenLocUnset, a.corner1.x);
  EXPECT_EQ(kScreenLocUnset, a.corner2.y);
  EXPECT_EQ(0, a.corner2.flags);
  ScreenLocFreeText(&b);
  EXPECT_EQ(nullptr, b.name);
  ClientResourceListCount = 4;
  ClientResetResourceLists();
  EXPECT_EQ(0u, ClientResourceListCount);
}

}  // namespace
