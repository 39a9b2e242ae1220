/*
 * Checks how icon edits are recorded, evaluated and stored. A builder such as IconScale doesn't
 * touch pixels at first: it appends opcodes and operands to the byte list of a node in the
 * context's icon table. ResolveIconNode runs such a list as a stack program and leaves an icon in
 * the node, and GetIconResourceId puts the list, or the finished icon, into the resource cache,
 * from where it can be read again by index. The fixture compares the number of live reference
 * objects before and after a test, so a test has to release each value it builds.
 */
#include "libvorn/server/icons/iconbuild.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/icons/icon.h"
#include "libvorn/server/icons/iconcache.h"
#include "libvorn/server/icons/iconops.h"
#include "libvorn/icons/imageload.h"
#include "libvorn/server/world/flashitems.h"
#include "libvorn/server/world/refobject.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/utils/byteorder.h"
#include "libvorn/utils/worldrsc.h"
#include "libvorn/icons/iconstream.h"
#include "tests/testlib/miniworld.h"
#include "tests/testlib/plainimages.h"
#include "tests/testlib/recording_debugio.h"
#include "tests/testlib/testlib.h"

using namespace vorntest;

namespace {

// Built from pointer and length, because operation lists contain zero bytes and a plain C string
// would end at the first one.
std::string Bytes(const IconOpList& l) { return std::string(l.bytes, l.length); }

// Low byte first, as the lists hold their 16-bit operands: 4096 is 0x1000 and becomes 00 10. A
// negative number comes out in two's complement.
std::string S16(int v) {
  char b[2] = {char(v & 0xFF), char((v >> 8) & 0xFF)};
  return std::string(b, 2);
}

// Low byte first: 11 becomes 0B 00 00 00. It serves for resource indices inside the lists and for
// the length in a stream's header.
std::string U32(uint32_t v) {
  char b[4];
  int at = 0;
  PackU32LE(v, b, &at);
  return std::string(b, 4);
}

// The four bytes of the float, lowest first: 90 is 0x42B40000 and becomes 00 00 B4 42.
std::string F32(float f) {
  char b[4];
  int at = 0;
  PackFloatLE(f, b, &at);
  return std::string(b, 4);
}

// The operation that pushes an icon resource: opcode 1, four bytes of index and one byte of
// directions, six bytes in all. Op1(1, 8) is 01 01 00 00 00 08. The sums of list lengths in the
// tests below start from these six bytes.
std::string Op1(uint32_t index, uint8_t dirs) { return std::string("\x01", 1) + U32(index) + std::string(1, char(dirs)); }

// A world with a resource cache holding PNG images.
class IconWorld : public ::testing::Test {
public:
  void SetUp() override {
    rs = EnsureWorldResources();
    ASSERT_TRUE(rs->OpenMainCache(dir.Sub("world.rsc").c_str(), 0));
    // Taken after the cache is open, so objects that exist by then belong to the baseline and
    // aren't counted as left over.
    live = LiveRefObjectCount();
  }
  void TearDown() override {
    // The table goes first, as nodes it still holds would count as live. What remains above the
    // baseline after that is a reference the test didn't give back.
    w.context->icons.Clear();
    EXPECT_EQ(live, LiveRefObjectCount());
  }
  uint32_t AddBytes(const std::string& name, const std::string& bytes) {
    std::string path = dir.Write(name, bytes);
    FILE* in = fopen(path.c_str(), "rb");
    uint32_t index = rs->AddFile(name.c_str(), in);
    // The caller keeps the handle: AddFile reads from it and it is closed here afterwards.
    fclose(in);
    return index;
  }
  // A w x h PNG whose pixel (x, y from the top) is colour(x, y).
  uint32_t AddPng(const std::string& name, int width, int height) {
    PlainPng png;
    png.width = width;
    png.height = height;
    // Pixels are listed row by row from the top. Red and green follow x and y, so a mirrored or
    // shifted picture differs from the source. The factor 8 keeps a 32 pixel side within a byte,
    // as 31 x 8 is 248.
    std::vector<uint32_t> px;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) px.push_back(Rgba(x * 8, y * 8, 100, 255));
    png.rows = RgbaRows(px, width);
    return AddBytes(name, PlainPngBytes(png));
  }
  Value Res(uint32_t index) { return MakeValue(index, kValResource); }
  Value Text(const char* s) { return MakeValue(w.Text(s), kValText); }
  IconNodeTable& table() { return w.context->icons; }
  // The reference points into the node, so it is good for as long as the value keeps that node
  // alive.
  const IconOpList& ListOf(const Value& v) { return DynamicIconNode(v)->list; }
  size_t Errors() const { return w.procs.runtimeErrors.size(); }
  std::string LastError() const { return w.procs.runtimeErrors.empty() ? "" : w.procs.runtimeErrors.back(); }

