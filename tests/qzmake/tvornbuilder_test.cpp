// The compiler program's builder host on its own: the instance table behind the cells, contents
// kept per block of cells, resets and resizes of the map, and the refusal of sizes and counts
// that do not fit.
#include "qzmake/tvornbuilder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<uint16_t> Contents(TVornBuilder& b, int x, int y, int z) {
  uint16_t* buffer = nullptr;
  uint16_t capacity = 0;
  uint16_t n = b.GetContents(x, y, z, &buffer, &capacity);
  EXPECT_GE(capacity, n);
  std::vector<uint16_t> ids(buffer, buffer + n);
  free(buffer);
  return ids;
}

void ExpectSize(TVornBuilder& b, int16_t x, int16_t y, int16_t z) {
  int16_t mx = -1, my = -1, mz = -1;
  b.GetMapSize(&mx, &my, &mz);
  EXPECT_EQ(mx, x);
  EXPECT_EQ(my, y);
  EXPECT_EQ(mz, z);
}

TEST(TVornBuilder, CellsNameInstancesOfOneTable) {
  TVornBuilder b;
  ExpectSize(b, 0, 0, 0);
  EXPECT_EQ(b.InstanceCount(), 1u);
  EXPECT_EQ(b.GetTurf(0, 0, 0), 0xFFFF);  // outside the empty map
  b.SetTurf(0, 0, 0, 7);                  // ignored outside it
  EXPECT_EQ(b.InstanceCount(), 1u);

  b.ResetMap(3, 2, 2);
  ExpectSize(b, 3, 2, 2);
  EXPECT_EQ(b.GetTurf(2, 1, 1), 0xFFFF);
  EXPECT_EQ(b.GetArea(2, 1, 1), 0xFFFF);
  b.SetTurf(0, 0, 0, 7);
  b.SetTurf(0, 0, 0, 7);
  EXPECT_EQ(b.InstanceCount(), 2u);
  b.SetTurf(2, 1, 1, 7);  // the same id on another cell shares the entry
  b.SetArea(2, 1, 1, 9);
  b.AddInstance(4);
  EXPECT_EQ(b.InstanceCount(), 4u);
  EXPECT_EQ(b.GetTurf(0, 0, 0), 7);
  EXPECT_EQ(b.GetTurf(2, 1, 1), 7);
  EXPECT_EQ(b.GetArea(2, 1, 1), 9);
  EXPECT_EQ(b.GetArea(0, 0, 0), 0xFFFF);
  b.SetTurf(0, 0, 0, 0xFFFF);  // none clears the cell without an entry
  EXPECT_EQ(b.GetTurf(0, 0, 0), 0xFFFF);
  EXPECT_EQ(b.InstanceCount(), 4u);

  // A reset empties the cells but keeps the table: the ids come back to their entries.
  b.ResetMap(2, 2, 1);
  ExpectSize(b, 2, 2, 1);
  EXPECT_EQ(b.GetTurf(0, 0, 0), 0xFFFF);
  b.SetTurf(1, 1, 0, 9);
  b.SetArea(1, 1, 0, 4);
  EXPECT_EQ(b.InstanceCount(), 4u);
  EXPECT_EQ(b.GetTurf(1, 1, 0), 9);
  EXPECT_FALSE(b.GetErr());
}

TEST(TVornBuilder, InstanceTableGrowsToEverySixteenBitId) {
  TVornBuilder b;
  b.ResetMap(1, 1, 1);
  EXPECT_EQ(b.InstanceCapacity(), 100u);
  for (uint32_t id = 0; id < 0xFFFF; id++) b.AddInstance(static_cast<uint16_t>(id));
  EXPECT_EQ(b.InstanceCount(), 0x10000u);
  EXPECT_EQ(b.InstanceCapacity(), 0x10000u);
  b.SetTurf(0, 0, 0, 0xFFFE);
  b.SetArea(0, 0, 0, 100);
  EXPECT_EQ(b.GetTurf(0, 0, 0), 0xFFFE);
  EXPECT_EQ(b.GetArea(0, 0, 0), 100);
  EXPECT_FALSE(b.GetErr());
}

TEST(TVornBuilder, ContentsStayInOrderPerCell) {
  TVornBuilder b;
  b.ResetMap(10, 10, 2);  // z 0 is block 0, z 1 is block 1
  const uint16_t ab[] = {11, 12}, c[] = {13}, d[] = {11, 14};
  b.SetContents(0, 0, 0, ab, 2);
  b.SetContents(1, 0, 0, c, 1);
  b.SetContents(9, 9, 1, c, 1);
  EXPECT_EQ(Contents(b, 0, 0, 0), (std::vector<uint16_t>{11, 12}));
  EXPECT_EQ(Contents(b, 1, 0, 0), (std::vector<uint16_t>{13}));
  EXPECT_EQ(Contents(b, 9, 9, 1), (std::vector<uint16_t>{13}));
  EXPECT_TRUE(Contents(b, 2, 0, 0).empty());
  EXPECT_TRUE(Contents(b, 0, 0, 1).empty());
  // A second call appends; an id may stand twice on a cell.
  b.SetContents(0, 0, 0, d, 2);
  EXPECT_EQ(Contents(b, 0, 0, 0), (std::vector<uint16_t>{11, 12, 11, 14}));
  EXPECT_EQ(b.InstanceCount(), 5u);

  // The caller's buffer grows to the cell's own count and is reused when it is large enough.
  uint16_t* buffer = nullptr;
  uint16_t capacity = 0;
  EXPECT_EQ(b.GetContents(1, 0, 0, &buffer, &capacity), 1);
  EXPECT_EQ(capacity, 1);
  EXPECT_EQ(b.GetContents(0, 0, 0, &buffer, &capacity), 4);
  EXPECT_EQ(capacity, 4);
  uint16_t* kept = buffer;
  EXPECT_EQ(b.GetContents(1, 0, 0, &buffer, &capacity), 1);
  EXPECT_EQ(buffer, kept);
  EXPECT_EQ(buffer[0], 13);
  free(buffer);
}

