// The icon instructions on compiled procs: every in-place member proc and the value forms,
// against a resource cache holding a small image, with the live heap objects counted.
#include <gtest/gtest.h>

#include <string>

#include "libvorn/icons/icon.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/icons/iconops.h"
#include "libvorn/server/interp/operands.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/loader.h"
#include "libvorn/server/world/refobject.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/worldrsc.h"
#include "tests/server/interp/compiled_testhelp.h"
#include "tests/server/interp/interp_testvalues.h"
#include "tests/testlib/plainimages.h"
#include "tests/testlib/testlib.h"

namespace vorntest {
namespace {

// Runs compiled icon procs on a 4 by 4 image held as a resource and checks the result's type,
// size, pixels and recorded operations. LoadIcons comes first in each test: it loads this world,
// fills the cache and takes the baseline of live heap objects. Run hands back a value whose
// reference the test must drop, while Call turns the outcome into text. ExpectNoLeak comes last
// and compares the live count with the baseline.
const char* kIconWorld = R"(proc/inplace(I)
	var/J = I
	_qz_turn_icon(J, 90)
	_qz_turn_icon(J, 45, 1)
	_qz_flip_icon(J, 4)
	_qz_icon_blend(J, "#ff0000", 0)
	_qz_icon_blend(J, I, 0, 2, 2)
	_qz_icon_intensity(J, 1, 0.5, 0.5)
	_qz_icon_swap_color(J, "#f00", "#0f0")
	_qz_shift_icon(J, 4, 1, 1)
	_qz_icon_draw_box(J, "#fff", 1, 1)
	_qz_icon_insert(J, I, "walk", 1, 0, 0, 2)
	_qz_icon_map_colors(J, "#f00", "#0f0", "#00f", "#000")
	_qz_icon_map_colors(J, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0)
	_qz_icon_scale(J, 8, 8)
	_qz_icon_crop(J, 1, 1, 4, 4)
	. = J
proc/operators(I)
	var/J = I + "#00f"
	J -= I
	J *= 2
	J = J / 2
	J |= "#101010"
	J &= I
	. = turn(J, 90)
proc/states(I)
	. = icon_states(I)
proc/allstates(I)
	. = icon_states(I, 2)
proc/width(I)
	. = _qz_icon_size(I, 1)
proc/size(I)
	. = _qz_icon_size(I, 0)
proc/pixel(I, x)
	. = _qz_icon_getpixel(I, x, 1)
proc/state(I)
	. = _qz_new_icon(I, "walk")
proc/scaled(I)
	var/J = I
	. = _qz_icon_scale(J, 3, 2)
proc/inserted(I, delay)
	var/J = I
	_qz_icon_insert(J, I, "x", 0, 0, 0, delay)
	. = J
proc/loop(I)
	var/J = I
	var/k
	for(k in 1 to 3)
		_qz_turn_icon(J, 45, 1)
		_qz_icon_insert(J, I, "s", 1, k, 0, 1)
	. = k
proc/bad(I)
	var/J = I
	_qz_icon_scale(J, 0, 10)
	. = J
)";

class IconInstrTest : public CompiledFixture {
protected:
  void LoadIcons() {
    Load(kIconWorld);
    AllocateList(0);  // list 0 stands for the temporary list
    WorldResources* rs = EnsureWorldResources();
    ASSERT_TRUE(rs->OpenMainCache(dir.Sub("world.rsc").c_str(), 0));
    PlainPng png;
    png.width = 4;
    png.height = 4;
    std::vector<uint32_t> px;
    // Red rises and green falls by 16 per pixel, so each pixel has its own colour and a wrong
    // position shows up in a colour check.
    for (int i = 0; i < 16; ++i) px.push_back(Rgba(i * 16, 255 - i * 16, 40, 255));
    png.rows = RgbaRows(px, 4);
    FILE* f = WritePlainPng(png);
    index = rs->AddFile("dot.png", f);
    fclose(f);
    ASSERT_NE(kNoResourceIndex, index);
    // Taken last, so objects created while loading belong to the baseline and are not reported as
    // leaks.
    live = LiveRefObjectCount();
  }
  Value Icon() const { return MakeValue(index, kValResource); }
  Value Run(const char* proc, std::vector<Value> args) { return world->Run(ProcAt(std::string("/proc/") + proc), args); }
  std::string Call(const char* proc, std::vector<Value> args) { return Outcome(*world, Run(proc, args)); }
  void ExpectNoLeak() {
    // The icon table is emptied before counting, so that nothing it still holds is taken for a
    // leak.
    world->context->icons.Clear();
    EXPECT_EQ(live, LiveRefObjectCount());
  }