  // Declared before w, so it is destroyed after it: the folder with the cache file outlasts the
  // MiniWorld.
  TempDir dir;
  MiniWorld w;
  WorldResources* rs = nullptr;
  uint32_t live = 0;
};

TEST_F(IconWorld, BuildersAppendTheirOperations) {
  uint32_t png = AddPng("a.png", 32, 32);
  uint32_t other = AddPng("b.png", 16, 16);
  // The case that blends a second icon names it as i.data + 1, so the two images must have
  // neighbouring indices.
  ASSERT_EQ(png + 1, other);
  // The builders turn script coordinates, counted from 1 at the bottom left, into offsets from the
  // top left. Cropping 1,1 to 8,4 in a 32 pixel high icon gives left 0, top 32 - 4 = 28, right 8
  // and bottom 32. Swapped corners are put in order first. Direction values become codes as well:
  // west, 8, is written as 3 by the flip, and east, 4, as 2 by the shift. Frames count from 0 in
  // the list, so frame 2 is stored as 1, and a missing direction or frame is FF.
  struct Case {
    const char* name;
    // Lambdas without captures convert to plain function pointers, so the fixture comes in as the
    // argument t.
    Value (*build)(IconWorld*, Value);
    // The bytes expected after the leading icon push. Some literals are split, as in "\x06" "B",
    // because a hex escape takes in every hex digit that follows it: "\x06B" would be the single
    // byte 6B.
    std::string appended;
  } cases[] = {
      {"new without arguments", [](IconWorld* t, Value i) { return NewIconValue(t->table(), i, kNullValue, kNullValue, kNullValue, kNullValue); }, ""},
      {"new facing north",
       [](IconWorld* t, Value i) { return NewIconValue(t->table(), i, kNullValue, MakeFloatValue(1), kNullValue, kNullValue); },
       std::string("\x04", 1) + F32(0) + "@\x01\xFF\xFF"},
      {"new with a state", [](IconWorld* t, Value i) { return NewIconValue(t->table(), i, t->Text("walk"), kNullValue, MakeFloatValue(2), MakeFloatValue(1)); },
       std::string("\x05walk\0", 6) + "@\xFF\x01\x01"},
      {"crop", [](IconWorld* t, Value i) { return IconCrop(t->table(), i, 1, 1, 32, 32, false); }, "L" + S16(0) + S16(0) + S16(32) + S16(32)},
      {"crop reversed", [](IconWorld* t, Value i) { return IconCrop(t->table(), i, 32, 32, 1, 1, false); }, "L" + S16(0) + S16(0) + S16(32) + S16(32)},
      {"crop a corner", [](IconWorld* t, Value i) { return IconCrop(t->table(), i, 1, 1, 8, 4, false); }, "L" + S16(0) + S16(28) + S16(8) + S16(32)},
      {"largest scale", [](IconWorld* t, Value i) { return IconScale(t->table(), i, 4096, 4096, false); }, "K" + S16(4096) + S16(4096)},
      {"icon plus itself", [](IconWorld* t, Value i) { return IconArith(t->table(), i, i, kIconAdd, 1, 1); }, "\x06" "B" + std::string(1, '\0')},
      {"icon minus a colour", [](IconWorld* t, Value i) { return IconArith(t->table(), i, t->Text("#ff0000"), kIconSubtract, 1, 1); },
       std::string("\x03\xFF\x00\x00\xFF" "B\x01", 7)},
      {"turn", [](IconWorld* t, Value i) { return IconArith(t->table(), i, MakeFloatValue(90), kIconTurnMode, 1, 1); }, "E" + F32(90)},
      {"flip west", [](IconWorld* t, Value i) { return IconArith(t->table(), i, MakeFloatValue(8), kIconFlipMode, 1, 1); }, "D\x03"},
      {"colour blends ignore the offset", [](IconWorld* t, Value i) { return IconBlend(t->table(), i, t->Text("#00ff00"), 2, 3, 4, false); },
       std::string("\x03\x00\xFF\x00\xFF" "B\x04", 7)},
      {"icon blend at an offset", [](IconWorld* t, Value i) { return IconBlend(t->table(), i, MakeValue(i.data + 1, kValResource), 3, 3, 4, false); },
       Op1(other, 8) + "M\x07" + S16(3) + S16(4)},
      {"swap colour, six digits", [](IconWorld* t, Value i) { return IconSwapColor(t->table(), i, t->Text("#ff0000"), t->Text("#00f"), false); },
       std::string("\x03\xFF\x00\x00\xFF\x03\x00\x00\xFF\xFF" "H\x00", 12)},
      {"swap colour, alpha 80", [](IconWorld* t, Value i) { return IconSwapColor(t->table(), i, t->Text("#ff000080"), t->Text("#00f"), false); },
       std::string("\x03\xFF\x00\x00\x80\x03\x00\x00\xFF\xFF" "H\x01", 12)},
      {"swap colour, alpha 00", [](IconWorld* t, Value i) { return IconSwapColor(t->table(), i, t->Text("#ff000000"), t->Text("#00f"), false); },
       std::string("\x03\xFF\x00\x00\x00\x03\x00\x00\xFF\xFF" "H\x01", 12)},
      {"draw a point", [](IconWorld* t, Value i) { return IconDrawBox(t->table(), i, t->Text("#fff"), 2, 3, kNullValue, kNullValue, false); },
       std::string("\x03\xFF\xFF\xFF\xFF" "I", 6) + S16(2) + S16(3) + S16(2) + S16(3)},
      {"shift east", [](IconWorld* t, Value i) { return IconShift(t->table(), i, 4, 5, 1, false); }, "G\x02" + S16(5) + "\x01"},
      {"insert at north", [](IconWorld* t, Value i) { return IconInsert(t->table(), i, i, kNullValue, 1, 0, false, 2, false); },
       Op1(png, 8) + std::string("\x04", 1) + F32(0) + std::string("A\x01\xFF\x00", 4) + U32(2)},
  };
  for (const Case& c : cases) {
    Value r = c.build(this, Res(png));
    ASSERT_EQ(kValHeapObject, r.type) << c.name;
    // The cases start from a resource, so the builder makes a new node whose list begins by
    // pushing that resource with 8 directions. The case's own bytes come after it.
    EXPECT_EQ(Op1(png, 8) + c.appended, Bytes(ListOf(r))) << c.name;
    DecRefCount(r);
  }
  EXPECT_EQ(0u, Errors());
}

