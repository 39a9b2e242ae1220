// The map icon list: anchors in pixels, the background class, hiding of what lies off the map,
// change reports, text mode, unknown maps and quarter turns of the view.
#include "libvorn/client/cmapicons.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "tests/client/mapdraw_fixture.h"

namespace {

using vorntest::MapDrawFixture;

// The view is 5 x 5 turfs around (3, 3). The entries and their count stay in the fixture between
// calls, since ClientMapIcons compares the new list with the one passed in to report a change.
class MapIconsTest : public MapDrawFixture {
protected:
  void SetUp() override {
    MapDrawFixture::SetUp();
    Sight(0x1c);
    Eye(3, 3);
  }
  void TearDown() override {
    // Put back because the background test changes this global, which would otherwise reach later
    // tests.
    infoVersion = 0;
    MapDrawFixture::TearDown();
  }
  // A nullptr name means the main map, and the 1 asks for a rebuild. The result tells whether the
  // list changed.
  bool Build(bool text = false) { return ClientMapIcons(nullptr, &entries, &count, 1, text ? 1 : 0); }
  // Returns the first match, as an atom and its overlays share one value. The pointer goes into
  // the list, so look the entry up again after a Build.
  const MapIcon* Find(ClientValue v) const {
    for (uint32_t i = 0; i < count; i++)
      if (entries[i].value == v) return &entries[i];
    return nullptr;
  }
  // An obj at (x, y) of a new appearance with that layer, and an overlay shifted by dx pixels.
  ClientAtom* ObjWithOverlay(uint32_t obj, uint32_t appearance, int x, int y, int dx) {
    ClientAppearance* a = Appearance(appearance, 2.0f);
    ClientAppearance* o = Appearance(appearance + 1, 3.0f);
    o->pixelX = (int16_t)dx;
    a->overlays = (uint32_t*)malloc(sizeof(uint32_t));
    a->overlays[0] = appearance + 1;
    a->overlayCount = 1;
    return Place(kCvObj, obj, appearance, x, y);
  }
  MapIcon* entries = nullptr;
  uint32_t count = 0;
};

// Y grows upwards on the map but downwards on the screen, so turf (1, 5) is at pixel (0, 0) and
// (5, 1) at 4 * 32 = 128 in both directions. The area is 160 pixels wide, which puts a centred
// icon at (160 - 32) / 2 = 64.
TEST_F(MapIconsTest, TopDownAnchors) {
  AddScreenMob(1, 30, "CENTER");
  EXPECT_TRUE(Build());
  const MapIcon* topLeft = Find(TurfValueRef(PackTurfPos(1, 5)));
  ASSERT_NE(nullptr, topLeft);
  EXPECT_EQ(0, topLeft->x);
  EXPECT_EQ(0, topLeft->y);
  EXPECT_EQ(0, topLeft->column);
  EXPECT_EQ(0, topLeft->row);
  EXPECT_EQ(PackTurfPos(1, 5), topLeft->turf);
  const MapIcon* bottomRight = Find(TurfValueRef(PackTurfPos(5, 1)));
  ASSERT_NE(nullptr, bottomRight);
  EXPECT_EQ(128, bottomRight->x);
  EXPECT_EQ(128, bottomRight->y);
  EXPECT_EQ(nullptr, Find(TurfValueRef(PackTurfPos(0, 3)))) << "a border turf lies off the map area";
  const MapIcon* screen = Find(ClientValueRef(1));
  ASSERT_NE(nullptr, screen);
  EXPECT_EQ(64, screen->x);
  EXPECT_EQ(64, screen->y);
  EXPECT_EQ(kIconScreenObject | kIconTopDown, screen->flags);
  EXPECT_EQ(0xFFFFFFFFu, screen->turf);
  EXPECT_EQ(26u, count) << "the 25 view turfs and the screen object";
  EXPECT_EQ(ClientValueRef(1), entries[count - 1].value) << "layer 10 draws last";
}

// Layer 20000 turns into layer 0 plus the background flag only with map format 1 and version 465
// or later. The steps change one condition at a time and build again, as the flags are worked out
// during the build.
TEST_F(MapIconsTest, BackgroundLayerPerFormat) {
  Appearance(40, 20000.0f);
  Place(kCvObj, 3, 40, 2, 4);   // near the top: inside the isometric map area as a top-down entry too
  Build();
  const MapIcon* e = Find(ObjValueRef(3));
  ASSERT_NE(nullptr, e);
  EXPECT_NEAR(20000.0f, e->layer, 0.01) << "format 0 keeps the layer";
  EXPECT_EQ(0, e->flags & kIconBackground);
  ClientMap.mapFormat = 1;
  infoVersion = 465;
  Build();
  ASSERT_NE(nullptr, e = Find(ObjValueRef(3)));
  EXPECT_EQ(0.0f, e->layer);
  EXPECT_EQ(kIconBackground, e->flags & kIconBackground);
  EXPECT_EQ(ObjValueRef(3), entries[0].value) << "the background class sorts first";
  infoVersion = 464;
  Build();
  ASSERT_NE(nullptr, e = Find(ObjValueRef(3)));
  EXPECT_EQ(0, e->flags & kIconBackground) << "older worlds have no background class";
}

// Obj 3 starts at pixel 0, so its overlay spans -64 to -33, off the map. Obj 4 starts at -32, and
// its overlay, moved by 40, spans 8 to 39 and is visible. An icon and its overlays are thus kept
// together if one of them shows, which gives two entries for each obj.
TEST_F(MapIconsTest, OverlaysAndOwnersOffTheMap) {
  ObjWithOverlay(3, 40, 1, 3, -64);   // inside, its overlay wholly to the left of the map
  ObjWithOverlay(4, 42, 0, 3, 40);    // in the border, its overlay reaching into the map
  Build();
  int own3 = 0, own4 = 0;
  for (uint32_t i = 0; i < count; i++) {
    if (entries[i].value == ObjValueRef(3)) own3++;
    if (entries[i].value == ObjValueRef(4)) own4++;
  }
  EXPECT_EQ(2, own3) << "an overlay off the map stays while its owner is shown";
  EXPECT_EQ(2, own4) << "an owner off the map stays when its overlay is shown";
}

// A rebuild reports true only if the list differs from the previous one. Without a rebuild, on
// request or because the map is not ready, the answer is true and the list is left alone. Without
// a place for the list the count becomes 0.
TEST_F(MapIconsTest, ChangeReports) {
  AddNamedView("empty", 0, 0);
  EXPECT_FALSE(ClientMapIcons("empty", &entries, &count, 1, 0)) << "two empty lists";
  EXPECT_EQ(0u, count);
  EXPECT_FALSE(ClientMapIcons("empty", &entries, &count, 1, 0));
  EXPECT_TRUE(Build());
  EXPECT_FALSE(Build()) << "nothing moved";
  ClientAtom* obj = Place(kCvObj, 3, 20, 2, 2);
  EXPECT_TRUE(Build());
  Appearance(41, 5.0f);
  obj->appearance = 41;
  EXPECT_TRUE(Build()) << "a new layer";
  EXPECT_FALSE(Build());
  obj->offsetX = 3;
  EXPECT_TRUE(Build()) << "a new x";
  uint32_t before = count;
  EXPECT_TRUE(ClientMapIcons(nullptr, &entries, &count, 0, 0)) << "no rebuild: the list as it is";
  EXPECT_EQ(before, count);
  ClientMapReady = 0;
  EXPECT_TRUE(ClientMapIcons(nullptr, &entries, &count, 1, 0)) << "not ready: no rebuild";
  EXPECT_TRUE(ClientMapIcons(nullptr, nullptr, &count, 1, 0));
  EXPECT_EQ(0u, count);
}

// The turf, obj and mob in cell (2, 2) carry 'a', 'b' and 'c' on layers 1, 2 and 3. The entries
// below the top one stay in the list, but their character is set to 0, so the number of entries
// does not shrink.
TEST_F(MapIconsTest, TextModeKeepsTheLastCharacterOfACell) {
  uint16_t one = 1;
  for (uint32_t id : {50u, 51u, 52u}) {
    ClientAppearance* a = Appearance(id, (float)(id - 49));
    a->textMovie = NewTextMovie(&one);
    InitTextCell(&a->textMovie->cells[0]);
    a->textMovie->cells[0].character = (uint8_t)('a' + id - 50);
  }
  Cell(2, 2).appearance = 50;
  Place(kCvObj, 3, 51, 2, 2);
  Place(kCvMob, 4, 52, 2, 2);
  Build(true);
  std::vector<uint8_t> chars;
  for (uint32_t i = 0; i < count; i++)
    if (entries[i].turf == PackTurfPos(2, 2)) chars.push_back(entries[i].text.character);
  ASSERT_EQ(3u, chars.size());
  EXPECT_EQ(0, chars[0]);
  EXPECT_EQ(0, chars[1]);
  EXPECT_EQ('c', chars[2]) << "the merged cell shows the highest layer";
}

TEST_F(MapIconsTest, UnknownNamedMap) {
  // A count left over from earlier must be cleared too, or a caller would read five entries from
  // an empty list.
  count = 5;
  EXPECT_FALSE(ClientMapIcons("nosuch", &entries, &count, 1, 0));
  EXPECT_EQ(0u, count);
  EXPECT_EQ(nullptr, entries);
}

TEST_F(MapIconsTest, FourQuarterTurnsGiveBackTheSameEntries) {
  Place(kCvObj, 3, 20, 2, 4);
  auto snapshot = [&] {
    std::vector<std::tuple<uint8_t, uint32_t, int, int>> out;
    for (uint32_t i = 0; i < count; i++) out.emplace_back(entries[i].value.type, entries[i].value.datum, entries[i].x, entries[i].y);
    return out;
  };
  Build();
  auto first = snapshot();
  // Drops the positions and sorts, because a turned view moves the icons and may change their
  // drawing order. Only after the full turn, back at dir 1, are order and positions compared as
  // well.
  auto values = [](auto list) {
    std::vector<std::pair<uint8_t, uint32_t>> v;
    for (auto& t : list) v.emplace_back(std::get<0>(t), std::get<1>(t));
    std::sort(v.begin(), v.end());
    return v;
  };
  for (uint8_t dir : {4, 2, 8, 1}) {
    ClientMap.viewDir = dir;
    Build();
    EXPECT_EQ(values(first), values(snapshot())) << "dir " << (int)dir;
  }
  EXPECT_EQ(first, snapshot());
}

// The extra counts are the tiles beyond the first: 96 / 32 - 1 = 2 columns and 64 / 32 - 1 = 1
// row, negative because it reaches upwards. The top moves to 20 + 32 - 64 = -12. Facing south the
// columns run left instead, so x becomes 32 - 96 = -64.
TEST_F(MapIconsTest, BigIconColumns) {
  MapIcon e{};
  e.iconWidth = 96;
  e.iconHeight = 64;
  e.x = 10;
  e.y = 20;
  ClientPlaceBigIcon(32, 32, e);
  EXPECT_EQ(2, e.extraColumns);
  EXPECT_EQ(-1, e.extraRows);
  EXPECT_EQ(10, e.x);
  EXPECT_EQ(20 + 32 - 64, e.y) << "north: the icon's foot stands on the tile";
  MapIcon s{};
  s.iconWidth = 96;
  s.iconHeight = 32;
  ClientMap.viewDir = 2;
  ClientPlaceBigIcon(32, 32, s);
  EXPECT_EQ(-2, s.extraColumns) << "south: the icon reaches to the left";
  EXPECT_EQ(32 - 96, s.x);
}

}  // namespace