TEST(TVornBuilder, ResizeMovesCellsAndContents) {
  TVornBuilder b;
  b.ResetMap(12, 10, 1);  // 120 cells: two blocks
  const uint16_t ab[] = {21, 22}, c[] = {23};
  b.SetTurf(0, 0, 0, 1);
  b.SetArea(0, 0, 0, 2);
  b.SetContents(0, 0, 0, ab, 2);
  b.SetTurf(11, 9, 0, 3);
  b.SetContents(11, 9, 0, c, 1);

  // Larger at offset 0: everything stays at its coordinates, the new cells are empty.
  b.ResizeMap(20, 15, 2, 0, 0, 0);
  ExpectSize(b, 20, 15, 2);
  EXPECT_EQ(b.GetTurf(0, 0, 0), 1);
  EXPECT_EQ(b.GetArea(0, 0, 0), 2);
  EXPECT_EQ(Contents(b, 0, 0, 0), (std::vector<uint16_t>{21, 22}));
  EXPECT_EQ(b.GetTurf(11, 9, 0), 3);
  EXPECT_EQ(Contents(b, 11, 9, 0), (std::vector<uint16_t>{23}));
  EXPECT_EQ(b.GetTurf(19, 14, 1), 0xFFFF);
  EXPECT_TRUE(Contents(b, 12, 9, 0).empty());
  EXPECT_TRUE(Contents(b, 0, 0, 1).empty());

  // At an offset, into a grid that holds only part of the old one: the rest is dropped.
  b.ResizeMap(5, 5, 1, 1, 2, 0);
  ExpectSize(b, 5, 5, 1);
  EXPECT_EQ(b.GetTurf(1, 2, 0), 1);
  EXPECT_EQ(b.GetArea(1, 2, 0), 2);
  EXPECT_EQ(Contents(b, 1, 2, 0), (std::vector<uint16_t>{21, 22}));
  EXPECT_EQ(b.GetTurf(0, 0, 0), 0xFFFF);
  for (int x = 0; x < 5; x++)
    for (int y = 0; y < 5; y++)
      if (x != 1 || y != 2) {
        EXPECT_TRUE(Contents(b, x, y, 0).empty()) << x << "," << y;
      }
  EXPECT_FALSE(b.GetErr());
}

TEST(TVornBuilder, RefusesSizesThatDoNotFit) {
  struct Case {
    int16_t x, y, z;
    const char* message;
  } const cases[] = {
      {-1, 2, 2, "error: bad map size (-1 x 2 x 2)\n"},
      {2, 2, -32768, "error: bad map size (2 x 2 x -32768)\n"},
      {32767, 32767, 32767, "error: map too large (32767 x 32767 x 32767)\n"},
      {32767, 32767, 3, "error: map too large (32767 x 32767 x 3)\n"},
  };
  for (const Case& c : cases) {
    for (bool resize : {false, true}) {
      SCOPED_TRACE(std::string(c.message) + (resize ? " resize" : " reset"));
      TVornBuilder b;
      b.ResetMap(4, 4, 1);
      b.SetTurf(1, 1, 0, 5);
      testing::internal::CaptureStdout();
      if (resize) b.ResizeMap(c.x, c.y, c.z, 0, 0, 0);
      else b.ResetMap(c.x, c.y, c.z);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
      EXPECT_TRUE(b.GetErr());
      ExpectSize(b, 0, 0, 0);
      EXPECT_EQ(b.GetTurf(1, 1, 0), 0xFFFF);
      // The map works again after a size that fits.
      b.ResetMap(2, 2, 2);
      b.SetTurf(1, 1, 1, 5);
      EXPECT_EQ(b.GetTurf(1, 1, 1), 5);
    }
  }
}

TEST(TVornBuilder, CountsPastSixteenBits) {
  TVornBuilder b;
  b.ResetMap(10, 10, 1);  // one block
  std::vector<uint16_t> ids(40000);
  for (size_t i = 0; i < ids.size(); i++) ids[i] = static_cast<uint16_t>(i % 50);
  // Two cells of one block hold 80,000 entries between them; each answers its own.
  b.SetContents(3, 0, 0, ids.data(), static_cast<uint16_t>(ids.size()));
  b.SetContents(4, 0, 0, ids.data(), static_cast<uint16_t>(ids.size()));
  EXPECT_EQ(Contents(b, 3, 0, 0), ids);
  EXPECT_EQ(Contents(b, 4, 0, 0), ids);
  EXPECT_FALSE(b.GetErr());
  b.ResizeMap(10, 10, 2, 0, 0, 1);
  EXPECT_EQ(Contents(b, 4, 0, 1), ids);

  // A cell takes at most 65535 further instances; the rest is refused with an error.
  testing::internal::CaptureStdout();
  b.SetContents(3, 0, 1, ids.data(), 25535);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(b.GetErr());
  testing::internal::CaptureStdout();
  b.SetContents(3, 0, 1, ids.data() + 7, 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "error: too many instances in one map cell\n");
  EXPECT_TRUE(b.GetErr());
  std::vector<uint16_t> got = Contents(b, 3, 0, 1);
  ASSERT_EQ(got.size(), 65535u);
  EXPECT_EQ(std::vector<uint16_t>(got.begin(), got.begin() + 40000), ids);
  EXPECT_EQ(got.back(), ids[25534]);
}

}  // namespace