TEST_F(IconWorld, BadArgumentsRaiseAndGiveTheIcon) {
  uint32_t png = AddPng("a.png", 32, 32);
  // Just outside the limits: 4096 is accepted in the table of builders above, while 0 and 4097
  // raise the error and give back the resource in place of a new icon.
  for (float width : {0.0f, 4097.0f}) {
    Value r = IconScale(table(), Res(png), width, 10, false);
    EXPECT_EQ(kValResource, r.type);
    EXPECT_EQ("bad icon operation", LastError());
  }
  size_t before = Errors();
  Value r = IconArith(table(), Res(png), Text("not a colour"), kIconAdd, 1, 1);
  EXPECT_EQ(kValResource, r.type);
  EXPECT_EQ(before + 1, Errors());
  // A missing icon gives null and an unknown blend mode gives the icon back. Neither raises
  // anything, which the unchanged count below confirms.
  EXPECT_EQ(kValNull, IconInsert(table(), Res(png), kNullValue, kNullValue, 0, 0, false, 0, false).type);
  EXPECT_EQ(kValResource, IconBlend(table(), Res(png), Text("#fff"), 9, 1, 1, false).type);
  EXPECT_EQ(before + 1, Errors());
  Value bad = IconMapColorsText(table(), Res(png), nullptr, 0, false, false);
  EXPECT_EQ(kValHeapObject, bad.type);  // missing colours count as "#0000"
  DecRefCount(bad);
  // A text that is present but can't be read as a colour is an error, unlike the missing ones
  // above.
  Value texts[1] = {Text("nonsense")};
  EXPECT_EQ(kValResource, IconMapColorsText(table(), Res(png), texts, 1, false, false).type);
  EXPECT_EQ("bad color", LastError());
}

