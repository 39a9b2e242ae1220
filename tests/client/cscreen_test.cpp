// Screen locations as the client converts them, the warnings for invalid ones, the tile grids'
// sizing and copying, and the composition of the screen list into tiles.
#include "libvorn/client/cscreen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libvorn/client/cappear.h"
#include "libvorn/client/centry.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientflags.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/mwglobalcon.h"
#include "libvorn/icons/icon.h"
#include "libvorn/utils/debugio.h"
#include "tests/testlib/headless_frontend.h"

namespace {

using vorntest::HeadlessFrontEnd;

// The fixture owns the front end and loc; set is borrowed from the client's own state, so
// TearDown() does not delete it.
class ScreenTest : public ::testing::Test {
protected:
  void SetUp() override {
    fe = new HeadlessFrontEnd;
    // Taken after the front end is made and checked with an ASSERT, because the tests go through
    // set without a null check.
    set = CurrentScreenObjects();
    ASSERT_NE(nullptr, set);
  }
  void TearDown() override {
    delete loc;
    delete fe;
    ClientEngineReset();
    FreeNamedViews();
    ResetDebugIOState();
  }
  // The reference points into loc, which the next Parse() may replace or delete, so a result must
  // be used before parsing again. If the parser leaves no record, a shared record with default
  // fields comes back, and a failed parse shows up as a wrong field instead of a crash.
  const ClientScreenLoc& Parse(const char* text) {
    ClientParseScreenLoc(set, text, &loc);
    static const ClientScreenLoc none;
    return loc ? *loc : none;
  }
  // A mob with a defined appearance of that screen location, appended to the screen list.
  void AddScreenMob(uint32_t mob, const char* text) {
    ClientAppearance* a = ClientNewAppearance(100 + mob);
    ASSERT_NE(nullptr, a);
    // Clearing both bits makes the entry count as defined although no server has sent it.
    a->state &= (uint8_t)~(kAppearancePending | kAppearanceRequested);
    ClientParseScreenLoc(set, text, &a->screenLoc);
    ASSERT_NE(nullptr, a->screenLoc) << text;
    // The tail call yields the address of the last next pointer, so nodes stand in the order of
    // the AddScreenMob() calls. The composition test counts on that order when it picks the fourth
    // node.
    ClientSetMobAppearance(mob, 1, 100 + mob);
    *ClientValueNodeTail(&set->screenList) = NewClientValueNode(ClientValueRef(mob));
  }
  // A null name asks for the main grid, any other for a named view. Coordinates are grid indexes
  // from 0, not the columns from 1 that the texts use. xs gets pixel offsets in step with the
  // returned mobs.
  std::vector<uint32_t> MobsAt(const char* name, int x, int y, std::vector<int16_t>* xs = nullptr) {
    std::vector<ClientValue> values;
    ScreenObjectsAt(set, name, x, y, &values, xs, nullptr, 0, 0);
    std::vector<uint32_t> out;
    for (ClientValue v : values) out.push_back(v.datum);
    return out;
  }

