// The icon resource of a resource, an obj with and without an icon, a datum of an icon type and
// an appearance made only for the question.
#include <gtest/gtest.h>

#include "libvorn/builder/value.h"
#include "libvorn/server/world/iconresource.h"
#include "libvorn/server/world/world_services.h"
#include "tests/testlib/miniworld.h"

namespace {

TEST(IconResource, ByKindOfValue) {
  MiniWorld world;
  Value rsc = MakeValue(7, kValResource);
  Value got = GetIconResource(rsc);
  EXPECT_EQ(got.type, kValResource);
  EXPECT_EQ(got.data, 7u);

  Appearance look;
  look.icon = 3;
  uint32_t withIcon = InternAppearance(&look);
  IncAppearanceRef(withIcon);
  uint32_t obj = world.NewObj();
  GetObj(obj)->appearance = withIcon;
  got = GetIconResource(MakeValue(obj, kValObj));
  EXPECT_EQ(got.type, kValResource);
  EXPECT_EQ(got.data, 3u);
  EXPECT_NE(GetAppearanceById(withIcon), nullptr);   // a held appearance stays

  Appearance plain;
  uint32_t noIcon = InternAppearance(&plain);
  uint32_t bare = world.NewObj();
  GetObj(bare)->appearance = noIcon;
  EXPECT_EQ(GetIconResource(MakeValue(bare, kValObj)).type, kValNull);
  EXPECT_EQ(GetAppearanceById(noIcon), nullptr);     // interned only for the question: gone

  uint32_t datum = world.NewDatum();
  EXPECT_EQ(GetIconResource(MakeValue(datum, kValDatum)).type, kValNull);
  GetDatum(datum)->flags |= 0x300;
  world.procs.byName[175] = [](const ProcHooks::Call&) { return MakeValue(9, kValResource); };
  got = GetIconResource(MakeValue(datum, kValDatum));
  EXPECT_EQ(got.data, 9u);
  EXPECT_EQ(world.procs.CallsOf(175).at(0).flags, 18);
}

}  // namespace