TEST_F(IconWorld, InPlaceEditsKeepTheNodeAndLongListsFlatten) {
  uint32_t png = AddPng("a.png", 32, 32);
  Value icon = NewIconValue(table(), Res(png), kNullValue, kNullValue, kNullValue, kNullValue);
  IconOpNode* node = DynamicIconNode(icon);
  // The limit of 60 ends the loop should the list fail to be flattened; the checks below then
  // report it.
  for (int i = 0; i < 60 && !node->list.IsEvaluated(); ++i) {
    Value r = IconScale(table(), icon, 32, 32, true);
    EXPECT_EQ(icon.data, r.data);
    // An edit in place returns the same node with a reference of its own. It has to be released
    // each time, or the node would outlive the test.
    DecRefCount(r);
  }
  // 6 + 5 x 51 bytes pass 256 at the 51st scale: the list is flattened with its icon evaluated.
  EXPECT_EQ("?", Bytes(node->list));
  ASSERT_NE(nullptr, node->icon);
  EXPECT_EQ(32, node->icon->Width());
  // Once a list is evaluated, an edit in place works on the pixels right away: the list stays at
  // its one byte "?" and the icon itself takes the new size.
  Value r = IconScale(table(), icon, 16, 8, true);
  DecRefCount(r);
  EXPECT_EQ("?", Bytes(node->list));
  EXPECT_EQ(16, node->icon->Width());
  EXPECT_EQ(8, node->icon->Height());
  // A long operand list is not inlined: the target is flattened and blended at once.
  Value big = NewIconValue(table(), Res(png), kNullValue, kNullValue, kNullValue, kNullValue);
  // 6 + 39 x 5 makes 201 bytes, long for an operand but still below the 256 at which its own
  // scales would have flattened it.
  for (int i = 0; i < 39; ++i) DecRefCount(IconScale(table(), big, 32, 32, true));
  ASSERT_GT(ListOf(big).length, 200);
  Value small = NewIconValue(table(), Res(png), kNullValue, kNullValue, kNullValue, kNullValue);
  // 6 + 19 x 5 makes 101 bytes, so the target isn't flattened by its own length either. It is the
  // long operand that forces it.
  for (int i = 0; i < 19; ++i) DecRefCount(IconScale(table(), small, 32, 32, true));
  Value sum = IconArith(table(), small, big, kIconAdd, 1, 1);
  EXPECT_EQ("?", Bytes(ListOf(sum)));
  DecRefCount(sum);
  DecRefCount(small);
  DecRefCount(big);
  DecRefCount(icon);
}

// Runs the same four edits twice, once recorded in a list and evaluated at the end, once straight
// on an Icon, and expects identical pixels. This ties the opcodes to the drawing code, which the
// byte comparisons above can't do.
TEST_F(IconWorld, EvaluatedListsMatchTheOperationsAppliedDirectly) {
  uint32_t png = AddPng("a.png", 8, 4);
  Value icon = NewIconValue(table(), Res(png), kNullValue, kNullValue, kNullValue, kNullValue);
  DecRefCount(IconScale(table(), icon, 16, 8, true));
  DecRefCount(IconArith(table(), icon, MakeFloatValue(4), kIconFlipMode, 1, 1, true));  // east: mirrored
  DecRefCount(IconDrawBox(table(), icon, Text("#ff0000"), 1, 1, kNullValue, kNullValue, true));
  DecRefCount(IconArith(table(), icon, icon, kIconAdd, 1, 1, true));

  Icon direct;
  {
    FILE* f = OpenIconResource(png);
    ASSERT_NE(nullptr, f);
    LoadRequest request;
    request.file = f;
    request.target = &direct;
    ASSERT_TRUE(Icon::LoadFromFile(request));
    CloseIconResource(f);
  }
  direct.Scale(16, 8, false);
  // Direction 4 in the recorded version is flip code 2 here.
  direct.Flip(2, false);
  direct.DrawBox(Rgba(255, 0, 0, 255), 1, 1, 1, 1);
  // The icon is blended with itself, so the operand has to be a copy taken before the blend starts
  // to change the target.
  Icon twin(direct);
  direct.Blend(&twin, 0, 1, 1, false);

  IconNodeRef node = table().NodeForValue(icon);
  // Until this call the node holds a list; the call runs it and fills node->icon, which the
  // comparison needs.
  ResolveIconNode(node.get());
  ASSERT_NE(nullptr, node->icon);
  ASSERT_EQ(direct.Count(), node->icon->Count());
  const IconFrame* a = direct.states[0]->Cell(0, 0);
  const IconFrame* b = node->icon->states[0]->Cell(0, 0);
  ASSERT_TRUE(a && b);
  // The pixel counts must agree first, as memcmp reads a->count pixels from both frames.
  ASSERT_EQ(a->count, b->count);
  EXPECT_EQ(0, memcmp(a->pixels, b->pixels, sizeof(uint32_t) * a->count));

  // The readers: bottom-left pixel, outside, sizes.
  Value p = IconGetPixel(table(), icon, 1, 1, kNullValue, 0, 0, -1);
  ASSERT_EQ(kValText, p.type);
  // The red box sits at 1,1, the bottom left pixel. Adding the icon to itself caps red at 255 and
  // leaves the zeros at zero, so the colour is still pure red.
  EXPECT_STREQ("#ff0000", GetStringText(p.data));
  DecRefCount(p);
  // The icon is 16 wide, so column 17 is the first one outside and reads as null.
  EXPECT_EQ(kValNull, IconGetPixel(table(), icon, 17, 1, kNullValue, 0, 0, -1).type);
  // The last argument chooses what is asked for: 1 the width, 2 the height, 0 both. With 0,
  // unequal sides come as a text such as "16x8" and equal ones as a single number.
  EXPECT_EQ(16.0f, ValueNumber(IconSize(table(), icon, 1)));
  Value both = IconSize(table(), icon, 0);
  ASSERT_EQ(kValText, both.type);
  EXPECT_STREQ("16x8", GetStringText(both.data));
  DecRefCount(both);
  DecRefCount(icon);
}

