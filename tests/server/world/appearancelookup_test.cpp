/*
 * Checks how values of many kinds resolve to interned appearance ids, how a type record becomes a
 * cached appearance, and how edits to an appearance yield new ids. The tests put texts, records
 * and settings into a small world, call a lookup or a change, and read the result back through
 * GetAppearanceById. Interning gives equal contents the same id, so comparing ids shows whether
 * something new was made; 0xFFFF means no appearance. The world file version outlives a test, so
 * the fixture's destructor puts it back.
 */
#include "libvorn/server/world/appearancelookup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libvorn/builder/compilestate.h"
#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/session/clientsettings.h"
#include "libvorn/server/world/appearance.h"
#include "libvorn/server/world/appearancechange.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/typequeries.h"
#include "libvorn/server/world/valueset.h"
#include "libvorn/server/world/wtables.h"
#include "tests/testlib/miniworld.h"

using namespace vorntest;

namespace {

Value Num(float f) { return MakeFloatValue(f); }

// Takes a reference on the interned array, because the callers store the id in record fields by
// plain assignment, which counts nothing.
uint32_t Words(const std::vector<uint32_t>& words) {
  uint32_t id = InternIdWords(words.data(), (uint32_t)words.size());
  AddIdArrayRef(id);
  return id;
}

// Flattens the settings into one word list: a key, then the one to three words its value splits
// into, then the next key. The list has no separators, so a reader must know from the value's type
// where the next key starts.
uint32_t Settings(const std::vector<std::pair<uint32_t, Value>>& entries) {
  std::vector<uint32_t> words;
  for (const auto& [key, v] : entries) {
    uint16_t w[3];
    // Only the first n words are filled for this kind of value; copying more would shift the keys
    // that follow.
    int n = SplitValueWords(v.type, v.data, &w[0], &w[1], &w[2]);
    words.push_back(key);
    for (int i = 0; i < n; ++i) words.push_back(w[i]);
  }
  return Words(words);
}

class AppearanceLookupTest : public ::testing::Test {
protected:
  // Two tests lower the version, and a later test would otherwise read types and underlays by the
  // old rules.
  ~AppearanceLookupTest() override { SetWorldFileVersion(kCompiledWorldVersion); }
  ObjectTypeRecord& T(uint16_t id) { return World().objectTypes[id]; }
  MiniWorld w;
};

TEST_F(AppearanceLookupTest, LookupsByKind) {
  uint32_t text = w.Text("lit");
  // A text value becomes an appearance whose iconState is that text, and the second lookup below
  // must give the same id.
  uint32_t a = GetAppearance(MakeValue(text, kValText));
  ASSERT_NE(0xFFFFu, a);
  EXPECT_EQ(a, GetAppearance(MakeValue(text, kValText)));
  EXPECT_EQ(text, GetAppearanceById(a)->iconState);
  uint32_t image = w.NewImage();
  AssignAppearanceId(&GetImage(image)->appearance, a);
  EXPECT_EQ(a, GetAppearance(MakeValue(image, kValImageOverlays)));
  // The kind code decides the lookup, not the id alone: the same image yields its appearance under
  // kValImageOverlays but none under kValImageVars.
  EXPECT_EQ(0xFFFFu, GetAppearance(MakeValue(image, kValImageVars)));
  uint32_t obj = w.NewObj();
  AssignAppearanceId(&GetObj(obj)->appearance, a);
  EXPECT_EQ(a, GetAppearance(MakeValue(obj, kValObjUnderlays)));
  // No obj has been made with the next id, so the lookup gives 0xFFFF instead of reading past the
  // live records.
  EXPECT_EQ(0xFFFFu, GetAppearance(MakeValue(obj + 1, kValObj)));
  EXPECT_EQ(a, GetAppearance(MakeValue(a, kValAppearance)));
  EXPECT_EQ(0xFFFFu, GetAppearance(Num(1)));
  uint32_t icon = GetAppearance(MakeValue(7, kValResource));
  EXPECT_EQ(7u, GetAppearanceById(icon)->icon);
  EXPECT_EQ(4u, GetAppearanceById(icon)->flags);
  EXPECT_EQ(12u, GetAppearanceById(AreaTypeAppearance(0xFFFF))->flags);
}

// Both bits of 0x300 are needed before the proc is asked for an icon. With 0x100 alone the lookup
// fails and the count of recorded calls stays at one, which shows that the proc was not even
// tried.
TEST_F(AppearanceLookupTest, DatumWithIconBitsAsksItsRscFileProc) {
  uint32_t d = w.NewDatum();
  GetDatum(d)->flags = 0x300;
  w.procs.byName[kPredefRscFile] = [](const ProcHooks::Call&) { return MakeValue(5, kValResource); };
  uint32_t a = GetAppearance(MakeValue(d, kValDatum));
  ASSERT_NE(0xFFFFu, a);
  EXPECT_EQ(5u, GetAppearanceById(a)->icon);
  auto calls = w.procs.CallsOf(kPredefRscFile);
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(18, calls[0].flags);
  EXPECT_TRUE(IsNullValue(calls[0].usr));
  GetDatum(d)->flags = 0x100;
  EXPECT_EQ(0xFFFFu, GetAppearance(MakeValue(d, kValDatum)));
  EXPECT_EQ(1u, w.procs.CallsOf(kPredefRscFile).size());
}

TEST_F(AppearanceLookupTest, TypeAppearanceIsBuiltOnceFromThePrototype) {
  uint16_t sword = w.AddType("/obj/sword", kTypeObj);
  T(sword).name = (uint16_t)w.Text("sword");
  // The luminosity sits in the flags from bit 3 up, so 2u << 3 is read back as luminosity 2.
  T(sword).flags = 0x4 | (2u << 3);
  // Settings are clamped to the width of the field that receives them: a pixel offset of 100000
  // ends as 32767 and an invisibility of 300 as 127, while -7 fits and passes unchanged.
  T(sword).builtinSettings = (uint16_t)Settings(
      {{kPredefPixelX, Num(100000)}, {kPredefPixelY, Num(-7)}, {kPredefGlideSize, Num(6)},
       {kPredefScreenLoc, MakeValue(w.Text("1,1"), kValText)}, {kPredefInvisibility, Num(300)}});
  // The type's own verbs come before those inherited from its parent, giving 21, 22, 11, 12, 13.
  T(kTypeObj).verbs = (uint16_t)Words({11, 12, 13});
  T(sword).verbs = (uint16_t)Words({21, 22});
  uint32_t a = GetTypeAppearance(sword);
  ASSERT_NE(0xFFFFu, a);
  Appearance* ap = GetAppearanceById(a);
  EXPECT_EQ(w.Text("sword"), ap->name);
  EXPECT_EQ(2, ap->luminosity);
  EXPECT_EQ(32767, ap->pixelX);
  EXPECT_EQ(-7, ap->pixelY);
  EXPECT_EQ(127, ap->invisibility);
  EXPECT_EQ(6, ap->pixelStepSize);
  EXPECT_EQ(w.Text("1,1"), ap->screenLoc);
  EXPECT_EQ(1.0f, ValueNumber(ap->pointers[2]));
  IdArrayRecord* verbs = GetIdArray(ap->verbs);
  ASSERT_NE(nullptr, verbs);
  EXPECT_EQ((std::vector<uint32_t>{21, 22, 11, 12, 13}), std::vector<uint32_t>(verbs->elements, verbs->elements + verbs->count));
  EXPECT_EQ(1, ap->refs);   // the cache's reference
  // A change to the type record after the first lookup has no effect: the cached id comes back,
  // and the repeated lookup adds no reference.
  T(sword).name = (uint16_t)w.Text("changed");
  EXPECT_EQ(a, GetTypeAppearance(sword));
  EXPECT_EQ(1, GetAppearanceById(a)->refs);
  EXPECT_EQ(a, GetAppearance(MakeValue(sword, kValObjType)));
}

// The setting is ignored below version 490: 489 leaves the step size at 0, while 490 gives 4. Each
// pass adds a fresh type, since a type's appearance is cached once built.
TEST_F(AppearanceLookupTest, GlideSizeSetsTheStepSizeFromVersion490) {
  for (uint32_t version : {489u, 490u}) {
    SetWorldFileVersion(version);
    uint16_t t = w.AddType("/obj/glider", kTypeObj);
    T(t).builtinSettings = (uint16_t)Settings({{kPredefGlideSize, Num(4)}});
    EXPECT_EQ(version >= 490 ? 4 : 0, GetAppearanceById(GetTypeAppearance(t))->pixelStepSize) << version;
  }
}

TEST_F(AppearanceLookupTest, NamesGenderAndPixels) {
  uint32_t d = w.NewDatum();
  uint32_t list = AllocateList(0);
  // A number has no name, which the id lookup reports as 0xFFFF; the text lookup for a missing obj
  // gives an empty string.
  EXPECT_EQ(0xFFFFu, GetNameString(Num(3)));
  EXPECT_STREQ("/list", GetNameText(MakeValue(list, kValList)));
  EXPECT_STREQ("/datum", GetNameText(MakeValue(d, kValDatum)));
  EXPECT_STREQ("", GetNameText(MakeValue(d + 1, kValObj)));
  uint32_t text = w.Text("hello");
  EXPECT_EQ(text, GetNameString(MakeValue(text, kValText)));
  uint16_t c = w.clients.Connect("Player");
  w.clients.links[c]->gender = kPredefFemale;
  EXPECT_STREQ("Player", GetNameText(MakeValue(c, kValClient)));
  EXPECT_EQ(2, GetGender(MakeValue(c, kValClient)));
  uint32_t obj = w.NewObj();
  EXPECT_EQ(0, GetGender(MakeValue(obj, kValObj)));   // no live appearance
  Appearance a;
  // The gender takes two bits of the flags starting at bit 6, so 3u << 6 reads back as gender 3.
  a.flags = 3u << 6;
  a.name = w.Text("rock");
  a.pixelX = 9;
  a.pixelStepSize = 3;
  AssignAppearanceId(&GetObj(obj)->appearance, InternAppearance(&a));
  GetObj(obj)->pixelX = -4;
  EXPECT_EQ(3, GetGender(MakeValue(obj, kValObj)));
  EXPECT_STREQ("rock", GetNameText(MakeValue(obj, kValObj)));
  EXPECT_EQ(-4, GetPixelX(MakeValue(obj, kValObj)));   // objs read their own offsets
  EXPECT_EQ(3, GetPixelStepSize(MakeValue(obj, kValObj)));
  EXPECT_EQ(9, GetPixelX(MakeValue(GetObj(obj)->appearance, kValAppearance)));
  EXPECT_EQ(0, GetPixelX(MakeValue(obj + 1, kValObj)));
}

TEST_F(AppearanceLookupTest, ChangeOperations) {
  Appearance base;
  base.flags = 0x20;
  uint32_t id = InternAppearance(&base);
  auto flags = [](uint32_t a) { return GetAppearanceById(a)->flags; };
  // The new value replaces the bits under the mask. A value larger than the mask is capped at it
  // instead of being cut down bit by bit: 0x40 under mask 0x30 gives 0x30, where a plain AND would
  // give 0.
  struct FlagCase {
    uint32_t mask, value, want;
  } flagCases[] = {{0x30, 0, 0x00}, {0x30, 0x10, 0x10}, {0x30, 0x40, 0x30}};
  for (const FlagCase& c : flagCases) EXPECT_EQ(c.want, flags(SetAppearanceFlags(id, c.mask, c.value))) << c.value;
  EXPECT_EQ(SetAppearanceFlags(id, 0x30, 0x10), SetAppearanceFlags(id, 0x30, 0x10));

  // The temporary vector lives until the end of the full expression, so its data pointer stays
  // valid for the call.
  uint32_t overlays = InternIdWords(std::vector<uint32_t>{id}.data(), 1);
  uint32_t withOverlays = SetAppearanceOverlays(id, overlays);
  ASSERT_NE(id, withOverlays);
  // The table's count is taken before setting overlays that are already there, to prove that such
  // a call interns nothing.
  uint32_t count = w.context->appearances.count;
  EXPECT_EQ(withOverlays, SetAppearanceOverlays(withOverlays, overlays));
  EXPECT_EQ(count, w.context->appearances.count);

  // A non-zero direction also raises flag 0x200, turning 0x20 into 0x220, and direction 0 clears
  // it again. SetAppearanceDir changes the direction but leaves that flag as it was.
  uint32_t east = SetAppearanceDirFlagged(id, 4);
  EXPECT_EQ(0x220u, flags(east));
  EXPECT_EQ(0x20u, flags(SetAppearanceDirFlagged(east, 0)));
  EXPECT_EQ(0x220u, flags(SetAppearanceDir(east, 0)));
  EXPECT_EQ(0, GetAppearanceById(SetAppearanceDir(east, 0))->dir);

  ASSERT_EQ(32, w.context->tileStepXY);
  // Pixels turn into tiles of 32, rounded away from zero: 33 pixels reach into a second tile and
  // give 2, -33 gives -2, and a single pixel already counts as one tile.
  struct TileCase {
    int16_t in, out;
  } tileCases[] = {{1, 1}, {32, 1}, {33, 2}, {-1, -1}, {0, 0}, {-33, -2}};
  for (const TileCase& c : tileCases)
    EXPECT_EQ(c.out, GetAppearanceById(SetAppearanceTileOffsets(id, c.in, 0, 0))->pixelX) << c.in;
  uint32_t moved = SetAppearancePixelOffsets(id, 40, 0, 0);
  EXPECT_EQ(40, GetAppearanceById(moved)->reach[0]);   // the reach follows the offsets
}

TEST_F(AppearanceLookupTest, MapUnderlaysReportABadInstanceOncePerRun) {
  Appearance a;
  a.name = w.Text("grass");
  uint32_t grass = InternAppearance(&a);
  World().mapPops.push_back(ReducedMapPop{MakeValue(w.Text("flower"), kValText), 0xFFFF});
  Appearance plain;
  uint32_t turf = InternAppearance(&plain);
  // Index 0 names the flower entry pushed above, while 7 lies beyond the table and causes the
  // message.
  uint32_t instances = Words({0, 7});
  testing::internal::CaptureStderr();
  // The id is passed by pointer because it is replaced by that of an appearance with the
  // underlays. The second call meets the same bad index but prints nothing more, and both ids end
  // up equal because their contents are.
  AddMapUnderlays(&turf, instances);
  uint32_t second = InternAppearance(&plain);
  AddMapUnderlays(&second, instances);
  EXPECT_EQ("Bad turf underlay!\n", testing::internal::GetCapturedStderr());
  IdArrayRecord* under = GetIdArray(GetAppearanceById(turf)->underlays);
  ASSERT_NE(nullptr, under);
  ASSERT_EQ(1u, under->count);
  EXPECT_EQ(w.Text("flower"), GetAppearanceById(under->elements[0])->iconState);
  EXPECT_EQ(turf, second);
  // Under this older version the underlay's appearance carries flag 0x10000 as well.
  SetWorldFileVersion(331);
  uint32_t old = grass;
  AddMapUnderlays(&old, Words({0}));
  IdArrayRecord* oldUnder = GetIdArray(GetAppearanceById(old)->underlays);
  EXPECT_TRUE(GetAppearanceById(oldUnder->elements[0])->flags & 0x10000);
}

TEST_F(AppearanceLookupTest, ImagesOnAtomsTakeTheAtomsDirAndOffsets) {
  uint32_t obj = w.NewObj();
  Appearance a;
  a.pixelX = 2;
  uint32_t id = InternAppearance(&a);
  EXPECT_EQ(id, AdjustImageAppearance(MakeValue(obj, kValObj), id));   // dir 2, no offsets
  GetObj(obj)->dir = 8;
  GetObj(obj)->pixelX = 3;
  // The offsets add up, 2 from the image and 3 from the obj, while the direction is taken from the
  // obj.
  Appearance* adjusted = GetAppearanceById(AdjustImageAppearance(MakeValue(obj, kValObj), id));
  EXPECT_EQ(8, adjusted->dir);
  EXPECT_EQ(5, adjusted->pixelX);
  // A value that is not an atom leaves the appearance id untouched.
  EXPECT_EQ(id, AdjustImageAppearance(MakeValue(3, kValText), id));
}

TEST_F(AppearanceLookupTest, NoticesFlagTheClientsThatShowTheAtom) {
  uint32_t obj = w.NewObj(), other = w.NewObj();
  uint16_t c = w.clients.Connect("Viewer");
  uint16_t d = w.clients.Connect("Bystander");
  Link* link = w.clients.links[c].get();
  Link* bystander = w.clients.links[d].get();
  link->index = c, bystander->index = d;
  Appearance a;
  a.screenLoc = w.Text("1,1");
  uint32_t onScreen = InternAppearance(&a);
  NotifyAtomAppearance(MakeValue(obj, kValObj), onScreen);
  EXPECT_EQ(0, link->updateFlags);
  AddScreenObject(MakeValue(obj, kValObj), c);
  AddScreenObject(MakeValue(other, kValObj), d);
  // Cleared so that the checks below see just what the notice itself raises.
  link->updateFlags = bystander->updateFlags = 0;
  // The overlays kind carries the obj's id, so a notice about it reaches the client that shows the
  // obj.
  NotifyAtomAppearance(MakeValue(obj, kValObjOverlays), onScreen);
  EXPECT_EQ(2, link->updateFlags);
  EXPECT_EQ(0, link->refreshMapView);
  EXPECT_EQ(0, bystander->updateFlags);   // its screen holds another obj

  // Taken off the screen, or with the screen let go of, the atom flags nobody.
  RemoveScreenObject(MakeValue(obj, kValObj), c);
  link->updateFlags = 0;
  NotifyAtomAppearance(MakeValue(obj, kValObj), onScreen);
  EXPECT_EQ(0, link->updateFlags);
  AddScreenObject(MakeValue(obj, kValObj), c);
  ReleaseClientViewState(link);
  link->updateFlags = 0;
  NotifyAtomAppearance(MakeValue(obj, kValObj), onScreen);
  EXPECT_EQ(0, link->updateFlags);
  // The other obj is still on this client's screen, so its view state is let go before the test
  // ends.
  ReleaseClientViewState(bystander);
}

}  // namespace
