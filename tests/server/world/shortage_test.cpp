// What a failed growth leaves behind: the tables, lists and arrays stay as they were and say so.
#include <gtest/gtest.h>

#include "libvorn/builder/value.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/slots.h"
#include "libvorn/server/world/smallarray.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/debugio.h"
#include "tests/testlib/miniworld.h"
#include "tests/testlib/recording_debugio.h"

namespace {

// WorldAllocFails is a global hook. The destructor clears it before the members go, so the world
// is torn down with memory available and a test that stops early cannot starve the next one.
class ShortageTest : public ::testing::Test {
protected:
  ShortageTest() { ResetDebugIOState(); }
  ~ShortageTest() override {
    WorldAllocFails = nullptr;
    ResetDebugIOState();
  }
  static void Refuse() { WorldAllocFails = [] { return true; }; }
  static void Allow() { WorldAllocFails = nullptr; }

  MiniWorld world;
  RecordingDebugIO io;
};

TEST_F(ShortageTest, AFullListTableThatCannotGrowKeepsItsLists) {
  // Fill the table to its current size, so that the next list needs a growth.
  std::vector<uint32_t> ids;
  // The body runs once before the test, because the table may have no free slot until the first
  // list makes it grow.
  do ids.push_back(AllocateList(1));
  while (World().lists.FreeCount() > 0);
  uint32_t count = World().lists.Count();
  Refuse();
  EXPECT_EQ(0xFFFFu, AllocateList(0));
  Allow();
  EXPECT_EQ(count, World().lists.Count());
  for (uint32_t id : ids) EXPECT_NE(nullptr, GetList(id)) << id;
  EXPECT_EQ("BUG: Out of memory.\n", io.Joined());
  EXPECT_NE(0xFFFFu, AllocateList(0));   // usable again once memory is back
}

TEST_F(ShortageTest, StringsAndIdArraysReportInTheServerLog) {
  SetStringSlotCountForTest(StringSlotCount());   // no free slot left
  Refuse();
  // These two tables print to stderr and not through the debug interface, so the recorder has to
  // stay empty.
  testing::internal::CaptureStderr();
  EXPECT_EQ(0xFFFFu, AddString("no room"));
  SetIdArraySlotCountForTest(3);
  EXPECT_EQ(0xFFFFu, InternIdWords(std::vector<uint32_t>{1, 2}.data(), 2));
  EXPECT_EQ("Out of memory!\nOut of memory!\n", testing::internal::GetCapturedStderr());
  Allow();
  EXPECT_EQ("", io.Joined());
}

TEST_F(ShortageTest, AListThatCannotGrowKeepsItsItems) {
  uint32_t d = world.NewDatum();
  ListRecord* l = NewListRecord();
  ResizeList(l, 2);
  // AssignValue adds a reference to the one from creation, so the datum stands at 2 and must still
  // do so after the failed growth.
  AssignValue(&l->items[1], Value{kValDatum, {0, 0, 0}, d});
  // The address is kept to show that the failed call did not move the buffer.
  Value* items = l->items;
  Refuse();
  ResizeList(l, 50);
  Allow();
  EXPECT_EQ(items, l->items);
  EXPECT_EQ(2u, l->count);
  EXPECT_EQ(2u, l->capacity);
  EXPECT_EQ(d, l->items[1].data);
  EXPECT_EQ(2, GetDatum(d)->refs);
  EXPECT_EQ("BUG: Out of memory.\n", io.Joined());
  ClearValue(&l->items[1]);
  ResizeList(l, 0);
  delete l;
}

TEST_F(ShortageTest, APushThatCannotMoveTakesNothing) {
  uint32_t d = world.NewDatum();
  Value v{kValDatum, {0, 0, 0}, d};
  ValueSmallArray a;
  // Ten values fit in the array itself, and the eleventh would need the heap. The 11 references
  // counted below are one from creation and ten from the pushes; the refused push took none.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(a.Push(v));
  Refuse();
  EXPECT_FALSE(a.Push(v));
  Allow();
  EXPECT_EQ(10u, a.count);
  EXPECT_TRUE(a.IsInline(a.values));
  EXPECT_EQ(11, GetDatum(d)->refs);
  EXPECT_EQ("BUG: Out of memory!\n", io.Joined());
  a.Clear();
  EXPECT_EQ(1, GetDatum(d)->refs);
}

TEST_F(ShortageTest, AProcTableThatCannotGrowKeepsItsEntries) {
  auto* p = new ProcRecord;
  InitProcRecord(p);
  p->name = world.Text("Move");
  World().procs.push_back(p);
  TypeProcTable* t = GetTypeProcTable(vorntest::kTypeObj);
  ASSERT_TRUE(TypeProcTableAdd(t, 0));
  Refuse();
  // A second add of the same proc needs room in the list of the existing entry. Its failure has to
  // leave that list at one.
  EXPECT_FALSE(TypeProcTableAdd(t, 0));
  Allow();
  ASSERT_EQ(1u, t->entries.size());
  EXPECT_EQ(1u, t->entries[0].procs.size());
}

TEST_F(ShortageTest, ASavefileBufferTableThatCannotGrow) {
  uint32_t path = world.Text("save.qzs");
  Refuse();
  EXPECT_EQ(0xFFFFu, AllocateSavefileBuf(3, path));
  Allow();
  EXPECT_EQ("BUG: Out of memory in AllocateSavefileBuf(3," + std::to_string(path) + ").\n", io.Joined());
  // Id 0 shows that the failed call used up no slot.
  EXPECT_EQ(0u, AllocateSavefileBuf(3, path));   // the table is usable once memory is back
}

}  // namespace