TEST_F(IconWorld, TheSizeOfAListNotYetEvaluatedComesFromTheSizePass) {
  uint32_t png = AddPng("a.png", 32, 32);
  Value icon = IconScale(table(), Res(png), 64, 48, false);
  Value both = IconSize(table(), icon, 0);
  EXPECT_STREQ("64x48", GetStringText(both.data));
  EXPECT_EQ(nullptr, DynamicIconNode(icon)->icon);  // no pixels were needed
  DecRefCount(both);
  DecRefCount(icon);
}

TEST_F(IconWorld, StatesListEveryNameOnce) {
  uint32_t png = AddPng("a.png", 32, 32);
  Value icon = NewIconValue(table(), Res(png), kNullValue, kNullValue, kNullValue, kNullValue);
  DecRefCount(IconInsert(table(), icon, Res(png), Text("walk"), 0, 0, false, 1, true));
  // Goes into the existing state "walk" for another direction, so the name must not turn up a
  // second time.
  DecRefCount(IconInsert(table(), icon, Res(png), Text("walk"), 1, 0, false, 1, true));
  Value list = IconStatesList(table(), icon, 0);
  ASSERT_EQ(kValList, list.type);
  EXPECT_EQ(2u, GetList(list.data)->count);  // "" and "walk"
  DecRefCount(list);
  DecRefCount(icon);
}

// -- the cache --

TEST_F(IconWorld, AShortListIsStoredAsAStream) {
  uint32_t png = AddPng("a.png", 32, 32);
  // Put together by hand, so the bytes to be stored are known exactly: a push of 6 and a scale of
  // 5, 11 in all.
  IconOpNode* node = new IconOpNode;
  node->list.AppendIcon(png, 8);
  node->list.AppendByte('K');
  node->list.AppendS16(64);
  node->list.AppendS16(64);
  const std::string listBytes = Bytes(node->list);
  Value icon = WrapDynamicIcon(table(), kNullValue, node);
  // Keeps the node alive through the checks after it is stored; the DecRefCount at the end gives
  // this reference back.
  IncRefCount(icon);
  uint16_t index = GetIconResourceId(table(), icon);
  ASSERT_NE(0xFFFF, index);
  // Asking again must find the resource already made, not store a second one.
  EXPECT_EQ(index, GetIconResourceId(table(), icon));
  ResourceCache* cache = nullptr;
  CacheEntry* e = rs->EntryAndCacheAt(index, &cache);
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(12, e->type);
  // Four bytes of magic, four of length and the 11 of the list.
  ASSERT_EQ(19u, e->length);
  std::string data(19, '\0');
  ASSERT_TRUE(cache->ReadEntryData(e, data.data(), 19, 0));
  EXPECT_EQ("DQZI" + U32(11) + listBytes, data);
  // After storing, the node's long history is replaced by a single push of the new resource. Later
  // edits build on that, and the node stays in the live ring.
  EXPECT_EQ(Op1(index, 8), Bytes(node->list));
  EXPECT_EQ(kValResource, node->source.type);
  EXPECT_EQ(kIconRingLive, node->ring);
  int width = 0, height = 0;
  EXPECT_TRUE(GetCachedIconSize(table(), index, &width, &height));
  EXPECT_EQ(64, width);
  DecRefCount(icon);
}

