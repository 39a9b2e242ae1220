#include "libvorn/server/savefile/sfile.h"

#include <gtest/gtest.h>

namespace {

// With no savefile open, no id names a file and every table operation has nothing to act on.
TEST(PendingSavefileTest, NothingIsOpen) {
  for (uint32_t id : {0u, 1u, 0xFFFEu, 0xFFFFu, 0x10000u}) {
    IncRefCount(id);
    DecRefCount(id);
    FlushSavefile(id);
    EXPECT_EQ(0xFFFF, GetSavefileName(id)) << id;
  }
  VisitSavefileReferences();
  FreeAllSavefiles();
  EXPECT_EQ(0xFFFF, GetSavefileName(0));
}

}  // namespace
