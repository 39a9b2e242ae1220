#include <gtest/gtest.h>

#include <cstring>

#include "libvorn/icons/icon.h"

namespace {

// Every test sets the defaults it needs and puts back 32 x 32 untiled.
class IconModelTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetDefaultIconSize(32, 32);
    SetDefaultIconUntiled(true);
  }
};

TEST_F(IconModelTest, GeometryTable) {
  struct Case {
    bool untiled;
    int width, height;
    int across, down, count, paddedW, paddedH, w, h;
  } cases[] = {
      {true, 100, 7, 1, 1, 1, 100, 7, 100, 7},    // untiled: one tile whatever the size
      {false, 32, 32, 1, 1, 1, 32, 32, 32, 32},   // exactly one tile
      {false, 40, 32, 2, 1, 2, 64, 32, 32, 32},   // 40 wide at 32: two across, padded 64
      {false, 64, 96, 2, 3, 6, 64, 96, 32, 32},
      {false, 33, 65, 2, 3, 6, 64, 96, 32, 32},
  };
  for (const Case& c : cases) {
    Icon icon;
    icon.untiled = c.untiled;
    icon.width = c.width;
    icon.height = c.height;
    SCOPED_TRACE(testing::Message() << c.untiled << " " << c.width << "x" << c.height);
    EXPECT_EQ(c.across, icon.TilesAcross());
    EXPECT_EQ(c.down, icon.TilesDown());
    EXPECT_EQ(c.count, icon.TileCount());
    EXPECT_EQ(c.paddedW, icon.PaddedWidth());
    EXPECT_EQ(c.paddedH, icon.PaddedHeight());
    EXPECT_EQ(c.w, icon.Width());
    EXPECT_EQ(c.h, icon.Height());
  }
}

TEST_F(IconModelTest, FramesStatesAndIcons) {
  SetDefaultIconSize(8, 4);
  // Blank frames take the default size; a delay of 0 is stored as 1.
  IconFrame blank;
  EXPECT_EQ(8, blank.width);
  EXPECT_EQ(4, blank.height);
  EXPECT_EQ(-1, blank.hotspot);
  IconFrame zero(2, 3, 0.0f);
  EXPECT_EQ(1.0f, zero.delay);
  EXPECT_EQ(2, zero.dir);
  EXPECT_EQ(3, zero.frame);

  // Resize 1 x 2 -> 4 x 2 keeps the two cells in dir 0; entry 5 is (dir 1, frame 1).
  IconState state(1, 2, 0, 0);
  state.cells[0]->pixels[0] = 0xFF0000AA;
  state.cells[1]->pixels[0] = 0xFF0000BB;
  state.Resize(4, 2, false);
  ASSERT_EQ(8, state.Length());
  EXPECT_EQ(0xFF0000AAu, state.Cell(0, 0)->pixels[0]);
  EXPECT_EQ(0xFF0000BBu, state.Cell(0, 1)->pixels[0]);
  EXPECT_EQ(1, state.cells[5]->dir);
  EXPECT_EQ(1, state.cells[5]->frame);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(i % 4, state.cells[size_t(i)]->dir);
    EXPECT_EQ(i / 4, state.cells[size_t(i)]->frame);
  }
  // Trimming back to 1 x 2 deletes the cells of directions 1-3.
  state.Resize(1, 2, true);
  ASSERT_EQ(2, state.Length());
  EXPECT_EQ(0xFF0000BBu, state.Cell(0, 1)->pixels[0]);

  // Sorting brings invalid cells behind the valid ones in (frame, dir) order.
  IconState shuffled(2, 2, 0, 0);
  std::swap(shuffled.cells[0], shuffled.cells[3]);
  shuffled.cells.push_back(new IconFrame(5, 0, 1));
  std::swap(shuffled.cells[1], shuffled.cells[4]);
  EXPECT_EQ(4, shuffled.SortFrames());
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(i % 2, shuffled.cells[size_t(i)]->dir);
    EXPECT_EQ(i / 2, shuffled.cells[size_t(i)]->frame);
  }
  EXPECT_EQ(5, shuffled.cells[4]->dir);

  // AddState: -1 appends, a held state is not added twice, later indices move up; an untiled
  // icon takes its first state's frame size.
  Icon icon;
  IconState* a = new IconState(1, 1, 0, 0);
  IconState* b = new IconState(1, 1, 0, 0);
  IconState* c = new IconState(1, 1, 0, 0);
  EXPECT_EQ(0, icon.AddState(a, -1));
  EXPECT_EQ(8, icon.width);
  EXPECT_EQ(4, icon.height);
  EXPECT_EQ(1, icon.AddState(b, 7));
  EXPECT_EQ(1, icon.AddState(b, 0));
  EXPECT_EQ(2, icon.Count());
  EXPECT_EQ(0, icon.AddState(c, 0));
  EXPECT_EQ(1, a->index);
  EXPECT_EQ(2, b->index);
  EXPECT_EQ(1, icon.RemoveState(a));
  EXPECT_EQ(1, b->index);
  EXPECT_EQ(-1, icon.RemoveState(a));
  delete a;

  // Copies are deep.
  c->SetName("walk");
  c->cells[0]->pixels[3] = 0x12345678;
  Icon copy(icon);
  c->cells[0]->pixels[3] = 0;
  ASSERT_EQ(2, copy.Count());
  EXPECT_STREQ("walk", copy.states[0]->name);
  EXPECT_NE(c->name, copy.states[0]->name);
  EXPECT_EQ(0x12345678u, copy.states[0]->cells[0]->pixels[3]);
  copy.Assign(copy);
  EXPECT_EQ(2, copy.Count());
}