TEST_F(IconWorld, LongAndEvaluatedListsAreStoredAsIconFiles) {
  uint32_t png = AddPng("a.png", 32, 32);
  Value icon = NewIconValue(table(), Res(png), kNullValue, kNullValue, kNullValue, kNullValue);
  IconOpNode* node = DynamicIconNode(icon);
  // Appends straight to the list, since the builders would flatten it on the way. 6 + 58 x 5 is
  // 296 bytes, past the 256 up to which a list is stored as a stream, so an icon file is written
  // instead.
  for (int i = 0; i < 58; ++i) node->list.AppendByte('K'), node->list.AppendS16(16), node->list.AppendS16(16);
  ASSERT_GT(node->list.length, 256);
  uint16_t index = GetIconResourceId(table(), icon);
  CacheEntry* e = rs->EntryAt(index);
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(3, e->type);
  FlashCacheInfo* info = FindFlashCacheInfo(index);
  ASSERT_NE(nullptr, info);
  // -1 says that no flash resource has been made for this icon yet.
  EXPECT_EQ(-1, info->flashResource);
  // Read back as a resource, the stored icon is the evaluated one.
  Value size = IconSize(table(), Res(index), 0);
  // Both sides are 16, so the size comes as a number and not as "16x16".
  EXPECT_EQ(16.0f, ValueNumber(size));
  int width = 0, height = 0;
  EXPECT_TRUE(GetCachedIconSize(table(), index, &width, &height));
  EXPECT_EQ(16, height);
  DecRefCount(icon);
}

TEST_F(IconWorld, EvictedIconsAreStoredAndReadBack) {
  uint32_t png = AddPng("a.png", 32, 32);
  Value icons[22];
  // Two more icons than the live ring holds. The oldest are pushed out first, so icons[0] has been
  // stored by the end of the loop.
  for (Value& v : icons) v = IconScale(table(), Res(png), 20, 10, false);
  EXPECT_EQ(kIconLiveLimit, table().Count(kIconRingLive));
  EXPECT_EQ(2, table().Count(kIconRingStored));
  IconOpNode* first = DynamicIconNode(icons[0]);
  EXPECT_EQ(kIconRingStored, first->ring);
  ASSERT_EQ(kValResource, first->source.type);
  // An edit of a stored icon makes a copy of the stored resource's node.
  Value edited = IconScale(table(), icons[0], 5, 5, true);
  // Although the edit is asked for in place, the stored node must not change: the result is a new
  // node that starts from the stored resource, and the old value still reads as 10 high below.
  EXPECT_NE(icons[0].data, edited.data);
  EXPECT_EQ(Op1(first->source.data, 8) + "K" + S16(5) + S16(5), Bytes(ListOf(edited)));
  EXPECT_EQ(10.0f, ValueNumber(IconSize(table(), icons[0], 2)));
  DecRefCount(edited);
  for (Value& v : icons) DecRefCount(v);
}

TEST_F(IconWorld, CachedSizesOfResources) {
  uint32_t png = AddPng("a.png", 6, 3);
  uint32_t sound = AddBytes("bell.ogg", "OggS....");
  // Starts at 9 so that the zeros expected below must have been written by the call and not merely
  // left over.
  int width = 9, height = 9;
  EXPECT_TRUE(GetCachedIconSize(table(), png, &width, &height));
  EXPECT_EQ(6, width);
  EXPECT_EQ(3, height);
  EXPECT_TRUE(GetCachedIconSize(table(), sound, &width, &height));
  // A resource that is no image is still an answer: true with size 0. An index that doesn't exist
  // gives false, and the size is cleared all the same.
  EXPECT_EQ(0, width);
  EXPECT_FALSE(GetCachedIconSize(table(), 999, &width, &height));
  EXPECT_EQ(0, height);
  // A plain resource is its own id and nothing is stored for it; a text is no icon, even when it
  // spells a resource's name, and gives 0xFFFF.
  EXPECT_EQ(png, GetIconResourceId(table(), Res(png)));
  EXPECT_EQ(0xFFFF, GetIconResourceId(table(), Text("a.png")));
}

// -- streams --

std::string Stream(const std::string& list) { return "DQZI" + U32(uint32_t(list.size())) + list; }

// Rewound after writing so that the reader starts at the first byte. The temporary file disappears
// when the caller closes it.
FILE* MemFile(const std::string& bytes) {
  FILE* f = tmpfile();
  fwrite(bytes.data(), 1, bytes.size(), f);
  rewind(f);
  return f;
}

// The callbacks are plain function pointers without captures, so the count has to live outside the
// test. A test that checks it sets it to 0 first.
int g_fired = 0;
void CountFired(ClassyCallback*) { ++g_fired; }

std::vector<ClassyCallback*> g_deferred;
// Holds the callback instead of loading anything, so the test decides when a resource counts as
// there.
void DeferFetch(uint32_t, ClassyCallback* whenThere) { g_deferred.push_back(whenThere); }

