// The builder host interface: its defaults, the global builder and lexer it installs, the
// lexer's hooks and the forwarders.
#include "libvorn/builder/vornbuilder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "libvorn/utils/debugio.h"
#include "tests/testlib/test_builder.h"

using namespace vorntest;

namespace {

// TestBuilder implements only the pure slots, so the library's defaults answer here.
TEST(VornBuilder, DefaultsAndTheErrorSink) {
  TestBuilder b;
  // The text reaches the builder because constructing one also makes it the current debug output.
  BugPrintf("lost %d\n", 7);
  EXPECT_EQ(b.out, "BUG: lost 7\n");
  EXPECT_EQ(b.GetMapFormat(), 0);
  // Zeroed first, so the 32s must have been written by the call.
  uint16_t w = 0, h = 0;
  BuilderGetMapIconSize(&w, &h);
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 32);
  b.SetMapFormat(2);
  b.SetMapIconSize(16, 24);
  EXPECT_EQ(BuilderGetMapFormat(), 0) << "the defaults ignore what the compiler tells them";
  BuilderGetMapIconSize(&w, &h);
  EXPECT_EQ(w, 32);
  EXPECT_EQ(BuilderReserved11(), 80);
}

TEST(VornBuilder, InstallsItselfAndItsLexerAndRemovesBoth) {
  EXPECT_EQ(GlobalBuilder, nullptr);
  EXPECT_EQ(GlobalLexer, nullptr);
  {
    TestBuilder b;
    EXPECT_EQ(GlobalBuilder, &b);
    EXPECT_EQ(CurrentDebugIO, &b);
    // The cast gives null for any other kind of lexer, so this also checks the type that was
    // installed.
    auto* lexer = dynamic_cast<VornBuilderLexer*>(GlobalLexer);
    ASSERT_NE(lexer, nullptr);
    EXPECT_EQ(lexer->builder, &b);

    // The lexer's own messages and flag reach the builder.
    lexer->PushBuffer("x", true, false, 3, 0);
    lexer->Error("odd %s", "token");
    // The text is searched for, not compared whole, so a source position may stand before it.
    EXPECT_NE(b.err.find("error: odd token\n"), std::string::npos) << b.err;
    EXPECT_TRUE(b.errFlag);
    lexer->PutsTextDB("progress\n");
    lexer->LineCountDB(300);
    EXPECT_EQ(b.out, "progress\n");
    EXPECT_EQ(b.lineCounts, std::vector<uint32_t>{300});
    lexer->IncludeSpecialFile("map.qzm");  // joins the project list; nothing printed
    EXPECT_EQ(b.out, "progress\n");
  }
  EXPECT_EQ(GlobalBuilder, nullptr);
  EXPECT_EQ(GlobalLexer, nullptr);
  EXPECT_EQ(CurrentDebugIO, nullptr);
  // A new builder may follow once the old one is gone.
  TestBuilder again;
  EXPECT_EQ(GlobalBuilder, &again);
}

TEST(VornBuilder, ForwardersNarrowAndReachTheHost) {
  TestBuilder b;
  // The turf is first stored as 0x10005 & 0xFFFF = 5. The later call has x = 65537, which narrows
  // to 1, so it reaches the same cell and leaves 7 there.
  BuilderResetMap(4, 3, 2);
  BuilderSetTurf(1, 2, 1, 0x10005);       // the id is narrowed to 16 bits
  BuilderSetArea(3, 0, 0, 9);
  const uint16_t ids[] = {4, 5, 6};
  BuilderSetContents(1, 2, 1, ids, 3);
  BuilderSetTurf(65536 + 1, 2, 1, 7);     // x narrows to 1
  EXPECT_EQ(b.At(1, 2, 1)->turf, 7);
  EXPECT_EQ(BuilderGetArea(3, 0, 0), 9);
  // A cell outside the map reads as 0xFFFF, the id that stands for none.
  EXPECT_EQ(BuilderGetTurf(9, 9, 9), 0xFFFF);
  // Starting from null and capacity 0 makes the callee allocate; the buffer is then the caller's
  // to free.
  uint16_t* buffer = nullptr;
  uint16_t capacity = 0;
  EXPECT_EQ(BuilderGetContents(1, 2, 1, &buffer, &capacity), 3);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(capacity, 3);
  EXPECT_EQ(buffer[2], 6);
  free(buffer);
  int16_t x, y, z;
  // Widening the map from 4 to 5 must keep the contents of existing cells.
  BuilderResizeMap(5, 3, 2, 0, 0, 0);
  BuilderGetMapSize(&x, &y, &z);
  EXPECT_EQ(x, 5);
  EXPECT_EQ(b.At(1, 2, 1)->contents.size(), 3u);
  BuilderSetDefaultTurfArea(1, 0xFFFF);
  BuilderAddInstance(3);
  BuilderAddInstanceIcon(4);
  BuilderNoteUndefinedName("/obj/gone");
  EXPECT_EQ(b.defaultTurf, 1);
  EXPECT_EQ(b.instances, std::vector<uint16_t>{3});
  EXPECT_EQ(b.instanceIcons, std::vector<uint16_t>{4});
  EXPECT_EQ(b.undefinedNames, std::vector<std::string>{"/obj/gone"});

  BuilderPrintf("saving %s (%lu new symbols)\n", "a.sym", 2UL);
  BuilderErrorf("%s:%lu:error: ", "a.qz", 3UL);
  // The text is passed on as it is, not used as a format, so its %s must survive.
  BuilderPutsErr("100%s\n");
  EXPECT_EQ(b.out, "saving a.sym (2 new symbols)\n");
  EXPECT_EQ(b.err, "a.qz:3:error: 100%s\n");
  EXPECT_FALSE(b.errFlag) << "output alone sets no flag";
  BuilderSetErr(true);
  EXPECT_TRUE(BuilderGetErr());
  BuilderSetErr(false);
  EXPECT_FALSE(BuilderGetErr());
}

TEST(VornBuilder, ForwardersWithoutABuilderAreHarmless) {
  ASSERT_EQ(GlobalBuilder, nullptr);
  // With no builder there is nowhere to keep the flag, so it still reads false.
  BuilderSetErr(true);
  EXPECT_FALSE(BuilderGetErr());
  EXPECT_EQ(BuilderGetTurf(0, 0, 0), 0xFFFF);
  // Started at 1, so the zero sum shows that the size is written even without a builder.
  int16_t x = 1, y = 1, z = 1;
  BuilderGetMapSize(&x, &y, &z);
  EXPECT_EQ(x + y + z, 0);
  // Without a builder, error text goes to the process's stderr, which must be captured before the
  // call.
  testing::internal::CaptureStderr();
  BuilderPutsErr("stray\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "stray\n");
}

}  // namespace