// A tiled 3 x 2-tile icon whose tiles hold distinct pixels round-trips through the whole image,
// tile 0 at the bottom-left.
TEST_F(IconModelTest, AssembleAndSplitTilesRoundTrip) {
  SetDefaultIconSize(2, 2);
  SetDefaultIconUntiled(false);
  Icon icon;
  icon.width = 6;
  icon.height = 3;  // padded to 6 x 4
  IconState* base = new IconState(1, 1, 0, 0);
  base->SetName("big");
  icon.AddState(base, -1);
  icon.AppendStateGroup();  // appends a base too: use it to check the group geometry
  EXPECT_EQ(1 + 1 + 6, icon.Count());
  for (int i = icon.Count() - 1; i >= 1; --i) {
    IconState* s = icon.states[size_t(i)];
    icon.RemoveState(s);
    delete s;
  }
  char name[80];
  for (int j = 0; j < 6; ++j) {
    IconState* tile = new IconState(1, 1, kIconStateTile, 0);
    Icon::TileName(name, "big", j % 3, j / 3);
    tile->SetName(name);
    for (int p = 0; p < 4; ++p) tile->cells[0]->pixels[p] = 0xFF000000u | uint32_t(j * 16 + p);
    icon.AddState(tile, -1);
  }
  EXPECT_STREQ("big 2,1", icon.states[6]->name);
  RgbaImage whole(0, 0);
  ASSERT_TRUE(icon.AssembleTiles(0, 0, &whole));
  ASSERT_EQ(6, whole.width);
  ASSERT_EQ(4, whole.height);
  // Tile 0 (bottom-left) pixel 0 is at (0, 2); tile 5 (top-right) pixel 3 at (5, 1).
  EXPECT_EQ(0xFF000000u, whole.pixels[2 * 6 + 0]);
  EXPECT_EQ(0xFF000000u | 0x53, whole.pixels[1 * 6 + 5]);
  EXPECT_EQ(0xFF000000u | 0x31, whole.pixels[0 * 6 + 1]);  // tile 3 (row 1, col 0)

  Icon copy(icon);
  for (int j = 1; j <= 6; ++j) copy.states[size_t(j)]->cells[0]->Clear();
  ASSERT_TRUE(copy.SplitTiles(0, 0, whole));
  for (int j = 1; j <= 6; ++j) {
    EXPECT_EQ(0, memcmp(icon.states[size_t(j)]->cells[0]->pixels,
                        copy.states[size_t(j)]->cells[0]->pixels, 16))
        << j;
  }

  // Malformed groups: a missing tile flag, a tile cell of another size, a group past the end.
  Icon noFlag(icon);
  noFlag.states[3]->flags = 0;
  EXPECT_FALSE(noFlag.AssembleTiles(0, 0, &whole));
  Icon oddSize(icon);
  oddSize.states[4]->cells[0]->Reset(3, 2);
  EXPECT_FALSE(oddSize.AssembleTiles(0, 0, &whole));
  EXPECT_FALSE(icon.AssembleTiles(2, 0, &whole));
  EXPECT_FALSE(icon.AssembleTiles(0, 1, &whole));

  // One tile: no tile states, the base frame is the whole image.
  Icon single;
  single.width = 2;
  single.height = 2;
  IconState* only = new IconState(1, 1, 0, 0);
  only->cells[0]->pixels[1] = 0xFF00FF00;
  single.AddState(only, -1);
  ASSERT_TRUE(single.AssembleTiles(0, 0, &whole));
  EXPECT_EQ(2, whole.width);
  EXPECT_EQ(0xFF00FF00u, whole.pixels[1]);
}

TEST_F(IconModelTest, RetileKeepsStructureAndDelays) {
  SetDefaultIconSize(4, 4);
  SetDefaultIconUntiled(false);
  Icon icon;
  icon.width = icon.height = 4;
  IconState* s = new IconState(2, 2, kIconStateRewind, 3);
  s->SetName("run");
  s->cells[3]->delay = 2.5f;
  icon.AddState(s, -1);
  Icon* retiled = icon.Retile(8, 4);
  ASSERT_EQ(3, retiled->Count());
  EXPECT_EQ(8, retiled->width);
  EXPECT_FALSE(retiled->untiled);
  EXPECT_STREQ("run", retiled->states[0]->name);
  EXPECT_STREQ("run 1,0", retiled->states[2]->name);
  EXPECT_EQ(kIconStateRewind | kIconStateTile, retiled->states[1]->flags);
  EXPECT_EQ(3, retiled->states[2]->loop);
  EXPECT_EQ(2.5f, retiled->states[2]->cells[3]->delay);
  EXPECT_EQ(4, retiled->states[1]->cells[0]->width);
  delete retiled;
}

TEST_F(IconModelTest, CallbacksCarryHooks) {
  IconContextCallback plain(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(nullptr, plain.hooks.open);
  EXPECT_EQ(0, plain.hooks.worldVersion);
  EXPECT_EQ(100, plain.hooks.delayPercent);

  IconResourceHooks hooks;
  IconResourceHooks::Init(&hooks, 450, 80, nullptr, [](uint32_t) -> FILE* { return nullptr; },
                          nullptr, nullptr, nullptr, nullptr);
  uint8_t alive = 1;
  ReadPixelsCallback* pending = new ReadPixelsCallback(nullptr, nullptr, nullptr, &hooks);
  EXPECT_EQ(450, pending->hooks.worldVersion);
  EXPECT_EQ(80, pending->hooks.delayPercent);
  EXPECT_NE(nullptr, pending->hooks.open);
  pending->alive = &alive;
  pending->pixels = static_cast<uint32_t*>(malloc(16));
  delete pending;
  EXPECT_EQ(0, alive);
}

}  // namespace
