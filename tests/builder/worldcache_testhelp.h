// A fixture base for tests that read into a fresh world: inside its own directory, an empty tree,
// fresh world tables and resources with the world's cache "game.rsc" open, and the built-in
// strings; tree, tables and resources are emptied again afterwards.
#pragma once

#include <gtest/gtest.h>

#include "libvorn/builder/ctables.h"
#include "libvorn/builder/objtree.h"
#include "tests/testlib/intempdir.h"
#include "tests/testlib/test_builder.h"

namespace vorntest {

class WorldCacheTest : public InTempDirTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(InTempDirTest::SetUp());
    ResetTreeAndPaths();
    ClearWorldTables();
    CreateWorldResources();
    ASSERT_TRUE(OpenWorldCache("game.rsc"));
    SeedBuiltinStrings();
  }
  void TearDown() override {
    ResetTreeAndPaths();
    ClearWorldTables();
    CreateWorldResources();
    InTempDirTest::TearDown();
  }

  TestBuilder b;
};

}  // namespace vorntest
