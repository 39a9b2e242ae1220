/*
 * Drives an IconNodeTable through its three rings: pooled nodes handed out for null values, live
 * nodes wrapped around dynamic icons, and stored nodes whose source is already set. Each test
 * builds its own table, feeds it nodes, then compares ring counts, reference counts and node
 * bytes. Icon values hold counted references, which the tests must give back themselves.
 */
#include <gtest/gtest.h>

#include <string>

#include "libvorn/builder/value.h"
#include "libvorn/server/icons/iconops.h"
#include "libvorn/server/world/refobject.h"
#include "libvorn/server/world/values.h"

namespace {

// The length is passed because the op bytes contain zeros, which would end a C string early.
std::string Bytes(const IconOpList& l) { return std::string(l.bytes, l.length); }

TEST(IconNodeTableTest, NullLookupsTakePoolNodesUpToTheLimit) {
  IconNodeTable table;
  for (int i = 0; i < 25; ++i) {
    IconNodeRef r = table.NodeForValue(kNullValue);
    ASSERT_TRUE(r);
    EXPECT_EQ(std::string("\x01\xFF\xFF\x00\x00\x01", 6), Bytes(r->list));
    EXPECT_EQ(r.get(), table.Head(kIconRingPool));
  }
  EXPECT_EQ(kIconPoolLimit, table.Count(kIconRingPool));
  table.Clear();
  EXPECT_EQ(0, table.Count(kIconRingPool));
}

TEST(IconNodeTableTest, DynamicIconsLiveOnTheRingAndOutliveClear) {
  uint32_t before = LiveRefObjectCount();
  {
    IconNodeTable table;
    Value icons[25];
    for (int i = 0; i < 25; ++i) {
      IconOpNode* node = new IconOpNode;
      node->list.AppendIcon(i, 8);
      icons[i] = WrapDynamicIcon(table, kNullValue, node);
      ASSERT_EQ(kValHeapObject, icons[i].type);
      IncRefCount(icons[i]);  // the store's reference
    }
    EXPECT_EQ(before + 25, LiveRefObjectCount());
    // Unstored icons cannot be written out here, so they stay live rather than be lost.
    EXPECT_EQ(25, table.Count(kIconRingLive));
    EXPECT_EQ(0, table.Count(kIconRingStored));
    {
      IconNodeRef r = table.NodeForValue(icons[3]);
      ASSERT_TRUE(r);
      // Icon 3 was wrapped neither first nor last, so finding it at the head shows that the lookup
      // moved it there.
      EXPECT_EQ(r.get(), table.Head(kIconRingLive));
      EXPECT_EQ(std::string("\x01\x03\x00\x00\x00\x08", 6), Bytes(r->list));
    }
    int visits = 0;
    // The callback captures nothing, so it reaches the local count through a static pointer.
    static int* counter;
    counter = &visits;
    table.VisitValues([](Value*) { ++*counter; });
    EXPECT_EQ(25, visits);
    table.Clear();
    EXPECT_EQ(0, table.Count(kIconRingLive));
    // Clear only unlinks the nodes: the 25 references taken above keep them alive, now on no ring.
    EXPECT_EQ(before + 25, LiveRefObjectCount());
    EXPECT_EQ(kIconRingNone, DynamicIconNode(icons[0])->ring);
    for (int i = 0; i < 12; ++i) DecRefCount(icons[i]);
    EXPECT_EQ(before + 13, LiveRefObjectCount());
    for (int i = 12; i < 25; ++i) DecRefCount(icons[i]);
  }
  EXPECT_EQ(before, LiveRefObjectCount());
}

TEST(IconNodeTableTest, StoredNodesMoveToTheStoredRing) {
  IconNodeTable table;
  Value icons[22];
  for (int i = 0; i < 22; ++i) {
    IconOpNode* node = new IconOpNode;
    node->source = MakeValue(40 + i, kValResource);  // already written to the cache
    icons[i] = WrapDynamicIcon(table, kNullValue, node);
    IncRefCount(icons[i]);
  }
  // The overflow of two falls on the nodes wrapped first, so icons[5] is still live when it is
  // edited below.
  EXPECT_EQ(kIconLiveLimit, table.Count(kIconRingLive));
  EXPECT_EQ(2, table.Count(kIconRingStored));
  EXPECT_EQ(kIconRingStored, DynamicIconNode(icons[0])->ring);
  EXPECT_EQ(kIconRingStored, DynamicIconNode(icons[1])->ring);
  // An in-place edit of a stored icon gets a copy; of a live one, the node itself.
  bool inPlace = true;
  IconOpNode* own = table.NodeToEdit(icons[5], &inPlace);
  EXPECT_TRUE(inPlace);
  EXPECT_EQ(DynamicIconNode(icons[5]), own);
  // The edit drops the source, so the node no longer names the resource it was written to.
  EXPECT_EQ(kValNull, own->source.type);
  for (Value& v : icons) DecRefCount(v);
  EXPECT_EQ(0, table.Count(kIconRingLive) + table.Count(kIconRingStored));
}

}  // namespace