TEST_F(IconWorld, StreamsWaitForEveryResourceTheyName) {
  uint32_t png = AddPng("a.png", 4, 4);
  IconResourceHooks hooks;
  hooks.fetch = DeferFetch;
  hooks.open = OpenIconResource;
  hooks.close = CloseIconResource;
  // The same image is pushed twice, and each push asks for its own fetch: two callbacks are
  // expected, not one.
  std::string list = Op1(png, 8) + Op1(png, 8) + "B" + std::string(1, '\0');
  FILE* f = MemFile(Stream(list));
  Icon target;
  g_fired = 0;
  g_deferred.clear();
  // The test doesn't delete the callback after a successful read. After a refused one it does, as
  // the next test shows.
  ASSERT_TRUE(ReadIconStream(f, &target, new IconContextCallback(CountFired, nullptr, nullptr, &hooks)));
  ASSERT_EQ(2u, g_deferred.size());
  g_deferred[0]->Fire();
  EXPECT_EQ(0, g_fired);
  // The first arrival must leave the count at 0. With the second one nothing is missing any more,
  // so the list is run, the target gets its pixels and the callback fires once.
  g_deferred[1]->Fire();
  EXPECT_EQ(1, g_fired);
  EXPECT_EQ(4, target.Width());
  fclose(f);

  // No resources: evaluated and fired at once.
  f = MemFile(Stream(""));
  ASSERT_TRUE(ReadIconStream(f, &target, new IconContextCallback(CountFired, nullptr, nullptr, &hooks)));
  // The count goes on from 1, so 2 means exactly one more call, made before ReadIconStream
  // returned.
  EXPECT_EQ(2, g_fired);
  fclose(f);
}

TEST_F(IconWorld, BadStreamsAreRefused) {
  // The header is four bytes of magic and a 32-bit length. The second case promises 20 bytes and
  // has 3; the third has a length that would be -16 if read as a signed number.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"wrong magic", "DQZJ" + U32(0)},
      {"list past the end", "DQZI" + U32(20) + "abc"},
      {"huge length", "DQZI" + U32(0xFFFFFFF0u)},
  };
  for (const Case& c : cases) {
    FILE* f = MemFile(c.bytes);
    Icon target;
    IconContextCallback* cb = new IconContextCallback(CountFired, nullptr, nullptr, nullptr);
    EXPECT_FALSE(ReadIconStream(f, &target, cb)) << c.name;
    // A refused stream leaves the callback with the caller, so it is deleted here.
    delete cb;
    fclose(f);
  }
}

TEST_F(IconWorld, SelfReferringAndCyclicStreamsEndQuietly) {
  RecordingDebugIO io;
  // Resource indices are handed out in order: the first stream names itself, the next two each
  // other.
  uint32_t next = rs->Count();
  uint32_t self = AddBytes("self.dqzi", Stream(Op1(next, 8) + "K" + S16(8) + S16(8)));
  ASSERT_EQ(next, self);
  // The stream names next + 2 before that resource exists, so the index has to be predicted. The
  // check on b below confirms the guess, without which there would be no cycle.
  uint32_t a = AddBytes("a.dqzi", Stream(Op1(next + 2, 8)));
  uint32_t b = AddBytes("b.dqzi", Stream(Op1(next + 1, 8) + "K" + S16(4) + S16(4)));
  ASSERT_EQ(next + 2, b);
  for (uint32_t index : {self, a}) {
    IconOpNode node;
    node.list.AppendIcon(index, 8);
    ResolveIconNode(&node);
    // The recursion must end with an icon in the node, even if nothing could be read into it.
    ASSERT_NE(nullptr, node.icon);
  }
  EXPECT_TRUE(io.Saw("Unable to read icon"));
}

