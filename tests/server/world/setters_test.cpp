/*
 * Changes atoms through the setters and reads back the appearance each one ends up with.
 * Appearances are interned: a setter does not edit the shared record but gives the atom the id of
 * one with the new look, so equal looks have equal ids and the tests can compare ids. An obj
 * record also keeps its dir, its pixel offsets and two cached appearances derived from them, which
 * the getters rebuild on demand. Bad input shows up as a runtime error or a BUG report.
 */
#include "libvorn/server/world/setters.h"

#include <gtest/gtest.h>

#include <vector>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/world/appearance.h"
#include "libvorn/server/world/appearancechange.h"
#include "libvorn/server/world/appearancelookup.h"
#include "libvorn/server/world/displayed.h"
#include "libvorn/server/world/images.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/wtables.h"
#include "tests/testlib/miniworld.h"
#include "tests/testlib/recording_debugio.h"

using namespace vorntest;

namespace {

Value Num(float f) { return MakeFloatValue(f); }

class SettersTest : public ::testing::Test {
protected:
  // An obj with a visible default appearance of its own.
  uint32_t Obj() {
    uint32_t o = w.NewObj();
    Appearance a;
    a.flags = 4;
    AssignAppearanceId(&GetObj(o)->appearance, InternAppearance(&a));
    return o;
  }
  // Looks the id up on each call: a setter moves the obj to another id, so a pointer kept from
  // before would not show the new look.
  Appearance* Of(uint32_t obj) { return GetAppearanceById(GetObj(obj)->appearance); }
  std::vector<uint32_t> Elements(uint32_t array) {
    IdArrayRecord* r = GetIdArray(array);
    if (!r || !r->elements) return {};
    return std::vector<uint32_t>(r->elements, r->elements + r->count);
  }
  MiniWorld w;
};

TEST_F(SettersTest, FieldWritesShareAppearancesAndKeepOtherBits) {
  uint32_t a = Obj(), b = Obj();
  uint32_t name = w.Text("lamp");
  SetAtomName(kValObj, a, name);
  SetAtomName(kValObj, b, name);
  EXPECT_EQ(GetObj(a)->appearance, GetObj(b)->appearance);   // equal looks share one id
  uint32_t before = GetObj(a)->appearance;
  SetAtomName(kValObj, a, name);
  EXPECT_EQ(before, GetObj(a)->appearance);

  WriteAppearanceVar(kValObj, a, kPredefGender, MakeValue(kPredefFemale, kValText));
  // bits is the low three bits of the stored luminosity, kept in bits 3 to 5 of flags. 12 is 1100
  // in binary and leaves 4, -3 ends in 101 and leaves 5, and 400 is first clamped to the int8_t
  // limit 127, which leaves 7.
  struct Case {
    float luminosity;
    int8_t field;
    uint32_t bits;
  } cases[] = {{5, 5, 5}, {12, 12, 4}, {-3, -3, 5}, {400, 127, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.luminosity);
    WriteAppearanceVar(kValObj, a, kPredefLuminosity, Num(c.luminosity));
    EXPECT_EQ(c.field, Of(a)->luminosity);
    EXPECT_EQ(c.bits, (Of(a)->flags >> 3) & 7);
    EXPECT_EQ(2u << 6, Of(a)->flags & 0xC0);   // gender stays
    EXPECT_TRUE(Of(a)->flags & 4);
  }

  WriteAppearanceVar(kValObj, a, kPredefVisibility, Num(0));
  EXPECT_EQ(1, Of(a)->invisibility);
  EXPECT_FALSE(Of(a)->flags & 4);
  WriteAppearanceVar(kValObj, a, kPredefVisibility, Num(1));
  EXPECT_EQ(0, Of(a)->invisibility);
  EXPECT_TRUE(Of(a)->flags & 4);

  // Bits 12 and 13 do not hold the number itself: opacity 0 sets both (0x3000), and 2 sets the
  // lower one alone (0x1000).
  WriteAppearanceVar(kValObj, a, kPredefMouseOpacity, Num(0));
  EXPECT_EQ(0x3000u, Of(a)->flags & 0x3000);
  WriteAppearanceVar(kValObj, a, kPredefMouseOpacity, Num(2));
  EXPECT_EQ(0x1000u, Of(a)->flags & 0x3000);
  WriteAppearanceVar(kValObj, a, kPredefAnimateMovement, Num(0));
  EXPECT_EQ(0x400u | 0xC000u, Of(a)->flags & 0xC400);
  WriteAppearanceVar(kValObj, a, kPredefDensity, MakeValue(0, kValText));   // the empty text is false
  EXPECT_FALSE(Of(a)->flags & 2);
  // NaN is not equal to zero, so it counts as true and sets the density bit.
  WriteAppearanceVar(kValObj, a, kPredefDensity, MakeFloatValue(std::numeric_limits<float>::quiet_NaN()));
  EXPECT_TRUE(Of(a)->flags & 2);

  // The return value tells whether the variable is one this function handles, not whether the
  // value was good: a bad gender still gives true and raises a runtime error, while contents gives
  // false.
  EXPECT_TRUE(WriteAppearanceVar(kValObj, a, kPredefGender, Num(3)));
  ASSERT_EQ(1u, w.procs.runtimeErrors.size());
  EXPECT_EQ("bad gender", w.procs.runtimeErrors[0]);
  EXPECT_FALSE(WriteAppearanceVar(kValObj, a, kPredefContents, Num(1)));
}

TEST_F(SettersTest, PointersVerbsAndOverlays) {
  uint32_t a = Obj(), item = Obj();
  // A number is no pointer, so slot 0 stays null. An obj is stored as the appearance it has at
  // this moment, under the code kValAppearance, with the bare id beside it in pointerAppearances.
  SetMouseOverPointer(kValObj, a, Num(3));
  EXPECT_EQ(kValNull, Of(a)->pointers[0].type);
  SetMouseOverPointer(kValObj, a, MakeValue(item, kValObj));
  EXPECT_EQ(MakeValue(GetObj(item)->appearance, kValAppearance).data, Of(a)->pointers[0].data);
  EXPECT_EQ(kValAppearance, Of(a)->pointers[0].type);
  EXPECT_EQ(GetObj(item)->appearance, Of(a)->pointerAppearances[0]);

  EXPECT_FALSE(AddAtomVerb(kValObj, a, Num(1)));
  EXPECT_TRUE(AddAtomVerb(kValObj, a, MakeValue(7, kValProc)));
  EXPECT_TRUE(AddAtomVerb(kValObj, a, MakeValue(9, kValProc)));
  // Adding 7 again moves it to the end, so {7, 9} becomes {9, 7} without a duplicate.
  EXPECT_TRUE(AddAtomVerb(kValObj, a, MakeValue(7, kValProc)));
  EXPECT_EQ((std::vector<uint32_t>{9, 7}), Elements(Of(a)->verbs));
  EXPECT_TRUE(RemoveAtomVerb(kValObj, a, MakeValue(9, kValProc)));
  EXPECT_FALSE(RemoveAtomVerb(kValObj, a, MakeValue(9, kValProc)));
  EXPECT_EQ((std::vector<uint32_t>{7}), Elements(Of(a)->verbs));

  // An overlay whose dir was set afterwards (not at creation) turns with its owner: dir 0.
  SetAtomDir(kValObj, item, 4);
  uint32_t shown = GetDisplayedAppearance(kValObj, item);
  ASSERT_EQ(4, GetAppearanceById(shown)->dir);
  // Interning makes this the same id that AddAtomOverlay stores. Removal has to derive the dirless
  // id from the item in the same way, or it would not find the entry.
  uint32_t dirless = SetAppearanceDirFlagged(shown, 0);
  EXPECT_TRUE(AddAtomOverlay(kValObj, a, kValObj, item));
  EXPECT_EQ((std::vector<uint32_t>{dirless}), Elements(Of(a)->overlays));
  EXPECT_TRUE(RemoveAtomOverlay(kValObj, a, kValObj, item));
  EXPECT_TRUE(Elements(Of(a)->overlays).empty());
  EXPECT_FALSE(RemoveAtomOverlay(kValObj, a, kValObj, item));
  EXPECT_TRUE(AddAtomUnderlay(kValObj, a, kValObj, item));
  // Unlike verbs, underlays may repeat, and one removal takes out one of the two.
  EXPECT_TRUE(AddAtomUnderlay(kValObj, a, kValObj, item));
  EXPECT_EQ(2u, Elements(Of(a)->underlays).size());
  EXPECT_TRUE(RemoveAtomUnderlay(kValObj, a, kValObj, item));
  EXPECT_EQ(1u, Elements(Of(a)->underlays).size());
}

TEST_F(SettersTest, DirAndPixelOffsetsOfObjs) {
  uint32_t o = Obj();
  uint32_t before = GetObj(o)->appearance;
  // Dir 0 changes nothing, so the obj keeps its appearance id.
  SetAtomDir(kValObj, o, 0);
  SetAtomDir(kValObj, o, 2);   // the dir it has
  EXPECT_EQ(before, GetObj(o)->appearance);
  SetAtomDir(kValObj, o, 8);
  EXPECT_EQ(8, GetObj(o)->dir);
  EXPECT_EQ(8, Of(o)->dir);
  EXPECT_TRUE(Of(o)->flags & 0x200);

  // Offsets live in the record; the caches follow them.
  SetPixelX(kValObj, o, 10);
  // The first getter gives the look with the exact pixel offset, the second one with the shift
  // counted in tiles of 32, rounded up: 10 and 20 give 1, 40 gives 2. The stored appearance keeps
  // 0.
  uint32_t base = GetObjPixelAppearance(o), tiles = GetObjTileAppearance(o);
  EXPECT_EQ(10, GetAppearanceById(base)->pixelX);
  EXPECT_EQ(1, GetAppearanceById(tiles)->pixelX);
  EXPECT_EQ(0, Of(o)->pixelX);
  SetPixelX(kValObj, o, 20);   // still one tile of 32: the tile cache stays
  EXPECT_EQ(tiles, GetObj(o)->offset);
  // 0xFFFF marks a cache that has to be built again. The base depends on the exact offset and is
  // dropped here, while the tile cache goes when the tile count changes.
  EXPECT_EQ(0xFFFFu, GetObj(o)->base);
  EXPECT_EQ(20, GetAppearanceById(GetObjPixelAppearance(o))->pixelX);
  SetPixelX(kValObj, o, 40);   // two tiles
  EXPECT_EQ(0xFFFFu, GetObj(o)->offset);
  EXPECT_EQ(2, GetAppearanceById(GetObjTileAppearance(o))->pixelX);

  // A changed stored appearance drops both caches at the next getter.
  SetAtomName(kValObj, o, w.Text("moved"));
  uint32_t rebuilt = GetObjPixelAppearance(o);
  EXPECT_EQ(w.Text("moved"), GetAppearanceById(rebuilt)->name);
  // The offset comes from the obj record, so it survives the change of the stored appearance.
  EXPECT_EQ(40, GetAppearanceById(rebuilt)->pixelX);

  // Zero offsets: the base is the appearance itself.
  uint32_t plain = Obj();
  EXPECT_EQ(GetObj(plain)->appearance, GetObjPixelAppearance(plain));

  // An appearance with offsets installed on an obj is kept as the base, its zero twin stored.
  Appearance shifted(Of(plain));
  shifted.pixelX = 8;
  uint32_t withOffset = InternAppearance(&shifted);
  SetLocsAppearance(kValObj, plain, withOffset);
  EXPECT_EQ(withOffset, GetObj(plain)->base);
  EXPECT_EQ(SetAppearancePixelOffsets(withOffset, 0, 0, 0), GetObj(plain)->appearance);
  EXPECT_EQ(GetObj(plain)->appearance, GetObj(plain)->shown);
  EXPECT_EQ(0xFFFFu, GetObj(plain)->offset);
}

TEST_F(SettersTest, DisplayedAppearancesAndImages) {
  uint32_t m = w.NewMob();
  Appearance a;
  a.flags = 4;
  a.dir = 2;
  AssignAppearanceId(&GetMob(m)->appearance, InternAppearance(&a));
  GetMob(m)->dir = 4;
  // The dir 4 in the mob record wins over the 2 in its appearance. Under the code kValMobOverlays
  // the appearance's own dir is kept.
  uint32_t shown = GetDisplayedAppearance(kValMob, m);
  EXPECT_EQ(4, GetAppearanceById(shown)->dir);
  EXPECT_EQ(2, GetAppearanceById(GetDisplayedAppearance(kValMobOverlays, m))->dir);

  // Only a base obj: its displayed appearance with a reference more, nothing interned.
  uint32_t o = Obj();
  uint32_t displayed = GetDisplayedAppearance(kValObj, o);
  int32_t refs = GetAppearanceById(displayed)->refs;
  uint32_t built = BuildImageAppearance(0xFFFF, MakeValue(o, kValObj), kNullValue, kNullValue, kNullValue, kNullValue,
                                        kNullValue, kNullValue);
  EXPECT_EQ(displayed, built);
  EXPECT_EQ(refs + 1, GetAppearanceById(built)->refs);
  // The id came with a reference for the caller, who has to give it back.
  DeallocateAppearance(built);

  // A resource base with an image type: the type's appearance, the resource as its icon.
  Appearance typeLook;
  typeLook.flags = 4;
  typeLook.name = w.Text("glow");
  World().typeAppearance[kTypeImage] = InternAppearance(&typeLook);
  // The table slot was written directly, so its reference is counted by hand.
  IncAppearanceRef(World().typeAppearance[kTypeImage]);
  uint32_t fromType = BuildImageAppearance(kTypeImage, MakeValue(3, kValResource), kNullValue, kNullValue, Num(4),
                                           kNullValue, kNullValue, kNullValue);
  Appearance* ft = GetAppearanceById(fromType);
  ASSERT_NE(nullptr, ft);
  EXPECT_EQ(3u, ft->icon);
  EXPECT_EQ(w.Text("glow"), ft->name);
  EXPECT_EQ(0x20200u, ft->flags & 0x20200u);   // a dir given at creation
  EXPECT_EQ(1, ft->refs);
  DeallocateAppearance(fromType);

  // A turf with nothing large on it but an image attached to it exceeds its tile.
  Value turf = TurfAt(2, 2, 0);
  uint32_t image = w.NewImage();
  // Being in the list passed in is not enough: the image counts for the turf once its loc names
  // that turf.
  EXPECT_FALSE(AtomExceedsTile(kValTurf, turf.data, &image, 1));
  SetImageLoc(image, turf);
  EXPECT_TRUE(AtomExceedsTile(kValTurf, turf.data, &image, 1));
}

TEST_F(SettersTest, MissingAtomsAndProcCopies) {
  RecordingDebugIO rec;
  // Each missing id adds one runtime error, in the order of the calls. A kind that
  // SetLocsAppearance does not handle goes to the debug report instead, with its type code 15.
  SetLocsAppearance(kValObj, 999, 0xFFFF);
  SetLocsAppearance(kValArea, 999, 0xFFFF);
  SetAtomDir(kValImage, 999, 4);
  EXPECT_EQ((std::vector<std::string>{"bad obj", "bad area", "bad image"}), w.procs.runtimeErrors);
  SetLocsAppearance(kValList, 1, 0xFFFF);
  EXPECT_TRUE(rec.Saw("Unexpected type in SetLocsAppearance() (15)")) << rec.Joined();

  auto* proc = new ProcRecord;
  InitProcRecord(proc);
  proc->name = w.Text("look");
  World().procs.push_back(proc);
  uint16_t original = (uint16_t)(World().procs.size() - 1);
  // The proc was pushed last, so original + 1 is just past the table and there is nothing to copy.
  EXPECT_EQ(0xFFFF, NewVerbProc(original + 1, kNullValue, 0xFFFF, 0xFFFF));
  uint32_t o = Obj();
  // The copy gets a table slot of its own and joins the verbs of the obj given; the 0xFFFF
  // arguments ask for no change.
  uint16_t copy = NewVerbProc(original, MakeValue(o, kValObj), w.Text("peer"), 0xFFFF);
  ASSERT_NE(0xFFFF, copy);
  EXPECT_NE(original, copy);
  EXPECT_EQ(w.Text("peer"), World().procs[copy]->name);
  EXPECT_EQ((std::vector<uint32_t>{copy}), Elements(Of(o)->verbs));
  EXPECT_EQ(copy, NewVerbProc(original, kNullValue, w.Text("peer"), 0xFFFF));   // the equal entry
  // With nothing to change, no copy is made and the original's own id comes back.
  EXPECT_EQ(original, NewVerbProc(original, kNullValue, 0xFFFF, 0xFFFF));
}

}  // namespace