  HeadlessFrontEnd* fe = nullptr;
  ScreenObjectSet* set = nullptr;
  ClientScreenLoc* loc = nullptr;
};

TEST_F(ScreenTest, CoordinatesByEdgeCentreAndRange) {
  struct Case {
    const char* text;
    int32_t firstX, firstY, secondX;
    uint8_t flags;
  };
  // Right-hand columns are stored as a distance from the right edge plus a flag: EAST is 0, EAST-1
  // is -1, and 600 comes back as 600 - 1000 = -400. Left-hand ones count from 1, so WEST+2 is 3. A
  // single tile has its second column equal to its first, and a range is put in order, so "5,1 to
  // 2,1" gives 2 and 5.
  const Case cases[] = {
      {"EAST,SOUTH", 0, 1, 0, kScreenFirstXRight | kScreenSecondXRight},
      {"EAST-1,1", -1, 1, -1, kScreenFirstXRight | kScreenSecondXRight},
      {"WEST+2,1", 3, 1, 3, 0},
      {"600,1", -400, 1, -400, kScreenFirstXRight | kScreenSecondXRight},
      {"CENTER", 1, 1, 1, 0xF0},
      {"EAST,1 to 3,1", 3, 1, 0, kScreenSecondXRight},   // corners exchanged, the flag goes along
      {"5,1 to 2,1", 2, 1, 5, 0},
      {"WEST,NORTH-1", 1, -1, 1, kScreenFirstYTop | kScreenSecondYTop},
  };
  for (const Case& c : cases) {
    const ClientScreenLoc& r = Parse(c.text);
    SCOPED_TRACE(c.text);
    ASSERT_EQ(1u, r.valid);
    EXPECT_EQ(c.firstX, r.firstX);
    EXPECT_EQ(c.firstY, r.firstY);
    EXPECT_EQ(c.secondX, r.secondX);
    EXPECT_EQ(c.flags, r.flags);
    EXPECT_EQ(nullptr, r.name);
  }
  EXPECT_STREQ("panel", Parse("panel:1,2").name);
  // The returned reference would be the default record here, so the check reads loc itself.
  Parse("");
  EXPECT_EQ(nullptr, loc) << "an empty text removes the record";
}

TEST_F(ScreenTest, InvalidTextsAreReportedOnceWhileDebugIsOn) {
  // A valid text comes first so that loc is set; the null after the second call then proves that
  // an invalid text drops the earlier record.
  Parse("1,1");
  Parse("nowhere at all");
  EXPECT_EQ(nullptr, loc);
  EXPECT_TRUE(fe->Texts("OutputText").empty()) << "quiet without the world's debug flag";
  CurrentConnection->worldFlags[1] = 1;
  // This text already failed while the flag was off. It must still be reported now, so a quiet
  // failure may not count as a warning given; the repeat right after it adds no second line.
  Parse("nowhere at all");
  Parse("nowhere at all");
  Parse("(3");
  std::vector<std::string> lines = fe->Texts("OutputText");
  EXPECT_EQ((std::vector<std::string>{"QORVA Warning: invalid screen_loc \"nowhere at all\"\n",
                                      "QORVA Warning: invalid screen_loc \"(3\"\n"}),
            lines);
}

TEST_F(ScreenTest, GridSizingKeepsTilesAndRefusesHugeSizes) {
  ScreenTileGrid g;
  ASSERT_TRUE(g.SetSize(3, 2, false));
  g.At(1, 1).values.push_back(ClientValueRef(4));
  g.At(2, 0).values.push_back(ClientValueRef(5));
  // Going from 3x2 to 2x4 cuts column 2 off, so tile (2, 0) is lost, while (1, 1) lies in both
  // sizes and keeps its value.
  ASSERT_TRUE(g.SetSize(2, 4, true));
  EXPECT_EQ(1u, g.At(1, 1).values.size()) << "the overlapping tile is kept";
  ScreenTileGrid copy = g;
  EXPECT_EQ(4u, copy.At(1, 1).values[0].datum);
  // A refusal must leave both the dimensions and the tiles alone, which the next two checks read.
  EXPECT_FALSE(g.SetSize(2000, 2000, true));
  EXPECT_EQ(2, g.allocatedCols) << "the old grid stays";
  EXPECT_EQ(1u, g.At(1, 1).values.size());
}

TEST_F(ScreenTest, CompositionPlacesAndGrowsTheGrids) {
  // Fixes the half icon at 16 pixels for the centre offsets below.
  SetDefaultIconSize(32, 32);
  AddScreenMob(1, "WEST,SOUTH");
  AddScreenMob(2, "WEST-2,SOUTH");     // two columns left of the view
  AddScreenMob(3, "CENTER:4,1");
  AddScreenMob(4, "side:1,1 to 2,3");
  ScreenComposeTiles(set, 15, 15, true);
  // WEST-2 lies two columns before the view's first, so left becomes 2 and the width 15 + 2 = 17.
  // A view column then has its index raised by left: the first one sits at index 2.
  EXPECT_EQ(2, set->main.left);
  EXPECT_EQ(17, set->main.width);
  EXPECT_EQ(15, set->main.height);
  EXPECT_EQ(1u, set->changed);
  EXPECT_EQ(std::vector<uint32_t>{2}, MobsAt(nullptr, 0, 0));
  EXPECT_EQ(std::vector<uint32_t>{1}, MobsAt(nullptr, 2, 0)) << "the view's columns moved right by two";
  std::vector<int16_t> xs;
  EXPECT_EQ(std::vector<uint32_t>{3}, MobsAt(nullptr, 2 + 7, 0, &xs));
  EXPECT_EQ(std::vector<int16_t>{4}, xs) << "an odd view width adds no half icon";
  EXPECT_EQ((std::vector<uint32_t>{4}), MobsAt("side", 1, 2));
  ASSERT_NE(nullptr, FindNamedView("side"));
  EXPECT_EQ(2, FindNamedView("side")->width);
  EXPECT_EQ(3, FindNamedView("side")->height);
  // Index 2 is just past the width of 2; a read outside a grid, like one of an unknown view, gives
  // an empty list.
  EXPECT_TRUE(MobsAt("side", 2, 0).empty());
  EXPECT_TRUE(MobsAt("other", 0, 0).empty());

  xs.clear();
  ScreenComposeTiles(set, 14, 14, true);
  // The centre index is (width - 1) / 2: 7 for 15 columns, but 6.5 for 14, which becomes index 6
  // plus 16 pixels on top of the 4 from the text.
  EXPECT_EQ(std::vector<uint32_t>{3}, MobsAt(nullptr, 2 + 6, 0, &xs));
  EXPECT_EQ(std::vector<int16_t>{4 + 16}, xs) << "an even view width adds half the icon width";

  // The named control's thing leaves: its grid goes at the next composition.
  set->screenList->next->next->next->value = NullValueRef();
  // The fourth node is mob 4, the one thing placed on "side". Its node stays in the list with a
  // null value, which places nothing.
  ScreenComposeTiles(set, 15, 15, true);
  EXPECT_EQ(0u, set->named.size());
  EXPECT_TRUE(MobsAt("side", 1, 2).empty());
}

TEST_F(ScreenTest, ClearEmptiesListGridsAndWarnings) {
  AddScreenMob(1, "side:1,1");
  ScreenComposeTiles(set, 5, 5, true);
  // With the flag on, the bad text below is remembered as warned, so the clear has a list node, a
  // named grid and a warning to remove.
  CurrentConnection->worldFlags[1] = 1;
  Parse("??");
  ScreenObjectSetClear(set);
  EXPECT_EQ(nullptr, set->screenList);
  EXPECT_TRUE(set->named.empty());
  EXPECT_TRUE(set->warned.empty());
  EXPECT_EQ(0, set->main.width);
  EXPECT_EQ(0u, set->shown);
}

}  // namespace