// Running lists: an unknown opcode between two operations is reported and skipped; one on an
// empty stack, or operands cut short, end the run; a blend with a number does nothing.
TEST_F(IconWorld, EvaluationOfOddLists) {
  uint32_t png = AddPng("a.png", 8, 8);
  RecordingDebugIO io;
  // The width is that of the icon left at the end, 0 if there is none. In the second case "Z"
  // meets an empty stack and ends the run before the image is pushed, hence 0. In the third the
  // crop needs four numbers and gets one, so the image stays 8 wide. In the last the scale falls
  // on resource 999, which doesn't exist, and the first icon keeps its 8.
  struct Case {
    const char* name;
    std::string list;
    int width;
    bool reported;
  } cases[] = {
      {"opcode 2 skipped", Op1(png, 8) + "\x02" + "K" + S16(4) + S16(2), 4, true},
      {"opcode 90 on an empty stack", "Z" + Op1(png, 8), 0, false},
      {"crop cut short", Op1(png, 8) + "L" + S16(1), 8, false},
      {"blend with a number", Op1(png, 8) + std::string("\x04", 1) + F32(2) + "B" + std::string(1, '\0'), 8, false},
      {"second icon read only when used", Op1(png, 8) + Op1(999, 8) + "K" + S16(3) + S16(3), 8, false},
  };
  for (const Case& c : cases) {
    // Cleared for each case, or the report of the first one would count for those after it.
    io.Clear();
    IconOpNode node;
    for (char ch : c.list) node.list.AppendByte(static_cast<uint8_t>(ch));
    ResolveIconNode(&node);
    ASSERT_NE(nullptr, node.icon) << c.name;
    // An icon without states has no width to ask for, so Count() is tested first.
    EXPECT_EQ(c.width, node.icon->Count() ? node.icon->Width() : 0) << c.name;
    EXPECT_EQ(c.reported, io.Saw("Unrecognized icon opcode")) << c.name;
  }
}

// A dynamic icon stored while the world runs goes into the dynamic cache beside the world and
// reads back from that file by its id.
TEST_F(IconWorld, StoredIconsPersistInTheDynamicCache) {
  uint32_t png = AddPng("a.png", 8, 8);
  std::string dynPath = dir.Sub("world.dyn.rsc");
  ASSERT_TRUE(rs->dynamicCache.Open(dynPath.c_str(), 0));
  // Marks where the main cache ends: indices from here on belong to the dynamic cache. It has to
  // be set before the icon is stored, as the comparison of the index below relies on it.
  rs->mainCount = rs->Count();
  rs->hasDynamic = 1;
  Value icon = IconScale(table(), Res(png), 5, 5, false);
  uint16_t index = GetIconResourceId(table(), icon);
  ASSERT_GE(index, rs->mainCount);
  ResourceCache* cache = nullptr;
  CacheEntry* e = rs->EntryAndCacheAt(index, &cache);
  ASSERT_EQ(&rs->dynamicCache, cache);
  // Copied while the cache is open, because e points at an entry of the cache that is closed
  // below.
  uint32_t id = e->id;
  DecRefCount(icon);
  table().Clear();
  rs->dynamicCache.Close();
  // A separate object that knows nothing but the file, so what it finds was really written to
  // disk.
  ResourceCache again;
  ASSERT_TRUE(again.Open(dynPath.c_str(), 0));
  CacheEntry* back = again.FindEntry(id);
  ASSERT_NE(nullptr, back);
  std::string data(back->length, '\0');
  ASSERT_TRUE(again.ReadEntryData(back, data.data(), back->length, 0));
  EXPECT_EQ("DQZI", data.substr(0, 4));
  // Skips the magic and the length, four bytes each. The list still names the image by its index
  // in the main cache.
  EXPECT_EQ(Op1(png, 8) + "K" + S16(5) + S16(5), data.substr(8));
}

// A datum that answers its Icon proc with a new icon (the proc's result holds its only
// reference): the builder works on that icon while it holds it, and nothing is left over.
TEST_F(IconWorld, ADatumsFreshIconLivesWhileItIsUsed) {
  uint32_t png = AddPng("a.png", 8, 8);
  uint32_t id = w.NewDatum();
  GetDatum(id)->flags |= 0x100;
  static uint32_t resource;
  // Assigned on its own line, because the initialiser of a static runs once and would keep an old
  // index if the test were repeated in the same process.
  resource = png;
  w.procs.byName[kPredefIconProc] = [](const ProcHooks::Call&) {
    return IconScale(WorldCtx()->icons, MakeValue(resource, kValResource), 6, 6, false);
  };
  Value datum = MakeValue(id, kValDatum);
  Value r = IconScale(table(), datum, 3, 3, true);
  ASSERT_EQ(kValHeapObject, r.type);
  // The scale to 3 is added to the list of the icon the proc returned, after its scale to 6, so
  // the datum's icon was used as the start and not replaced.
  EXPECT_EQ(Op1(png, 8) + "K" + S16(6) + S16(6) + "K" + S16(3) + S16(3), Bytes(ListOf(r)));
  EXPECT_EQ(live + 1, LiveRefObjectCount());  // the datum's icon went with its holder
  Value size = IconSize(table(), datum, 1);
  // The datum is asked again and answers with another new icon, so the size is 6 and not the 3 of
  // the edited one.
  EXPECT_EQ(6.0f, ValueNumber(size));
  DecRefCount(r);
  w.procs.byName.erase(kPredefIconProc);
}

}  // namespace