  TempDir dir;
  uint32_t index = 0;
  uint32_t live = 0;
};

TEST_F(IconInstrTest, InPlaceFormsAndOperatorsMakeOneNewIconEach) {
  LoadIcons();
  for (const char* proc : {"inplace", "operators"}) {
    Value r = Run(proc, {Icon()});
    EXPECT_EQ("", world->TakeLog()) << proc;
    ASSERT_EQ(kValHeapObject, r.type) << proc;
    // However many steps the proc takes, only its final icon may remain; an intermediate result
    // left behind would raise the count.
    EXPECT_EQ(live + 1, LiveRefObjectCount()) << proc;
    IconNodeRef node = world->context->icons.NodeForValue(r);
    ASSERT_TRUE(node);
    // The value carries recorded operations, and the image is there only after resolving, so this
    // step shows that they can really be carried out.
    ResolveIconNode(node.get());
    ASSERT_NE(nullptr, node->icon) << proc;
    EXPECT_GT(node->icon->Count(), 0) << proc;
    DecRefCount(r);
  }
  Value cropped = Run("inplace", {Icon()});
  // The last step crops the icon, by then scaled to 8 by 8, from 1 to 4, and 4 - 1 + 1 = 4 pixels
  // remain.
  EXPECT_EQ("4", Call("width", {cropped}));
  DecRefCount(cropped);
  ExpectNoLeak();
}

TEST_F(IconInstrTest, ValueFormsAndReaders) {
  LoadIcons();
  EXPECT_EQ("4", Call("width", {Icon()}));
  EXPECT_EQ("4", Call("size", {Icon()}));
  // Column 5 lies outside the 4 pixel wide image and gives null, not an error.
  EXPECT_EQ("null", Call("pixel", {Icon(), Num(5)}));
  // Rows are stored from the top, so the bottom-left pixel is i = 12: red 12 * 16 = 192 (c0),
  // green 255 - 192 = 63 (3f), blue 40 (28).
  EXPECT_EQ("\"#c03f28\"", Call("pixel", {Icon(), Num(1)}));  // the bottom-left pixel
  Value scaled = Run("scaled", {Icon()});
  EXPECT_EQ(kValResource, scaled.type);  // the icon entry is the value; the variable changed
  DecRefCount(scaled);
  Value inserted = Run("inserted", {Icon(), Num(1)});
  Value states = Run("states", {inserted});
  ASSERT_EQ(kValList, states.type);
  // The image's own state and the inserted "x".
  EXPECT_EQ(2u, GetList(states.data)->count);
  DecRefCount(states);
  Value one = Run("state", {inserted});
  ASSERT_EQ(kValHeapObject, one.type);
  // Compares the last ten bytes of the operation list. The explicit length is needed because the
  // zero byte after "walk" would otherwise end the string.
  EXPECT_EQ(std::string("\x05" "walk\0@\xFF\xFF\xFF", 10),
            std::string(DynamicIconNode(one)->list.bytes + DynamicIconNode(one)->list.length - 10, 10));
  DecRefCount(one);
  DecRefCount(inserted);
  // A width of 0 is refused with a runtime error.
  EXPECT_EQ("error: bad icon operation", Call("bad", {Icon()}));
  // Returns the counter and not the icon, so the icon built up over three rounds has to be
  // released when the proc ends; the leak check below covers it.
  EXPECT_EQ("3", Call("loop", {Icon()}));
  ExpectNoLeak();
}

TEST_F(IconInstrTest, OldWorldsScaleTheInsertDelayByTheTickLag) {
  LoadIcons();
  SetWorldFileVersion(480);
  // The recorded delay is the given delay times the tick lag: 2 * 1.0 = 2 and 2 * 0.5 = 1.
  for (float lag : {1.0f, 0.5f}) {
    View().tickLag = lag;
    Value r = Run("inserted", {Icon(), Num(2)});
    ASSERT_EQ(kValHeapObject, r.type);
    const IconOpList& l = DynamicIconNode(r)->list;
    int32_t delay;
    // The delay is in the last four bytes of the list; memcpy reads it whatever its alignment.
    memcpy(&delay, l.bytes + l.length - 4, 4);
    EXPECT_EQ(lag == 1.0f ? 2 : 1, delay);
    DecRefCount(r);
  }
  // The tick lag is set on the shared view, so it goes back to 1 here.
  View().tickLag = 1.0f;
  ExpectNoLeak();
}

}  // namespace
}  // namespace vorntest
